// The whole system as a user runs it: veltrane-tracksim streams prepared
// reports, veltrane-media connects by itself and plays real clips in its real
// player window, and everything is checked from outside the program: the X
// server's view of its windows and of the screen, the trace, and the settings
// file it writes at exit.
#include "TracksimProcess.h"
#include "XWindows.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

namespace {
constexpr int kWait = 30000;  // generous: the sanitizer build is slow

// Solid-colour clips with a tone: what the player shows can be told apart by
// a single pixel of the screen.
struct Clip {
    const char* pszName;
    unsigned nArgb;
    QColor expected;
};
const Clip kClips[] = {
    {"red", 0xffff0000, QColor(255, 0, 0)},
    {"green", 0xff00ff00, QColor(0, 255, 0)},
    {"blue", 0xff0000ff, QColor(0, 0, 255)},
};

bool MakeClip(const QString& strPath, unsigned nArgb, QString& strError)
{
    QProcess gst;
    gst.setProcessChannelMode(QProcess::MergedChannels);
    const QString strPipeline =
        QStringLiteral("webmmux name=mux ! filesink location=\"%1\" "
                       "videotestsrc pattern=solid-color foreground-color=%2 num-buffers=150 "
                       "! video/x-raw,width=160,height=120,framerate=30/1 ! vp8enc deadline=1 ! queue ! mux. "
                       "audiotestsrc freq=440 num-buffers=216 samplesperbuffer=1024 "
                       "! audio/x-raw,rate=44100,channels=2 ! audioconvert ! vorbisenc ! queue ! mux.")
            .arg(strPath)
            .arg(nArgb);
    gst.startCommand(QStringLiteral("gst-launch-1.0 -q ") + strPipeline);
    if (!gst.waitForFinished(60000) || gst.exitStatus() != QProcess::NormalExit || gst.exitCode() != 0) {
        strError = QString::fromLocal8Bit(gst.readAll());
        return false;
    }
    return true;
}

bool IsNear(const QColor& actual, const QColor& expected)
{
    // VP8 and the colour conversions move a solid colour by a few steps.
    return std::abs(actual.red() - expected.red()) < 60 && std::abs(actual.green() - expected.green()) < 60 &&
           std::abs(actual.blue() - expected.blue()) < 60;
}

class AcceptanceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "needs an X server: run under scripts/with-session.sh";
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(m_x.IsOpen()) << "cannot open the display";
        for (const Clip& clip : kClips) {
            const QString strPath = m_dir.filePath(QString::fromLatin1(clip.pszName) + QStringLiteral(".webm"));
            QString strError;
            ASSERT_TRUE(MakeClip(strPath, clip.nArgb, strError)) << strError.toStdString();
            m_clips.push_back(strPath.toStdString());
        }
        m_strTrace = m_dir.filePath(QStringLiteral("trace.log"));
        m_strSettings = m_dir.filePath(QStringLiteral("installation.ini"));
    }

    void TearDown() override
    {
        if (m_client.state() != QProcess::NotRunning) {
            m_client.kill();
            m_client.waitForFinished(5000);
        }
    }

    // The reports go out on the simulator's standard input, one step at a time.
    void Send(const char* pszReports) { m_sim.Process().write(pszReports); }

    std::vector<std::string> TraceLines() const
    {
        QFile file(m_strTrace);
        std::vector<std::string> lines;
        if (file.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : file.readAll().split('\n'))
                if (!line.isEmpty())
                    lines.push_back(line.toStdString());
        }
        return lines;
    }
    // True when the trace holds these lines one after another, after the
    // first nFrom lines.
    bool TraceHas(const std::vector<std::string>& sequence, size_t nFrom = 0) const
    {
        const std::vector<std::string> lines = TraceLines();
        for (size_t i = nFrom; i + sequence.size() <= lines.size(); ++i) {
            if (std::equal(sequence.begin(), sequence.end(), lines.begin() + static_cast<std::ptrdiff_t>(i)))
                return true;
        }
        return false;
    }
    std::vector<std::string> StartOf(size_t nClip, int nWidth, int nHeight) const
    {
        return {"SetFileName " + m_clips[nClip], "SetProperty1030 0", "SetAutoSize true", "SetProperty1022 true",
                "Play",
                "SetWindowPos topmost 0 0 " + std::to_string(nWidth) + " " + std::to_string(nHeight) + " 0x0142"};
    }

    // The one viewable window of the client with this client size.
    std::optional<CXWindows::Window> WindowOfSize(QSize size)
    {
        std::optional<CXWindows::Window> found;
        for (const CXWindows::Window& window : m_x.ViewableWindowsOf(m_client.processId())) {
            if (window.clientSize == size) {
                if (found)
                    return std::nullopt;
                found = window;
            }
        }
        return found;
    }
    bool ShowsAt(QPoint outerTopLeft, QSize clientSize, unsigned long id)
    {
        const std::optional<CXWindows::Window> window = m_x.Query(id);
        return window && window->bViewable && window->outerTopLeft == outerTopLeft && window->clientSize == clientSize;
    }
    bool CentreShows(unsigned long id, const QColor& expected)
    {
        const std::optional<CXWindows::Window> window = m_x.Query(id);
        if (!window || !window->bViewable)
            return false;
        // The client area's centre, in root coordinates, from the X server.
        const QPoint centre = m_x.ClientOrigin(id) + QPoint(window->clientSize.width() / 2,
                                                              window->clientSize.height() / 2);
        const std::optional<QColor> pixel = m_x.PixelAt(centre);
        m_lastPixel = pixel.value_or(QColor());
        return pixel && IsNear(*pixel, expected);
    }

    QTemporaryDir m_dir;
    CXWindows m_x;
    std::vector<std::string> m_clips;
    QString m_strTrace;
    QString m_strSettings;
    TracksimProcess m_sim{QStringLiteral(VELTRANE_TRACKSIM)};
    QProcess m_client;
    QColor m_lastPixel;
};

TEST_F(AcceptanceTest, TrackerMotionDrivesThePlayerWindowAsTheMatrixSays)
{
    // Raw mode from standard input: nothing is sent before the test writes it.
    ASSERT_TRUE(m_sim.Start({QStringLiteral("raw"), QStringLiteral("-")})) << m_sim.Error().toStdString();

    // An unattended installation: connect and play at start-up. Device d is
    // tracker d - 1 (R), and each value is position * D * scale + offset:
    //   File      tracker 3 (R=3) x * 0.5
    //   Size      tracker 1 (R=1) x, y * 2 + 40
    //   Position  tracker 0 (R=0) x, y + 100
    //   Blank     tracker 2 (R=2) x - 0.5   (above 0 hides)
    //   Volume    tracker 4 (R=4) x * 100 - 3000
    // The rows are given short; at exit they are written back in full.
    {
        QFile ini(m_strSettings);
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        std::string text = "[Veltrane Media]\r\nTitleBar=false\r\nSocketPort=" + std::to_string(m_sim.Port()) +
                           "\r\nServerCount=1\r\nServer1=127.0.0.1\r\nAutoConnect=true\r\nAutoPlay=true\r\n"
                           "FileCount=3\r\n";
        for (size_t i = 0; i < m_clips.size(); ++i)
            text += "File" + std::to_string(i + 1) + "=" + m_clips[i] + "\r\n";
        text += "File=1,4,1,0,0,0,0.5\r\nEnable=0,0,0,0,0,0,1\r\nRate=0,0,0,0,0,0,1\r\n"
                "Size=1,2,1,1,0,40,2\r\nPosition=1,1,1,1,0,100,1\r\nBlank=1,3,1,0,0,-0.5,1\r\n"
                "Volume=1,5,1,0,0,-3000,100\r\nBalance=0,0,0,0,0,0,1\r\nMute=0,0,0,0,0,0,1\r\n";
        ini.write(text.c_str());
    }

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("VELTRANE_TRACE"), m_strTrace);
    // The same sound path with or without a sound device.
    environment.insert(QStringLiteral("VELTRANE_AUDIOSINK"), QStringLiteral("fakesink sync=true"));
    m_client.setProcessEnvironment(environment);
    m_client.setWorkingDirectory(m_dir.path());
    m_client.setProcessChannelMode(QProcess::ForwardedChannels);
    m_client.start(QStringLiteral(VELTRANE_MEDIA), {m_strSettings});
    ASSERT_TRUE(m_client.waitForStarted(kWait));

    {
        SCOPED_TRACE("start-up plays the first file of the list");
        ASSERT_TRUE(QTest::qWaitFor([&] { return TraceHas({"SetFileName " + m_clips[0], "SetProperty1030 0"}); },
                                    kWait));
    }

    unsigned long nPlayer = 0;
    {
        SCOPED_TRACE("Position and Size");
        Send("[R=0,D=1,X=100,Y=50,Z=0]\r\n[R=1,D=1,X=140,Y=100,Z=0]\r\n");
        std::optional<CXWindows::Window> player;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (player = WindowOfSize(QSize(320, 240))).has_value(); }, kWait));
        nPlayer = player->id;
        EXPECT_TRUE(QTest::qWaitFor([&] { return ShowsAt(QPoint(200, 150), QSize(320, 240), nPlayer); }, kWait))
            << "outer top-left " << player->outerTopLeft.x() << "," << player->outerTopLeft.y();
        EXPECT_TRUE(QTest::qWaitFor([&] { return CentreShows(nPlayer, kClips[0].expected); }, kWait))
            << "the centre shows " << m_lastPixel.name().toStdString();
    }
    {
        SCOPED_TRACE("File picks entries by index, past the end the last one, and keeps the size");
        Send("[R=3,D=1,X=3.4,Y=0,Z=0]\r\n");  // 1.7: entry 1
        EXPECT_TRUE(QTest::qWaitFor([&] { return TraceHas(StartOf(1, 320, 240)); }, kWait));
        EXPECT_TRUE(QTest::qWaitFor([&] { return CentreShows(nPlayer, kClips[1].expected); }, kWait))
            << "the centre shows " << m_lastPixel.name().toStdString();
        Send("[R=3,D=1,X=40,Y=0,Z=0]\r\n");  // 20: the last entry
        EXPECT_TRUE(QTest::qWaitFor([&] { return TraceHas(StartOf(2, 320, 240)); }, kWait));
        EXPECT_TRUE(QTest::qWaitFor([&] { return CentreShows(nPlayer, kClips[2].expected); }, kWait))
            << "the centre shows " << m_lastPixel.name().toStdString();
        EXPECT_TRUE(ShowsAt(QPoint(200, 150), QSize(320, 240), nPlayer));
    }
    {
        SCOPED_TRACE("Volume, clamped to full");
        Send("[R=4,D=1,X=5,Y=0,Z=0]\r\n");  // -2500
        EXPECT_TRUE(QTest::qWaitFor([&] { return TraceHas({"SetVolume -2500", "GetVolume -> -2500"}); }, kWait));
        Send("[R=4,D=1,X=40,Y=0,Z=0]\r\n");  // 1000: full volume
        EXPECT_TRUE(QTest::qWaitFor([&] { return TraceHas({"SetVolume 0", "GetVolume -> 0"}); }, kWait));
    }
    {
        SCOPED_TRACE("Blank hides the window; a move while hidden keeps it hidden");
        Send("[R=2,D=1,X=1,Y=0,Z=0]\r\n");  // 0.5: hidden
        EXPECT_TRUE(QTest::qWaitFor([&] { return m_x.Query(nPlayer) && !m_x.Query(nPlayer)->bViewable; }, kWait));
        const size_t nBefore = TraceLines().size();
        Send("[R=0,D=1,X=300,Y=200,Z=0]\r\n");
        ASSERT_TRUE(QTest::qWaitFor([&] { return TraceHas({"SetWindowPos topmost 400 300 0 0 0x0181"}, nBefore); },
                                    kWait));
        EXPECT_FALSE(m_x.Query(nPlayer) && m_x.Query(nPlayer)->bViewable);

        Send("[R=2,D=1,X=0.25,Y=0,Z=0]\r\n");  // -0.25: shown again, where the last move put it
        EXPECT_TRUE(QTest::qWaitFor([&] { return ShowsAt(QPoint(400, 300), QSize(320, 240), nPlayer); }, kWait));
        // Unblanking puts it at the bottom; the next move brings it back on top.
        Send("[R=0,D=1,X=500,Y=300,Z=0]\r\n");
        EXPECT_TRUE(QTest::qWaitFor([&] { return ShowsAt(QPoint(600, 400), QSize(320, 240), nPlayer); }, kWait));
        EXPECT_TRUE(QTest::qWaitFor([&] { return CentreShows(nPlayer, kClips[2].expected); }, kWait))
            << "the centre shows " << m_lastPixel.name().toStdString();
    }
    {
        SCOPED_TRACE("SIGTERM shuts down normally and writes the settings back");
        ::kill(static_cast<pid_t>(m_client.processId()), SIGTERM);
        ASSERT_TRUE(m_client.waitForFinished(kWait));
        EXPECT_EQ(m_client.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(m_client.exitCode(), 0);

        QFile ini(m_strSettings);
        ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
        const std::string strWritten = ini.readAll().toStdString();
        for (const std::string& line :
             {std::string("AutoPlay=true"), std::string("FileCount=3"), "File3=" + m_clips[2],
              std::string("File=1,4,1,0,0,0.000000,0.500000"), std::string("Size=1,2,1,1,0,40.000000,2.000000"),
              std::string("Position=1,1,1,1,0,100.000000,1.000000"), std::string("Blank=1,3,1,0,0,-0.500000,1.000000"),
              std::string("Volume=1,5,1,0,0,-3000.000000,100.000000")})
            EXPECT_NE(strWritten.find("\r\n" + line + "\r\n"), std::string::npos) << line << " in\n" << strWritten;
        EXPECT_EQ(strWritten.find("AutoReconnect"), std::string::npos) << strWritten;
    }
}
}
