// VeltraneMedia.Control1 through a real session bus: the remote control is
// published on a connection of its own, without the well-known name (other
// test programs hold that in parallel), and called from a second connection
// as another program would.
#include "HealthIndicator.h"
#include "LiveFixture.h"
#include "RemoteControl.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QFile>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <cmath>
#include <limits>

namespace {
// Object path shared by both ends: SetUp registers the remote control here and CallOn sends its
// calls here.
const QString kPath = QStringLiteral("/VeltraneMedia/Document");
const QString kInterface = QStringLiteral("VeltraneMedia.Control1");

// Both ends live in this one process and are served by the test's own thread. A step that waits
// for the other end must therefore keep the event loop turning, which is why the tests poll with
// qWaitFor instead of blocking.
class RemoteControl : public LiveFixture {
protected:
    // The bus is checked before anything is built. GTEST_SKIP returns from SetUp at once and the
    // test body does not run, but googletest still calls TearDown, with both connections as their
    // initializers left them.
    void SetUp() override
    {
        if (!QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "no session bus (run under scripts/with-session.sh)";
        LiveFixture::SetUp();
        m_pRemote = new CRemoteControl(m_state, &m_owner);
        // Two named connections, each with its own unique name on the bus, so a call is
        // marshalled, goes through the bus daemon and comes back. sessionBus() would hand both
        // ends the same shared connection.
        m_program = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("program"));
        m_client = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("client"));
        // ExportAdaptors publishes the adaptors attached to the object, not the object's own slots
        // and signals. An assertion that fails here also keeps the test body from running.
        ASSERT_TRUE(m_program.registerObject(kPath, m_pRemote, QDBusConnection::ExportAdaptors));
    }
    void TearDown() override
    {
        // The object leaves the bus before the fixture's parts go, so no late call can reach it
        // while they are taken down.
        m_program.unregisterObject(kPath);
        // connectToBus returns an existing connection when the name is already in use. Dropping
        // both names here gives the next test new connections instead of the ones from this test.
        QDBusConnection::disconnectFromBus(QStringLiteral("program"));
        QDBusConnection::disconnectFromBus(QStringLiteral("client"));
        LiveFixture::TearDown();
    }

    // Calls the method as another program and waits for the reply.
    QDBusMessage CallOn(const QString& strInterface, const QString& strMethod, const QVariantList& args = {})
    {
        // The destination is the unique name the bus gave this connection, so the test needs no
        // well-known name and cannot reach another program's remote control by mistake.
        QDBusMessage call = QDBusMessage::createMethodCall(m_program.baseService(), kPath, strInterface, strMethod);
        call.setArguments(args);
        // The call must be asynchronous: the method runs in this same thread, so a blocking wait
        // would keep the callee from running until the call timed out. qWaitFor processes events,
        // which lets the method run and the reply come in.
        QDBusPendingCallWatcher watcher(m_client.asyncCall(call));
        EXPECT_TRUE(QTest::qWaitFor([&] { return watcher.isFinished(); }, 10000)) << strMethod.toStdString();
        return watcher.reply();
    }
    // The type held by each QVariant decides the D-Bus type sent: int goes as i, uint as u, bool
    // as b, double as d. The arguments must match the method's signature exactly, or the method is
    // not found.
    QDBusMessage Call(const char* pszMethod, const QVariantList& args = {})
    {
        return CallOn(kInterface, QLatin1String(pszMethod), args);
    }
    // Text for failure messages. Error name and message are both empty for an ordinary reply,
    // which leaves a single space.
    static std::string Describe(const QDBusMessage& reply)
    {
        return (reply.errorName() + QLatin1Char(' ') + reply.errorMessage()).toStdString();
    }

    // A member of the fixture, so it is destroyed after TearDown has run and the remote control is
    // off the bus.
    QObject m_owner;
    CRemoteControl* m_pRemote = nullptr;
    // QDBusConnection has no default constructor. An empty name gives an unconnected placeholder,
    // which SetUp replaces by assignment.
    QDBusConnection m_program{QString()};
    QDBusConnection m_client{QString()};
};

TEST_F(RemoteControl, IntrospectionDescribesTheInterface)
{
    // QtDBus answers Introspect itself, building the XML from what is registered at the path. The
    // test thus sees the interface as it was really exported.
    const QDBusMessage reply = CallOn(QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << Describe(reply);
    const QString strXml = reply.arguments().value(0).toString();
    const qsizetype nAt = strXml.indexOf(QStringLiteral("<interface name=\"VeltraneMedia.Control1\">"));
    ASSERT_GE(nAt, 0) << strXml.toStdString();
    // Cuts the text down to this one interface, from its opening tag to the next closing tag, so
    // that a member of a standard interface in the same XML cannot satisfy a check below.
    const QString strBody = strXml.mid(nAt, strXml.indexOf(QStringLiteral("</interface>"), nAt) - nAt);
    // Disconnect is matched without the closing bracket because a method without arguments may be
    // written as a self-closing tag. The last entry is the signature of the tracker list, an array
    // of structures of one int and three doubles.
    for (const char* pszMember : {"<method name=\"Connect\">", "<method name=\"Disconnect\"", "<method name=\"GetStatus\">",
                                  "<method name=\"GetTrackers\">", "<method name=\"GetRow\">", "<method name=\"SetRow\">",
                                  "<method name=\"SetFileList\">", "<method name=\"GetRowMap\">",
                                  "<method name=\"SetRowMap\">", "<signal name=\"ConnectionChanged\">",
                                  "<signal name=\"HealthChanged\">",
                                  "type=\"a(iddd)\""})
        EXPECT_TRUE(strBody.contains(QLatin1String(pszMember))) << pszMember;
}

// Receives the interface's HealthChanged signals as another program would.
class CHealthListener : public QObject {
    Q_OBJECT
public:
    // One entry for each signal received, in order of arrival, holding that signal's arguments.
    // The trailing underscore keeps the name clear of Qt's signals macro.
    QList<QVariantList> signals_;
public Q_SLOTS:
    // A slot that takes the whole QDBusMessage accepts whatever arguments the signal carries, so a
    // wrong signature shows up in the comparison instead of as a signal that never arrives.
    void OnSignal(const QDBusMessage& message) { signals_.append(message.arguments()); }
};

TEST_F(RemoteControl, TheStaleAlarmAndItsEndReachTheBus)
{
    CHealthListener listener;
    // Subscribed before anything happens, because the bus does not keep signals for listeners that
    // come later.
    ASSERT_TRUE(m_client.connect(m_program.baseService(), kPath, kInterface, QStringLiteral("HealthChanged"), &listener,
                                 SLOT(OnSignal(QDBusMessage))));
    // The monitor reads the time through this variable, so the test sets the clock by hand and
    // needs no real five seconds. It is captured by reference and must outlive the monitor, hence
    // its place before it.
    int64_t nNowMs = 0;
    CHealthMonitor monitor(m_state, [&] { return nNowMs; });
    // Wired up before the panel connects, so that the first state of the connection is sent too.
    m_pRemote->FollowHealth(monitor);
    QTcpSocket* pPeer = ConnectPanel();
    ASSERT_NE(pPeer, nullptr);
    monitor.Tick();
    // Five seconds on the test's clock with no report since the tick at 0: the silence has just
    // reached the limit, and the tick announces stale with 5.0.
    nNowMs = 5000;
    monitor.Tick();
    pPeer->write("[R=0,D=1,X=1,Y=1,Z=1]");
    // The report must be counted before the clock moves on. If the next tick came first, it would
    // still see silence and the alarm would not end.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_state.m_counters.m_nReports == 1; }, 10000));
    nNowMs = 7500;
    monitor.Tick();
    // Waits for at least three signals, then compares the whole list, so an extra signal that
    // arrived among them fails the test as well.
    ASSERT_TRUE(QTest::qWaitFor([&] { return listener.signals_.size() >= 3; }, 10000)) << listener.signals_.size();
    // The number is the seconds of silence at the moment of the change. The last one is 7500 - 0
    // ms = 7.5: the silence counts up to the tick that notices the report, not up to the clock's
    // 5000 when the report came in.
    const QList<QVariantList> expected = {{QStringLiteral("fresh"), 0.0},
                                          {QStringLiteral("stale"), 5.0},
                                          {QStringLiteral("fresh"), 7.5}};
    EXPECT_EQ(listener.signals_, expected);
}

TEST_F(RemoteControl, ConnectsReportsAndDisconnectsAsThePanelDoes)
{
    m_pRemote->FollowPanel();
    // The spy watches the signal on the object itself, not on the bus. It is set up before the
    // first Connect, so changes[0] is the first change there is.
    QSignalSpy changes(m_pRemote, &CRemoteControl::ConnectionChanged);
    // The panel's texts are replaced, as typing them would.
    m_pControl->SetDlgItemText(CMediaControlView::IDC_SERVER, QStringLiteral("elsewhere.invalid"));
    // The cast to uint matters: serverPort() returns a 16-bit number, which would be sent as D-Bus
    // type q and would not match the method's u.
    QDBusMessage reply = Call("Connect", {QStringLiteral("127.0.0.1"), QVariant::fromValue(uint(m_server.serverPort()))});
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << Describe(reply);
    // The reply says that the call was accepted, not that the connection stands, so the connection
    // is waited for separately.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_server.hasPendingConnections(); }, 10000));
    QTcpSocket* pPeer = m_server.nextPendingConnection();
    // TCP may deliver the greeting in pieces. Waiting for all 8 bytes of [RPT=On] makes the exact
    // comparison below reliable.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pPeer->bytesAvailable() >= 8; }, 10000));
    EXPECT_EQ(pPeer->readAll(), QByteArray("[RPT=On]"));
    EXPECT_EQ(m_pControl->GetDlgItemText(CMediaControlView::IDC_SERVER), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(m_pControl->GetDlgItemText(CMediaControlView::IDC_PORT), QString::number(m_server.serverPort()));

    // The change notice comes through the event loop. Its first argument is the connected state,
    // its second the panel's attached text, which GetStatus must give as well.
    ASSERT_TRUE(QTest::qWaitFor([&] { return changes.size() >= 1; }, 10000));
    EXPECT_EQ(changes[0][0].toBool(), true);
    const QString strAttached = m_pControl->GetDlgItemText(CMediaControlView::IDC_ATTACHED);
    EXPECT_TRUE(strAttached.startsWith(QStringLiteral("127.0.0.1 ("))) << strAttached.toStdString();
    EXPECT_EQ(changes[0][1].toString(), strAttached);

    // The third report repeats the second word for word and must still be counted: the figure is
    // reports received, not changes of position.
    pPeer->write("[R=0,D=1,X=1.5,Y=2,Z=3][R=4,D=2,X=-1,Y=0.5,Z=8][R=4,D=2,X=-1,Y=0.5,Z=8]");
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_state.m_counters.m_nReports == 3; }, 10000));
    reply = Call("GetStatus");
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << Describe(reply);
    EXPECT_EQ(reply.signature(), QStringLiteral("bst"));
    EXPECT_EQ(reply.arguments().value(0).toBool(), true);
    EXPECT_EQ(reply.arguments().value(1).toString(), strAttached);
    EXPECT_EQ(reply.arguments().value(2).toULongLong(), 3u);

    reply = Call("GetTrackers");
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << Describe(reply);
    EXPECT_EQ(reply.signature(), QStringLiteral("a(iddd)"));
    TrackerEntryList trackers;
    // QtDBus does not turn a structure it has no type for into a value by itself. The variant
    // holds a QDBusArgument, and the stream operator takes the entries out of it.
    qvariant_cast<QDBusArgument>(reply.arguments().value(0)) >> trackers;
    // The list has one entry for each tracker, at the tracker's own index, whether it has reported
    // or not. That is why entry 1 can be read below and holds zero.
    ASSERT_EQ(trackers.size(), kTrackerCount);
    EXPECT_EQ(trackers[0].lDeviceValue, 1);
    EXPECT_EQ(trackers[0].x, 1.5);
    EXPECT_EQ(trackers[0].z, 3.0);
    EXPECT_EQ(trackers[4].lDeviceValue, 2);
    EXPECT_EQ(trackers[4].y, 0.5);
    EXPECT_EQ(trackers[1].lDeviceValue, 0);

    // Connect while connected goes to the new address: the old connection ends first.
    reply = Call("Connect", {QStringLiteral("127.0.0.1"), QVariant::fromValue(uint(m_server.serverPort()))});
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << Describe(reply);
    // The first connection was already taken with nextPendingConnection, so a pending one here can
    // only be the new one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_server.hasPendingConnections(); }, 10000));
    // Three changes by now: connected, disconnected, connected. Checking the middle one proves
    // that the old connection was reported as ended before the new one began.
    ASSERT_TRUE(QTest::qWaitFor([&] { return changes.size() >= 3 && m_pControl->m_bConnected; }, 10000));
    EXPECT_EQ(changes[1][0].toBool(), false);

    reply = Call("Disconnect");
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << Describe(reply);
    // No wait here, unlike after Connect: once the reply is in, the panel must already be
    // disconnected.
    EXPECT_FALSE(m_pControl->m_bConnected);
    ASSERT_TRUE(QTest::qWaitFor([&] { return changes.size() >= 4; }, 10000));
    EXPECT_EQ(changes.last()[0].toBool(), false);
    EXPECT_EQ(changes.last()[1].toString(), QString());
    // Disconnecting again changes nothing and tells nobody.
    reply = Call("Disconnect");
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << Describe(reply);
    reply = Call("GetStatus");
    EXPECT_EQ(reply.arguments().value(0).toBool(), false);
    // Still the four changes from before: on, off, on, off. A second notice for the repeated
    // Disconnect would make it five.
    EXPECT_EQ(changes.size(), 4);
    EXPECT_TRUE(m_boxes.texts.empty());
}

TEST_F(RemoteControl, SetRowIsEditingAndApplyingTheRow)
{
    // The arguments are property, server index, device index, use X, use Y, use Z, offset and
    // scale. The odd spelling of the name checks that case does not matter.
    QDBusMessage reply = Call("SetRow", {QStringLiteral("vOLUME"), 1, 3, false, true, true, -1500.0, 1e-7});
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << Describe(reply);
    const CMediaMatrixRow& row = Row(MediaProperty::Volume);
    EXPECT_EQ(row.m_nServerIndex, 1);
    EXPECT_EQ(row.m_nDeviceIndex, 3);
    EXPECT_FALSE(row.m_bUseX);
    EXPECT_TRUE(row.m_bUseY);
    EXPECT_TRUE(row.m_bUseZ);
    EXPECT_EQ(row.m_dOffset, -1500.0);
    // The edit would show this scale as 0.000000, so a value read back from the panel would be 0.
    // The row must take the number from the call.
    EXPECT_EQ(row.m_dScale, 1e-7) << "exact, not cut to the edit's six decimals";
    // The panel shows the row as Apply leaves it.
    EXPECT_EQ(row.m_serverBox->currentIndex(), 1);
    EXPECT_EQ(row.m_deviceBox->currentText(), QStringLiteral("3"));
    EXPECT_TRUE(row.m_checkZ->isChecked());
    EXPECT_EQ(row.m_editOffset->text(), QStringLiteral("-1500.000000"));

    // Routed, the row shows its value in Current, and GetRow reads it back.
    // The first axis chosen feeds Volume: y * 1e-7 - 1500.
    m_pMatrix->RouteTrackerUpdate(1, 3, 1, Vector3(0, -2e9, 0));
    // X is off, so Y is the first chosen axis: -2e9 * 1e-7 - 1500 = -200 - 1500 = -1700. Z is
    // switched on too but plays no part; its 0 would give -1500.
    ASSERT_TRUE(QTest::qWaitFor([&] { return row.m_editCurrent->text() == QLatin1String("-1700"); }, 5000))
        << row.m_editCurrent->text().toStdString();
    reply = Call("GetRow", {QStringLiteral("Volume")});
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << Describe(reply);
    // Two ints, three bools, two doubles and a string: the arguments of SetRow without the
    // property name, then the text of Current.
    EXPECT_EQ(reply.signature(), QStringLiteral("iibbbdds"));
    EXPECT_EQ(reply.arguments(), (QVariantList{1, 3, false, true, true, -1500.0, 1e-7, QStringLiteral("-1700")}));

    // Server 0 binds nothing: its only device is "(none)".
    reply = Call("SetRow", {QStringLiteral("mute"), 0, 0, true, false, false, 0.0, 1.0});
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << Describe(reply);
    EXPECT_EQ(Row(MediaProperty::Mute).m_nServerIndex, 0);
}

TEST_F(RemoteControl, RowMapIsReadAndSetInTheKeysForm)
{
    CMediaMatrixRow& position = Row(MediaProperty::Position);
    position.m_nServerIndex = 1;
    position.m_nDeviceIndex = 1;
    position.m_bUseX = position.m_bUseY = true;
    position.m_dOffset = 7.0;
    // The fields were written directly, past the panel. This brings the row's controls in line
    // with them.
    position.UpdateControls();
    // The form in effect: a part left out of the file's text is not in it.
    position.SetMapText("Y:0,3,1080,0,clamp;Q:1");
    QDBusMessage reply = Call("GetRowMap", {QStringLiteral("position")});
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << Describe(reply);
    EXPECT_EQ(reply.arguments(), QVariantList{QStringLiteral("Y:0,3,1080,0,clamp")});

    // Small letters and blanks are accepted on the way in, and the row stores a normalized text
    // with capital axis letters and no blanks.
    reply = Call("SetRowMap", {QStringLiteral("Position"), QStringLiteral("x: -2, 2, 0, 1920, clamp ; Y:0,3,1080,0,smoothstep")});
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << Describe(reply);
    EXPECT_EQ(position.m_strMap, "X:-2,2,0,1920,clamp;Y:0,3,1080,0,smoothstep");
    // Applied at once, as the Map dialog's Apply: the player has it with the next update.
    m_pMatrix->RouteTrackerUpdate(1, 1, 1, Vector3(0, 1.5, 0));
    // X: 0 lies halfway in -2..2, which gives half of 0..1920, 960. Y: 1.5 lies halfway in 0..3,
    // where smoothstep(0.5) = 3 * 0.25 - 2 * 0.125 = 0.5, which gives 540 on the way from 1080 to
    // 0. The row's offset of 7 is not added to a mapped axis, or X would read 967.
    ASSERT_TRUE(QTest::qWaitFor([&] { return position.m_editCurrent->text() == QLatin1String("960, 540"); }, 5000))
        << position.m_editCurrent->text().toStdString();
    // The old pair keeps working: Offset and Scale, for the axes the key leaves.
    reply = Call("GetRow", {QStringLiteral("Position")});
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << Describe(reply);
    EXPECT_EQ(reply.arguments().value(5).toDouble(), 7.0);
    EXPECT_EQ(reply.arguments().value(7).toString(), QStringLiteral("960, 540"));
    reply = Call("SetRow", {QStringLiteral("Position"), 1, 1, true, true, false, 3.0, 2.0});
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << Describe(reply);
    EXPECT_EQ(position.m_strMap, "X:-2,2,0,1920,clamp;Y:0,3,1080,0,smoothstep") << "SetRow leaves the ranges";

    // A bad part refuses the whole text; an empty text maps nothing, and adds no key where there was none.
    reply = Call("SetRowMap", {QStringLiteral("Position"), QStringLiteral("X:0,1,0,10;Y:0,1,0")});
    // The X part is valid by itself, but the Y part has three numbers instead of four. The error
    // names that part, and the row keeps its earlier text: nothing of a refused text is applied.
    EXPECT_EQ(reply.errorName(), QLatin1String(CRemoteControl::kErrorInvalidArgument));
    EXPECT_TRUE(reply.errorMessage().contains(QStringLiteral("Y:0,1,0"))) << Describe(reply);
    EXPECT_EQ(position.m_strMap, "X:-2,2,0,1920,clamp;Y:0,3,1080,0,smoothstep");
    reply = Call("SetRowMap", {QStringLiteral("speed"), QStringLiteral("X:0,1,0,10")});
    EXPECT_EQ(reply.errorName(), QLatin1String(CRemoteControl::kErrorUnknownProperty));
    reply = Call("SetRowMap", {QStringLiteral("Position"), QString()});
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << Describe(reply);
    // The row had a map, so it now holds an empty text. That differs from a row that never had
    // one, whose optional stays without a value, as Volume shows below.
    EXPECT_EQ(position.m_strMap, "");
    reply = Call("SetRowMap", {QStringLiteral("Volume"), QString()});
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << Describe(reply);
    EXPECT_FALSE(Row(MediaProperty::Volume).m_strMap.has_value());
    reply = Call("GetRowMap", {QStringLiteral("Volume")});
    // A row without a map is read as an empty string, not as an error.
    EXPECT_EQ(reply.arguments(), QVariantList{QString()});
}

TEST_F(RemoteControl, SetFileListIsChoosingTheFilesWithBrowse)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString strA = dir.filePath(QStringLiteral("a clip.webm"));
    const QString strB = dir.filePath(QStringLiteral("b.webm"));
    // The files have to exist, because SetFileList refuses a path that is missing. Empty files
    // will do.
    for (const QString& strPath : {strA, strB}) {
        QFile file(strPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // Passed in reverse alphabetical order, so a list that got sorted on the way would be noticed.
    // The blank in one name checks that a path stays in one piece.
    const QDBusMessage reply = Call("SetFileList", {QStringList{strB, strA}});
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << Describe(reply);
    const std::vector<std::string> expected = {strB.toStdString(), strA.toStdString()};
    EXPECT_EQ(m_state.m_settings.m_ppszFiles, expected);
    EXPECT_EQ(m_state.m_settings.m_nFileCount, 2);
    EXPECT_EQ(m_pMatrix->m_boxFileList->count(), 2);
    // The first file of the list becomes the chosen one.
    EXPECT_EQ(m_pMatrix->m_boxFileList->currentText(), strB);
    EXPECT_EQ(m_pPlayer->m_ppszMediaFiles, expected);
}

// Every bad call gets its named error and changes nothing.
TEST_F(RemoteControl, BadArgumentsGetNamedErrorsAndChangeNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A file that exists, put first in the mixed lists below, so that the refusal can only come
    // from the entry after it.
    const QString strExisting = dir.filePath(QStringLiteral("there.webm"));
    {
        QFile file(strExisting);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const double dNaN = std::numeric_limits<double>::quiet_NaN();
    const double dInf = std::numeric_limits<double>::infinity();
    const auto port = [](uint n) { return QVariant::fromValue(n); };
    // The error QtDBus itself sends when no method of that name takes the given types. The call
    // then does not reach the remote control at all.
    const QString strWrongType = QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod");
    struct BadCall {
        const char* pszName;
        const char* pszMethod;
        QVariantList args;
        const char* pszError;
    };
    // A null error means strWrongType. Port 65536 is one past the largest port; it fits the uint
    // of the call but would become 0 if it were cut to 16 bits, so the range has to be checked
    // before that. A host of blanks counts as empty.
    const BadCall kCalls[] = {
        {"port zero", "Connect", {QStringLiteral("127.0.0.1"), port(0)}, CRemoteControl::kErrorInvalidPort},
        {"port 65536", "Connect", {QStringLiteral("127.0.0.1"), port(65536)}, CRemoteControl::kErrorInvalidPort},
        {"empty host", "Connect", {QStringLiteral(" "), port(5010)}, CRemoteControl::kErrorInvalidArgument},
        {"port of the wrong type", "Connect", {QStringLiteral("127.0.0.1"), QStringLiteral("5010")}, nullptr},
        {"unknown property to read", "GetRow", {QStringLiteral("Speed")}, CRemoteControl::kErrorUnknownProperty},
        {"unknown property to set", "SetRow", {QStringLiteral("Speed"), 1, 1, true, false, false, 0.0, 1.0},
         CRemoteControl::kErrorUnknownProperty},
        {"server past the list", "SetRow", {QStringLiteral("Rate"), 2, 1, true, false, false, 0.0, 1.0},
         CRemoteControl::kErrorInvalidArgument},
        {"negative server", "SetRow", {QStringLiteral("Rate"), -1, 1, true, false, false, 0.0, 1.0},
         CRemoteControl::kErrorInvalidArgument},
        {"device past the list", "SetRow", {QStringLiteral("Rate"), 1, 12, true, false, false, 0.0, 1.0},
         CRemoteControl::kErrorInvalidArgument},
        {"a device without a server", "SetRow", {QStringLiteral("Rate"), 0, 1, true, false, false, 0.0, 1.0},
         CRemoteControl::kErrorInvalidArgument},
        {"scale not a number", "SetRow", {QStringLiteral("Rate"), 1, 1, true, false, false, 0.0, dNaN},
         CRemoteControl::kErrorInvalidArgument},
        {"infinite offset", "SetRow", {QStringLiteral("Rate"), 1, 1, true, false, false, -dInf, 1.0},
         CRemoteControl::kErrorInvalidArgument},
        {"no files", "SetFileList", {QStringList{}}, CRemoteControl::kErrorInvalidArgument},
        {"a relative path", "SetFileList", {QStringList{strExisting, QStringLiteral("clip.webm")}},
         CRemoteControl::kErrorInvalidArgument},
        {"a missing file", "SetFileList", {QStringList{strExisting, dir.filePath(QStringLiteral("gone.webm"))}},
         CRemoteControl::kErrorInvalidArgument},
        {"a folder", "SetFileList", {QStringList{dir.path()}}, CRemoteControl::kErrorInvalidArgument},
    };

    CMediaMatrixRow& rate = Row(MediaProperty::Rate);
    rate.m_nServerIndex = 1;
    rate.m_nDeviceIndex = 4;
    rate.m_dScale = 0.25;
    rate.UpdateControls();
    m_pMatrix->FillDeviceBox(static_cast<int>(MediaProperty::Rate), 1);
    // Called a second time because a combo box can only select an item it has: device 4 can be
    // shown once FillDeviceBox has listed the devices of server 1.
    rate.UpdateControls();
    // Compares fields, controls, file list, connection texts and socket with the values set up
    // above. It runs after each bad call, so a change is reported under the name of the call that
    // made it.
    const auto unchanged = [&] {
        EXPECT_EQ(rate.m_nServerIndex, 1);
        EXPECT_EQ(rate.m_nDeviceIndex, 4);
        EXPECT_EQ(rate.m_dScale, 0.25);
        EXPECT_EQ(rate.m_serverBox->currentIndex(), 1);
        EXPECT_EQ(rate.m_deviceBox->currentIndex(), 4);
        EXPECT_EQ(rate.m_editScale->text(), QStringLiteral("0.250000"));
        EXPECT_EQ(m_state.m_settings.m_nFileCount, 0);
        EXPECT_EQ(m_pMatrix->m_boxFileList->count(), 0);
        EXPECT_EQ(m_pControl->GetDlgItemText(CMediaControlView::IDC_SERVER), QStringLiteral("127.0.0.1"));
        EXPECT_EQ(m_pControl->GetDlgItemText(CMediaControlView::IDC_PORT), QString::number(m_server.serverPort()));
        EXPECT_EQ(m_state.m_pSocket, nullptr);
    };
    for (const BadCall& c : kCalls) {
        SCOPED_TRACE(c.pszName);
        const QDBusMessage reply = Call(c.pszMethod, c.args);
        ASSERT_EQ(reply.type(), QDBusMessage::ErrorMessage);
        EXPECT_EQ(reply.errorName(), c.pszError != nullptr ? QLatin1String(c.pszError) : strWrongType);
        EXPECT_FALSE(reply.errorMessage().isEmpty());
        unchanged();
    }
    QCoreApplication::processEvents();  // where a Connect would have pressed the button
    // Repeated after the events have run, since Connect acts after its reply and a check made
    // right after the call could come too early.
    unchanged();

    SCOPED_TRACE("without panels");
    // From here on the controls are gone, so unchanged() must not be called again. The row itself
    // is still read below: it does not belong to the panel.
    m_pMatrix.reset();
    m_pControl.reset();
    // The arguments are all valid, so the missing panel is the one reason left to refuse these
    // calls.
    for (const auto& [pszMethod, args] : std::initializer_list<std::pair<const char*, QVariantList>>{
             {"Connect", {QStringLiteral("127.0.0.1"), port(5010)}},
             {"Disconnect", {}},
             {"SetRow", {QStringLiteral("Rate"), 1, 1, true, false, false, 0.0, 1.0}},
             {"SetFileList", {QStringList{strExisting}}}}) {
        SCOPED_TRACE(pszMethod);
        const QDBusMessage reply = Call(pszMethod, args);
        EXPECT_EQ(reply.errorName(), QLatin1String(CRemoteControl::kErrorNoPanel)) << Describe(reply);
    }
    EXPECT_EQ(rate.m_nDeviceIndex, 4);
    EXPECT_EQ(m_state.m_settings.m_nFileCount, 0);
    // Reading needs no panel.
    const QDBusMessage reply = Call("GetRow", {QStringLiteral("rate")});
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << Describe(reply);
    EXPECT_EQ(reply.arguments().value(1).toInt(), 4);
    EXPECT_TRUE(m_boxes.texts.empty());
}
}

#include "RemoteControlTest.moc"
