#pragma once
// What synchronised playback asks of the player; the application implements
// it on its player window. GUI thread only; nothing here may wait on a
// pipeline.
#include <gst/gst.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class CSyncedPlayer {
public:
    virtual ~CSyncedPlayer() = default;

    // The player's file list, as it was given (paths).
    virtual std::vector<std::string> FileList() const = 0;
    // The list's index of the file loaded now; -1 when none of it is.
    virtual int CurrentFile() const = 0;
    // Starts file i of the list as a routed File value would.
    virtual void StartFile(int i) = 0;

    // The file has prerolled and has not failed.
    virtual bool IsReady() const = 0;
    // Playing with no seek waiting (a rate change may be), or paused and
    // settled: what the leader reports, and when a follower may judge.
    virtual bool IsPlaying() const = 0;
    virtual bool IsPausedSettled() const = 0;
    virtual std::optional<int64_t> Position() const = 0;
    // The rate the stream follows the clock at now.
    virtual double Rate() const = 0;
    // At once, whatever the rows ask.
    virtual void SetRate(double dRate) = 0;
    // From clock time nClockTime of the pipeline's clock on (at once when
    // that has passed).
    virtual void SetRateAt(double dRate, GstClockTime nClockTime) = 0;
    // The frame at nPosition shows at clock time nClockTime of the pipeline's
    // clock, and from there the file plays at dRate.
    virtual void PlayAt(int64_t nPosition, double dRate, GstClockTime nClockTime) = 0;
    // Paused on the frame at nPosition.
    virtual void PauseAt(int64_t nPosition) = 0;
    // Every pipeline runs on pClock from now on, the current one included
    // the next time it starts playing (null: the system clock).
    virtual void UseClock(GstClock* pClock) = 0;
};

// The stream's position and the clock's time at one instant. The clock is
// read before and after the position; a pair further apart than kSpanNs
// (the thread was put aside between the two) is taken again, up to a few
// times, and the narrowest kept. Nothing when the position is unknown.
struct TimedPosition {
    int64_t nPosition = 0;
    int64_t nClock = 0;   // the middle of the two readings
    int64_t nSpanNs = 0;  // how far apart they were
    static constexpr int64_t kSpanNs = 200 * GST_USECOND;
};
std::optional<TimedPosition> PositionNow(const CSyncedPlayer& player, GstClock* pClock);

