// veltrane-bridge as a process, fed by oscsend and by OSC of the tests' own.
#include "BridgeTestSupport.h"
#include "ReportMapper.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTest>
#include <QTcpServer>
#include <QUdpSocket>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// The type string "ifff" carries tracker number, x, y and a z fixed at 0, with no fifth argument
// for the device. The bridge then reports D=1, so Tracker(4, 1) comes out as
// [R=4,D=1,X=1.0000,Y=0.0000,Z=0.0000].
OscMessage Tracker(int32_t nTracker, float x, float y = 0)
{
    OscMessage message = NewMessage();
    // The arguments are variadic, so each must have the type its letter names: a plain 0 in place
    // of 0.0f would be passed as an int where a double is read.
    lo_message_add(message.get(), "ifff", nTracker, x, y, 0.0f);
    return message;
}

// Until a report reaches every client the bridge has taken their requests;
// what came so far is then forgotten.
bool Synchronise(OscSender& sender, std::initializer_list<ReportClient*> clients)
{
    // A timer that was never started is not valid, so the first pass of the predicate sends at
    // once and later passes wait out the interval.
    QElapsedTimer sinceSent;
    const bool bAll = QTest::qWaitFor(
        [&] {
            // A report sent before the bridge has taken a client's request never reaches that
            // client, so it is sent again every 100 ms rather than once.
            if (!sinceSent.isValid() || sinceSent.elapsed() > 100) {
                sender.Send("/veltrane/tracker", Tracker(5, 99));
                sinceSent.start();
            }
            // The closing bracket and line end show that a whole report has come and not just its
            // first bytes. An empty buffer fails the test too.
            return std::all_of(clients.begin(), clients.end(),
                               [](const ReportClient* p) { return p->received.endsWith("]\r\n"); });
        },
        kWait);
    // A last report that is surely the final one of the synchronisation.
    sender.Send("/veltrane/tracker", Tracker(5, 98));
    // X is 98 here and 99 in the repeated reports, so this tail cannot be mistaken for one of
    // those. However many of them are still under way, they come before it.
    const QByteArray last = QByteArray::fromStdString(CReportMapper::FormatReport(5, 1, 98, 0, 0));
    for (ReportClient* pClient : clients) {
        if (!pClient->WaitForTail(last))
            return false;
        // Cleared only once the tail is there. Clearing earlier would let a late X=99 report land
        // in the buffer that the tests compare byte for byte.
        pClient->received.clear();
    }
    // When the first wait ran out the result stays false, even if the final report did reach the
    // clients afterwards.
    return bAll;
}

// The bridge, started with the given arguments, and one client whose request
// it has taken.
struct OneClient {
    ::testing::AssertionResult Start(const QStringList& arguments = {})
    {
        // The order matters: the ports are asked for once the bridge has started, the request goes
        // out before Synchronise waits for its effect, and the sender can be made only when the
        // OSC port is known, which is why it is an optional.
        if (!bridge.Start(arguments))
            return ::testing::AssertionFailure() << bridge.Error().toStdString();
        if (!client.Connect(bridge.Port()))
            return ::testing::AssertionFailure() << "no connection to port " << bridge.Port();
        client.RequestReports();
        sender.emplace(bridge.OscPort());
        if (!Synchronise(*sender, {&client}))
            return ::testing::AssertionFailure() << "no report reached the client";
        return ::testing::AssertionSuccess();
    }

    // Members are destroyed in reverse order, so the sender and the client go before the bridge
    // they talk to.
    BridgeProcess bridge;
    ReportClient client;
    std::optional<OscSender> sender;
};

// Three clients ask for reports and a fourth only connects. The silent one is left out of
// Synchronise, which would otherwise wait for a report that is not due to it until the time ran
// out.
TEST(BridgeProcess, OscsendReachesEveryClientThatAskedWithExactReports)
{
    BridgeProcess bridge;
    ASSERT_TRUE(bridge.Start()) << bridge.Error().toStdString();
    ReportClient first, second, third, silent;
    for (ReportClient* pClient : {&first, &second, &third, &silent})
        ASSERT_TRUE(pClient->Connect(bridge.Port()));
    for (ReportClient* pClient : {&first, &second, &third})
        pClient->RequestReports();
    OscSender sender(bridge.OscPort());
    ASSERT_TRUE(Synchronise(sender, {&first, &second, &third}));

    const QString strPort = QString::number(bridge.OscPort());
    ASSERT_TRUE(RunOscsend({"localhost", strPort, "/veltrane/tracker", "ifff", "0", "0.5", "0.25", "0"}));
    // The optional fifth argument is the device: 7 here gives D=7, while the messages without it
    // give D=1.
    ASSERT_TRUE(RunOscsend({"localhost", strPort, "/veltrane/tracker", "ifffi", "2", "-1.5", "0.125", "3", "7"}));
    // As senders that send every number as a float, or a zero as an int, do.
    ASSERT_TRUE(RunOscsend({"localhost", strPort, "/veltrane/tracker", "ffff", "1", "0.5", "0.25", "0.75"}));
    ASSERT_TRUE(RunOscsend({"localhost", strPort, "/veltrane/tracker", "iffi", "3", "0.5", "0.25", "0"}));
    // Sent last, its report marks the end of what each client should hold, so the buffers can then
    // be compared as a whole.
    sender.Send("/veltrane/tracker", Tracker(4, 1));  // the end
    const QByteArray expected = "[R=0,D=1,X=0.5000,Y=0.2500,Z=0.0000]\r\n"
                                "[R=2,D=7,X=-1.5000,Y=0.1250,Z=3.0000]\r\n"
                                "[R=1,D=1,X=0.5000,Y=0.2500,Z=0.7500]\r\n"
                                "[R=3,D=1,X=0.5000,Y=0.2500,Z=0.0000]\r\n"
                                "[R=4,D=1,X=1.0000,Y=0.0000,Z=0.0000]\r\n";
    for (ReportClient* pClient : {&first, &second, &third}) {
        ASSERT_TRUE(pClient->WaitForTail("[R=4,D=1,X=1.0000,Y=0.0000,Z=0.0000]\r\n"));
        // Comparing the whole buffer also catches a report that comes twice, out of order or left
        // over from the synchronisation, which a search for single reports would let pass.
        EXPECT_EQ(pClient->received, expected);
    }
    EXPECT_TRUE(silent.received.isEmpty());
}

// The layout of a TUIO 2Dobj "set": session id, class id (3 here), x, y and angle, then five
// velocities and accelerations left at 0. The angle comes out as Z in the report, so 1.5 gives
// Z=1.5000.
OscMessage ObjectSet(int32_t nId, float x, float y, float angle)
{
    OscMessage message = NewMessage();
    lo_message_add(message.get(), "siiffffffff", "set", nId, 3, x, y, angle, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
    return message;
}

// A new session takes the lowest free tracker number: cursor 21 gets 0, object 7 gets 1 and cursor
// 22 gets 2. Once 21 has lifted, cursor 23 takes 0 again. Cursors and objects draw from the same
// numbers.
TEST(BridgeProcess, ATuioSequenceBecomesExactReportsAndALostSessionIsReportedWithD0)
{
    OneClient served;
    ASSERT_TRUE(served.Start());
    ReportClient& client = served.client;
    OscSender& sender = *served.sender;

    SendTuioFrame(sender, "/tuio/2Dcur", {21}, Messages(CursorSet(21, 0.25f, 0.5f)), 1);
    SendTuioFrame(sender, "/tuio/2Dobj", {7}, Messages(ObjectSet(7, 0.5f, 0.75f, 1.5f)), 2);
    SendTuioFrame(sender, "/tuio/2Dcur", {21, 22}, Messages(CursorSet(21, 0.3f, 0.5f), CursorSet(22, 1, 1)), 3);
    // The list of living sessions no longer names 21 and no "set" comes with it. The D=0 report
    // therefore repeats the last known position, X=0.3000 and Y=0.5000. Session 22 lives on
    // unmoved and gives no report.
    SendTuioFrame(sender, "/tuio/2Dcur", {22}, Messages(), 4);          // 21 lifts
    SendTuioFrame(sender, "/tuio/2Dcur", {22, 23}, Messages(CursorSet(23, 0, 0)), 5);
    SendTuioFrame(sender, "/tuio/2Dobj", {}, Messages(), 6);            // the object is taken away
    const QByteArray expected = "[R=0,D=1,X=0.2500,Y=0.5000,Z=0.0000]\r\n"
                                "[R=1,D=1,X=0.5000,Y=0.7500,Z=1.5000]\r\n"
                                "[R=0,D=1,X=0.3000,Y=0.5000,Z=0.0000]\r\n"
                                "[R=2,D=1,X=1.0000,Y=1.0000,Z=0.0000]\r\n"
                                "[R=0,D=0,X=0.3000,Y=0.5000,Z=0.0000]\r\n"
                                "[R=0,D=1,X=0.0000,Y=0.0000,Z=0.0000]\r\n"
                                "[R=1,D=0,X=0.5000,Y=0.7500,Z=1.5000]\r\n";
    // Only D tells this tail from the object's first report, which has the same position and
    // angle, so the wait cannot end early on that one.
    ASSERT_TRUE(client.WaitForTail("[R=1,D=0,X=0.5000,Y=0.7500,Z=1.5000]\r\n")) << client.received.toStdString();
    EXPECT_EQ(client.received, expected);
}

TEST(BridgeProcess, WhatIsNotUnderstoodIsIgnoredAndNamedOnceAndServingGoesOn)
{
    OneClient served;
    ASSERT_TRUE(served.Start({"--verbose"}));
    BridgeProcess& bridge = served.bridge;
    ReportClient& client = served.client;
    OscSender& sender = *served.sender;

    const QString strPort = QString::number(bridge.OscPort());
    // The length is given because the data starts with zero bytes, at which a plain C string would
    // end: 4 bytes and 14 characters make 18. This is the one malformed packet in the final
    // counts.
    sender.SendRaw(QByteArray("\0\0\0\x10not osc at all", 18));
    ASSERT_TRUE(RunOscsend({"localhost", strPort, "/veltrane/tracker", "fff", "1", "2", "3"}));
    // The address is known but the arguments do not fit: three floats are one too few, and a
    // string cannot be the tracker number. These two messages are the "2 unreadable" in the
    // counts.
    ASSERT_TRUE(RunOscsend({"localhost", strPort, "/veltrane/tracker", "sfff", "1", "2", "3", "4"}));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(RunOscsend({"localhost", strPort, "/somewhere/else", "i", "1"}));
    // A bundle as large as a datagram, then one more report.
    std::vector<std::pair<const char*, OscMessage>> messages;
    QByteArray expected;
    // One message takes 48 bytes in the bundle: 4 for its size, 20 for the padded address, 8 for
    // the type string and 16 for the arguments. With the 16-byte bundle header, 1300 of them make
    // 62416 bytes, just under the 65507 that a UDP datagram over IPv4 can hold.
    for (int i = 0; i < 1300; ++i) {
        messages.emplace_back("/veltrane/tracker", Tracker(i % 6, static_cast<float>(i)));
        expected += QByteArray::fromStdString(CReportMapper::FormatReport(i % 6, 1, i, 0, 0));
    }
    sender.SendBundle(std::move(messages));
    // The bundle's x values are whole numbers, so X=0.5000 occurs in this last report alone and
    // the wait for it covers the entire bundle.
    sender.Send("/veltrane/tracker", Tracker(3, 0.5f));
    expected += "[R=3,D=1,X=0.5000,Y=0.0000,Z=0.0000]\r\n";
    ASSERT_TRUE(client.WaitForTail("[R=3,D=1,X=0.5000,Y=0.0000,Z=0.0000]\r\n"));
    EXPECT_EQ(client.received, expected);

    // SIGTERM ends it normally, with the counts: each (address, types) pair
    // named once, and what came again since counted.
    ASSERT_EQ(bridge.Process().state(), QProcess::Running);
    const QString strErrors = bridge.Stop();
    // The total is matched by any number because Synchronise sends an unknown number of messages
    // first. The other counts are exact, and the line must be the last one written.
    static const QRegularExpression kCounts(QStringLiteral(
        "\\d+ OSC messages \\(3 ignored, 2 unreadable\\), 1 malformed packets, 0 late TUIO frames dropped, 0 "
        "reports dropped for slow clients; OSC-TCP connections: 0 refused, 0 closed; report clients: 0 refused\n$"));
    EXPECT_TRUE(strErrors.contains(kCounts)) << strErrors.toStdString();
    EXPECT_EQ(strErrors.count(QStringLiteral("ignoring /somewhere/else with types \"i\": no such address")), 1)
        << strErrors.toStdString();
    // Three were sent and the first was named when it came, which leaves 2 to be counted at the
    // end.
    EXPECT_EQ(strErrors.count(QStringLiteral("/somewhere/else \"i\" (no such address): 2 more")), 1);
    for (const char* pszTypes : {"fff", "sfff"})
        EXPECT_EQ(strErrors.count(QStringLiteral("ignoring /veltrane/tracker with types \"%1\": arguments that "
                                                 "cannot be read").arg(pszTypes)),
                  1);
    EXPECT_TRUE(strErrors.contains(QStringLiteral("malformed packet: not an OSC message or bundle")))
        << strErrors.toStdString();
}

// The reader must get each report although another connection is not being read. The stalled one
// may lose reports in between, but must still end with the newest one of each tracker.
TEST(BridgeProcess, AClientThatNeverReadsDoesNotHoldUpTheOthers)
{
    BridgeProcess bridge;
    ASSERT_TRUE(bridge.Start()) << bridge.Error().toStdString();
    ReportClient reader;
    ASSERT_TRUE(reader.Connect(bridge.Port()));
    reader.RequestReports();
    StalledClient stalled(bridge.Port());
    ASSERT_TRUE(stalled.bConnected);
    OscSender sender(bridge.OscPort());
    // Only the reader can be waited for here, since nothing reads from the stalled connection yet.
    ASSERT_TRUE(Synchronise(sender, {&reader}));

    // Frames of six trackers, far more than every buffer on the way holds;
    // paced by the reader so that no datagram is lost.
    constexpr int kFrames = 3000;
    // Grows to 18000 reports of 40 to 43 bytes each, about 767 KB in total.
    QByteArray expected;
    for (int nFrame = 0; nFrame < kFrames; ++nFrame) {
        std::vector<std::pair<const char*, OscMessage>> messages;
        for (int t = 0; t < 6; ++t) {
            messages.emplace_back("/veltrane/tracker", Tracker(t, static_cast<float>(nFrame), 123.5f));
            expected += QByteArray::fromStdString(CReportMapper::FormatReport(t, 1, nFrame, 123.5, 0));
        }
        sender.SendBundle(std::move(messages));
        // Waits after frames 49, 99 and so on, so at most 50 bundles are under way at once. The
        // last frame, 2999, is such a frame too, so the reader has everything when the loop ends.
        if (nFrame % 50 == 49) {
            // The last 40 bytes are enough to tell the frame. At frame 2999 a report has 43 bytes,
            // and what remains starts at "5,D=1,X=2999.0000", with tracker and x still in it.
            ASSERT_TRUE(reader.WaitForTail(expected.right(40))) << "frame " << nFrame;
        }
    }
    EXPECT_EQ(reader.received, expected);

    // Reading at last, it ends with the newest report of every tracker.
    const QByteArray last = QByteArray::fromStdString(CReportMapper::FormatReport(5, 1, kFrames - 1, 123.5, 0));
    // The stalled socket is read inside the predicate, so each pass makes room for the bridge to
    // send more until the newest report of tracker 5 comes through.
    const bool bCaughtUp = QTest::qWaitFor(
        [&] {
            stalled.ReadAvailable();
            return stalled.received.contains(last);
        },
        kWait);
    ASSERT_TRUE(bCaughtUp) << stalled.received.size() << " bytes";
    EXPECT_LT(stalled.received.size(), expected.size());  // what it missed was dropped, not queued
    for (int t = 0; t < 6; ++t)
        EXPECT_TRUE(stalled.received.contains(
            QByteArray::fromStdString(CReportMapper::FormatReport(t, 1, kFrames - 1, 123.5, 0))));

    bridge.Process().terminate();
    ASSERT_TRUE(bridge.Process().waitForFinished(kWait));
    const QString strErrors = QString::fromLocal8Bit(bridge.Process().readAllStandardError());
    // The number must start with a digit from 1 to 9, so a count of 0 does not match: at least one
    // report has to have been dropped.
    EXPECT_TRUE(strErrors.contains(QRegularExpression(QStringLiteral("[1-9]\\d* reports dropped for slow clients"))))
        << strErrors.toStdString();
}

TEST(BridgeProcess, OscOverTcp)
{
    OneClient served;
    ASSERT_TRUE(served.Start({"--osc-tcp"}));
    BridgeProcess& bridge = served.bridge;
    ReportClient& client = served.client;
    // The osc.tcp address makes oscsend use TCP, on the same port number that takes the datagrams
    // of the synchronisation.
    ASSERT_TRUE(RunOscsend({QStringLiteral("osc.tcp://127.0.0.1:%1").arg(bridge.OscPort()), "/veltrane/tracker",
                            "ifff", "1", "0.75", "0.5", "0.25"}));
    ASSERT_TRUE(client.WaitForTail("[R=1,D=1,X=0.7500,Y=0.5000,Z=0.2500]\r\n"));
    EXPECT_EQ(client.received, QByteArray("[R=1,D=1,X=0.7500,Y=0.5000,Z=0.2500]\r\n"));
}

// Wrong arguments end the bridge with exit code 2, a port it cannot have with 1. In both cases the
// reason goes to standard error and standard output stays empty.
TEST(BridgeProcess, BadArgumentsAndATakenPortEndItWithAMessage)
{
    QUdpSocket taken;
    // Port 0 lets the system choose a free port. Both sockets stay open to the end of the test, so
    // the ports are still taken when the bridge tries them.
    ASSERT_TRUE(taken.bind(QHostAddress::Any, 0));
    QTcpServer takenTcp;
    ASSERT_TRUE(takenTcp.listen(QHostAddress::LocalHost, 0));
    struct Case {
        const char* pszName;
        QStringList arguments;
        int nExitCode;
        const char* pszMessage;
    };
    // Built after the sockets are bound because it holds their port numbers. In the two cases of a
    // port in use the other port is 0, so that only the taken one can be the cause.
    const Case kCases[] = {
        {"port beyond 65535", {"--port", "65536"}, 2, "--port must be a whole number from 0 to 65535"},
        {"lost device not a number", {"--lost-device", "one"}, 2, "--lost-device must be a whole number"},
        {"an argument", {"extra"}, 2, "unexpected argument: extra"},
        {"OSC port in use", {"--port", "0", "--osc-port", QString::number(taken.localPort())}, 1,
         "cannot receive OSC on UDP at every address port %1: already in use by another program; --osc-port "
         "chooses another port, --osc-bind another address"},
        {"report port in use", {"--port", QString::number(takenTcp.serverPort()), "--osc-port", "0"}, 1,
         "cannot listen for report clients at 127.0.0.1 port %2: already in use by another program; --port chooses "
         "another port, --bind another address"},
        {"OSC address no address", {"--osc-bind", "everywhere"}, 2,
         "--osc-bind needs an IPv4 or IPv6 address, or \"any\": everywhere"},
        {"report address no address", {"--bind", "localhost"}, 2, "--bind needs an IPv4 or IPv6 address"},
        {"no connections allowed", {"--osc-tcp-max", "0"}, 2, "--osc-tcp-max must be a whole number from 1"},
        {"packet cap below any packet", {"--osc-tcp-max-packet", "8"}, 2,
         "--osc-tcp-max-packet must be a whole number from 16 to 65535"},
        {"idle time negative", {"--osc-tcp-idle", "-1"}, 2, "--osc-tcp-idle must be a number of seconds from 0"},
        {"map without fields", {"--map", "/pad/xy"}, 2, "--map /pad/xy: needs ADDRESS=R,X,Y[,Z][,D]"},
        {"map of a built-in address", {"--map", "/tuio/2Dcur=0,arg1,arg2"}, 2, "/tuio/2Dcur is understood already"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        QProcess process;
        process.start(QStringLiteral(VELTRANE_BRIDGE), c.arguments);
        // This fails as well when the bridge accepts the arguments and goes on serving, since the
        // process then does not end in time.
        ASSERT_TRUE(process.waitForFinished(kWait));
        EXPECT_EQ(process.exitCode(), c.nExitCode);
        const QString strErrors = QString::fromLocal8Bit(process.readAllStandardError());
        // Replaced by name rather than with QString::arg, which fills the lowest marker present:
        // in a message with %2 alone it would put the OSC port where the report port belongs.
        const QString strMessage = QString::fromLatin1(c.pszMessage)
                                       .replace(QLatin1String("%1"), QString::number(taken.localPort()))
                                       .replace(QLatin1String("%2"), QString::number(takenTcp.serverPort()));
        EXPECT_TRUE(strErrors.contains(strMessage)) << strErrors.toStdString();
        EXPECT_TRUE(process.readAllStandardOutput().isEmpty());
    }
}

TEST(BridgeProcess, VersionUnderEachOfItsNames)
{
    for (const char* pszOption : {"-V", "-v", "--version"}) {
        SCOPED_TRACE(pszOption);
        QProcess process;
        process.start(QStringLiteral(VELTRANE_BRIDGE), {QString::fromLatin1(pszOption)});
        ASSERT_TRUE(process.waitForFinished(kWait));
        EXPECT_EQ(process.exitCode(), 0);
        // The version is joined to the name when the test is compiled, and trimming removes the
        // line end.
        EXPECT_EQ(process.readAllStandardOutput().trimmed(), QByteArray("veltrane-bridge " VELTRANE_VERSION));
    }
}

// Frames are ordered for each source by itself. Frame 3 of floor@b is taken although table@a is
// already at 12, and its session 1 becomes tracker 1 because the other session 1 holds tracker 0.
TEST(BridgeProcess, ALateTuioBundleIsDroppedAndTwoSourcesAreTrackersApart)
{
    OneClient served;
    ASSERT_TRUE(served.Start());
    ReportClient& client = served.client;
    OscSender& sender = *served.sender;

    // Finger down at frame 10, lifted at 11, and the bundle of frame 10 again, late.
    SendTuioFrame(sender, "/tuio/2Dcur", {1}, Messages(CursorSet(1, 0.25f, 0.5f)), 10, "table@a");
    SendTuioFrame(sender, "/tuio/2Dcur", {}, Messages(), 11, "table@a");
    // If this were taken, the finger would seem to come down again at its old place and a second
    // D=1 report with X=0.2500 would follow the D=0.
    SendTuioFrame(sender, "/tuio/2Dcur", {1}, Messages(CursorSet(1, 0.25f, 0.5f)), 10, "table@a");
    // Session 1 of two sources at once: two trackers.
    SendTuioFrame(sender, "/tuio/2Dcur", {1}, Messages(CursorSet(1, 0.75f, 0.5f)), 12, "table@a");
    SendTuioFrame(sender, "/tuio/2Dcur", {1}, Messages(CursorSet(1, 0.125f, 1)), 3, "floor@b");
    const QByteArray expected = "[R=0,D=1,X=0.2500,Y=0.5000,Z=0.0000]\r\n"
                                "[R=0,D=0,X=0.2500,Y=0.5000,Z=0.0000]\r\n"
                                "[R=0,D=1,X=0.7500,Y=0.5000,Z=0.0000]\r\n"
                                "[R=1,D=1,X=0.1250,Y=1.0000,Z=0.0000]\r\n";
    ASSERT_TRUE(client.WaitForTail("[R=1,D=1,X=0.1250,Y=1.0000,Z=0.0000]\r\n")) << client.received.toStdString();
    EXPECT_EQ(client.received, expected);
    // The space before the 1 keeps counts such as 11 or 21 from matching.
    EXPECT_TRUE(served.bridge.Stop().contains(QStringLiteral(" 1 late TUIO frames dropped")));
}

TEST(BridgeProcess, MapLinesTurnAPhonesXyPadAndAOneValueSensorIntoReports)
{
    OneClient served;
    // The fields after the equals sign are R, X, Y, then Z and D if given, each a constant or the
    // number of an argument. The second line swaps x and y, fixes Z at 0 and takes D from the
    // third argument, so 0.25, 0.75 and true give [R=1,D=1,X=0.7500,Y=0.2500,Z=0.0000].
    ASSERT_TRUE(served.Start({"--map", "/pad/xy=0,arg1,arg2", "--map", "/pad/xy=1,arg2,arg1,0,arg3", "--map",
                              "/sensor/distance=2,0.5,0.5,arg1"}));
    ReportClient& client = served.client;
    const QString strPort = QString::number(served.bridge.OscPort());
    ASSERT_TRUE(RunOscsend({"localhost", strPort, "/pad/xy", "ffT", "0.25", "0.75"}));
    ASSERT_TRUE(RunOscsend({"localhost", strPort, "/sensor/distance", "i", "180"}));
    // No report at all is expected from this message, not even from the first line, which needs
    // just the two arguments that are there.
    ASSERT_TRUE(RunOscsend({"localhost", strPort, "/pad/xy", "ff", "0.5", "0.5"}));  // no D for the second line
    ASSERT_TRUE(RunOscsend({"localhost", strPort, "/sensor/distance", "d", "1.5"}));
    const QByteArray expected = "[R=0,D=1,X=0.2500,Y=0.7500,Z=0.0000]\r\n"
                                "[R=1,D=1,X=0.7500,Y=0.2500,Z=0.0000]\r\n"
                                "[R=2,D=1,X=0.5000,Y=0.5000,Z=180.0000]\r\n"
                                "[R=2,D=1,X=0.5000,Y=0.5000,Z=1.5000]\r\n";
    ASSERT_TRUE(client.WaitForTail("Z=1.5000]\r\n")) << client.received.toStdString();
    EXPECT_EQ(client.received, expected);
}

TEST(BridgeProcess, OscBindNarrowsTheOscPortToOneAddress)
{
    // All of 127/8 is loopback here: bound to 127.0.0.2, 127.0.0.1 does not reach it.
    OneClient served;
    BridgeProcess& bridge = served.bridge;
    // The bridge is started directly and served.sender stays empty, because this test needs two
    // destinations of its own with explicit addresses.
    ASSERT_TRUE(bridge.Start({"--osc-bind", "127.0.0.2"})) << bridge.Error().toStdString();
    ASSERT_TRUE(served.client.Connect(bridge.Port()));
    served.client.RequestReports();
    lo_address narrowed = lo_address_new("127.0.0.2", std::to_string(bridge.OscPort()).c_str());
    lo_address other = lo_address_new("127.0.0.1", std::to_string(bridge.OscPort()).c_str());
    // Until the request is taken; the one sent to 127.0.0.1 comes first and is never seen.
    QElapsedTimer sinceSent;
    const bool bServed = QTest::qWaitFor(
        [&] {
            if (!sinceSent.isValid() || sinceSent.elapsed() > 100) {
                lo_send(other, "/veltrane/tracker", "ifff", 1, 1.0f, 1.0f, 1.0f);
                lo_send(narrowed, "/veltrane/tracker", "ifff", 2, 2.0f, 2.0f, 2.0f);
                sinceSent.start();
            }
            return served.client.received.endsWith("]\r\n");
        },
        kWait);
    // Freed before the assertion, which returns from the test when it fails and would skip the two
    // calls.
    lo_address_free(narrowed);
    lo_address_free(other);
    ASSERT_TRUE(bServed);
    EXPECT_FALSE(served.client.received.contains("[R=1,")) << served.client.received.toStdString();
    // The pair may have been sent several times before the first report came, so only the start of
    // the buffer is fixed.
    EXPECT_TRUE(served.client.received.startsWith("[R=2,D=1,X=2.0000,Y=2.0000,Z=2.0000]\r\n"));
}

// A connection that is never read from; non-blocking, so that a port that
// no longer accepts cannot hold the test up.
class IdleConnection {
public:
    explicit IdleConnection(quint16 nPort)
    {
        // With a non-blocking socket the connect below returns at once, usually before the
        // connection stands. Its result is not looked at; what became of the connection shows
        // later in Closed.
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(nPort);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    ~IdleConnection() { ::close(m_fd); }
    // A copy would hold the same descriptor and close it a second time, perhaps after the number
    // had gone to another socket.
    IdleConnection(const IdleConnection&) = delete;
    IdleConnection& operator=(const IdleConnection&) = delete;

    // The other end closed it.
    bool Closed() const
    {
        char c;
        // Zero means that the other end closed in an orderly way. On an open connection with
        // nothing to read, the call returns -1 at once, which counts as not closed.
        return ::recv(m_fd, &c, 1, 0) == 0;
    }

private:
    int m_fd = -1;
};

TEST(BridgeProcess, OutOfDescriptorsItRefusesConnectionsAndServesAgainOnceTheyClose)
{
    BridgeProcess bridge;
    bridge.LimitDescriptors(64);
    // The limit of 1000 lies far above the 100 OSC connections made below, so it is the 64
    // descriptors that run out and not the permitted number of connections.
    ASSERT_TRUE(bridge.Start({"--osc-tcp", "--osc-tcp-max", "1000"})) << bridge.Error().toStdString();
    // More connections than it has descriptors, on both ports, until it
    // closes some at once for want of one.
    std::vector<std::unique_ptr<IdleConnection>> connections;
    // Two connections a turn make 200 in the end, against 64 descriptors. Taking the ports in turn
    // puts load on both.
    for (int i = 0; i < 100; ++i) {
        connections.push_back(std::make_unique<IdleConnection>(bridge.Port()));
        connections.push_back(std::make_unique<IdleConnection>(bridge.OscPort()));
    }
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return std::any_of(connections.begin(), connections.end(), [](const auto& p) { return p->Closed(); });
        },
        kWait));
    // Destroying the objects closes their sockets, which lets the bridge have its descriptors
    // back.
    connections.clear();

    // A report client is served again; one that comes before the bridge has
    // seen enough of them close is refused too, and tries again.
    std::unique_ptr<ReportClient> pClient;
    OscSender sender(bridge.OscPort());
    QElapsedTimer sinceSent;
    const bool bServed = QTest::qWaitFor(
        [&] {
            // A refused client shows as an unconnected socket and is replaced by a new one, which
            // has to send its own request. The tracker message is repeated as well, since the one
            // before may have come ahead of that request.
            if (!pClient || pClient->socket.state() == QAbstractSocket::UnconnectedState) {
                pClient = std::make_unique<ReportClient>();
                if (pClient->Connect(bridge.Port()))
                    pClient->RequestReports();
            }
            if (!sinceSent.isValid() || sinceSent.elapsed() > 100) {
                sender.Send("/veltrane/tracker", Tracker(5, 99));
                sinceSent.start();
            }
            return pClient->received.endsWith("[R=5,D=1,X=99.0000,Y=0.0000,Z=0.0000]\r\n");
        },
        kWait);
    ASSERT_TRUE(bServed);
    const QString strErrors = bridge.Stop();
    EXPECT_TRUE(strErrors.contains(QRegularExpression(QStringLiteral("OSC-TCP connections: \\d+ refused, 0 closed; "
                                                                     "report clients: \\d+ refused"))))
        << strErrors.toStdString();
    // The pattern above accepts zeros too. This rules out that both kinds were refused 0 times,
    // without saying which port must run short first.
    EXPECT_FALSE(
        strErrors.contains(QStringLiteral("OSC-TCP connections: 0 refused, 0 closed; report clients: 0 refused")));
}
}
