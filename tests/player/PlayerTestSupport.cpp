/*
 * Lets player tests wait and measure while the Qt event loop runs, and turns an engine's state
 * into text for failure messages.
 */
#include "PlayerTestSupport.h"

#include "PlaybinEngine.h"

#include <QElapsedTimer>
#include <QTest>

#include <cmath>
#include <cstdlib>
#include <sstream>

void UseFakeAudioSink()
{
    // The last argument 0 leaves a value already set alone; sync=true paces the sink by the clock.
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
    // Ordered comparisons with NaN are false, so a speed check fails on an unknown position.
    if (!start || !end)
        return std::nan("");
    // Nanoseconds over nanoseconds: 3e9 of stream in 1.5e9 of wall time gives 2.
    return double(*end - *start) / dWallNs;
}

std::string EngineState(const CPlaybinEngine& engine)
{
    std::ostringstream text;
    text << engine.FileName() << (engine.HasFailed() ? " failed" : "") << (engine.IsPrerolled() ? " prerolled" : "")
         << (engine.IsPlaying() ? " playing" : " not playing") << " at " << engine.Position().value_or(-1) << " ns, rate "
         << engine.Rate() << ", " << engine.FlushingSeeks() << " flushing seeks, " << engine.InstantRateChanges()
         << " instant changes, " << engine.CompletedPlays() << " plays";
    return text.str();
}
