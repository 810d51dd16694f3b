// The connection panel: its form, the port and server it starts with, the
// one-panel rule, connecting to a real loopback server, the request to
// report, disconnecting, the peer's close, the send outcomes of the request,
// a panel that closes its connection when it goes, and printing.
#include "AsyncSocket.h"
#include "ControlViewSink.h"
#include "DialogUnits.h"
#include "MatrixPanelBase.h"
#include "MediaAppState.h"
#include "MediaControlView.h"
#include "MessageBoxRecorder.h"
#include "ReportSocket.h"

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

namespace {
using View = CMediaControlView;

// Records the names that the connection panel gives to server 1.
class RecordingMatrixPanel final : public CMatrixPanelBase {
public:
    // Calls are appended in order, so back() is the latest name and an empty list proves that
    // nothing was said. pszName must not be null, because a std::string is built from it.
    void SetServerName(int nServerIndex, const char* pszName) override
    {
        names.emplace_back(nServerIndex, pszName);
    }
    std::vector<std::pair<int, std::string>> names;
};

// A tracking server on loopback that records what the client sends.
class LoopbackServer {
public:
    // Port 0 lets the system pick a free port, which Port() can report as soon as listen() has
    // succeeded. The handlers capture this, so the object must stay where it was built.
    LoopbackServer()
    {
        // EXPECT rather than ASSERT: ASSERT returns on failure, which gtest does not allow in a
        // constructor.
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            // Takes connections until none is pending. With several clients, m_pClient ends as the
            // last one accepted, while received and disconnects add up over all of them.
            while (QTcpSocket* pClient = m_server.nextPendingConnection()) {
                m_pClient = pClient;
                QObject::connect(pClient, &QTcpSocket::readyRead, [this, pClient] { received += pClient->readAll(); });
                QObject::connect(pClient, &QTcpSocket::disconnected, [this] { ++disconnects; });
            }
        });
    }
    quint16 Port() const { return m_server.serverPort(); }
    // Null until the event loop has accepted a connection. The client can count as connected
    // before that, so tests wait for both conditions before using this pointer.
    QTcpSocket* Client() const { return m_pClient; }

    QByteArray received;
    int disconnects = 0;

private:
    QTcpServer m_server;
    // Not owned here: a pending connection is a child of m_server and is destroyed with it.
    QTcpSocket* m_pClient = nullptr;
};

// A port on which nothing listens: bound once, then released.
quint16 UnusedPort()
{
    // The port is read while the probe still listens; its destructor closes the listener on
    // return, so a later connect to that number is refused.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Runs the event loop until the predicate holds or 10 seconds pass, and returns whether it held. A
// plain sleep would not do, since the test server's signals are delivered by this same loop.
bool WaitFor(const std::function<bool()>& predicate)
{
    return QTest::qWaitFor(predicate, 10000);
}

class ControlView : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_state.m_pMatrixView = &m_matrix;
        // Tests that build a View themselves open no connection unless they ask for one; OpenPanel
        // sets this again from its argument.
        m_state.m_settings.m_bAutoConnect = false;
    }
    void TearDown() override
    {
        // The panel goes first, because it closes its own connection and clears m_pSocket on the
        // way. Delete then gets null, or a socket that no panel has taken down.
        m_pView.reset();
        CAsyncSocket::Delete(m_state.m_pSocket);
        m_state.m_pSocket = nullptr;
    }

    // A panel on the given server, created and initially updated.
    View& OpenPanel(const std::string& strServer, int nPort, bool bAutoConnect)
    {
        // The settings must be in place before OnInitialUpdate, which fills the port and server
        // fields from them and connects if AutoConnect is on.
        m_state.m_settings.m_nServerCount = 1;
        m_state.m_settings.m_ppszServers = {strServer};
        m_state.m_settings.m_nSocketPort = nPort;
        m_state.m_settings.m_bAutoConnect = bAutoConnect;
        // The assignment destroys a panel left from an earlier call before Create runs. Otherwise
        // the one-panel rule would refuse the new one.
        m_pView = std::make_unique<View>();
        EXPECT_TRUE(m_pView->Create(nullptr));
        m_pView->OnInitialUpdate();
        return *m_pView;
    }

    std::string Attached() const { return m_pView->GetDlgItemText(View::IDC_ATTACHED).toStdString(); }
    std::string Button() const { return m_pView->GetDlgItemText(View::IDC_CONNECT).toStdString(); }

    CMediaAppState m_state;
    RecordingMatrixPanel m_matrix;
    // Holds the message box texts in order. Checking it for emptiness is how tests show that an
    // event passed silently.
    MessageBoxRecorder m_boxes;
    std::unique_ptr<View> m_pView;
};

TEST_F(ControlView, FormFollowsTemplate101InDialogUnits)
{
    View view;
    ASSERT_TRUE(view.Create(nullptr));
    // Dialog units scale with the font, so the expected pixels are computed from the form's own
    // font and hold whatever font the machine has.
    const CDialogUnits du(view.Form()->font());
    EXPECT_EQ(view.Form()->size(), du.Size(147, 92));

    struct Expected {
        int nID;
        const char* pszClass;
        QRect rcDialogUnits;
    };
    // Left, top, width and height in dialog units. The rows must not overlap: the server edit ends
    // at 13 + 12 = 25 and the port edit starts at 26.
    const Expected kControls[] = {
        {View::IDC_ATTACHED, "QLabel", QRect(45, 44, 80, 8)},
        {View::IDC_CONNECT, "QPushButton", QRect(45, 60, 50, 14)},
        {View::IDC_SERVER, "QLineEdit", QRect(45, 13, 85, 12)},
        {View::IDC_PORT, "QLineEdit", QRect(45, 26, 40, 12)},
    };
    for (const Expected& c : kControls) {
        SCOPED_TRACE(c.nID);
        QWidget* pControl = view.GetDlgItem(c.nID);
        ASSERT_NE(pControl, nullptr);
        // inherits() also accepts subclasses, so a control may be a specialised version of the Qt
        // class.
        EXPECT_TRUE(pControl->inherits(c.pszClass));
        const QRect& r = c.rcDialogUnits;
        EXPECT_EQ(pControl->geometry(), du.Rect(r.x(), r.y(), r.width(), r.height()));
    }
    EXPECT_EQ(view.GetDlgItemText(View::IDC_CONNECT), QStringLiteral("Connect"));

    // The labels without ids, and the group box that frames the controls.
    QStringList labels;
    for (QLabel* pLabel : view.Form()->findChildren<QLabel*>())
        labels << pLabel->text();
    // Sorted so that the comparison does not depend on creation order. The empty text is the
    // IDC_ATTACHED label, blank while nothing is connected.
    labels.sort();
    EXPECT_EQ(labels, (QStringList{"", "Attached", "Port", "Server"}));
    QGroupBox* pGroup = view.Form()->findChild<QGroupBox*>();
    ASSERT_NE(pGroup, nullptr);
    EXPECT_EQ(pGroup->title(), QStringLiteral("Connection"));
    EXPECT_EQ(pGroup->geometry(), du.Rect(5, 5, 130, 75));

    // Assistive technologies name the edits by their labels.
    for (auto [nID, pszName] : {std::pair{View::IDC_SERVER, "Server"}, std::pair{View::IDC_PORT, "Port"}}) {
        QAccessibleInterface* pAccessible = QAccessible::queryAccessibleInterface(view.GetDlgItem(nID));
        ASSERT_NE(pAccessible, nullptr);
        // The accessible name must come from the label beside the edit; the edit's own content is
        // its value, not its name.
        EXPECT_EQ(pAccessible->text(QAccessible::Name), QLatin1String(pszName)) << nID;
    }

    // Tab order: the button, the server, the port, and round again.
    std::vector<QWidget*> tabOrder;
    QWidget* pAt = view.GetDlgItem(View::IDC_CONNECT);
    // The focus chain is a ring that also holds widgets the Tab key skips, hence the policy test.
    // The loop tests at its end because it starts on the widget it stops at, and the limit of 10
    // ends it should the ring not lead back.
    do {
        if (pAt->focusPolicy() & Qt::TabFocus)
            tabOrder.push_back(pAt);
        pAt = pAt->nextInFocusChain();
    } while (pAt != view.GetDlgItem(View::IDC_CONNECT) && tabOrder.size() < 10);
    EXPECT_EQ(tabOrder, (std::vector<QWidget*>{view.GetDlgItem(View::IDC_CONNECT), view.GetDlgItem(View::IDC_SERVER),
                                               view.GetDlgItem(View::IDC_PORT)}));
}

TEST_F(ControlView, ClicksReachTheEditsInsideTheGroupBox)
{
    View view;
    ASSERT_TRUE(view.Create(nullptr));
    // childAt() passes over hidden widgets, so the form must be on screen before the hit test
    // means anything.
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    for (int nID : {View::IDC_SERVER, View::IDC_PORT}) {
        QWidget* pEdit = view.GetDlgItem(nID);
        const QPoint at = pEdit->rect().center();
        // The edit's centre is mapped to form coordinates, which childAt() expects. A group box
        // stacked above the edits would be returned here instead, and would swallow the clicks.
        QWidget* pHit = view.Form()->childAt(pEdit->mapTo(view.Form(), at));
        EXPECT_EQ(pHit, pEdit) << nID;
    }
}

TEST_F(ControlView, PortAndServerShownAtStart)
{
    struct Case {
        const char* pszName;
        int nSetting;
        const char* pszShown;
        int nSettingAfter;
    };
    // Ports 1 to 65535 are kept; 0, -1 and 65536 fall back to 5010, both in the field and in the
    // setting itself. 32768 is the first value that a signed 16-bit number would turn negative.
    const Case kCases[] = {
        {"default", 5010, "5010", 5010},
        {"lowest", 1, "1", 1},
        {"port 32768", 32768, "32768", 32768},
        {"highest", 65535, "65535", 65535},
        {"zero", 0, "5010", 5010},
        {"above 65535", 65536, "5010", 5010},
        {"negative", -1, "5010", 5010},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        View& view = OpenPanel("tracker.example", c.nSetting, false);
        EXPECT_EQ(view.GetDlgItemText(View::IDC_PORT).toStdString(), c.pszShown);
        EXPECT_EQ(m_state.m_settings.m_nSocketPort, c.nSettingAfter);
        EXPECT_EQ(view.GetDlgItemText(View::IDC_SERVER).toStdString(), "tracker.example");
        EXPECT_EQ(m_state.m_pSocket, nullptr);  // AutoConnect off
        // Also frees the one-panel slot after the last case, so that the local view below can be
        // created.
        m_pView.reset();
    }

    // With no server configured the field falls back to localhost.
    m_state.m_settings.m_nServerCount = 0;
    m_state.m_settings.m_ppszServers.clear();
    View view;
    ASSERT_TRUE(view.Create(nullptr));
    view.OnInitialUpdate();
    EXPECT_EQ(view.GetDlgItemText(View::IDC_SERVER), QStringLiteral("localhost"));
}

TEST_F(ControlView, OnlyOnePanel)
{
    auto pFirst = std::make_unique<View>();
    ASSERT_TRUE(pFirst->Create(nullptr));
    EXPECT_EQ(m_state.m_pControlView, pFirst.get());
    {
        // The scope destroys the refused panel while the first is still alive, so the check after
        // it shows that only the registered panel clears m_pControlView.
        View second;
        EXPECT_FALSE(second.Create(nullptr));
        EXPECT_EQ(second.Form(), nullptr);
        EXPECT_EQ(m_state.m_pControlView, pFirst.get());
        // A refused panel shows no status either.
        second.OnConnectionStatus("1.2.3.4 (5)", false, nullptr);
        EXPECT_TRUE(m_matrix.names.empty());
    }
    // Going away, the refused panel left the pointer alone.
    EXPECT_EQ(m_state.m_pControlView, pFirst.get());
    pFirst.reset();
    EXPECT_EQ(m_state.m_pControlView, nullptr);
    View third;
    EXPECT_TRUE(third.Create(nullptr));
}

TEST_F(ControlView, AutoConnectRequestsReportsAndDisconnectEmptiesTheFields)
{
    LoopbackServer server;
    OpenPanel("127.0.0.1", server.Port(), true);
    // The socket exists as soon as OnInitialUpdate returns; the outcome of the attempt arrives
    // later through the event loop.
    ASSERT_NE(m_state.m_pSocket, nullptr);

    ASSERT_TRUE(WaitFor([&] { return m_pView->m_bConnected && server.Client() != nullptr; }));
    // The status names the client's own end, which the server sees as its peer port.
    const std::string strLocal = "127.0.0.1 (" + std::to_string(server.Client()->peerPort()) + ")";
    EXPECT_EQ(Attached(), strLocal);
    EXPECT_EQ(Button(), "Disconnect");
    ASSERT_FALSE(m_matrix.names.empty());
    EXPECT_EQ(m_matrix.names.back(), std::make_pair(1, strLocal));

    // Reports go through the sink into the tracker table.
    server.Client()->write("[R=2,D=3,X=1.5,Y=-2,Z=4]");
    // R selects the table entry and D is its device value. The position is checked without another
    // wait, since a report is delivered whole.
    ASSERT_TRUE(WaitFor([&] { return m_state.m_aTrackers[2].m_lDeviceValue == 3; }));
    EXPECT_EQ(m_state.m_aTrackers[2].m_vPosition, (Vector3{1.5, -2, 4}));

    // A real click, so the button's wiring is tested too. The checks that follow do not wait:
    // disconnecting takes effect within the click.
    QTest::mouseClick(m_pView->GetDlgItem(View::IDC_CONNECT), Qt::LeftButton);
    EXPECT_EQ(m_state.m_pSocket, nullptr);
    EXPECT_FALSE(m_pView->m_bConnected);
    EXPECT_EQ(Attached(), "");
    EXPECT_EQ(Button(), "Connect");
    EXPECT_EQ(m_matrix.names.back(), std::make_pair(1, std::string()));

    // Only after the server has seen the end of the stream can received be final, so a request
    // sent twice would show up in the next check.
    ASSERT_TRUE(WaitFor([&] { return server.disconnects == 1; }));
    // Everything the client ever sent: the request, once.
    EXPECT_EQ(server.received, QByteArray("[RPT=On]"));
    EXPECT_TRUE(m_boxes.texts.empty());
}

TEST_F(ControlView, RefusedConnectionThenAFreshAttempt)
{
    const quint16 nPort = UnusedPort();
    OpenPanel("127.0.0.1", nPort, true);
    ASSERT_TRUE(WaitFor([&] { return !m_boxes.texts.empty(); }));
    EXPECT_EQ(m_boxes.texts[0], "Connect error: " + std::to_string(ECONNREFUSED) + " (Connection refused), 127.0.0.1:"
                                    + std::to_string(nPort));
    EXPECT_EQ(Button(), "Connect");
    EXPECT_NE(m_state.m_pSocket, nullptr);  // failed, kept until the next press

    // A server comes up on that port; the next press connects anew.
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, nPort));
    m_pView->OnConnectButton();
    // No accept is needed for this: the system completes the handshake for a listening socket by
    // itself.
    ASSERT_TRUE(WaitFor([&] { return m_pView->m_bConnected; }));
    EXPECT_EQ(Button(), "Disconnect");
    // Still the one box from the refused attempt; connecting adds none.
    EXPECT_EQ(m_boxes.texts.size(), 1u);
}

// AutoReconnect: a refused attempt and a lost connection are both tried
// again every 2 seconds without a message box, each new connection asks for
// reports, the status message says what happens, and Disconnect ends it.
TEST_F(ControlView, AutoReconnectKeepsTheConnectionUpUntilDisconnect)
{
    m_state.m_settings.m_bAutoReconnect = true;
    const quint16 nPort = UnusedPort();
    const QString strServer = QStringLiteral("127.0.0.1:%1").arg(nPort);
    View& view = OpenPanel("127.0.0.1", nPort, true);
    // The button offers Disconnect although nothing is connected yet, because pressing it is how
    // the user ends the retries.
    EXPECT_EQ(Button(), "Disconnect");
    ASSERT_TRUE(WaitFor([&] { return view.IsReconnectPending(); }));
    QElapsedTimer sinceFailure;
    sinceFailure.start();
    // The first arg() fills both %1 markers with the server, the second puts the error number into
    // %2.
    EXPECT_EQ(view.CurrentStatusMessage(),
              QStringLiteral("Reconnecting to %1 (Connect error: %2 (Connection refused), %1)").arg(strServer).arg(ECONNREFUSED));
    EXPECT_EQ(Button(), "Disconnect");
    EXPECT_FALSE(view.m_bConnected);

    // The server comes up: the next attempt, 2 seconds after the failure, connects.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, nPort));
    ASSERT_TRUE(WaitFor([&] { return view.m_bConnected; }));
    // The clock started after the timer did, and coarse timers fire early.
    EXPECT_GE(sinceFailure.elapsed(), 1000);
    EXPECT_EQ(view.CurrentStatusMessage(), QStringLiteral("Connected to %1").arg(strServer));
    ASSERT_TRUE(WaitFor([&] { return server.hasPendingConnections(); }));
    QTcpSocket* pFirst = server.nextPendingConnection();
    // 8 is the length of "[RPT=On]"; waiting for all of it keeps readAll() from returning a part.
    ASSERT_TRUE(WaitFor([&] { return pFirst->bytesAvailable() >= 8; }));
    EXPECT_EQ(pFirst->readAll(), QByteArray("[RPT=On]"));

    // The server drops the connection: a new one follows and asks again.
    pFirst->close();
    // The message and button are read right after the loss, while the panel still waits for its
    // next attempt.
    ASSERT_TRUE(WaitFor([&] { return !view.m_bConnected; }));
    EXPECT_EQ(view.CurrentStatusMessage(),
              QStringLiteral("Reconnecting to %1 (closed by the server)").arg(strServer));
    EXPECT_EQ(Button(), "Disconnect");
    ASSERT_TRUE(WaitFor([&] { return view.m_bConnected && server.hasPendingConnections(); }));
    QTcpSocket* pSecond = server.nextPendingConnection();
    ASSERT_TRUE(WaitFor([&] { return pSecond->bytesAvailable() >= 8; }));
    EXPECT_EQ(pSecond->readAll(), QByteArray("[RPT=On]"));

    // Disconnect: the connection goes and nothing is tried again.
    QTest::mouseClick(view.GetDlgItem(View::IDC_CONNECT), Qt::LeftButton);
    EXPECT_FALSE(view.m_bConnected);
    EXPECT_FALSE(view.IsReconnectPending());
    EXPECT_EQ(m_state.m_pSocket, nullptr);
    EXPECT_EQ(Button(), "Connect");
    EXPECT_TRUE(view.CurrentStatusMessage().isEmpty());
    EXPECT_TRUE(m_boxes.texts.empty());
}

TEST_F(ControlView, DisconnectWhileWaitingForTheNextAttemptEndsTheRetries)
{
    m_state.m_settings.m_bAutoReconnect = true;
    View& view = OpenPanel("127.0.0.1", UnusedPort(), true);
    ASSERT_TRUE(WaitFor([&] { return view.IsReconnectPending(); }));
    // A press during the wait counts as Disconnect, not as a new attempt, although m_bConnected is
    // false.
    view.OnConnectButton();
    EXPECT_FALSE(view.IsReconnectPending());
    EXPECT_EQ(m_state.m_pSocket, nullptr);
    EXPECT_EQ(Button(), "Connect");
    EXPECT_TRUE(m_boxes.texts.empty());

    // Without the setting a failure is shown in a box and not tried again.
    m_state.m_settings.m_bAutoReconnect = false;
    // The panel is the same one, so the changed setting must take effect without creating it anew.
    // The port still refuses.
    view.OnConnectButton();
    ASSERT_TRUE(WaitFor([&] { return !m_boxes.texts.empty(); }));
    EXPECT_FALSE(view.IsReconnectPending());
    EXPECT_EQ(Button(), "Connect");
}

TEST_F(ControlView, PeerCloseDeletesTheSocketWithoutAMessage)
{
    LoopbackServer server;
    OpenPanel("127.0.0.1", server.Port(), true);
    ASSERT_TRUE(WaitFor([&] { return m_pView->m_bConnected && server.Client() != nullptr; }));
    server.Client()->close();
    // The fields are checked without a further wait, so they must be empty by the time the pointer
    // is null.
    ASSERT_TRUE(WaitFor([&] { return m_state.m_pSocket == nullptr; }));
    EXPECT_FALSE(m_pView->m_bConnected);
    EXPECT_EQ(Attached(), "");
    EXPECT_EQ(Button(), "Connect");
    EXPECT_TRUE(m_boxes.texts.empty());
}

// File, Close: the panel's connection closes with it, silently, and no
// report is read for nobody.
TEST_F(ControlView, ClosingThePanelClosesItsConnection)
{
    LoopbackServer server;
    OpenPanel("127.0.0.1", server.Port(), true);
    ASSERT_TRUE(WaitFor([&] { return m_pView->m_bConnected && server.Client() != nullptr; }));
    // Drops the names from connecting, so that the comparison below sees only what closing the
    // panel says: one empty name for server 1.
    m_matrix.names.clear();
    m_pView.reset();
    EXPECT_EQ(m_state.m_pSocket, nullptr);
    EXPECT_EQ(m_state.m_pControlView, nullptr);
    // The event loop runs here with the panel gone, so a notification still aimed at it would
    // surface in this wait.
    ASSERT_TRUE(WaitFor([&] { return server.disconnects == 1; }));
    EXPECT_EQ(m_matrix.names, (std::vector<std::pair<int, std::string>>{{1, std::string()}}));
    EXPECT_TRUE(m_boxes.texts.empty());
}

// A socket whose every send ends as nResult with the last error nError.
class ScriptedSendSocket final : public CReportSocket {
public:
    ScriptedSendSocket(int nResult, int nError) : CReportSocket(nullptr), m_nResult(nResult), m_nError(nError) {}
    // Nothing reaches a network. The bytes are recorded and the error is set last, since the
    // caller reads it after Send returns.
    int Send(const void* lpBuf, int nBufLen, int) override
    {
        sent.append(static_cast<const char*>(lpBuf), nBufLen);
        WSASetLastError(m_nError);
        return m_nResult;
    }
    QByteArray sent;

private:
    int m_nResult;
    int m_nError;
};

TEST_F(ControlView, OnlyARealSendFailureOfTheRequestIsReported)
{
    struct Case {
        const char* pszName;
        int nResult;
        int nError;
        std::vector<std::string> boxes;
    };
    // Sending 3 of the 8 bytes leaves 5 queued, which is no failure. Only SOCKET_ERROR with a code
    // other than WSAEWOULDBLOCK produces a box.
    const Case kCases[] = {
        {"sent whole", 8, 0, {}},
        {"sent in part, rest queued", 3, 0, {}},
        {"queued: network would block", SOCKET_ERROR, WSAEWOULDBLOCK, {}},
        {"connection reset", SOCKET_ERROR, ECONNRESET, {"Socket send error occurred: " + std::to_string(ECONNRESET) + " (Connection reset by peer), 127.0.0.1:5010"}},
    };
    OpenPanel("127.0.0.1", 5010, false);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        m_boxes.texts.clear();
        // Lives on the stack and is handed only to OnConnectionStatus. It must not end up in
        // m_state.m_pSocket, which TearDown deletes.
        ScriptedSendSocket socket(c.nResult, c.nError);
        m_pView->OnConnectionStatus("127.0.0.1 (40000)", true, &socket);
        EXPECT_EQ(socket.sent, QByteArray("[RPT=On]"));
        EXPECT_EQ(m_boxes.texts, c.boxes);
        // Holds for the failed request as well: the status said connected, and a failed send does
        // not turn the button back.
        EXPECT_EQ(Button(), "Disconnect");
    }

    m_boxes.texts.clear();
    // Connected but without a socket: the request cannot be sent at all, and that has a message of
    // its own.
    m_pView->OnConnectionStatus("127.0.0.1 (40000)", true, nullptr);
    EXPECT_EQ(m_boxes.texts, std::vector<std::string>{"No Socket object available to start reporting, 127.0.0.1:5010"});
}

TEST_F(ControlView, SinkWithoutPanelDoesNothing)
{
    OpenPanel("127.0.0.1", 5010, false);
    CControlViewSink sink(nullptr);
    // A panel is open on purpose. A sink that found it by some way other than its own null pointer
    // would change the button or the names.
    sink.OnStatus(nullptr, "127.0.0.1 (1)", true);
    sink.OnClosed(nullptr);
    EXPECT_TRUE(m_matrix.names.empty());
    EXPECT_TRUE(m_boxes.texts.empty());
    EXPECT_EQ(Button(), "Connect");
}

TEST_F(ControlView, PrintShowsThePanelAsItAppears)
{
    OpenPanel("tracker.example", 5010, false);
    QWidget* pForm = m_pView->Form();
    // Both images need the same pixel format for the comparison to be about content.
    const QImage screen = pForm->grab().toImage().convertToFormat(QImage::Format_RGB32);

    // Twice the form's size, while RenderForm gets a rectangle of exactly that size: the form must
    // fill the rectangle it is given, not the page.
    QImage page(pForm->size() * 2, QImage::Format_RGB32);
    page.fill(Qt::white);
    {
        // The scope ends the painter before the page is read.
        QPainter painter(&page);
        m_pView->RenderForm(painter, QRect(QPoint(0, 0), pForm->size()));
    }
    EXPECT_EQ(page.copy(QRect(QPoint(0, 0), pForm->size())), screen);

    // The preview lays the same form out on one page.
    m_pView->OnFilePrintPreview();
    // The preview opens without blocking, as a child of the panel, which is how the test gets hold
    // of it.
    QPrintPreviewDialog* pDialog = m_pView->findChild<QPrintPreviewDialog*>();
    ASSERT_NE(pDialog, nullptr);
    QPrintPreviewWidget* pPreview = pDialog->findChild<QPrintPreviewWidget*>();
    ASSERT_NE(pPreview, nullptr);
    // Lays the pages out now, so that pageCount() has something to count.
    pPreview->updatePreview();
    EXPECT_EQ(pPreview->pageCount(), 1);
    // Large enough to read: the page near its printed size, not a thumbnail.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pDialog));
    EXPECT_GE(pDialog->width(), 800);
    // The zoom settles only once the shown dialog has been laid out, hence a wait instead of a
    // single check.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pPreview->zoomFactor() >= 0.7; }))
        << "zoom " << pPreview->zoomFactor() << " in " << pDialog->width() << " x " << pDialog->height();
    pDialog->close();
}
}
