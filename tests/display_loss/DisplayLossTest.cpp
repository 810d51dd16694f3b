// The X server goes away under the running program (a crash, a display
// restart, a logout without a session manager): Qt's xcb plugin then ends
// the process by itself, and the settings must have been written on the way;
// also while a clip plays, its video sink holding a connection of its own.
#include "OwnXServer.h"
#include "TestMedia.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <X11/Xlib.h>
// After Qt and Xlib: it uses both, and Xlib's macros break Qt's headers.
#include "MainWindowOnScreen.h"
#include <X11/Xutil.h>
#include <csignal>
#include <memory>

namespace {

// Saturated yellow, which the colour bars have and the panels do not.
bool ScreenShowsYellow(Display* pDisplay)
{
    const Window root = DefaultRootWindow(pDisplay);
    XWindowAttributes attributes{};
    XGetWindowAttributes(pDisplay, root, &attributes);
    // An image of the root window includes the visible windows on top of it, so this captures what
    // a user would see, whichever window or connection drew it.
    XImage* pImage = XGetImage(pDisplay, root, 0, 0, unsigned(attributes.width), unsigned(attributes.height), AllPlanes,
                               ZPixmap);
    if (pImage == nullptr)
        return false;
    bool bFound = false;
    // Samples one pixel in sixteen: on the 1024x768 screen that is 256 x 192 = 49152 pixels. A
    // patch at least 4 pixels wide and high still cannot slip between the samples.
    for (int y = 0; y < attributes.height && !bFound; y += 4)
        for (int x = 0; x < attributes.width && !bFound; x += 4) {
            // Takes red from bits 16 to 23, green from 8 to 15 and blue from 0 to 7, as on the
            // 24-bit screen. 0xC0C000 (192, 192, 0) passes; white, 0xFFFFFF, fails because its
            // blue is not below 60.
            const unsigned long u = XGetPixel(pImage, x, y);
            bFound = ((u >> 16) & 0xff) > 150 && ((u >> 8) & 0xff) > 150 && (u & 0xff) < 60;
        }
    XDestroyImage(pImage);
    return bFound;
}

// What every thread of a process is doing, where gdb is installed: for a
// program that hangs.
std::string ThreadStacks(qint64 nPid)
{
    QProcess gdb;
    gdb.start(QStringLiteral("gdb"), {QStringLiteral("-batch"), QStringLiteral("-p"), QString::number(nPid),
                                      QStringLiteral("-ex"), QStringLiteral("thread apply all bt")});
    if (!gdb.waitForStarted(10000))
        return "(no gdb for the threads' stacks)";
    gdb.waitForFinished(60000);
    return gdb.readAllStandardOutput().toStdString();
}

class DisplayLoss : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        START_OWN_X_SERVER_OR_SKIP(m_xserver);
        m_strDisplay = m_xserver.Display();
    }
    void TearDown() override
    {
        if (m_program.state() != QProcess::NotRunning) {
            m_program.kill();
            m_program.waitForFinished(10000);
        }
    }

    // Starts the program on the test's display with strSettings, its own
    // data and configuration folders and no session bus.
    void StartProgram(const QString& strSettings, QProcessEnvironment env)
    {
        env.insert(QStringLiteral("DISPLAY"), m_strDisplay);
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
        m_program.setProcessEnvironment(env);
        m_program.setWorkingDirectory(m_dir.path());
        m_program.start(QStringLiteral(VELTRANE_MEDIA), {strSettings});
        ASSERT_TRUE(m_program.waitForStarted(10000));
    }
    // Ends the X server with the test's signal and waits for the program to end.
    void KillDisplayAndWaitForTheProgram()
    {
        ::kill(static_cast<pid_t>(m_xserver.Process().processId()), GetParam());
        ASSERT_TRUE(m_xserver.Process().waitForFinished(10000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_program.state() == QProcess::NotRunning; }, 60000))
            << "the program did not end: " << m_program.readAllStandardError().toStdString()
            << ThreadStacks(m_program.processId());
    }

    QTemporaryDir m_dir;
    QString m_strDisplay;
    OwnXServer m_xserver;
    QProcess m_program;
};

TEST_P(DisplayLoss, ProgramWritesItsSettingsWhenTheXServerDies)
{
    const QString strSettings = m_dir.filePath(QStringLiteral("show.ini"));
    // Two keys' worth of content at most: the section, one setting and a comment line. The comment
    // shows later whether a save keeps text that is not a setting, and the missing keys show
    // whether a save took place.
    const QByteArray original = "[Veltrane Media]\r\nAutoConnect=false\r\n; written by hand\r\n";
    {
        // The inner scope closes the file, which flushes it, before the program reads it.
        QFile file(strSettings);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(original);
    }

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));  // the program takes xcb for a display
    ASSERT_NO_FATAL_FAILURE(StartProgram(strSettings, env));

    // Running: its main window is on our display.
    std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(m_strDisplay.toLocal8Bit().constData()),
                                                        XCloseDisplay);
    ASSERT_NE(display, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return MainWindowShown(display.get()); }, 30000))
        << m_program.readAllStandardError().toStdString();
    // The size is unchanged while the program runs, so the keys found further down were added
    // after this point, not at start-up.
    EXPECT_EQ(QFile(strSettings).size(), original.size());

    // The test's own connection has to close while the server lives. Xlib ends the process that
    // uses a broken connection, and here that would be the test itself.
    display.reset();
    ASSERT_NO_FATAL_FAILURE(KillDisplayAndWaitForTheProgram());
    const QByteArray strStderr = m_program.readAllStandardError();
    // NormalExit rules out death by a signal. The exit code is left unchecked, since Qt's plugin
    // ends the process with a failure code.
    EXPECT_EQ(m_program.exitStatus(), QProcess::NormalExit) << strStderr.toStdString();
    // Qt's own message, which shows that the program ended by way of the plugin and not for some
    // other reason.
    EXPECT_TRUE(strStderr.contains("The X11 connection broke")) << strStderr.toStdString();

    QFile file(strSettings);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    // The line from the original file keeps its place, and keys it lacked follow with their
    // values, such as SocketPort=5010.
    EXPECT_TRUE(written.startsWith("[Veltrane Media]\r\nAutoConnect=false\r\nTitleBar=false\r\nSocketPort=5010\r\n"))
        << written.toStdString();
    EXPECT_TRUE(written.contains("; written by hand\r\n"));
    EXPECT_TRUE(written.contains("Mute=1,0,0,0,0,0.000000,1.000000\r\n"));
    // No hidden file named after the settings file may stay behind from the save. QDir::Hidden is
    // needed for names that begin with a dot to be listed.
    EXPECT_TRUE(QDir(m_dir.path()).entryList({QStringLiteral(".show.ini.*")}, QDir::Hidden | QDir::Files).isEmpty());
}

TEST_P(DisplayLoss, ProgramPlayingAClipEndsWithoutCrashingWhenTheXServerDies)
{
    std::string strError;
    const std::string strClip = TestClip(ClipFormat::WebM, 30, &strError);
    ASSERT_FALSE(strClip.empty()) << strError;
    const QString strSettings = m_dir.filePath(QStringLiteral("play.ini"));
    {
        QFile file(strSettings);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // AutoPlay with a one-entry file list makes the clip start without any input from the
        // test.
        file.write("[Veltrane Media]\r\nAutoConnect=false\r\nAutoPlay=true\r\nFileCount=1\r\nFile1=" + QByteArray(strClip.c_str())
                   + "\r\n; written by hand\r\n");
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    // An inherited choice of sink must not replace the one the program picks for itself.
    env.remove(QStringLiteral("VELTRANE_VIDEOSINK"));
    // GStreamer's fakesink discards the sound, so no audio device is needed; sync=true still makes
    // it keep pace with the clock.
    env.insert(QStringLiteral("VELTRANE_AUDIOSINK"), QStringLiteral("fakesink sync=true"));
    ASSERT_NO_FATAL_FAILURE(StartProgram(strSettings, env));

    std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(m_strDisplay.toLocal8Bit().constData()),
                                                        XCloseDisplay);
    ASSERT_NE(display, nullptr);
    // Yellow on the screen means that frames are being drawn, so the server is taken away during
    // playback and not before it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ScreenShowsYellow(display.get()); }, 30000))
        << "no video on screen: " << m_program.readAllStandardError().toStdString();

    display.reset();
    ASSERT_NO_FATAL_FAILURE(KillDisplayAndWaitForTheProgram());
    const QByteArray strStderr = m_program.readAllStandardError();
    EXPECT_EQ(m_program.exitStatus(), QProcess::NormalExit) << strStderr.toStdString();
    QFile file(strSettings);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    EXPECT_TRUE(written.contains("; written by hand\r\n")) << written.toStdString();
    // The file written above has no Mute key, so finding one proves that the program saved.
    EXPECT_TRUE(written.contains("Mute=")) << "settings not written: " << written.toStdString() << strStderr.toStdString();
}

// A crash of the server, and its orderly end as at a logout.
INSTANTIATE_TEST_SUITE_P(Signals, DisplayLoss, ::testing::Values(SIGKILL, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& info) {
                             // Ends the test names in Killed or Terminated instead of an index.
                             return info.param == SIGKILL ? std::string("Killed") : std::string("Terminated");
                         });
}  // namespace
