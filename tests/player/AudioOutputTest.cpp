// Where the player's sound goes, decided once per run: the sound server's
// sink while one runs, a sound device's sink, or a silent sink that keeps
// the clock when there is no output at all, told once. A file without sound
// gets no audio sink at all.
#include "EventLog.h"
#include "PlaybinEngine.h"
#include "PlaybinSinks.h"
#include "PlayerTestSupport.h"
#include "TestMedia.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "ScopedEnv.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace {


// A listening unix socket at strPath, as a running sound server has; -1 on failure.
int Listen(const std::string& strPath)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, strPath.c_str(), sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

int CountLines(const std::string& strText)
{
    int n = 0;
    for (const LogEntry& entry : LogSnapshot())
        n += entry.text == strText ? 1 : 0;
    return n;
}

// No sound server, nor one named: a runtime folder of the test's own.
class AudioOutputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gst_init(nullptr, nullptr);
        ASSERT_TRUE(m_dir.isValid());
        m_strRuntime = m_dir.path().toStdString();
        ASSERT_EQ(::mkdir((m_strRuntime + "/pulse").c_str(), 0700), 0);
        SetLogStderrWriter([](std::string_view) {});
        ClearLog();
        SetSilentOutputListener([this](const std::string& strText) {
            ++m_nTold;
            m_strTold = strText;
        });
    }
    void TearDown() override
    {
        SetSilentOutputListener({});
        SetLogStderrWriter({});
    }

    QTemporaryDir m_dir;
    std::string m_strRuntime;
    CScopedEnv m_sink{"VELTRANE_AUDIOSINK", std::nullopt};
    CScopedEnv m_server{"PULSE_SERVER", std::nullopt};
    std::optional<CScopedEnv> m_runtime;
    int m_nTold = 0;
    std::string m_strTold;
};

TEST_F(AudioOutputTest, ChosenOnceAndAgainOnlyWhenTheSoundServerComesOrGoes)
{
    m_runtime.emplace("XDG_RUNTIME_DIR", m_strRuntime);
    const AudioOutput first = CurrentAudioOutput();
    if (first.eKind == AudioOutputKind::Device)
        GTEST_SKIP() << "this machine has a sound device (" << first.strDescription << ")";
    EXPECT_EQ(first.eKind, AudioOutputKind::Silent);
    EXPECT_NE(first.strDescription.find("fakesink sync=true"), std::string::npos) << first.strDescription;
    const int nProbes = AudioOutputProbes();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(CurrentAudioOutput().eKind, AudioOutputKind::Silent);
    EXPECT_EQ(AudioOutputProbes(), nProbes) << "the outputs were tried again for nothing";
    EXPECT_LE(m_nTold, 1);
    EXPECT_LE(CountLines(kNoSoundOutputText), 1);

    // A server starts: its sink from the next file on, found with one probe.
    const std::string strSocket = m_strRuntime + "/pulse/native";
    const int fd = Listen(strSocket);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(CurrentAudioOutput().eKind, AudioOutputKind::SoundServer);
    EXPECT_EQ(CurrentAudioOutput().strDescription, "pulsesink");
    EXPECT_EQ(AudioOutputProbes(), nProbes + 1);
    // And ends: silent again, and told again.
    ::close(fd);
    ::unlink(strSocket.c_str());
    const int nToldBefore = m_nTold;
    EXPECT_EQ(CurrentAudioOutput().eKind, AudioOutputKind::Silent);
    EXPECT_EQ(m_nTold, nToldBefore + 1);
    EXPECT_EQ(m_strTold, kNoSoundOutputText);
}

TEST_F(AudioOutputTest, WithoutAnyOutputFilesPlaySilentlyOnTheClockAndItIsToldOnce)
{
    // A runtime folder of its own, so that the first look finds the change.
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    m_runtime.emplace("XDG_RUNTIME_DIR", runtime.path().toStdString());
    if (CurrentAudioOutput().eKind != AudioOutputKind::Silent)
        GTEST_SKIP() << "this machine has a sound output";
    ClearLog();
    m_nTold = 0;
    {
        // Changing the environment's sink and back makes the choice anew.
        CScopedEnv other("VELTRANE_AUDIOSINK", "fakesink");
        CurrentAudioOutput();
    }
    std::string strError;
    const std::string strClip = TestClip(ClipFormat::WebM, 10, &strError);
    ASSERT_FALSE(strClip.empty()) << strError;
    CPlaybinEngine engine(false);
    for (int i = 0; i < 3; ++i) {
        engine.Load(strClip);
        ASSERT_TRUE(WaitUntil([&] { return engine.IsPrerolled() || engine.HasFailed(); }));
        ASSERT_FALSE(engine.HasFailed());
    }
    engine.Play();
    ASSERT_TRUE(WaitUntil([&] { return engine.IsPlaying(); }));
    // The silent sink keeps the clock: the stream advances, and never faster
    // than the wall clock (an unsynchronised sink would race through it).
    ASSERT_TRUE(WaitUntil([&] { return engine.Position().value_or(0) > 0; }));
    const int64_t nFrom = engine.Position().value_or(0);
    QElapsedTimer wall;
    wall.start();
    ASSERT_TRUE(WaitUntil([&] { return engine.Position().value_or(0) > nFrom + 200 * GST_MSECOND; }));
    QTest::qWait(300);
    const int64_t nAdvance = engine.Position().value_or(0) - nFrom;
    EXPECT_LE(nAdvance, wall.nsecsElapsed() + 100 * GST_MSECOND);
    EXPECT_EQ(m_nTold, 1);
    EXPECT_EQ(CountLines(kNoSoundOutputText), 1);
}

TEST(AudioSinkMaking, AFileWithoutSoundGetsNoAudioSink)
{
    UseFakeAudioSink();
    std::string strError;
    const std::string strImage = StillImage();
    const std::string strClip = TestClip(ClipFormat::WebM, 10, &strError);
    ASSERT_FALSE(strImage.empty());
    ASSERT_FALSE(strClip.empty()) << strError;
    CPlaybinEngine engine(false);
    const int nBefore = AudioSinksMade();
    engine.Load(strImage);
    ASSERT_TRUE(WaitUntil([&] { return engine.IsPrerolled(); }));
    EXPECT_EQ(AudioSinksMade(), nBefore) << "an audio sink was made for a picture";
    engine.Load(strClip);
    ASSERT_TRUE(WaitUntil([&] { return engine.IsPrerolled(); }));
    EXPECT_EQ(AudioSinksMade(), nBefore + 1) << "the clip's sound has no sink";
}

}  // namespace
