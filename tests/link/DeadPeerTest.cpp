// A server host that vanishes without a word (power cut, cable pulled) ends
// the connection as a peer's close would, within about 15 seconds: the
// server runs in a network namespace of the test's own, and then its kernel
// drops every packet. Needs root (CI has it); skips elsewhere.
#include "MessageBoxRecorder.h"
#include "ReportSocket.h"
#include "TracksimProcess.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {
// Runs a command; empty on success, else what it said.
QString RunCommand(const QString& strProgram, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(strProgram, arguments);
    if (!process.waitForStarted(10000))
        return strProgram + QStringLiteral(": ") + process.errorString();
    if (!process.waitForFinished(20000))
        return strProgram + QStringLiteral(": did not finish");
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        const QString strOutput = QString::fromLocal8Bit(process.readAll()).trimmed();
        return QStringLiteral("%1 %2: %3").arg(strProgram, arguments.join(u' '), strOutput);
    }
    return QString();
}

// A namespace joined to ours by a veth pair, with a /30 of 198.18.0.0/15
// (set aside for tests) chosen from our pid, so parallel runs do not meet.
class Namespace {
public:
    Namespace()
    {
        const unsigned nId = static_cast<unsigned>(::getpid());
        m_strName = QStringLiteral("vtka%1").arg(nId);
        m_strHostLink = QStringLiteral("vka%1h").arg(nId);
        const QString& strHostLink = m_strHostLink;
        const QString strPeerLink = QStringLiteral("vka%1n").arg(nId);
        const unsigned nBase = (nId % 32768u) * 4u;
        const QString strNet = QStringLiteral("198.%1.%2.").arg(18 + (nBase >> 16)).arg((nBase >> 8) & 0xFF);
        m_strHostAddress = strNet + QString::number((nBase & 0xFF) + 1);
        m_strPeerAddress = strNet + QString::number((nBase & 0xFF) + 2);
        const QString ip = QStringLiteral("ip");
        const QList<QStringList> steps = {
            {"netns", "add", m_strName},
            {"link", "add", strHostLink, "type", "veth", "peer", "name", strPeerLink},
            {"link", "set", strPeerLink, "netns", m_strName},
            {"addr", "add", m_strHostAddress + "/30", "dev", strHostLink},
            {"link", "set", strHostLink, "up"},
            {"netns", "exec", m_strName, "ip", "addr", "add", m_strPeerAddress + "/30", "dev", strPeerLink},
            {"netns", "exec", m_strName, "ip", "link", "set", strPeerLink, "up"},
        };
        for (const QStringList& step : steps) {
            m_strError = RunCommand(ip, step);
            if (!m_strError.isEmpty())
                return;
            m_bCreated = true;
        }
    }
    ~Namespace()
    {
        // The pair goes with either end, at once; the namespace itself lives
        // on in the kernel while sockets of its own still wait to time out.
        if (m_bCreated) {
            RunCommand(QStringLiteral("ip"), {"link", "del", m_strHostLink});
            RunCommand(QStringLiteral("ip"), {"netns", "del", m_strName});
        }
    }
    bool IsReady() const { return m_bCreated && m_strError.isEmpty(); }
    const QString& Error() const { return m_strError; }
    const QString& Name() const { return m_strName; }
    const QString& PeerAddress() const { return m_strPeerAddress; }
    QStringList Exec() const { return {"ip", "netns", "exec", m_strName}; }
    // From now on the namespace's kernel drops everything, in and out.
    QString DropAll() const
    {
        return RunCommand(QStringLiteral("ip"), Exec().mid(1) + QStringList{
            "nft", "add table inet veltrane_test; "
                   "add chain inet veltrane_test drop_in { type filter hook input priority 0; policy drop; }; "
                   "add chain inet veltrane_test drop_out { type filter hook output priority 0; policy drop; }"});
    }

private:
    QString m_strName;
    QString m_strHostLink;
    QString m_strHostAddress;
    QString m_strPeerAddress;
    QString m_strError;
    bool m_bCreated = false;
};

class CountingSink : public CReportSink {
public:
    void OnReport(CReportSocket*, CReportPair*) override { ++nReports; }
    void OnStatus(CReportSocket* pSocket, const std::string&, bool bConnected) override
    {
        bLastConnected = bConnected;
        if (bConnected)
            pSocket->Send("[RPT=On]", 8, 0);
    }
    void OnClosed(CReportSocket*) override { ++nClosed; }

    int nReports = 0;
    int nClosed = 0;
    bool bLastConnected = false;
};

TEST(DeadPeer, VanishedServerIsNoticedAsAClosedConnection)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for a network namespace of its own";
    if (!RunCommand(QStringLiteral("nft"), {"--version"}).isEmpty())
        GTEST_SKIP() << "needs nft (Debian package nftables; make deps)";
    Namespace ns;
    if (!ns.IsReady())
        GTEST_SKIP() << "cannot make a network namespace: " << ns.Error().toStdString();

    TracksimProcess server(QStringLiteral(VELTRANE_TRACKSIM), ns.Exec());
    ASSERT_TRUE(server.Start({"--listen", ns.PeerAddress(), "--rate", "30"})) << server.Error().toStdString();

    MessageBoxRecorder boxes;
    CountingSink sink;
    std::unique_ptr<CReportSocket, void (*)(CReportSocket*)> pSocket(new CReportSocket(&sink),
                                                                   [](CReportSocket* p) { CAsyncSocket::Delete(p); });
    pSocket->OpenConnection(ns.PeerAddress().toStdString(), std::to_string(server.Port()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sink.nReports >= 5; }, 10000));

    ASSERT_EQ(ns.DropAll(), QString());
    QElapsedTimer timer;
    timer.start();
    // Keepalive gives up after about 13 s; the bound leaves room for a busy machine.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sink.nClosed > 0; }, 30000))
        << "still connected after " << timer.elapsed() << " ms without an answer";
    std::printf("vanished server noticed after %lld ms\n", static_cast<long long>(timer.elapsed()));
    EXPECT_EQ(sink.nClosed, 1);
    EXPECT_TRUE(boxes.texts.empty());  // a close, not a receive error
}
}
