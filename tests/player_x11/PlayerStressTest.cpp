// The player window under fire on a real X server: file switches racing rate
// changes (instant and flushing, forwards and backwards), pauses, volume and
// balance, with the default audio output (a real sound server where the test
// script could start one). A GUI thread stuck on GStreamer is reported by a
// watchdog, so a deadlock fails the run instead of hanging it.
#include "MediaAppState.h"
#include "MediaPlayerDlg.h"
#include "PlayerTestSupport.h"
#include "TestMedia.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Aborts the program when the GUI thread has not beaten for the limit.
class CWatchdog {
public:
    explicit CWatchdog(std::chrono::seconds limit) : m_thread([this, limit] { Watch(limit); }) {}
    ~CWatchdog()
    {
        m_bStop = true;
        m_thread.join();
    }
    void Beat() { m_nLastBeat = Now(); }

private:
    static int64_t Now() { return std::chrono::steady_clock::now().time_since_epoch().count(); }
    void Watch(std::chrono::seconds limit)
    {
        while (!m_bStop) {
            std::this_thread::sleep_for(100ms);
            if (std::chrono::steady_clock::duration(Now() - m_nLastBeat.load()) > limit) {
                std::fprintf(stderr, "the GUI thread has not run for %lld s: deadlocked\n",
                             static_cast<long long>(limit.count()));
                std::abort();
            }
        }
    }
    std::atomic<int64_t> m_nLastBeat{Now()};
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
};

std::string Clip(ClipFormat eFormat)
{
    std::string strError;
    std::string strPath = TestClip(eFormat, 3, &strError);
    EXPECT_FALSE(strPath.empty()) << "cannot generate the clip: " << strError;
    return strPath;
}

// Rates in the order the storm asks them: small steps (instant where the
// container allows), jumps far up and back, reversals and near-zero rates.
const double kRates[] = {1.0, 1.1, 0.9, 1.25, 100.0, 1.0, -1.0, -0.5, 0.5, 2.0, -2.0, 0.05, 1.0, 8.0, 0.75};

TEST(PlayerStress, FileSwitchesRacingRateChangesNeverStallTheGuiThread)
{
    const std::vector<std::string> files = {Clip(ClipFormat::WebM), Clip(ClipFormat::Mp4), Clip(ClipFormat::Ogg)};
    ASSERT_FALSE(HasFailure());

    CMediaAppState state;
    CMediaPlayerDlg dlg;
    ASSERT_TRUE(dlg.Create());
    dlg.show();
    dlg.ApplyProperty(MediaProperty::Size, true, true, false, Vector3(320, 240, 0));
    dlg.SetFileList(files);
    const CPlaybinEngine& engine = dlg.m_player.Engine();

    CWatchdog watchdog(15s);
    QTimer heartbeat;
    QObject::connect(&heartbeat, &QTimer::timeout, [&] { watchdog.Beat(); });
    heartbeat.start(50);

    // A tick every 4 ms: the rate changes every tick, the file about every
    // fourth (jittering across a boundary, as a tracker does), the rest now
    // and then, until the storm has started this many files. A loaded machine
    // only takes longer.
    constexpr int kFileStarts = 1200;
    long nTick = 0;
    int nFileStarts = 0;
    QTimer storm;
    storm.setTimerType(Qt::PreciseTimer);
    QObject::connect(&storm, &QTimer::timeout, [&] {
        ++nTick;
        const double dFile = double((nTick / 4) % 3) + ((nTick % 2) != 0 ? 0.98 : 0.02);
        if (dlg.ApplyProperty(MediaProperty::File, true, false, false, Vector3(dFile, 0, 0)))
            ++nFileStarts;
        dlg.ApplyProperty(MediaProperty::Rate, true, false, false,
                          Vector3(kRates[nTick % std::size(kRates)], 0, 0));
        dlg.ApplyProperty(MediaProperty::Volume, true, false, false, Vector3(-double(nTick % 3000), 0, 0));
        dlg.ApplyProperty(MediaProperty::Balance, true, false, false, Vector3(double(nTick % 2001) - 1000, 0, 0));
        // Short pauses: the window ignores everything else while disabled.
        if (nTick % 37 == 0 || nTick % 37 == 3)
            dlg.ApplyProperty(MediaProperty::Enable, true, false, false, Vector3(nTick % 37 == 3 ? 1 : 0, 0, 0));
    });
    // In a loop of its own: QTest's waits sleep between passes.
    QEventLoop loop;
    QObject::connect(&storm, &QTimer::timeout, &loop, [&] {
        if (nFileStarts >= kFileStarts)
            loop.quit();
    });
    storm.start(4);
    // Only so that a storm that can no longer start files ends the test.
    QTimer::singleShot(200000, &loop, &QEventLoop::quit);
    loop.exec();
    storm.stop();
    ASSERT_GE(nFileStarts, kFileStarts) << nTick << " ticks";

    // And the player still plays what it is given.
    dlg.ApplyProperty(MediaProperty::Enable, true, false, false, Vector3(1, 0, 0));
    dlg.ApplyProperty(MediaProperty::Rate, true, false, false, Vector3(1, 0, 0));
    dlg.ApplyProperty(MediaProperty::File, true, false, false, Vector3(0.5, 0, 0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine.IsPlaying() && engine.Position().value_or(0) > 0; }, 30000))
        << engine.FileName() << (engine.HasFailed() ? " failed" : "") << (engine.IsPrerolled() ? " prerolled" : "")
        << " at " << engine.Position().value_or(-1) << " rate " << engine.Rate();
    EXPECT_EQ(engine.FileName(), files[0]);
    const double dSpeed = PlaybackSpeed(engine, 700);
    EXPECT_GT(dSpeed, 0.5);
    EXPECT_LT(dSpeed, 1.5);
}

}  // namespace
