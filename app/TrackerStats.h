#pragma once
// What the tracker monitor shows, taken from the tracker table and the report
// counters by sampling them: rates from the counters' growth over the last
// second, ages and trails from the samples in which a tracker's update count
// grew. Sampling is the only work, so nothing is added to report handling.
#include "MediaAppState.h"

#include <QPointF>
#include <QRectF>
#include <cstdint>
#include <deque>
#include <optional>

class CTrackerStats {
public:
    static constexpr int kTrailLength = 32;        // positions kept per tracker
    static constexpr int64_t kRateWindow = 1000;   // ms over which rates are taken

    struct Tracker {
        int32_t lDeviceValue = 0;
        Vector3 vPosition;
        uint64_t nUpdates = 0;
        double dUpdatesPerSecond = 0.0;
        std::optional<int64_t> ageMs;  // since the sample that first saw its latest update
        std::deque<QPointF> trail;     // x, y of the samples that saw an update, oldest first
    };

    // Takes the figures of state at nNowMs (a monotonic clock, never going back).
    void Sample(const CMediaAppState& state, int64_t nNowMs);

    const CReportCounters& Counters() const { return m_counters; }
    double ReportsPerSecond() const { return m_dReportsPerSecond; }
    const Tracker& TrackerAt(int i) const { return m_aTrackers[i]; }
    // The x, y range of every position seen so far of trackers that were
    // updated; empty before the first.
    std::optional<QRectF> Range() const { return m_range; }

private:
    struct Point {
        int64_t nTime;
        uint64_t nReports;
        uint64_t anUpdates[kTrackerCount];
    };
    void Include(const QPointF& pt);

    std::deque<Point> m_history;  // the samples of the rate window, oldest first
    CReportCounters m_counters;
    double m_dReportsPerSecond = 0.0;
    Tracker m_aTrackers[kTrackerCount];
    std::optional<int64_t> m_anLastChange[kTrackerCount];
    std::optional<QRectF> m_range;
};
