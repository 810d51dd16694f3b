// The bridge between oscsend or a TUIO source and the real client on a real
// X server (scripts/with-session.sh): the player window moves where the
// tracker says, and back to its Offset when the TUIO session ends. What the
// client does is read from its trace.
#include "BridgeTestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {
class Client {
public:
    explicit Client(const QTemporaryDir& dir)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));  // xcb, where windows can be placed
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        m_process.setWorkingDirectory(dir.path());
    }
    ~Client()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(20000)) {
                m_process.kill();
                m_process.waitForFinished(10000);
            }
        }
    }
    bool Start(const QStringList& arguments)
    {
        m_process.start(QStringLiteral(VELTRANE_MEDIA), arguments);
        return m_process.waitForStarted(kWait);
    }

private:
    QProcess m_process;
};

TEST(BridgeEndToEnd, OscsendAndATuioSessionMoveThePlayerWindow)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "needs an X server (run under scripts/with-session.sh)";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    BridgeProcess bridge;
    ASSERT_TRUE(bridge.Start()) << bridge.Error().toStdString();

    // Tracker 0 (device 1) places the player window: x and y times 1000, plus 100.
    const QString strSettings = dir.filePath(QStringLiteral("show.ini"));
    {
        QFile file(strSettings);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[Veltrane Media]\r\nServer1=127.0.0.1\r\nSocketPort=" + QByteArray::number(bridge.Port()) +
                   "\r\nAutoConnect=true\r\nPosition=1,1,1,1,0,100.0,1000.0\r\n");
    }
    const QString strTrace = dir.filePath(QStringLiteral("trace.log"));
    Client client(dir);
    ASSERT_TRUE(client.Start({QStringLiteral("--trace"), strTrace, strSettings}));

    const auto trace = [&] {
        QFile file(strTrace);
        return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()) : QString();
    };
    const auto movedTo = [&](int x, int y) {
        const QRegularExpression move(QStringLiteral("^SetWindowPos \\S+ %1 %2 0 0 ").arg(x).arg(y),
                                      QRegularExpression::MultilineOption);
        return move.match(trace()).hasMatch();
    };
    // Sent again until it shows: the client connects and asks in its own time,
    // and it acts on a repeated report only once.
    const auto sendUntil = [&](const std::function<void()>& send, int x, int y) {
        QElapsedTimer sinceSent;
        return QTest::qWaitFor(
            [&] {
                if (!sinceSent.isValid() || sinceSent.elapsed() > 250) {
                    send();
                    sinceSent.start();
                }
                return movedTo(x, y);
            },
            kWait);
    };

    const QString strPort = QString::number(bridge.OscPort());
    EXPECT_TRUE(sendUntil(
        [&] { RunOscsend({"localhost", strPort, "/veltrane/tracker", "ifff", "0", "0.25", "0.125", "0"}); }, 350, 225))
        << trace().toStdString();

    OscSender sender(bridge.OscPort());
    int32_t nFrame = 0;
    EXPECT_TRUE(sendUntil(
        [&] {
            std::vector<OscMessage> sets;
            sets.push_back(CursorSet(5, 0.5f, 0.75f));
            SendTuioFrame(sender, "/tuio/2Dcur", {5}, std::move(sets), ++nFrame);
        },
        600, 850))
        << trace().toStdString();
    // The finger lifts: D=0, so the window goes to the row's Offset.
    EXPECT_TRUE(sendUntil([&] { SendTuioFrame(sender, "/tuio/2Dcur", {}, {}, ++nFrame); }, 100, 100))
        << trace().toStdString();
}
}
