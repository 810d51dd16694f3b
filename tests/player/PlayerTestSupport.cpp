/*
 * Picks the audio sink through the environment, waits by running the Qt event loop, and derives a
 * playback speed from two position readings.
 */
#include "PlayerTestSupport.h"

#include "PlaybinEngine.h"

#include <QElapsedTimer>
#include <QTest>

#include <cmath>
#include <cstdlib>

void UseFakeAudioSink()
{
    setenv("VELTRANE_AUDIOSINK", "fakesink sync=true", 0);
}

bool WaitUntil(const std::function<bool()>& bCondition, int nTimeoutMs)
{
    return QTest::qWaitFor(bCondition, nTimeoutMs);
}

double PlaybackSpeed(const CPlaybinEngine& engine, int nMs)
{
    const auto start = engine.Position();
    QElapsedTimer wall;
    wall.start();
    QTest::qWait(nMs);  // the measuring window, not a wait for a condition
    const auto end = engine.Position();
    const double dWallNs = double(wall.nsecsElapsed());
    if (!start || !end)
        return std::nan("");
    // Both are nanoseconds: 3 s of stream in 1.5 s gives 2.0, backwards play a negative speed.
    return double(*end - *start) / dWallNs;
}
