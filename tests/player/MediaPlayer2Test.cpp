// The player control on real GStreamer with fake sinks and generated clips.
#include "AudioGain.h"
#include "MediaPlayer2.h"
#include "PlayerTestSupport.h"
#include "TestMedia.h"
#include "Trace.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

class MediaPlayer2Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        UseFakeAudioSink();
        m_player = std::make_unique<CMediaPlayer2>();
    }

    std::string Clip(ClipFormat eFormat, int nSeconds = 10)
    {
        std::string strError;
        std::string strPath = TestClip(eFormat, nSeconds, &strError);
        EXPECT_FALSE(strPath.empty()) << "cannot generate the clip: " << strError;
        return strPath;
    }

    // The driver's start sequence.
    void Start(const std::string& strPath)
    {
        m_player->SetFileName(strPath);
        m_player->SetProperty1030(0);
        m_player->SetAutoSize(true);
        m_player->SetProperty1022(true);
        m_player->Play();
    }

    bool WaitPlaying()
    {
        return WaitUntil([this] { return Engine().IsPlaying() && Engine().Position().value_or(0) > 0; });
    }

    const CPlaybinEngine& Engine() const { return m_player->Engine(); }

    std::unique_ptr<CMediaPlayer2> m_player;
};

TEST_F(MediaPlayer2Test, StartSequencePlaysTheNamedFile)
{
    const std::string strPath = Clip(ClipFormat::WebM);
    Start(strPath);
    ASSERT_TRUE(WaitPlaying()) << EngineState(Engine());
    EXPECT_EQ(Engine().FileName(), strPath);
    EXPECT_FALSE(Engine().HasFailed());
    const double dSpeed = PlaybackSpeed(Engine(), 1000);
    EXPECT_GT(dSpeed, 0.7);
    EXPECT_LT(dSpeed, 1.3);
}

TEST_F(MediaPlayer2Test, PausePlayInOneTurnKeepsPlaying)
{
    Start(Clip(ClipFormat::WebM));
    ASSERT_TRUE(WaitPlaying()) << EngineState(Engine());
    // The driver's rate sequence: pause, set, read back, play.
    m_player->InvokeMethod2002();
    m_player->SetRate(1.5);
    EXPECT_EQ(m_player->GetRate(), 1.5);
    m_player->Play();
    EXPECT_GT(PlaybackSpeed(Engine(), 1000), 1.1);
    EXPECT_TRUE(Engine().IsPlaying());
}

TEST_F(MediaPlayer2Test, PauseHoldsThePosition)
{
    Start(Clip(ClipFormat::WebM));
    ASSERT_TRUE(WaitPlaying()) << EngineState(Engine());
    m_player->InvokeMethod2002();
    ASSERT_TRUE(WaitUntil([this] { return !Engine().IsPlaying(); }));
    EXPECT_NEAR(PlaybackSpeed(Engine(), 500), 0.0, 0.05);
    m_player->Play();
    ASSERT_TRUE(WaitPlaying()) << EngineState(Engine());
    EXPECT_GT(PlaybackSpeed(Engine(), 700), 0.7);
}

// Rate changes take effect in every container, whether GStreamer changes the
// rate in place or needs a flushing seek (Ogg accepts the in-place change and
// ignores it).
struct RateCase {
    const char* pszName;
    ClipFormat eFormat;
    bool bInstant;
};

void PrintTo(const RateCase& c, std::ostream* pStream)
{
    *pStream << c.pszName;
}

class MediaPlayer2RateTest : public MediaPlayer2Test, public ::testing::WithParamInterface<RateCase> {
protected:
    // Plays the case's clip and makes a rate change too small to show by the
    // next frame (8 us of stream time per 60 Hz frame), which is held back.
    void HoldATinyRateChange(int& nInstant)
    {
        Start(Clip(GetParam().eFormat));
        ASSERT_TRUE(WaitPlaying());
        const int nHeld = Engine().HeldRateChanges();
        nInstant = Engine().InstantRateChanges();
        m_player->SetRate(1.0005);
        ASSERT_TRUE(WaitUntil([&] { return Engine().HeldRateChanges() > nHeld; }));
    }
};

TEST_P(MediaPlayer2RateTest, RateChangeWhilePlayingTakesEffect)
{
    Start(Clip(GetParam().eFormat));
    ASSERT_TRUE(WaitPlaying()) << EngineState(Engine());
    EXPECT_EQ(Engine().HasInstantRate(), GetParam().bInstant);
    m_player->SetRate(2.0);
    EXPECT_EQ(m_player->GetRate(), 2.0);
    // Let a flushing seek settle before measuring.
    ASSERT_TRUE(WaitUntil([this] { return Engine().IsPlaying(); })) << EngineState(Engine());
    const double dSpeed = PlaybackSpeed(Engine(), 1500);
    EXPECT_GT(dSpeed, 1.6);
    EXPECT_LT(dSpeed, 2.4);

    m_player->SetRate(0.5);
    EXPECT_EQ(m_player->GetRate(), 0.5);
    ASSERT_TRUE(WaitUntil([this] { return Engine().IsPlaying(); })) << EngineState(Engine());
    const double dSlow = PlaybackSpeed(Engine(), 1500);
    EXPECT_GT(dSlow, 0.35);
    EXPECT_LT(dSlow, 0.65);
}

INSTANTIATE_TEST_SUITE_P(Containers, MediaPlayer2RateTest,
                         ::testing::Values(RateCase{"webm", ClipFormat::WebM, true},
                                           RateCase{"mp4", ClipFormat::Mp4, true},
                                           RateCase{"ogg", ClipFormat::Ogg, false}),
                         [](const auto& info) { return std::string(info.param.pszName); });

// After a rate far from the last one (here 100, looping a short clip many
// times) the next rate takes effect at once: an instant change there would
// retime frames queued at 100 and stall, and a restart seek must not keep
// the old rate.
TEST_P(MediaPlayer2RateTest, NormalRateAfterAFastLoopPlaysAtNormalSpeed)
{
    Start(Clip(GetParam().eFormat));
    ASSERT_TRUE(WaitPlaying()) << EngineState(Engine());
    m_player->SetRate(100.0);
    ASSERT_TRUE(WaitUntil([this] { return Engine().CompletedPlays() >= 2; }));
    m_player->SetRate(1.0);
    EXPECT_EQ(m_player->GetRate(), 1.0);
    // Measured where the clip has seconds left, so no loop falls inside.
    ASSERT_TRUE(WaitUntil([this] { return Engine().IsPlaying() && Engine().Position().value_or(10 * GST_SECOND) < 5 * GST_SECOND; }));
    const double dSpeed = PlaybackSpeed(Engine(), 1500);
    EXPECT_GT(dSpeed, 0.6);
    EXPECT_LT(dSpeed, 1.4);
}

// Rates asked within one turn of the event loop reach GStreamer once, the
// latest winning: on Ogg that is one flushing seek.
TEST_F(MediaPlayer2Test, RatesOfOneTurnMakeOneSeekWithTheLatest)
{
    Start(Clip(ClipFormat::Ogg));
    ASSERT_TRUE(WaitPlaying()) << EngineState(Engine());
    const int nSeeks = Engine().FlushingSeeks();
    m_player->SetRate(1.5);
    m_player->SetRate(2.0);
    m_player->SetRate(1.25);
    EXPECT_EQ(m_player->GetRate(), 1.25);
    ASSERT_TRUE(WaitUntil([&] { return Engine().FlushingSeeks() > nSeeks && Engine().IsPlaying(); }));
    EXPECT_EQ(Engine().FlushingSeeks(), nSeeks + 1);
    const double dSpeed = PlaybackSpeed(Engine(), 1500);
    EXPECT_GT(dSpeed, 1.0);
    EXPECT_LT(dSpeed, 1.5);
}

// The shortest time between two changes of one kind that reach GStreamer.
constexpr double kFrameNs = 1e9 / 60;

// The most changes that a frame clock lets through in nNs.
int FramesIn(qint64 nNs)
{
    return int(double(nNs) / kFrameNs) + 1;
}

// A tracker's burst: a rate every millisecond or so, many within each display
// frame. GStreamer gets at most one change per frame, the trace every call,
// and the stream ends up at the burst's last rate.
TEST_P(MediaPlayer2RateTest, BurstOfRatesEndsAtItsLastRate)
{
    Start(Clip(GetParam().eFormat));
    ASSERT_TRUE(WaitPlaying()) << EngineState(Engine());
    QTemporaryDir folder;
    const QString strTrace = folder.filePath(QStringLiteral("trace.txt"));
    ASSERT_TRUE(SetTraceTarget(strTrace.toStdString()));
    const int nInstant = Engine().InstantRateChanges();
    std::vector<std::string> expected;
    QElapsedTimer burst;
    burst.start();
    for (int i = 0; i < 80; ++i) {
        const double dRate = 0.875 + 0.125 * (i % 5);  // 0.875 .. 1.375
        m_player->SetRate(dRate);
        expected.push_back("SetRate " + QByteArray::number(dRate, 'g', 17).toStdString());
        QTest::qWait(1);
    }
    m_player->SetRate(1.5);
    expected.push_back("SetRate 1.5");
    SetTraceTarget("");
    ASSERT_TRUE(WaitUntil([this] { return Engine().IsPlaying(); })) << EngineState(Engine());
    const qint64 nBurstNs = burst.nsecsElapsed();

    QFile trace(strTrace);
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    std::vector<std::string> traced;
    while (!trace.atEnd())
        traced.push_back(trace.readLine().trimmed().toStdString());
    EXPECT_EQ(traced, expected);
    if (GetParam().bInstant) {
        const int nChanges = Engine().InstantRateChanges() - nInstant;
        EXPECT_GE(nChanges, 1);
        EXPECT_LE(nChanges, FramesIn(nBurstNs)) << "in " << nBurstNs / 1000000 << " ms";
    }
    EXPECT_EQ(m_player->GetRate(), 1.5);
    const double dSpeed = PlaybackSpeed(Engine(), 1500);
    EXPECT_GT(dSpeed, 1.25);
    EXPECT_LT(dSpeed, 1.75);
}

// A change too small to show by the next frame is held back, yet arrives on
// its own; a change that shows goes at once.
TEST_P(MediaPlayer2RateTest, ARateChangeTooSmallToShowIsHeldButArrives)
{
    if (!GetParam().bInstant)
        GTEST_SKIP() << "flushing seeks are spaced by their own rule";
    int nInstant = 0;
    ASSERT_NO_FATAL_FAILURE(HoldATinyRateChange(nInstant));
    ASSERT_TRUE(WaitUntil([this] { return Engine().IsPlaying(); })) << "a held change must still reach the stream";
    EXPECT_EQ(Engine().InstantRateChanges(), nInstant + 1);

    const int nHeldBefore = Engine().HeldRateChanges();
    m_player->SetRate(1.25);
    ASSERT_TRUE(WaitUntil([this] { return Engine().IsPlaying(); }));
    EXPECT_EQ(Engine().HeldRateChanges(), nHeldBefore);
    EXPECT_EQ(Engine().InstantRateChanges(), nInstant + 2);
}

// A tracker sends its rate with every report. While a change is held, the
// reports that follow, close to it, wait with it: none costs a frame tick of
// its own, and the last of them is the one that arrives.
TEST_P(MediaPlayer2RateTest, ReportsWhileAChangeIsHeldWaitWithIt)
{
    if (!GetParam().bInstant)
        GTEST_SKIP() << "flushing seeks are spaced by their own rule";
    int nInstant = 0;
    ASSERT_NO_FATAL_FAILURE(HoldATinyRateChange(nInstant));
    const int nPasses = Engine().FramePasses();
    constexpr int kReports = 50;
    for (int i = 1; i <= kReports; ++i) {
        m_player->SetRate(1.0005 + 0.000001 * i);
        QCoreApplication::processEvents();
    }
    const int nPassesDuring = Engine().FramePasses() - nPasses;
    const bool bStillHeld = Engine().InstantRateChanges() == nInstant;
    ASSERT_TRUE(WaitUntil([this] { return Engine().IsPlaying(); })) << "a held change must still reach the stream";
    EXPECT_EQ(Engine().InstantRateChanges(), nInstant + 1);
    EXPECT_EQ(m_player->GetRate(), 1.0005 + 0.000001 * kReports);
    // A hold lasts half a second at most; a machine too slow to send the
    // reports within it ends the hold on its own.
    if (bStillHeld) {
        EXPECT_LE(nPassesDuring, 1) << "of " << kReports << " reports while held";
    }
}

// Within one frame only the last volume and balance reach the elements, and
// a value they already have is not sent again: nor is a rate in force.
TEST_F(MediaPlayer2Test, SoundChangesOfOneFrameSendOnlyTheLastNewValue)
{
    Start(Clip(ClipFormat::WebM));
    ASSERT_TRUE(WaitPlaying()) << EngineState(Engine());
    const int nSent = Engine().AudioChangesSent();
    for (int32_t lVolume : {-100, -200, -300})
        m_player->SetVolume(lVolume);
    for (int32_t lBalance : {1000, 2000})
        m_player->SetBalance(lBalance);
    ASSERT_TRUE(WaitUntil([&] { return Engine().AudioChangesSent() > nSent; }));
    EXPECT_EQ(Engine().AudioChangesSent(), nSent + 2);
    // Read back from the elements, now that nothing waits to be sent.
    EXPECT_NEAR(Engine().VolumeGain(), VolumeToGain(-300), 1e-6);  // kept in single precision
    EXPECT_EQ(Engine().Panorama(), static_cast<float>(BalanceToPanorama(2000)));

    // Back to what the elements have within the frame: only the balance goes,
    // in the same frame tick that finds the volume and the rate unchanged.
    const int nInstant = Engine().InstantRateChanges();
    m_player->SetVolume(-400);
    m_player->SetVolume(-300);
    m_player->SetRate(1.25);
    m_player->SetRate(1.0);
    m_player->SetBalance(3000);
    ASSERT_TRUE(WaitUntil([&] { return Engine().AudioChangesSent() > nSent + 2; }));
    EXPECT_EQ(Engine().AudioChangesSent(), nSent + 3);
    EXPECT_EQ(Engine().InstantRateChanges(), nInstant);
    EXPECT_EQ(m_player->GetVolume(), -300);

    // A burst spread over many passes of the event loop.
    const int nBefore = Engine().AudioChangesSent();
    QElapsedTimer burst;
    burst.start();
    for (int i = 1; i <= 60; ++i) {
        m_player->SetVolume(-10 * i);
        QTest::qWait(1);
    }
    ASSERT_TRUE(WaitUntil([this] { return std::fabs(Engine().VolumeGain() - VolumeToGain(-600)) < 1e-6; }));
    EXPECT_LE(Engine().AudioChangesSent() - nBefore, FramesIn(burst.nsecsElapsed()));
    EXPECT_TRUE(Engine().IsPlaying());
}

// A tracker ramping the rate from 1 to -1 at 120 Hz: playback turns round
// about where it was, never from the start or the end of the file.
TEST_F(MediaPlayer2Test, RampThroughZeroReversesWhereItWas)
{
    Start(Clip(ClipFormat::Mp4));
    ASSERT_TRUE(WaitUntil([this] { return Engine().IsPlaying() && Engine().Position().value_or(0) > 4 * GST_SECOND; }));
    const int64_t nBefore = *Engine().Position();
    constexpr int kSteps = 120;
    for (int i = 1; i <= kSteps; ++i) {
        const double dRate = 1.0 - 2.0 * i / kSteps;
        m_player->SetRate(dRate == 0.0 ? -0.01 : dRate);
        QTest::qWait(8);  // the tracker's pace
    }
    ASSERT_EQ(m_player->GetRate(), -1.0);
    ASSERT_TRUE(WaitUntil([this] { return Engine().IsPlaying() && Engine().Position().has_value(); })) << EngineState(Engine());
    const int64_t nAfter = *Engine().Position();
    // The ramp's rates add up to about no movement at all.
    EXPECT_LT(std::llabs(nAfter - nBefore), 2 * GST_SECOND) << nBefore << " -> " << nAfter;
    EXPECT_LT(PlaybackSpeed(Engine(), 700), -0.5);
}

// Media without length ends as soon as it starts; looping it would seek
// and end again at once, for ever, holding the GUI thread.
TEST_F(MediaPlayer2Test, MediaWithoutLengthPlaysOnceAndRests)
{
    for (const std::string& strPath : {StillImage(), EmptyClip()}) {
        Start(strPath);
        ASSERT_TRUE(WaitUntil([this] { return Engine().CompletedPlays() >= 1 || Engine().HasFailed(); })) << strPath;
        QTest::qWait(1000);  // room for a loop to show
        EXPECT_LE(Engine().CompletedPlays(), 1) << strPath;
        EXPECT_EQ(Engine().FlushingSeeks(), 0) << strPath;
        EXPECT_FALSE(Engine().IsPlaying()) << strPath;
    }
    Start(Clip(ClipFormat::WebM));
    ASSERT_TRUE(WaitPlaying()) << EngineState(Engine());
}

TEST_F(MediaPlayer2Test, RateAskedBeforeTheFileIsReadyAppliesOnceItIs)
{
    m_player->SetRate(2.0);
    EXPECT_EQ(m_player->GetRate(), 2.0);
    Start(Clip(ClipFormat::WebM));
    ASSERT_TRUE(WaitPlaying()) << EngineState(Engine());
    ASSERT_TRUE(WaitUntil([this] { return Engine().Position().value_or(0) > GST_SECOND / 2; }));
    EXPECT_EQ(m_player->GetRate(), 2.0);
    const double dSpeed = PlaybackSpeed(Engine(), 1500);
    EXPECT_GT(dSpeed, 1.6);
    EXPECT_LT(dSpeed, 2.4);
}

TEST_F(MediaPlayer2Test, NegativeRatePlaysBackwards)
{
    Start(Clip(ClipFormat::Mp4));
    ASSERT_TRUE(WaitUntil([this] { return Engine().Position().value_or(0) > 2 * GST_SECOND; }));
    m_player->SetRate(-1.0);
    EXPECT_EQ(m_player->GetRate(), -1.0);
    ASSERT_TRUE(WaitUntil([this] { return Engine().IsPlaying(); })) << EngineState(Engine());
    const double dSpeed = PlaybackSpeed(Engine(), 1000);
    EXPECT_LT(dSpeed, -0.5);
    EXPECT_GT(dSpeed, -1.5);
}

TEST_F(MediaPlayer2Test, ZeroAndNonFiniteRatesAreIgnored)
{
    m_player->SetRate(3.0);
    for (double dRate : {0.0, std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        m_player->SetRate(dRate);
        EXPECT_EQ(m_player->GetRate(), 3.0) << dRate;
    }
}

// What the setters store, the getters answer, on a playing file and on an idle control.
struct AudioCase {
    const char* pszName;
    int32_t lSet;
    int32_t lExpected;
};

TEST_F(MediaPlayer2Test, VolumeAndBalanceReadBackAsSet)
{
    const AudioCase volumes[] = {
        {"full", 0, 0},          {"minus 20 dB", -2000, -2000}, {"one unit", -1, -1},
        {"silent", -10000, -10000}, {"above full", 500, 0},     {"below silent", -20000, -10000},
    };
    const AudioCase balances[] = {
        {"centre", 0, 0},           {"right minus 30 dB", -3000, -3000}, {"left one unit", 1, 1},
        {"near silent", 9999, 9999}, {"right silent", -10000, -10000},   {"beyond left", 20000, 10000},
    };
    for (bool bPlaying : {false, true}) {
        if (bPlaying) {
            Start(Clip(ClipFormat::WebM));
            ASSERT_TRUE(WaitPlaying()) << EngineState(Engine());
        }
        for (const AudioCase& c : volumes) {
            m_player->SetVolume(c.lSet);
            EXPECT_EQ(m_player->GetVolume(), c.lExpected) << c.pszName << (bPlaying ? " playing" : " idle");
        }
        for (const AudioCase& c : balances) {
            m_player->SetBalance(c.lSet);
            EXPECT_EQ(m_player->GetBalance(), c.lExpected) << c.pszName << (bPlaying ? " playing" : " idle");
        }
    }
    // Mute as the driver does it: silent, then the stored volume back.
    m_player->SetVolume(-10000);
    EXPECT_EQ(Engine().VolumeGain(), 0.0);
    m_player->SetVolume(-2000);
    EXPECT_NEAR(Engine().VolumeGain(), 0.1, 1e-6);
    EXPECT_TRUE(Engine().IsPlaying());
}

TEST_F(MediaPlayer2Test, LoopsEndlesslyWithPlayCountZero)
{
    Start(Clip(ClipFormat::WebM, 1));
    ASSERT_TRUE(WaitUntil([this] { return Engine().CompletedPlays() >= 2; }));
    ASSERT_TRUE(WaitPlaying()) << EngineState(Engine());
}

TEST_F(MediaPlayer2Test, LastPlayRewindsToTheFirstFrameAndPauses)
{
    m_player->SetFileName(Clip(ClipFormat::WebM, 1));
    m_player->SetProperty1030(1);
    m_player->SetProperty1022(true);
    m_player->Play();
    ASSERT_TRUE(WaitUntil([this] { return Engine().CompletedPlays() == 1; }));
    ASSERT_TRUE(WaitUntil([this] { return Engine().Position().value_or(-1) == 0 && !Engine().IsPlaying(); }));
    EXPECT_NEAR(PlaybackSpeed(Engine(), 500), 0.0, 0.05);
    m_player->Play();
    ASSERT_TRUE(WaitPlaying()) << EngineState(Engine());
}

TEST_F(MediaPlayer2Test, WithoutRewindTheEndStaysAndPlayStartsAgain)
{
    m_player->SetFileName(Clip(ClipFormat::WebM, 1));
    m_player->SetProperty1030(1);
    m_player->SetProperty1022(false);
    m_player->Play();
    ASSERT_TRUE(WaitUntil([this] { return Engine().CompletedPlays() == 1; }));
    EXPECT_FALSE(Engine().IsPlaying());
    m_player->Play();
    ASSERT_TRUE(WaitUntil([this] { return Engine().IsPlaying() && Engine().Position().value_or(GST_SECOND) < GST_SECOND / 2; }));
}

// A file that cannot be played leaves the control idle; the next good file plays.
TEST_F(MediaPlayer2Test, UnplayableFilesLeaveTheControlIdle)
{
    struct Case {
        std::string strPath;
        // decodebin drops a demuxer's error that arrives while it is still
        // setting the demuxer up, so a file whose headers break off early may
        // only ever stall: idle all the same, but not reported as failed.
        bool bFailureCertain;
    };
    const Case cases[] = {{"/nonexistent/veltrane/missing.webm", true},
                          {BrokenClip(), true},
                          {TruncatedClip(1000), false}};
    for (const Case& c : cases) {
        Start(c.strPath);
        const bool bFailed = WaitUntil([this] { return Engine().HasFailed(); }, c.bFailureCertain ? 20000 : 5000);
        if (c.bFailureCertain) {
            ASSERT_TRUE(bFailed) << c.strPath;
        }
        m_player->SetRate(2.0);
        m_player->InvokeMethod2002();
        m_player->Play();
        m_player->SetVolume(-500);
        EXPECT_EQ(m_player->GetVolume(), -500);
        QTest::qWait(200);  // room for a wrongly accepted Play to take effect
        EXPECT_FALSE(Engine().IsPlaying()) << c.strPath;
        EXPECT_FALSE(Engine().IsPrerolled()) << c.strPath;
        m_player->SetRate(1.0);
    }
    Start(Clip(ClipFormat::WebM));
    ASSERT_TRUE(WaitPlaying()) << EngineState(Engine());
}

TEST_F(MediaPlayer2Test, AnAudioSinkThatCannotOpenFallsBackAndVideoPlays)
{
    const std::string strOld = std::getenv("VELTRANE_AUDIOSINK");  // set by SetUp
    setenv("VELTRANE_AUDIOSINK", "pulsesink server=unix:/nonexistent/veltrane-pulse", 1);
    m_player = std::make_unique<CMediaPlayer2>();
    setenv("VELTRANE_AUDIOSINK", strOld.c_str(), 1);
    Start(Clip(ClipFormat::WebM));
    ASSERT_TRUE(WaitPlaying()) << EngineState(Engine());
    EXPECT_GT(PlaybackSpeed(Engine(), 700), 0.7);
}

// Every file gets a pipeline of its own; switching files, whether a file
// had started or not, leaves none of them alive.
TEST_F(MediaPlayer2Test, FileSwitchesLeaveNoPipelineBehind)
{
    const std::string files[] = {Clip(ClipFormat::WebM), Clip(ClipFormat::Mp4), Clip(ClipFormat::Ogg)};
    Start(files[0]);
    ASSERT_TRUE(WaitPlaying()) << EngineState(Engine());
    ASSERT_EQ(CPlaybinEngine::LivePlaybins(), 1);
    for (int i = 1; i <= 30; ++i) {
        Start(files[i % 3]);
        if (i % 5 == 0)
            ASSERT_TRUE(WaitPlaying()) << EngineState(Engine());  // some play, the others go before they start
        else
            QTest::qWait(10);
    }
    m_player.reset();  // returns once every pipeline is down
    EXPECT_EQ(CPlaybinEngine::LivePlaybins(), 0);
}

TEST_F(MediaPlayer2Test, DestroyedWhilePlayingWithoutHanging)
{
    Start(Clip(ClipFormat::WebM));
    m_player->SetRate(2.0);
    m_player.reset();  // mid-preroll: no callback may reach the destroyed control
    m_player = std::make_unique<CMediaPlayer2>();
    Start(Clip(ClipFormat::Ogg));
    ASSERT_TRUE(WaitPlaying()) << EngineState(Engine());
    m_player->SetRate(3.0);  // a flushing seek in flight
    m_player.reset();
}

}  // namespace
