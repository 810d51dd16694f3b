/*
 * Turns successive snapshots of the shared counters into ages, trails and rates for the monitor.
 * Each sample is compared with the counters kept from the previous one, so those are replaced only
 * after the per-tracker loop. Rates come from a separate history of points, whose front is the
 * base.
 */
#include "TrackerStats.h"

void CTrackerStats::Sample(const CMediaAppState& state, int64_t nNowMs)
{
    const bool bFirst = m_history.empty();
    const CReportCounters& now = state.m_counters;
    for (int i = 0; i < kTrackerCount; ++i) {
        Tracker& t = m_aTrackers[i];
        // The first sample compares with zero, so a tracker already updated gets a trail point but
        // no age.
        const bool bUpdated = now.m_anUpdates[i] != (bFirst ? 0 : m_counters.m_anUpdates[i]);
        t.lDeviceValue = state.m_aTrackers[i].m_lDeviceValue;
        t.vPosition = state.m_aTrackers[i].m_vPosition;
        t.nUpdates = now.m_anUpdates[i];
        // Updates from before the first sample have no known time.
        if (bUpdated && !bFirst)
            m_anLastChange[i] = nNowMs;
        if (m_anLastChange[i])
            t.ageMs = nNowMs - *m_anLastChange[i];
        if (bUpdated) {
            const QPointF pt(t.vPosition.x, t.vPosition.y);
            t.trail.push_back(pt);
            if (t.trail.size() > kTrailLength)
                t.trail.pop_front();
            Include(pt);
        }
    }
    m_counters = now;

    Point point{nNowMs, now.m_nReports, {}};
    for (int i = 0; i < kTrackerCount; ++i)
        point.anUpdates[i] = now.m_anUpdates[i];
    // Pushed before the trimming, so the history is never empty and a lone sample is its own base,
    // giving zero rates. Sampled every 50 ms, at 1200 the base is the point of 200.
    m_history.push_back(point);
    // Keep the newest sample at least a window old, as the base of the rates.
    while (m_history.size() > 2 && m_history[1].nTime <= nNowMs - kRateWindow)
        m_history.pop_front();
    const Point& base = m_history.front();
    const double dSeconds = static_cast<double>(nNowMs - base.nTime) / 1000.0;
    const auto rate = [dSeconds](uint64_t nFrom, uint64_t nTo) {
        return dSeconds > 0 ? static_cast<double>(nTo - nFrom) / dSeconds : 0.0;
    };
    m_dReportsPerSecond = rate(base.nReports, now.m_nReports);
    for (int i = 0; i < kTrackerCount; ++i)
        m_aTrackers[i].dUpdatesPerSecond = rate(base.anUpdates[i], now.m_anUpdates[i]);
}

void CTrackerStats::Include(const QPointF& pt)
{
    // Starting from the first point keeps the origin out of the range unless a tracker was there.
    if (!m_range) {
        m_range = QRectF(pt, QSizeF(0, 0));
        return;
    }
    m_range->setLeft(std::min(m_range->left(), pt.x()));
    m_range->setRight(std::max(m_range->right(), pt.x()));
    m_range->setTop(std::min(m_range->top(), pt.y()));
    m_range->setBottom(std::max(m_range->bottom(), pt.y()));
}
