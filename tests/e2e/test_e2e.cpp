// The real program, end to end, on a real X server with a window manager
// (scripts/with-session.sh): it connects by itself, asks the server to
// report, moves and sizes the player window as the reports say, shows the
// connection in both panels, disconnects, and writes its settings file when
// it ends. What the program shows is read from outside: the X server for the
// windows, the accessibility bus for the panels' texts and buttons.
#include "AccessibleTree.h"
#include "TracksimProcess.h"
#include "X11Windows.h"

#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>
#include <optional>

namespace {
const QString kProgramName = QStringLiteral("veltrane-media");

bool WaitFor(const std::function<bool()>& predicate, int nMilliseconds = 20000)
{
    return QTest::qWaitFor(predicate, nMilliseconds);
}

QByteArray ReadFile(const QString& strPath)
{
    QFile file(strPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The program, started with its settings and data kept in a folder of its own.
class Program {
public:
    explicit Program(const QTemporaryDir& dir)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The program chooses its platform itself (xcb when there is a display).
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        m_process.setWorkingDirectory(dir.path());
    }
    ~Program()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    bool Start(const QStringList& arguments)
    {
        m_process.start(QStringLiteral(VELTRANE_MEDIA), arguments);
        return m_process.waitForStarted(10000);
    }
    qint64 Pid() const { return m_process.processId(); }
    // Waits for the program to end; its exit code, or nothing when it did not
    // end in time or crashed.
    std::optional<int> WaitForExit()
    {
        if (!WaitFor([this] { return m_process.state() == QProcess::NotRunning; }, 60000))
            return std::nullopt;
        if (m_process.exitStatus() != QProcess::NormalExit)
            return std::nullopt;
        return m_process.exitCode();
    }
    void Signal(int nSignal) { ::kill(static_cast<pid_t>(Pid()), nSignal); }

private:
    QProcess m_process;
};

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY") || !m_x11.IsOpen())
            GTEST_SKIP() << "needs an X server (run under scripts/with-session.sh)";
        ASSERT_TRUE(m_dir.isValid());
        m_strSettings = m_dir.filePath(QStringLiteral("show.ini"));
    }

    void WriteSettings(quint16 nPort)
    {
        QFile file(m_strSettings);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Tracker 1 (device 2) places the player window, tracker 2 (device 3) sizes it.
        file.write("[Veltrane Media]\r\nServer1=127.0.0.1\r\nSocketPort=" + QByteArray::number(nPort) +
                   "\r\nAutoConnect=true\r\nSize=1,3,1,1,0,0.0,1.0\r\nPosition=1,2,1,1,0,0.0,1.0\r\n");
    }

    // The program's shown main window (titled "VeltraneMedia - ..."), or the
    // other one, the player window (no title of its own).
    std::optional<CX11Windows::Window> ShownWindow(const Program& program, bool bMain)
    {
        for (const CX11Windows::Window& w : m_x11.WindowsOf(program.Pid())) {
            if (w.bViewable && w.strName.startsWith(QStringLiteral("VeltraneMedia - ")) == bMain)
                return w;
        }
        return std::nullopt;
    }

    // Waits until the player window stands at frame position topLeft with a
    // client area of size.
    void ExpectPlayerWindowAt(const Program& program, QPoint topLeft, QSize size)
    {
        std::optional<CX11Windows::Window> player;
        const bool bPlaced = WaitFor([&] {
            player = ShownWindow(program, false);
            return player && player->rcFrame.topLeft() == topLeft && player->rcClient.size() == size;
        });
        ASSERT_TRUE(player.has_value()) << "no player window shown";
        EXPECT_TRUE(bPlaced) << "frame at " << player->rcFrame.x() << "," << player->rcFrame.y() << ", client "
                             << player->rcClient.width() << "x" << player->rcClient.height();
    }

    QTemporaryDir m_dir;
    QString m_strSettings;
    CX11Windows m_x11;
};

TEST_F(EndToEnd, ConnectsReportsToThePlayerWindowAndShowsTheConnection)
{
    std::optional<QDBusConnection> a11yBus = CAccessibleTree::ConnectBus();
    ASSERT_TRUE(a11yBus.has_value()) << "no accessibility bus (at-spi2-core)";
    CAccessibleTree tree(*a11yBus);

    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    WriteSettings(server.serverPort());
    Program program(m_dir);
    ASSERT_TRUE(program.Start({m_strSettings}));

    // AutoConnect: the program connects and asks for reports, nothing else.
    ASSERT_TRUE(WaitFor([&] { return server.hasPendingConnections(); }));
    QTcpSocket* pClient = server.nextPendingConnection();
    QByteArray received;
    QObject::connect(pClient, &QTcpSocket::readyRead, [&] { received += pClient->readAll(); });
    ASSERT_TRUE(WaitFor([&] { return received.size() >= 8; }));
    EXPECT_EQ(received, QByteArray("[RPT=On]"));
    const QString strLocal = QStringLiteral("127.0.0.1 (%1)").arg(pClient->peerPort());

    // The Attached field and server 1 of the matrix panel name the local end.
    const auto named = [&](const QString& strName) {
        return tree.Find([&](const CAccessibleTree::Node& n) { return n.strName == strName; });
    };
    ASSERT_TRUE(WaitFor([&] { return tree.Read(kProgramName) && !named(strLocal).empty(); }))
        << "the connection is not shown";
    // The panels' child windows.
    const auto panel = [&](const char* pszTitle) -> const CAccessibleTree::Node* {
        const auto frames = tree.Find([&](const CAccessibleTree::Node& n) {
            return n.strRole == QStringLiteral("frame") && n.strName == QLatin1String(pszTitle);
        });
        return frames.empty() ? nullptr : frames.front();
    };
    const auto within = [&](const CAccessibleTree::Node* pPanel, const QString& strRole, const QString& strName) {
        return tree.Find([&](const CAccessibleTree::Node& n) {
            return n.strRole == strRole && n.strName == strName && tree.IsWithin(&n, pPanel);
        }).size();
    };
    const CAccessibleTree::Node* pControl = panel("VeltraneMedia Control");
    const CAccessibleTree::Node* pSetup = panel("VeltraneMedia Setup");
    ASSERT_NE(pControl, nullptr);
    ASSERT_NE(pSetup, nullptr);
    EXPECT_EQ(within(pControl, QStringLiteral("label"), strLocal), 1u);
    // Entry 1 of the server box of each of the nine rows.
    EXPECT_EQ(within(pSetup, QStringLiteral("list item"), strLocal), 9u);

    // Automation: the running program holds the name and registered itself.
    QDBusConnectionInterface* pBus = QDBusConnection::sessionBus().interface();
    EXPECT_EQ(pBus->servicePid(QStringLiteral("VeltraneMedia.Document")).value(), static_cast<uint>(program.Pid()));
    EXPECT_TRUE(ReadFile(m_dir.filePath(QStringLiteral("data/dbus-1/services/VeltraneMedia.Document.service")))
                    .contains("Exec=" VELTRANE_MEDIA " -Automation\n"));

    // Reports place and size the player window.
    pClient->write("[R=1,D=1,X=300,Y=200,Z=0][R=2,D=1,X=400,Y=300,Z=0]");
    ExpectPlayerWindowAt(program, QPoint(300, 200), QSize(400, 300));

    // Disconnect empties both and sends nothing more.
    ASSERT_TRUE(tree.Read(kProgramName));
    const auto disconnect = tree.Find([](const CAccessibleTree::Node& n) {
        return n.strRole == QStringLiteral("push button") && n.strName == QStringLiteral("Disconnect");
    });
    ASSERT_EQ(disconnect.size(), 1u);
    EXPECT_TRUE(tree.DoAction(*disconnect.front()));
    ASSERT_TRUE(WaitFor([&] { return pClient->state() == QAbstractSocket::UnconnectedState; }));
    ASSERT_TRUE(WaitFor([&] {
        return tree.Read(kProgramName) && named(strLocal).empty() && !named(QStringLiteral("Connect")).empty();
    }));
    pControl = panel("VeltraneMedia Control");
    pSetup = panel("VeltraneMedia Setup");
    ASSERT_NE(pControl, nullptr);
    ASSERT_NE(pSetup, nullptr);
    // The Attached field is empty again beside the fixed labels, and entry 1 of every row is empty.
    EXPECT_EQ(within(pControl, QStringLiteral("label"), QString()), 1u);
    EXPECT_EQ(within(pSetup, QStringLiteral("list item"), QString()), 9u);
    EXPECT_EQ(received, QByteArray("[RPT=On]"));

    // SIGTERM ends the program through its shutdown: the settings are written.
    program.Signal(SIGTERM);
    EXPECT_EQ(program.WaitForExit(), std::optional<int>(0));
    const QByteArray settings = ReadFile(m_strSettings);
    EXPECT_TRUE(settings.contains("TitleBar=false\r\n")) << settings.toStdString();
    EXPECT_TRUE(settings.contains("Size=1,3,1,1,0,0.000000,1.000000\r\n")) << settings.toStdString();
}

TEST_F(EndToEnd, SimulatorDrivesThePlayerWindowAndClosingTheMainWindowSaves)
{
    const QString strReports = m_dir.filePath(QStringLiteral("reports.txt"));
    {
        QFile file(strReports);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[R=1,D=1,X=250,Y=150,Z=0]\r\n[R=2,D=1,X=320,Y=240,Z=0]\r\n");
    }
    TracksimProcess simulator(QStringLiteral(VELTRANE_TRACKSIM));
    ASSERT_TRUE(simulator.Start({QStringLiteral("raw"), strReports})) << simulator.Error().toStdString();
    WriteSettings(simulator.Port());
    const QByteArray before = ReadFile(m_strSettings);

    Program program(m_dir);
    ASSERT_TRUE(program.Start({m_strSettings}));
    ExpectPlayerWindowAt(program, QPoint(250, 150), QSize(320, 240));

    std::optional<CX11Windows::Window> main = ShownWindow(program, true);
    ASSERT_TRUE(main.has_value());
    m_x11.RequestClose(main->id);
    EXPECT_EQ(program.WaitForExit(), std::optional<int>(0));
    const QByteArray after = ReadFile(m_strSettings);
    EXPECT_NE(after, before);
    EXPECT_TRUE(after.contains("SocketPort=" + QByteArray::number(simulator.Port()) + "\r\n")) << after.toStdString();
}

// Answered before any display is opened; a usage error is one line on
// standard error, exit status 2, and no file is written.
TEST(EndToEndCommandLine, HelpVersionAndUsageNeedNoDisplay)
{
    struct Case {
        const char* pszName;
        QStringList arguments;
        int nExitCode;
        const char* pszOutputPattern;
    };
    const char* const kUsage = "^Usage: veltrane-media \\[OPTION\\]\\.\\.\\. \\[SETTINGS-FILE\\]\\n";
    const Case kCases[] = {
        {"--version", {"--version"}, 0, "^veltrane-media 1\\.0\\.1\\.10305\\n$"},
        {"-V", {"-V"}, 0, "^veltrane-media 1\\.0\\.1\\.10305\\n$"},
        {"--help", {"--help"}, 0, kUsage},
        {"-h", {"-h"}, 0, kUsage},
        {"-?", {"-?"}, 0, kUsage},
        {"/?", {"/?"}, 0, kUsage},
        {"--trace without a file", {"--trace"}, 2, "^veltrane-media: option '--trace' requires an argument[^\\n]*\\n$"},
        {"unknown option", {"-x"}, 2, "^veltrane-media: unknown option '-x'[^\\n]*\\n$"},
        {"unknown option after a file", {"show.ini", "--settings"}, 2,
         "^veltrane-media: unknown option '--settings'[^\\n]*\\n$"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.insert(QStringLiteral("HOME"), dir.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path());
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(dir.path());
        process.start(QStringLiteral(VELTRANE_MEDIA), c.arguments);
        ASSERT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitCode(), c.nExitCode);
        const QString strOut = QString::fromLocal8Bit(process.readAllStandardOutput());
        const QString strErr = QString::fromLocal8Bit(process.readAllStandardError());
        const QString& strOutput = c.nExitCode == 0 ? strOut : strErr;
        EXPECT_TRUE(strOutput.contains(QRegularExpression(QString::fromLatin1(c.pszOutputPattern))))
            << strOutput.toStdString();
        if (c.nExitCode != 0) {
            EXPECT_TRUE(strOut.isEmpty()) << strOut.toStdString();
        }
        EXPECT_TRUE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty())
            << QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).join(' ').toStdString();
    }
}
}
