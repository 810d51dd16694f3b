// The connection socket on real loopback connections: against servers the
// tests open themselves, and against veltrane-tracksim.
#include "ApplyReport.h"
#include "MessageBoxRecorder.h"
#include "MessageBox.h"
#include "ReportPair.h"
#include "ReportSocket.h"
#include "TracksimProcess.h"

#include <QDeadlineTimer>
#include <QTcpServer>
#include <QTimer>
#include <QTcpSocket>
#include <QTemporaryFile>
#include <QTest>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <algorithm>
#include <functional>
#include <ostream>
#include <set>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
constexpr int kWait = 10000;

using Report = std::vector<std::pair<std::string, std::string>>;

struct Status {
    std::string text;
    bool bConnected;
    bool operator==(const Status&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Status& s)
{
    return os << "{\"" << s.text << "\", " << (s.bConnected ? "connected" : "not connected") << "}";
}

// Records what the socket tells it; like the connection panel it asks for
// reports as soon as a connection is established.
class RecordingSink : public CReportSink {
public:
    void OnReport(CReportSocket* pSocket, CReportPair* pFirst) override
    {
        Report report;
        for (CReportPair* p = pFirst; p != nullptr; p = p->m_pNext)
            report.emplace_back(p->m_pszKey, p->m_pszValue);
        reports.push_back(report);
        std::string strArrival = "pairs";
        for (const auto& [key, value] : report)
            strArrival += " " + key + "=" + value;
        arrivals.push_back(strArrival);
        if (onReport)
            onReport(pSocket, report);
        if (onReportAfter)
            onReportAfter(pFirst);
    }
    bool TakesTrackerReports() const override { return bTakeTrackerReports; }
    void OnTrackerReport(CReportSocket*, const CTrackerReport& report) override
    {
        arrivals.push_back("tracker R=" + std::to_string(report.lTracker) + " D=" + std::to_string(report.lDevice)
                           + " given " + std::to_string(report.nGiven));
    }
    void OnStatus(CReportSocket* pSocket, const std::string& strStatus, bool bConnected) override
    {
        statuses.push_back({strStatus, bConnected});
        if (bConnected && bRequestReports)
            nRequestResult = pSocket->Send("[RPT=On]", 8, 0);
    }
    void OnClosed(CReportSocket* pSocket) override
    {
        ++nClosed;
        if (onClosed)
            onClosed(pSocket);
    }

    std::vector<Report> reports;
    // Every report in arrival order, by either path.
    std::vector<std::string> arrivals;
    bool bTakeTrackerReports = false;
    std::vector<Status> statuses;
    int nClosed = 0;
    bool bRequestReports = true;
    int nRequestResult = 0;
    std::function<void(CReportSocket*, const Report&)> onReport;
    // After onReport, with the list itself, still inside the delivery.
    std::function<void(CReportPair*)> onReportAfter;
    std::function<void(CReportSocket*)> onClosed;
};

// Lets a test see every read the socket makes, make reads fail, and learn
// when the object is really gone.
class ObservedSocket : public CReportSocket {
public:
    using CReportSocket::CReportSocket;
    ~ObservedSocket() override
    {
        if (pbDeleted != nullptr)
            *pbDeleted = true;
    }
    // Each chunk that a read filled counts as one read of its size; a read
    // that took nothing counts once.
    int ReceiveChunks(char* pBuffer, int nChunks, int nChunkLen, int nStride) override
    {
        if (nFailWith != 0) {
            asked.push_back(nChunkLen);
            WSASetLastError(nFailWith);
            return SOCKET_ERROR;
        }
        const int n = CReportSocket::ReceiveChunks(pBuffer, nChunks, nChunkLen, nStride);
        asked.insert(asked.end(), static_cast<size_t>(std::max(1, (n + nChunkLen - 1) / nChunkLen)), nChunkLen);
        return n;
    }

    void OnReceive(int nErrorCode) override
    {
        ++nNotifications;
        CReportSocket::OnReceive(nErrorCode);
        if (afterReceive)
            afterReceive();
    }

    bool* pbDeleted = nullptr;
    int nFailWith = 0;
    std::vector<int> asked;  // buffer size of every read
    int nNotifications = 0;
    std::function<void()> afterReceive;
};

// A listening socket of the test's own whose accepted connection the test
// reads only when it wants to, with small buffers so the client's send
// queue fills quickly.
class SilentServer {
public:
    SilentServer()
    {
        m_fdListen = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const int nSmall = 4096;
        ::setsockopt(m_fdListen, SOL_SOCKET, SO_RCVBUF, &nSmall, sizeof nSmall);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fdListen, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        ::listen(m_fdListen, 1);
        socklen_t nLen = sizeof sa;
        ::getsockname(m_fdListen, reinterpret_cast<sockaddr*>(&sa), &nLen);
        m_nPort = ntohs(sa.sin_port);
    }
    ~SilentServer()
    {
        if (m_fdPeer >= 0)
            ::close(m_fdPeer);
        ::close(m_fdListen);
    }
    std::string PortText() const { return std::to_string(m_nPort); }
    bool Accept()
    {
        return QTest::qWaitFor([this] { return (m_fdPeer = ::accept4(m_fdListen, nullptr, nullptr, SOCK_NONBLOCK)) >= 0; }, kWait);
    }
    // Reads what has arrived; false at the end of the stream.
    bool ReadSome(std::string& rData)
    {
        char buffer[65536];
        ssize_t n;
        while ((n = ::recv(m_fdPeer, buffer, sizeof buffer, 0)) > 0)
            rData.append(buffer, static_cast<size_t>(n));
        return n != 0;
    }

private:
    int m_fdListen = -1;
    int m_fdPeer = -1;
    unsigned m_nPort = 0;
};

// A port on which nothing listens.
std::string RefusingPortText()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return std::to_string(server.serverPort());  // closed when this returns
}

int QueuedTexts(const CReportSocket& socket)
{
    return (socket.m_nQueueHead - socket.m_nQueueTail + CReportSocket::kQueueSlots) % CReportSocket::kQueueSlots;
}

Report Pairs(std::initializer_list<std::pair<std::string, std::string>> pairs)
{
    return Report(pairs);
}

class ReportSocketTest : public ::testing::Test {
protected:
    // Listens on address, opens the socket to strHost and accepts.
    void ConnectTo(const QHostAddress& address, const std::string& strHost, const std::string& strPortSuffix = "")
    {
        ASSERT_TRUE(server.listen(address, 0)) << server.errorString().toStdString();
        socket->OpenConnection(strHost, std::to_string(server.serverPort()) + strPortSuffix);
        ASSERT_TRUE(QTest::qWaitFor([this] { return server.hasPendingConnections(); }, kWait));
        peer = server.nextPendingConnection();
        ASSERT_TRUE(QTest::qWaitFor([this] { return !sink.statuses.empty(); }, kWait));
        ASSERT_TRUE(sink.statuses.back().bConnected);
    }
    // The port of the server ConnectTo listens on.
    std::string PortText() const { return std::to_string(server.serverPort()); }
    // Deletes the socket the way its owner must.
    void TearDown() override { CReportSocket::Delete(socket); }

    MessageBoxRecorder boxes;
    RecordingSink sink;
    ObservedSocket* socket = new ObservedSocket(&sink);
    QTcpServer server;
    QTcpSocket* peer = nullptr;
};

struct HostCase {
    const char* name;
    QHostAddress::SpecialAddress listenOn;
    const char* host;
    const char* portSuffix;
    const char* localAddress;  // the client's end as the status names it
};

void PrintTo(const HostCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReportSocketHostTest : public ReportSocketTest, public ::testing::WithParamInterface<HostCase> {};

TEST_P(ReportSocketHostTest, ConnectsNamesItsLocalEndAndRequestsReports)
{
    const HostCase& c = GetParam();
    if (!server.listen(QHostAddress(c.listenOn), 0))
        GTEST_SKIP() << "cannot listen on " << QHostAddress(c.listenOn).toString().toStdString();
    socket->OpenConnection(c.host, std::to_string(server.serverPort()) + c.portSuffix);
    // Under way: created, not connected, nothing told yet.
    EXPECT_TRUE(socket->m_bCreated);
    EXPECT_FALSE(socket->m_bConnected);
    EXPECT_TRUE(sink.statuses.empty());

    ASSERT_TRUE(QTest::qWaitFor([this] { return !sink.statuses.empty() && server.hasPendingConnections(); }, kWait));
    peer = server.nextPendingConnection();
    const std::string strExpected = std::string(c.localAddress) + " (" + std::to_string(peer->peerPort()) + ")";
    EXPECT_EQ(sink.statuses, (std::vector<Status>{{strExpected, true}}));
    EXPECT_EQ(socket->m_nPort, server.serverPort());
    EXPECT_EQ(sink.nRequestResult, 8);
    ASSERT_TRUE(QTest::qWaitFor([this] { return peer->bytesAvailable() >= 8; }, kWait));
    EXPECT_EQ(peer->readAll(), QByteArray("[RPT=On]"));

    // Deleting says nothing to the sink and ends the connection.
    CReportSocket::Delete(socket);
    socket = nullptr;
    EXPECT_TRUE(QTest::qWaitFor([this] { return peer->state() == QAbstractSocket::UnconnectedState; }, kWait));
    EXPECT_EQ(sink.statuses.size(), 1u);
    EXPECT_TRUE(boxes.texts.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, ReportSocketHostTest,
    ::testing::Values(HostCase{"dotted_ipv4", QHostAddress::LocalHost, "127.0.0.1", "", "127.0.0.1"},
                      // A name: resolved off the GUI thread, each address tried in turn.
                      HostCase{"host_name", QHostAddress::LocalHost, "localhost", "", "127.0.0.1"},
                      HostCase{"ipv6", QHostAddress::LocalHostIPv6, "::1", "", "::1"},
                      // The port text counts up to its first non-digit.
                      HostCase{"port_text_with_tail", QHostAddress::LocalHost, "127.0.0.1", "xyz", "127.0.0.1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReportSocketTest, OpeningAgainWhileConnectedDropsTheOldConnectionFirst)
{
    ConnectTo(QHostAddress::LocalHost, "127.0.0.1");
    QTcpSocket* pFirst = peer;
    socket->OpenConnection("127.0.0.1", std::to_string(server.serverPort()));
    ASSERT_EQ(sink.statuses.size(), 2u);
    EXPECT_EQ(sink.statuses[1], (Status{"", false}));
    ASSERT_TRUE(QTest::qWaitFor([this] { return sink.statuses.size() == 3; }, kWait));
    EXPECT_TRUE(sink.statuses[2].bConnected);
    EXPECT_TRUE(QTest::qWaitFor([pFirst] { return pFirst->state() == QAbstractSocket::UnconnectedState; }, kWait));
}

struct ConnectErrorCase {
    const char* name;
    std::string host;
    std::function<std::string()> portText;
    std::string message;  // "{port}" stands for the port text used
    bool bFailsAtOnce;  // from the connect call itself, not its outcome
};

void PrintTo(const ConnectErrorCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReportSocketConnectErrorTest : public ReportSocketTest,
                                     public ::testing::WithParamInterface<ConnectErrorCase> {};

TEST_P(ReportSocketConnectErrorTest, ShowsItsMessageAndTellsNotConnected)
{
    const ConnectErrorCase& c = GetParam();
    const std::string strPort = c.portText();
    socket->OpenConnection(c.host, strPort);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !sink.statuses.empty(); }, kWait));
    std::string strMessage = c.message;
    if (const size_t nAt = strMessage.find("{port}"); nAt != std::string::npos)
        strMessage.replace(nAt, 6, strPort);
    EXPECT_EQ(boxes.texts, std::vector<std::string>{strMessage});
    EXPECT_EQ(sink.statuses, (std::vector<Status>{{"", false}}));
    EXPECT_FALSE(socket->m_bConnected);
    // An attempt that ended keeps its handle until CloseConnection; one that
    // could not start has been closed already.
    EXPECT_EQ(socket->m_bCreated, !c.bFailsAtOnce);
    EXPECT_EQ(socket->m_hSocket != INVALID_SOCKET, !c.bFailsAtOnce);

    socket->CloseConnection();
    EXPECT_FALSE(socket->m_bCreated);
    EXPECT_EQ(socket->m_hSocket, INVALID_SOCKET);
    socket->CloseConnection();  // harmless, and silent
    EXPECT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(sink.statuses.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, ReportSocketConnectErrorTest,
    ::testing::Values(
        ConnectErrorCase{"refused", "127.0.0.1", RefusingPortText,
                         "Connect error: " + std::to_string(ECONNREFUSED) + " (Connection refused), 127.0.0.1:{port}",
                         false},
        ConnectErrorCase{"refused_by_name", "localhost", RefusingPortText,
                         "Connect error: " + std::to_string(ECONNREFUSED) + " (Connection refused), localhost:{port}",
                         false},
        // No name: the lookup answers "not found" without asking anyone.
        ConnectErrorCase{"empty_name", "", [] { return std::string("5010"); },
                         "Socket connect error occurred: 11001 (Host not found),  (5010d)", false},
        ConnectErrorCase{"port_text_without_digits", "127.0.0.1", [] { return std::string("abc"); },
                         "Socket connect error occurred: " + std::to_string(EADDRNOTAVAIL) + " (Cannot assign requested address), 127.0.0.1 (0d)", true},
        ConnectErrorCase{"port_above_65535", "127.0.0.1", [] { return std::string("70000"); },
                         "Socket connect error occurred: " + std::to_string(EINVAL) + " (Invalid argument), 127.0.0.1 (70000d)", true}),
    [](const auto& info) { return std::string(info.param.name); });

// A name under .invalid never resolves; whether the resolver says "no such
// name" or gives no answer, the message names host and port with a resolver
// code, never an errno value such as "no route to host".
TEST_F(ReportSocketTest, NameThatDoesNotResolveIsAFailedConnectNamingHostAndPort)
{
    socket->OpenConnection("nosuchhost.invalid", "5010");
    ASSERT_TRUE(QTest::qWaitFor([this] { return !sink.statuses.empty(); }, 30000));
    ASSERT_EQ(boxes.texts.size(), 1u);
    const std::string& strText = boxes.texts[0];
    EXPECT_TRUE(strText == "Socket connect error occurred: 11001 (Host not found), nosuchhost.invalid (5010d)"
                || strText
                       == "Socket connect error occurred: 11002 (Temporary failure in name resolution), "
                          "nosuchhost.invalid (5010d)")
        << strText;
    EXPECT_EQ(sink.statuses, (std::vector<Status>{{"", false}}));
}

TEST_F(ReportSocketTest, ReportSplitOverReadsIsDeliveredWholeAndInOrder)
{
    ConnectTo(QHostAddress::LocalHost, "127.0.0.1");
    peer->write("noise[R=1,D=2,X=0.");
    ASSERT_TRUE(QTest::qWaitFor([this] { return socket->m_nParseState == 4; }, kWait));
    EXPECT_TRUE(sink.reports.empty());

    // The rest, with enough reports behind it to need many reads.
    QByteArray more = "5]";
    for (int i = 0; i < 500; ++i)
        more += "[R=" + QByteArray::number(i % 6) + ",D=" + QByteArray::number(i) + ",X=1.25,Y=-2,Z=3e1]\r\n";
    peer->write(more);
    ASSERT_TRUE(QTest::qWaitFor([this] { return sink.reports.size() == 501; }, kWait));
    EXPECT_EQ(sink.reports[0], Pairs({{"R", "1"}, {"D", "2"}, {"X", "0.5"}}));
    for (int i = 0; i < 500; ++i) {
        ASSERT_EQ(sink.reports[i + 1], Pairs({{"R", std::to_string(i % 6)}, {"D", std::to_string(i)}, {"X", "1.25"},
                                              {"Y", "-2"}, {"Z", "3e1"}}))
            << "report " << i;
    }
    // One read of at most 4096 bytes per notification.
    EXPECT_GE(socket->asked.size(), static_cast<size_t>(more.size() / 4096));
    for (int nAsked : socket->asked)
        EXPECT_EQ(nAsked, 4096);
    EXPECT_TRUE(boxes.texts.empty());
}

TEST_F(ReportSocketTest, PeerClosingInsideAReportNeverDeliversIt)
{
    // The sink does what the connection panel does on the peer's close.
    bool bDeleted = false;
    socket->pbDeleted = &bDeleted;
    sink.onClosed = [](CReportSocket* pSocket) {
        pSocket->CloseConnection();
        CReportSocket::Delete(pSocket);
    };
    ConnectTo(QHostAddress::LocalHost, "127.0.0.1");
    peer->write("[R=1,D=5]between[R=2,D=");
    peer->disconnectFromHost();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bDeleted; }, kWait));
    socket = nullptr;
    EXPECT_EQ(sink.reports, std::vector<Report>{Pairs({{"R", "1"}, {"D", "5"}})});
    EXPECT_EQ(sink.nClosed, 1);
    EXPECT_EQ(sink.statuses.size(), 1u);  // only the connection itself
    EXPECT_TRUE(boxes.texts.empty());
}

TEST_F(ReportSocketTest, ServerThatNeverReadsQueuesNineteenTextsAndDropsTheTwentieth)
{
    sink.bRequestReports = false;
    SilentServer silent;
    socket->OpenConnection("127.0.0.1", silent.PortText());
    ASSERT_TRUE(silent.Accept());
    ASSERT_TRUE(QTest::qWaitFor([this] { return !sink.statuses.empty(); }, kWait));
    const int nSmall = 4096;
    ::setsockopt(socket->m_hSocket, SOL_SOCKET, SO_SNDBUF, &nSmall, sizeof nSmall);

    // More than the network holds: part goes, the rest stays queued.
    std::string strBig(1 << 20, '\0');
    for (size_t i = 0; i < strBig.size(); ++i)
        strBig[i] = static_cast<char>(i * 31 % 251);
    const int nFirst = socket->Send(strBig.data(), static_cast<int>(strBig.size()));
    ASSERT_LT(nFirst, static_cast<int>(strBig.size()));
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    std::string strExpected = strBig;
    for (int i = 2; i <= 19; ++i) {
        // One text carries a zero byte: all its bytes go out.
        const std::string strText = i == 10 ? std::string("ze\0ro", 5) : "text " + std::to_string(i) + ";";
        // Each call sends on the oldest text, whose rest the network takes
        // a little at a time, if at all.
        socket->Send(strText.data(), static_cast<int>(strText.size()));
        EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
        strExpected += strText;
    }
    EXPECT_EQ(QueuedTexts(*socket), 19);
    EXPECT_TRUE(boxes.texts.empty());

    socket->Send("dropped", 7);
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"Client Socket send queue overrun, " + socket->ServerText()});
    EXPECT_EQ(QueuedTexts(*socket), 19);

    // Once the server reads, the send notifications deliver everything, in
    // order and exactly once, and nothing of the dropped text.
    std::string strReceived;
    ASSERT_TRUE(QTest::qWaitFor([&] { silent.ReadSome(strReceived); return strReceived.size() >= strExpected.size(); },
                                kWait * 3));
    EXPECT_TRUE(strReceived == strExpected) << "received " << strReceived.size() << " of " << strExpected.size();
    EXPECT_EQ(QueuedTexts(*socket), 0);
    EXPECT_EQ(boxes.texts.size(), 1u);
    EXPECT_TRUE(socket->m_bConnected);
}

TEST_F(ReportSocketTest, SendFailureShowsItsCodeAndCloses)
{
    ConnectTo(QHostAddress::LocalHost, "127.0.0.1");
    // A reset, not an orderly close.
    const linger reset{1, 0};
    ::setsockopt(static_cast<int>(peer->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    peer->abort();
    ASSERT_TRUE(QTest::qWaitFor([this] { return sink.nClosed == 1; }, kWait));

    EXPECT_EQ(socket->Send("x", 1), SOCKET_ERROR);
    const int nError = WSAGetLastError();
    EXPECT_TRUE(nError == EPIPE || nError == ECONNRESET) << nError;
    const std::string strReason = nError == EPIPE ? "Broken pipe" : "Connection reset by peer";
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"Server Socket failed to send: " + std::to_string(nError) + " ("
                                                        + strReason + "), 127.0.0.1:" + PortText()});
    EXPECT_EQ(sink.statuses.back(), (Status{"", false}));
    EXPECT_FALSE(socket->m_bCreated);
    EXPECT_EQ(QueuedTexts(*socket), 0);

    // A socket that never connected fails the same way, with its own code.
    boxes.texts.clear();
    RecordingSink idleSink;
    ObservedSocket* pIdle = new ObservedSocket(&idleSink);
    EXPECT_EQ(pIdle->Send("x", 1), SOCKET_ERROR);
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"Server Socket failed to send: " + std::to_string(ENOTSOCK) +
                                                        " (Socket operation on non-socket)"});
    EXPECT_EQ(idleSink.statuses, (std::vector<Status>{{"", false}}));
    CReportSocket::Delete(pIdle);
}

// A backlog of many reads' worth of reports, queued in the kernel before the
// client's first notification.
class ReportSocketBacklogTest : public ReportSocketTest {
protected:
    static constexpr int kReports = 3000;

    void QueueBacklog()
    {
        QByteArray text;
        for (int i = 0; i < kReports; ++i)
            text += "[R=1,D=" + QByteArray::number(i) + ",X=0.25]";
        ASSERT_GT(text.size(), 8 * CReportSocket::kReceiveSize);
        Queue(text);
    }
    void Queue(const QByteArray& text)
    {
        ConnectTo(QHostAddress::LocalHost, "127.0.0.1");
        ASSERT_EQ(peer->write(text), text.size());
        ASSERT_TRUE(peer->waitForBytesWritten(kWait));
        // Wait, without running the event loop, until all of it is queued on
        // the client's side.
        QDeadlineTimer deadline(kWait);
        int nQueued = 0;
        while ((::ioctl(socket->m_hSocket, FIONREAD, &nQueued) != 0 || nQueued < text.size()) && !deadline.hasExpired())
            ::poll(nullptr, 0, 1);
        ASSERT_EQ(nQueued, text.size());
    }
    void ExpectAllInOrder() const
    {
        ASSERT_EQ(sink.reports.size(), size_t(kReports));
        for (int i = 0; i < kReports; ++i)
            ASSERT_EQ(sink.reports[size_t(i)], Pairs({{"R", "1"}, {"D", std::to_string(i)}, {"X", "0.25"}})) << i;
    }
};

// Many reads' worth taken at once are still reads of 4096 bytes each: a zero
// byte ends the parse of its own read only, and the next read goes on from
// the state the parse was in.
TEST_F(ReportSocketBacklogTest, ZeroByteEndsItsOwnReadOnly)
{
    const auto report = [](int i) { return "[R=1,D=" + QByteArray::number(i) + "]"; };
    QByteArray text = report(1) + report(2);
    text += '\0';
    text += report(3);  // dropped with the rest of the first read
    while (text.size() < CReportSocket::kReceiveSize - 3)
        text += 'z';
    text += "[R=1,D=4]";  // cut by the end of the first read: its end is text outside a report
    text += report(5) + QByteArray(CReportSocket::kReceiveSize, 'y') + '\0' + "[R=1,D=6]";
    while (text.size() < 3 * CReportSocket::kReceiveSize)
        text += 'x';
    text += report(7);
    Queue(text);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sink.reports.size() >= 4; }, kWait));
    EXPECT_EQ(sink.reports, (std::vector<Report>{Pairs({{"R", "1"}, {"D", "1"}}), Pairs({{"R", "1"}, {"D", "2"}}),
                                                 Pairs({{"R", "1"}, {"D", "5"}}), Pairs({{"R", "1"}, {"D", "7"}})}));
}

// A message box early in many reads taken at once: the read in its loop
// takes over all of them before the data that came meanwhile.
TEST_F(ReportSocketBacklogTest, ReadInsideADeliveryTakesOverEveryPendingRead)
{
    QByteArray text = "[R=1,Q=1]";
    for (int i = 0; i < kReports; ++i)
        text += "[R=1,D=" + QByteArray::number(i) + ",X=0.25]";
    ASSERT_GT(text.size(), 8 * CReportSocket::kReceiveSize);
    sink.onReport = [](CReportSocket*, const Report& report) {
        if (report.back().first == "Q")
            AfxMessageBox("Bad key=value: \"Q\"=\"1\"");
    };
    boxes.whileOpen = [&](const std::string&) {
        peer->write("[R=2]");
        EXPECT_TRUE(QTest::qWaitFor([&] { return sink.reports.size() == kReports + 2; }, kWait));
    };
    Queue(text);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sink.reports.size() == kReports + 2 && !IsMessageBoxOpen(); }, kWait));
    for (int i = 0; i < kReports; ++i)
        ASSERT_EQ(sink.reports[size_t(i) + 1], Pairs({{"R", "1"}, {"D", std::to_string(i)}, {"X", "0.25"}})) << i;
    EXPECT_EQ(sink.reports.back(), Pairs({{"R", "2"}}));
}

TEST_F(ReportSocketBacklogTest, OneNotificationReadsAllThatIsQueued)
{
    socket->SetReadBudget(std::chrono::hours(1));
    QueueBacklog();
    size_t nAfterFirst = 0;
    socket->afterReceive = [&] {
        if (socket->nNotifications == 1)
            nAfterFirst = sink.reports.size();
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return socket->nNotifications > 0; }, kWait));
    EXPECT_EQ(nAfterFirst, size_t(kReports));
    // Every read but the last was a full one.
    EXPECT_GT(socket->asked.size(), 8u);
    EXPECT_TRUE(std::all_of(socket->asked.begin(), socket->asked.end(),
                            [](int n) { return n == CReportSocket::kReceiveSize; }));
    ExpectAllInOrder();
}

TEST_F(ReportSocketBacklogTest, SpentBudgetLetsTheEventLoopRunAndReadingGoesOn)
{
    socket->SetReadBudget(std::chrono::nanoseconds(0));
    QueueBacklog();
    // A timer started inside the first notification fires before the
    // backlog is through: the event loop had its turn in between.
    size_t nWhenTimerFired = 0;
    bool bTimerFired = false;
    socket->afterReceive = [&] {
        if (socket->nNotifications == 1)
            QTimer::singleShot(0, [&] {
                bTimerFired = true;
                nWhenTimerFired = sink.reports.size();
            });
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return sink.reports.size() == size_t(kReports); }, kWait));
    ASSERT_TRUE(bTimerFired);
    EXPECT_GT(nWhenTimerFired, 0u);
    EXPECT_LT(nWhenTimerFired, size_t(kReports));
    ExpectAllInOrder();
}

// Cheap reports let the clock be read less often, but only so far: reports
// that turn costly (the sink moves a window for each) still stop the parse
// a few dozen reports after the budget is spent, not when the reads run out.
TEST_F(ReportSocketBacklogTest, ReportsTurningCostlyStopSoonAfterTheBudget)
{
    // The cheap ones are read without a pair list; an unknown key sends the
    // costly ones through it, to the sink's hook.
    constexpr int kCheap = 1024, kCostly = 400;
    QByteArray text;
    for (int i = 0; i < kCheap + kCostly; ++i)
        text += i < kCheap ? "[R=1,D=" + QByteArray::number(i) + "]" : "[R=2,D=" + QByteArray::number(i) + ",Q=1]";
    sink.bTakeTrackerReports = true;
    Queue(text);
    socket->SetReadBudget(std::chrono::milliseconds(20));
    sink.onReport = [](CReportSocket*, const Report& report) {
        if (report.front().second == "2")
            ::usleep(1000);
    };
    size_t nAfterFirst = 0;
    socket->afterReceive = [&] {
        if (socket->nNotifications == 1)
            nAfterFirst = sink.arrivals.size();
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return sink.arrivals.size() == size_t(kCheap + kCostly); }, kWait));
    // The budget lasts for 20 costly reports at most; the clock is read at
    // least every 64.
    EXPECT_LT(nAfterFirst, size_t(kCheap + 20 + 64 + 8));
    // In order; a cheap one cut by the end of a read comes as pairs.
    for (int i = 0; i < kCheap + kCostly; ++i) {
        const std::string strD = " D=" + std::to_string(i);
        const std::string& strArrival = sink.arrivals[size_t(i)];
        if (i < kCheap)
            ASSERT_TRUE(strArrival == "tracker R=1" + strD + " given 1" || strArrival == "pairs R=1" + strD) << strArrival;
        else
            ASSERT_EQ(strArrival, "pairs R=2" + strD + " Q=1");
    }
}

// Costly reports spend the budget inside one read: the parse stops after a
// report, the event loop runs, and the rest of that read follows by itself,
// with no further data from the server to wake the socket.
TEST_F(ReportSocketTest, BudgetSpentInsideAReadContinuesWithoutNewData)
{
    ConnectTo(QHostAddress::LocalHost, "127.0.0.1");
    socket->SetReadBudget(std::chrono::nanoseconds(0));
    size_t nAfterFirst = 0;
    size_t nWhenTimerFired = 0;
    socket->afterReceive = [&] {
        if (socket->nNotifications != 1)
            return;
        nAfterFirst = sink.reports.size();
        QTimer::singleShot(0, [&] { nWhenTimerFired = sink.reports.size(); });
    };
    QByteArray text;
    for (int i = 0; i < 100; ++i)
        text += "[R=1,D=" + QByteArray::number(i) + "]";
    ASSERT_LT(text.size(), CReportSocket::kReceiveSize);
    peer->write(text);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sink.reports.size() == 100; }, kWait));
    EXPECT_GT(nAfterFirst, 0u);
    EXPECT_LT(nAfterFirst, 100u);
    EXPECT_LT(nWhenTimerFired, 100u);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(sink.reports[size_t(i)], Pairs({{"R", "1"}, {"D", std::to_string(i)}})) << i;
}

TEST_F(ReportSocketTest, ReceiveFailureClosesButWouldBlockWaits)
{
    ConnectTo(QHostAddress::LocalHost, "127.0.0.1");
    socket->nFailWith = WSAEWOULDBLOCK;
    peer->write("[R=3]");
    // The data stays, so the notification comes again and again: a wait.
    ASSERT_TRUE(QTest::qWaitFor([this] { return socket->asked.size() >= 3; }, kWait));
    EXPECT_TRUE(boxes.texts.empty());
    EXPECT_TRUE(socket->m_bConnected);
    socket->nFailWith = 0;
    ASSERT_TRUE(QTest::qWaitFor([this] { return sink.reports.size() == 1; }, kWait));

    socket->nFailWith = ECONNRESET;
    peer->write("[R=4]");
    ASSERT_TRUE(QTest::qWaitFor([this] { return !boxes.texts.empty(); }, kWait));
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"Socket error occurred (Connection reset by peer), 127.0.0.1:" + PortText()});
    EXPECT_EQ(sink.statuses.back(), (Status{"", false}));
    EXPECT_FALSE(socket->m_bCreated);
    EXPECT_EQ(sink.reports.size(), 1u);
}

TEST_F(ReportSocketTest, ErrorReporterTakesTheMessagesInPlaceOfBoxes)
{
    std::vector<std::string> reported;
    socket->SetErrorReporter([&reported](const std::string& strMessage) { reported.push_back(strMessage); });

    // A failed attempt: the same text and the same status as with a box.
    const std::string strRefusing = RefusingPortText();
    socket->OpenConnection("127.0.0.1", strRefusing);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !sink.statuses.empty(); }, kWait));
    EXPECT_EQ(reported, std::vector<std::string>{"Connect error: " + std::to_string(ECONNREFUSED)
                                                 + " (Connection refused), 127.0.0.1:" + strRefusing});
    EXPECT_EQ(sink.statuses, (std::vector<Status>{{"", false}}));

    // The reporter stays across connections; a receive failure still closes.
    ConnectTo(QHostAddress::LocalHost, "127.0.0.1");
    socket->nFailWith = ECONNRESET;
    peer->write("[R=4]");
    ASSERT_TRUE(QTest::qWaitFor([&reported] { return reported.size() == 2; }, kWait));
    EXPECT_EQ(reported[1], "Socket error occurred (Connection reset by peer), 127.0.0.1:" + PortText());
    EXPECT_EQ(sink.statuses.back(), (Status{"", false}));
    EXPECT_FALSE(socket->m_bCreated);
    EXPECT_TRUE(boxes.texts.empty());
}

class ReportSocketNestedCloseTest : public ReportSocketTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ReportSocketNestedCloseTest, ConnectionClosedInsideADeliveryDeliversNothingMore)
{
    // A report's message box runs a nested loop; in it the peer's close
    // reaches the sink, which closes the connection and, like the connection
    // panel, deletes the socket, or keeps it. Reports after the first in the
    // same chunk belong to a connection that is gone.
    const bool bDelete = GetParam();
    bool bDeleted = false;
    bool bDeletedWhileBoxOpen = true;
    socket->pbDeleted = &bDeleted;
    sink.onClosed = [bDelete](CReportSocket* pSocket) {
        pSocket->CloseConnection();
        if (bDelete)
            CReportSocket::Delete(pSocket);
    };
    sink.onReport = [](CReportSocket*, const Report&) { AfxMessageBox("Bad key=value: \"Q\"=\"1\""); };
    bool bBoxShown = false;
    boxes.whileOpen = [&](const std::string&) {
        if (bBoxShown)
            return;
        bBoxShown = true;
        peer->disconnectFromHost();
        EXPECT_TRUE(QTest::qWaitFor([&] { return sink.nClosed == 1; }, kWait));
        bDeletedWhileBoxOpen = bDeleted;
    };
    ConnectTo(QHostAddress::LocalHost, "127.0.0.1");
    peer->write("[R=1,Q=1][R=2][R=3");
    ASSERT_TRUE(QTest::qWaitFor([&] { return bBoxShown && (bDeleted || !bDelete); }, kWait));
    EXPECT_FALSE(bDeletedWhileBoxOpen);
    EXPECT_EQ(sink.reports, std::vector<Report>{Pairs({{"R", "1"}, {"Q", "1"}})});
    EXPECT_EQ(sink.nClosed, 1);
    EXPECT_EQ(sink.statuses.size(), 1u);
    if (bDelete) {
        socket = nullptr;
    } else {
        // What the rest of the chunk left behind is gone too.
        EXPECT_EQ(socket->m_nParseState, 0);
        EXPECT_EQ(socket->m_pPairs, nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(SinkReaction, ReportSocketNestedCloseTest, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "close_and_delete" : "close_only"); });

TEST_F(ReportSocketTest, ReceivingInsideADeliveryKeepsTheStreamInOrder)
{
    // More data arrives while the first report's message box is open; the
    // rest of the first chunk still comes before it.
    sink.onReport = [](CReportSocket*, const Report& report) {
        if (report.back().first == "Q")
            AfxMessageBox("Bad key=value: \"Q\"=\"1\"");
    };
    bool bBoxShown = false;
    boxes.whileOpen = [&](const std::string&) {
        bBoxShown = true;
        peer->write("[R=3,D=");
        EXPECT_TRUE(QTest::qWaitFor([&] { return sink.reports.size() == 2 && socket->m_nParseState == 3; }, kWait));
    };
    ConnectTo(QHostAddress::LocalHost, "127.0.0.1");
    peer->write("[R=1,Q=1][R=2]");
    ASSERT_TRUE(QTest::qWaitFor([&] { return bBoxShown && !IsMessageBoxOpen(); }, kWait));
    peer->write("4]");
    ASSERT_TRUE(QTest::qWaitFor([&] { return sink.reports.size() >= 3; }, kWait));
    EXPECT_EQ(sink.reports, (std::vector<Report>{Pairs({{"R", "1"}, {"Q", "1"}}), Pairs({{"R", "2"}}),
                                                 Pairs({{"R", "3"}, {"D", "4"}})}));
}

// A sink that takes the usual report without pairs: those come that way,
// the others as pairs, all in stream order, while the spent budget stops
// the parse every few reports and reads are cut anywhere.
TEST_F(ReportSocketTest, UsualReportsComeWithoutPairsInStreamOrder)
{
    sink.bTakeTrackerReports = true;
    socket->SetReadBudget(std::chrono::nanoseconds(0));
    ConnectTo(QHostAddress::LocalHost, "127.0.0.1");
    QByteArray text;
    for (int i = 0; i < 3000; ++i)
        text += "[R=1,D=" + QByteArray::number(i) + (i % 10 == 0 ? ",Q=1]" : ",X=0.25]");
    peer->write(text);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sink.arrivals.size() >= 3000; }, kWait));
    ASSERT_EQ(sink.arrivals.size(), 3000u);
    size_t nWithoutPairs = 0;
    for (int i = 0; i < 3000; ++i) {
        const std::string strD = std::to_string(i);
        const std::string strAsPairs = "pairs R=1 D=" + strD + (i % 10 == 0 ? " Q=1" : " X=0.25");
        const std::string strTracker = "tracker R=1 D=" + strD + " given 3";  // device value and X
        const std::string& strGot = sink.arrivals[size_t(i)];
        if (i % 10 == 0)
            ASSERT_EQ(strGot, strAsPairs) << i;
        else
            ASSERT_TRUE(strGot == strTracker || strGot == strAsPairs) << i << ": " << strGot;
        nWithoutPairs += strGot == strTracker;
    }
    // Only reports that a read cuts take the pair list.
    EXPECT_GE(nWithoutPairs, 2700 - socket->asked.size());
}

// A read inside a delivery (a message box's loop) takes over the rest of
// the interrupted read, and the usual report in it still comes in order.
TEST_F(ReportSocketTest, ReceivingInsideADeliveryKeepsOrderWithReportsWithoutPairs)
{
    sink.bTakeTrackerReports = true;
    sink.onReport = [](CReportSocket*, const Report& report) {
        if (report.back().first == "Q")
            AfxMessageBox("Bad key=value: \"Q\"=\"1\"");
    };
    boxes.whileOpen = [&](const std::string&) {
        peer->write("[R=3,D=");
        EXPECT_TRUE(QTest::qWaitFor([&] { return sink.arrivals.size() == 2 && socket->m_nParseState == 3; }, kWait));
    };
    ConnectTo(QHostAddress::LocalHost, "127.0.0.1");
    peer->write("[R=1,Q=1][R=2,D=5]");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.texts.empty() && !IsMessageBoxOpen(); }, kWait));
    peer->write("4][R=4]");
    ASSERT_TRUE(QTest::qWaitFor([&] { return sink.arrivals.size() >= 4; }, kWait));
    EXPECT_EQ(sink.arrivals, (std::vector<std::string>{"pairs R=1 Q=1", "tracker R=2 D=5 given 1", "pairs R=3 D=4",
                                                       "tracker R=4 D=0 given 0"}));
}

// The pairs of a report point into the receive buffer; a read inside its
// delivery (a message box's loop) refills that buffer, and the interrupted
// delivery must still see its own texts afterwards.
TEST_F(ReportSocketTest, DeliveredPairsSurviveANestedReadIntoTheBuffer)
{
    Report seenAfterBox;
    sink.onReport = [&](CReportSocket*, const Report& report) {
        if (report.back().first != "Q")
            return;
        AfxMessageBox("Bad key=value: \"Q\"=\"1\"");
    };
    boxes.whileOpen = [&](const std::string&) {
        peer->write(QByteArray(3 * CReportSocket::kReceiveSize / 10, 'z') + "[R=9,D=99999,X=777777]");
        EXPECT_TRUE(QTest::qWaitFor([&] { return sink.reports.size() >= 2; }, kWait));
    };
    // Reads the first report's pairs once its box has returned (the nested
    // report's own call comes first and is left aside).
    sink.onReportAfter = [&](CReportPair* pFirst) {
        if (pFirst == nullptr || std::string(pFirst->m_pszValue) != "1")
            return;
        for (CReportPair* p = pFirst; p != nullptr; p = p->m_pNext)
            seenAfterBox.emplace_back(p->m_pszKey, p->m_pszValue);
    };
    ConnectTo(QHostAddress::LocalHost, "127.0.0.1");
    peer->write("[R=1,D=2,X=3.5,Q=1]");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !seenAfterBox.empty(); }, kWait));
    EXPECT_EQ(seenAfterBox, Pairs({{"R", "1"}, {"D", "2"}, {"X", "3.5"}, {"Q", "1"}}));
    EXPECT_EQ(sink.reports.back(), Pairs({{"R", "9"}, {"D", "99999"}, {"X", "777777"}}));
}

TEST_F(ReportSocketTest, SocketDeletedInsideAnErrorMessageIsNotTouchedAfterwards)
{
    // The user disconnects while "Connect error" is open: the handler must
    // not go on to tell the sink about a socket that is gone.
    bool bDeleted = false;
    bool bDeletedWhileBoxOpen = true;
    socket->pbDeleted = &bDeleted;
    boxes.whileOpen = [&](const std::string&) {
        CReportSocket::Delete(socket);
        bDeletedWhileBoxOpen = bDeleted;
    };
    const std::string strRefusing = RefusingPortText();
    socket->OpenConnection("127.0.0.1", strRefusing);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bDeleted; }, kWait));
    socket = nullptr;
    EXPECT_FALSE(bDeletedWhileBoxOpen);
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"Connect error: " + std::to_string(ECONNREFUSED)
                                                    + " (Connection refused), 127.0.0.1:" + strRefusing});
    EXPECT_TRUE(sink.statuses.empty());
}

TEST_F(ReportSocketTest, StreamsSyntheticMotionFromTheSimulator)
{
    TracksimProcess tracksim(QStringLiteral(VELTRANE_TRACKSIM));
    ASSERT_TRUE(tracksim.Start({"--trackers", "3", "--rate", "100"})) << tracksim.Error().toStdString();
    socket->OpenConnection("localhost", std::to_string(tracksim.Port()));
    ASSERT_TRUE(QTest::qWaitFor([this] { return sink.reports.size() >= 30; }, kWait));
    std::set<std::string> trackers;
    for (const Report& report : sink.reports) {
        ASSERT_EQ(report.size(), 5u);
        EXPECT_EQ(report[0].first, "R");
        EXPECT_EQ(report[1], (std::pair<std::string, std::string>{"D", "1"}));
        EXPECT_EQ(report[2].first, "X");
        EXPECT_EQ(report[3].first, "Y");
        EXPECT_EQ(report[4].first, "Z");
        trackers.insert(report[0].second);
    }
    EXPECT_EQ(trackers, (std::set<std::string>{"0", "1", "2"}));
    EXPECT_TRUE(boxes.texts.empty());
}

TEST_F(ReportSocketTest, SimulatorCutsAndClosesWhereTheTestSays)
{
    // Raw bytes in pieces of five, apart in time: the report spans reads, and
    // the connection ends inside the second one.
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    file.write("[R=1,D=2,X=0.5][R=2,D=3,X=");
    file.close();
    TracksimProcess tracksim(QStringLiteral(VELTRANE_TRACKSIM));
    ASSERT_TRUE(tracksim.Start({"raw", file.fileName(), "--chunk", "5", "--interval", "30", "--close"}))
        << tracksim.Error().toStdString();
    socket->OpenConnection("127.0.0.1", std::to_string(tracksim.Port()));
    ASSERT_TRUE(QTest::qWaitFor([this] { return sink.nClosed == 1; }, kWait));
    EXPECT_EQ(sink.reports, std::vector<Report>{Pairs({{"R", "1"}, {"D", "2"}, {"X", "0.5"}})});
    EXPECT_GE(socket->asked.size(), 3u);
}
}
