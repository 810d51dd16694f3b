// How the program ends: at once with one line when there is no display, and
// soon after SIGTERM, settings written, even while a pipeline will not stop
// or while nobody reads its standard error.
#include "OwnXServer.h"
#include "TestMedia.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <X11/Xlib.h>
// After Qt and Xlib: it uses both, and Xlib's macros break Qt's headers.
#include "MainWindowOnScreen.h"
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace {

// The program, started with its standard error on a pipe of the test's.
class CProgram {
public:
    CProgram() = default;
    CProgram(const CProgram&) = delete;
    CProgram& operator=(const CProgram&) = delete;
    ~CProgram()
    {
        if (m_pid > 0 && !m_status) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        for (int fd : {m_fdStderr, m_fdStdout})
            if (fd >= 0)
                ::close(fd);
    }

    // env: what to set ("" values unset the variable) over the test's own.
    bool Start(const std::vector<std::string>& args, const std::map<std::string, std::string>& env)
    {
        std::map<std::string, std::string> all;
        for (char** p = environ; *p != nullptr; ++p) {
            const std::string strEntry = *p;
            const auto nEquals = strEntry.find('=');
            if (nEquals != std::string::npos)
                all[strEntry.substr(0, nEquals)] = strEntry.substr(nEquals + 1);
        }
        for (const auto& [strName, strValue] : env) {
            if (strValue.empty())
                all.erase(strName);
            else
                all[strName] = strValue;
        }
        std::vector<std::string> entries;
        for (const auto& [strName, strValue] : all)
            entries.push_back(strName + "=" + strValue);
        std::vector<char*> envp, argv;
        for (std::string& s : entries)
            envp.push_back(s.data());
        envp.push_back(nullptr);
        std::vector<std::string> argStrings = {VELTRANE_MEDIA};
        argStrings.insert(argStrings.end(), args.begin(), args.end());
        for (std::string& s : argStrings)
            argv.push_back(s.data());
        argv.push_back(nullptr);

        int fds[2], out[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return false;
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ::close(fds[0]);
            ::close(fds[1]);
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        const int nError = posix_spawn(&m_pid, VELTRANE_MEDIA, &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        ::close(out[1]);
        m_fdStderr = fds[0];
        m_fdStdout = out[0];
        return nError == 0;
    }
    // Waits for the first bytes on its standard output, then stops reading
    // it: what it writes there later meets a closed pipe.
    bool WaitForStdoutAndClose(int nMs)
    {
        pollfd fd{m_fdStdout, POLLIN, 0};
        const bool bReady = QTest::qWaitFor([&] { return ::poll(&fd, 1, 0) > 0; }, nMs);
        ::close(m_fdStdout);
        m_fdStdout = -1;
        return bReady && (fd.revents & POLLIN) != 0;
    }
    // Waits until its standard error's pipe is full: nothing reads it. The
    // program's writes leave room they cannot use; once they stop filling it,
    // the test tops it up with bytes of its own until it takes no more.
    bool WaitForStderrFull(int nMs)
    {
        const int fdWrite = ::open(("/proc/self/fd/" + std::to_string(m_fdStderr)).c_str(), O_WRONLY | O_NONBLOCK);
        if (fdWrite < 0)
            return false;
        int nLast = -1;
        const bool bFull = QTest::qWaitFor([&] {
            int nQueued = 0;
            if (::ioctl(m_fdStderr, FIONREAD, &nQueued) != 0 || nQueued == 0 || std::exchange(nLast, nQueued) != nQueued)
                return false;
            while (::write(fdWrite, "", 1) == 1) {
            }
            return errno == EAGAIN;
        }, nMs);
        ::close(fdWrite);
        return bFull;
    }
    // As when the terminal or the log reader the program wrote to has gone.
    void CloseStderr()
    {
        ::close(m_fdStderr);
        m_fdStderr = -1;
    }
    // Whether it has ended; reaps it.
    bool Ended()
    {
        if (m_status)
            return true;
        int nStatus = 0;
        if (::waitpid(m_pid, &nStatus, WNOHANG) != m_pid)
            return false;
        m_status = nStatus;
        return true;
    }
    bool WaitEnded(int nMs) { return QTest::qWaitFor([this] { return Ended(); }, nMs); }
    int WaitStatus() const { return m_status.value_or(-1); }
    pid_t Pid() const { return m_pid; }
    // Everything on its standard error until it closed it.
    std::string ReadStderr()
    {
        std::string strText;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(m_fdStderr, buffer, sizeof buffer)) > 0)
            strText.append(buffer, size_t(n));
        return strText;
    }

private:
    pid_t m_pid = -1;
    int m_fdStderr = -1;
    int m_fdStdout = -1;
    std::optional<int> m_status;
};

// A display number nothing serves now (no socket, no lock file).
std::string UnservedDisplay()
{
    for (int n = 1000 + int(::getpid() % 20000);; ++n) {
        if (!QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n))
            && !QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
            return ":" + std::to_string(n);
    }
}

TEST(ProcessEnd, WithoutADisplayOneLineAndExitOneAndTheSettingsUntouched)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString strSettings = dir.filePath(QStringLiteral("show.ini"));
    const QByteArray original = "[Veltrane Media]\r\nAutoConnect=false\r\n; written by hand\r\n";
    {
        QFile file(strSettings);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(original);
    }
    const QDateTime written = QFileInfo(strSettings).lastModified();
    const std::string strUnserved = UnservedDisplay();
    struct Case {
        const char* pszName;
        std::string strDisplay;  // "" unsets DISPLAY
    };
    for (const Case& c : {Case{"no DISPLAY", ""}, Case{"a display nobody serves", strUnserved}}) {
        SCOPED_TRACE(c.pszName);
        CProgram program;
        ASSERT_TRUE(program.Start({strSettings.toStdString()}, {{"DISPLAY", c.strDisplay},
                                                                {"QT_QPA_PLATFORM", ""},
                                                                {"WAYLAND_DISPLAY", ""},
                                                                {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"},
                                                                {"XDG_CONFIG_HOME", dir.filePath("config").toStdString()},
                                                                {"XDG_DATA_HOME", dir.filePath("data").toStdString()}}));
        ASSERT_TRUE(program.WaitEnded(60000)) << "the program did not end";
        const std::string strStderr = program.ReadStderr();
        ASSERT_TRUE(WIFEXITED(program.WaitStatus())) << "status " << program.WaitStatus() << ": " << strStderr;
        EXPECT_EQ(WEXITSTATUS(program.WaitStatus()), 1) << strStderr;
        EXPECT_EQ(strStderr, "veltrane-media: cannot open the display (DISPLAY=" + c.strDisplay + ")\n");
        QFile file(strSettings);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), original);
        EXPECT_EQ(QFileInfo(strSettings).lastModified(), written);
    }
}


// The program on an X server of the test's own, playing a clip with sound.
class ShutdownTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        START_OWN_X_SERVER_OR_SKIP(m_xserver);
        m_strDisplay = m_xserver.Display().toStdString();
        std::string strError;
        m_strClip = TestClip(ClipFormat::WebM, 30, &strError);
        ASSERT_FALSE(m_strClip.empty()) << strError;
        m_strSettings = m_dir.filePath(QStringLiteral("play.ini")).toStdString();
        QFile file(QString::fromStdString(m_strSettings));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[Veltrane Media]\r\nAutoConnect=false\r\nAutoPlay=true\r\nFileCount=1\r\nFile1="
                   + QByteArray::fromStdString(m_strClip) + "\r\n; written by hand\r\n");
    }
    std::map<std::string, std::string> Environment(const std::string& strAudioSink) const
    {
        return {{"DISPLAY", m_strDisplay},
                {"QT_QPA_PLATFORM", ""},
                {"VELTRANE_VIDEOSINK", ""},
                {"VELTRANE_AUDIOSINK", strAudioSink},
                {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"},
                {"XDG_CONFIG_HOME", m_dir.filePath("config").toStdString()},
                {"XDG_DATA_HOME", m_dir.filePath("data").toStdString()}};
    }
    // Starts the program, waits for its main window, asks it to end with
    // SIGTERM and waits (generously) for it to end by itself.
    // What shows that the program runs as the case needs before SIGTERM.
    enum class Ready {
        AudioBuffer,  // the audio branch's identity dump=true wrote its first buffer
        StderrFull,   // its standard error's pipe is full
    };
    void RunAndTerminate(CProgram& program, const std::map<std::string, std::string>& env, Ready eReady,
                         bool bReaderGone = false)
    {
        ASSERT_TRUE(program.Start({m_strSettings}, env));
        if (bReaderGone)
            program.CloseStderr();
        std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(m_strDisplay.c_str()), XCloseDisplay);
        ASSERT_NE(display, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return program.Ended() || MainWindowShown(display.get()); }, 60000))
            << "no main window";
        ASSERT_FALSE(program.Ended()) << "the program ended by itself";
        if (eReady == Ready::AudioBuffer)
            ASSERT_TRUE(program.WaitForStdoutAndClose(60000)) << "no audio buffer reached the sink";
        else
            ASSERT_TRUE(program.WaitForStderrFull(60000)) << "standard error never filled";
        ASSERT_EQ(::kill(program.Pid(), SIGTERM), 0);
        ASSERT_TRUE(program.WaitEnded(60000)) << "the program did not end after SIGTERM";
    }
    void ExpectEndedNormallyWithTheSettingsWritten(CProgram& program)
    {
        ASSERT_TRUE(WIFEXITED(program.WaitStatus())) << "status " << program.WaitStatus();
        EXPECT_EQ(WEXITSTATUS(program.WaitStatus()), 0);
        QFile file(QString::fromStdString(m_strSettings));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray written = file.readAll();
        EXPECT_TRUE(written.contains("; written by hand\r\n")) << written.toStdString();
        EXPECT_TRUE(written.contains("Mute=")) << "settings not written: " << written.toStdString();
    }

    QTemporaryDir m_dir;
    OwnXServer m_xserver;
    std::string m_strDisplay;
    std::string m_strClip;
    std::string m_strSettings;
};

TEST_F(ShutdownTest, SigtermEndsTheProgramWhileItsPipelineHangsInItsTeardown)
{
    // The audio branch sleeps for an hour on its first buffer, holding the
    // lock that taking the pipeline down waits for.
    CProgram program;
    ASSERT_NO_FATAL_FAILURE(RunAndTerminate(program, Environment("identity dump=true sleep-time=4000000000 ! fakesink sync=true"),
                                            Ready::AudioBuffer));
    const std::string strStderr = program.ReadStderr();
    ExpectEndedNormallyWithTheSettingsWritten(program);
    EXPECT_NE(strStderr.find("did not stop in time"), std::string::npos) << strStderr;
}

TEST_F(ShutdownTest, SigtermEndsTheProgramWhileNobodyReadsItsStandardError)
{
    // GStreamer's debug output fills any pipe within a moment; this test's
    // pipe is never read while the program runs.
    std::map<std::string, std::string> env = Environment("fakesink sync=true");
    env["GST_DEBUG"] = "*:5";
    CProgram program;
    ASSERT_NO_FATAL_FAILURE(RunAndTerminate(program, env, Ready::StderrFull));
    ExpectEndedNormallyWithTheSettingsWritten(program);
}

// Its stderr's reader gone: every line it writes (the file it starts, say)
// meets a closed pipe, which must not end it before it saves.
TEST_F(ShutdownTest, AStandardErrorWhoseReaderHasGoneEndsNothing)
{
    std::map<std::string, std::string> env = Environment("identity dump=true ! fakesink sync=true");
    env["GST_DEBUG"] = "*:3";
    CProgram program;
    ASSERT_NO_FATAL_FAILURE(RunAndTerminate(program, env, Ready::AudioBuffer, true));
    ExpectEndedNormallyWithTheSettingsWritten(program);
}

}  // namespace
