// The liblo side in process: what reaches the sink, and when, for messages,
// bundles, wrong types and malformed packets, on UDP and on TCP.
#include "BridgeTestSupport.h"
#include "OscInput.h"

#include <QCoreApplication>
#include <QTest>
#include <QtEndian>
#include <gtest/gtest.h>

namespace {
using Batch = std::vector<std::string>;

// With a null buffer liblo allocates the bytes itself, so they are copied into the QByteArray and
// then released with free. The message stays with the caller.
QByteArray Serialise(const char* pszPath, const OscMessage& message)
{
    size_t nSize = 0;
    void* pData = lo_message_serialise(message.get(), pszPath, nullptr, &nSize);
    QByteArray bytes(static_cast<const char*>(pData), static_cast<qsizetype>(nSize));
    free(pData);
    return bytes;
}

// Leaves the bundle and its messages alive; the caller still has to free them.
QByteArray Serialise(lo_bundle bundle)
{
    size_t nSize = 0;
    void* pData = lo_bundle_serialise(bundle, nullptr, &nSize);
    QByteArray bytes(static_cast<const char*>(pData), static_cast<qsizetype>(nSize));
    free(pData);
    return bytes;
}

// The message is 44 bytes on the wire: 20 for the padded address, 8 for the padded type tags and
// 16 for the four arguments. Several tests below depend on that size.
OscMessage Tracker(int32_t nTracker, float x)
{
    OscMessage message = NewMessage();
    lo_message_add(message.get(), "ifff", nTracker, x, 0.0f, 0.0f);
    return message;
}

// The text expected for a Tracker message with the same number. pszX is given as text with four
// decimals, so Tracker(0, 0.5f) pairs with Report(0, "0.5000").
std::string Report(int nTracker, const char* pszX)
{
    return "[R=" + std::to_string(nTracker) + ",D=1,X=" + pszX + ",Y=0.0000,Z=0.0000]\r\n";
}

// Runs the input and the sender in one thread: packets reach the router only while a test waits in
// the event loop. The members are declared in order of dependence, so batches outlives the input
// whose callback appends to it.
class OscInputTest : public ::testing::Test {
protected:
    // Opens the input on loopback, with TCP.
    void Open(OscInputOptions options)
    {
        options.address = QHostAddress::LocalHost;
        options.bTcp = true;
        QString strError;
        // A failed ASSERT leaves only Open, so tests wrap the call in ASSERT_NO_FATAL_FAILURE to
        // stop as well.
        ASSERT_TRUE(input.Open(options, &strError)) << strError.toStdString();
        ASSERT_NE(input.Port(), 0);
        sender = std::make_unique<OscSender>(input.Port());
    }
    // Returns once at least nCount batches are in. A surplus is not noticed here, which is why
    // tests then compare the whole list.
    bool WaitForBatches(size_t nCount)
    {
        return QTest::qWaitFor([&] { return batches.size() >= nCount; }, kWait);
    }

    CReportMapper mapper;
    CAddressMap addressMap;
    COscRouter router{mapper, addressMap};
    std::vector<Batch> batches;
    // One call of the sink becomes one Batch, so the tests see how reports were grouped and not
    // just their order.
    COscInput input{router, [this](const std::vector<TrackerReport>& reports) {
                        Batch batch;
                        for (const TrackerReport& report : reports)
                            batch.push_back(report.strText);
                        batches.push_back(batch);
                    }};
    std::unique_ptr<OscSender> sender;
};

// Connects to the input's TCP port and waits until connected.
bool ConnectTo(QTcpSocket& socket, quint16 nPort)
{
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);  // each piece its own segment
    socket.connectToHost(QHostAddress::LocalHost, nPort);
    return QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }, kWait);
}

bool WaitForClose(QTcpSocket& socket)
{
    return QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, kWait);
}

// Prefixes the size as four big-endian bytes that do not count themselves: a 44-byte packet gets
// 00 00 00 2C and becomes 48 bytes. OSC bundles frame their elements the same way, which the
// nesting test below uses.
QByteArray Framed(const QByteArray& packet)
{
    char length[4];
    qToBigEndian<quint32>(static_cast<quint32>(packet.size()), length);
    return QByteArray(length, 4) + packet;
}

TEST_F(OscInputTest, AMessageGoesOutAtOnceAndABundleAsOneBatch)
{
    ASSERT_NO_FATAL_FAILURE(Open({}));
    sender->Send("/veltrane/tracker", Tracker(0, 0.5f));
    ASSERT_TRUE(WaitForBatches(1));

    std::vector<std::pair<const char*, OscMessage>> messages;
    messages.emplace_back("/veltrane/tracker", Tracker(1, 1));
    // An address the router does not know must neither split the batch nor go uncounted; the
    // ignored count at the end is this message.
    messages.emplace_back("/ignored/in/between", NewMessage());
    messages.emplace_back("/veltrane/tracker", Tracker(2, 2));
    sender->SendBundle(std::move(messages));
    ASSERT_TRUE(WaitForBatches(2));

    // A nested bundle whose time tag lies a day ahead: still one batch, and at once.
    lo_timetag tomorrow;
    lo_timetag_now(&tomorrow);
    tomorrow.sec += 86400;
    lo_bundle outer = lo_bundle_new(tomorrow);
    lo_bundle inner = lo_bundle_new(tomorrow);
    lo_bundle_add_message(inner, "/veltrane/tracker", Tracker(3, 3).release());
    lo_bundle_add_bundle(outer, inner);
    lo_bundle_add_message(outer, "/veltrane/tracker", Tracker(4, 4).release());
    // The inner bundle comes first, so its report for tracker 3 is expected ahead of the outer
    // bundle's own tracker 4.
    sender->SendRaw(Serialise(outer));
    lo_bundle_free_recursive(outer);
    ASSERT_TRUE(WaitForBatches(3));

    EXPECT_EQ(batches, (std::vector<Batch>{{Report(0, "0.5000")},
                                           {Report(1, "1.0000"), Report(2, "2.0000")},
                                           {Report(3, "3.0000"), Report(4, "4.0000")}}));
    EXPECT_EQ(router.IgnoredCount(), 1);
}

TEST_F(OscInputTest, UnreadableIgnoredAndMalformedPacketsAreCountedAndChangeNothing)
{
    ASSERT_NO_FATAL_FAILURE(Open({}));
    OscMessage wrongTypes = NewMessage();
    // The tracker number is sent as a string, so the address is known but its types are not.
    lo_message_add(wrongTypes.get(), "sfff", "0", 0.5f, 0.5f, 0.5f);
    const QByteArray valid = Serialise("/veltrane/tracker", Tracker(0, 1));
    QByteArray lyingTypes = valid;
    // The extra tag grows the packet from 44 to 45 bytes. Five arguments need 20 bytes, but only
    // 17 follow the padded tags.
    lyingTypes.replace(",ifff", ",iffff");  // one more argument than the data holds
    lo_bundle bundle = lo_bundle_new(LO_TT_IMMEDIATE);
    lo_bundle_add_message(bundle, "/veltrane/tracker", Tracker(0, 1).release());
    QByteArray overlongElement = Serialise(bundle);
    lo_bundle_free_recursive(bundle);
    // Offset 16 is the first element's size field, after 8 bytes of "#bundle" with its terminator
    // and 8 of time tag. The new value stays positive even when read as a signed 32-bit number.
    qToBigEndian<quint32>(0x7FFFFFF0u, overlongElement.data() + 16);

    // A bundle whose last element is broken: nothing of it applies.
    lo_bundle brokenAtTheEnd = lo_bundle_new(LO_TT_IMMEDIATE);
    lo_bundle_add_message(brokenAtTheEnd, "/veltrane/tracker", Tracker(0, 1).release());
    // The added element announces 8 bytes and holds them, an address and the tag for an integer,
    // but the integer itself is absent. The explicit length keeps the embedded zero bytes.
    QByteArray brokenBundle = Serialise(brokenAtTheEnd) + QByteArray("\0\0\0\x08/x\0\0,i\0\0", 12);
    lo_bundle_free_recursive(brokenAtTheEnd);
    // The loop runs kMaxDepth + 1 times, so the message ends up one bundle deeper than kMaxDepth.
    QByteArray deep = Serialise("/veltrane/tracker", Tracker(0, 1));
    for (int i = 0; i <= COscRouter::kMaxDepth; ++i)
        deep = QByteArray("#bundle\0\0\0\0\0\0\0\0\x01", 16) + Framed(deep);

    // The order matters: the values index aCounts, which is compared with the router's counters in
    // the same order.
    enum class Counted { Unreadable, Ignored, Malformed };
    struct Case {
        const char* pszName;
        QByteArray packet;
        Counted counted;
    };
    const Case kCases[] = {
        {"address with types it cannot read", Serialise("/veltrane/tracker", wrongTypes), Counted::Unreadable},
        {"unknown address", Serialise("/veltrane/unknown", Tracker(0, 1)), Counted::Ignored},
        {"bytes that are no OSC", QByteArray("\x01\x02garbage\xff", 11), Counted::Malformed},
        {"message cut short", valid.left(valid.size() - 4), Counted::Malformed},
        {"more type tags than data", lyingTypes, Counted::Malformed},
        {"bundle element longer than the bundle", overlongElement, Counted::Malformed},
        {"bundle cut inside its time tag", QByteArray("#bundle\0\0\0\0\0", 12), Counted::Malformed},
        {"bundle with a broken last element", brokenBundle, Counted::Malformed},
        {"bundles nested too deep", deep, Counted::Malformed},
    };
    qint64 aCounts[3] = {};
    // Packets go one at a time and the totals accumulate, ending at 1 unreadable, 1 ignored and 7
    // malformed. All three counters must match, so a packet counted under the wrong kind fails at
    // its own case.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        sender->SendRaw(c.packet);
        ++aCounts[static_cast<int>(c.counted)];
        const auto counted = [&] {
            return router.UnreadableCount() == aCounts[0] && router.IgnoredCount() == aCounts[1] &&
                   router.MalformedCount() == aCounts[2];
        };
        ASSERT_TRUE(QTest::qWaitFor(counted, kWait)) << router.UnreadableCount() << " unreadable, "
                                                     << router.IgnoredCount() << " ignored, "
                                                     << router.MalformedCount() << " malformed";
    }
    // A valid packet still gets through, and its batch being the only one shows that none of the
    // cases above reached the sink, not even the intact first element of brokenBundle.
    sender->SendRaw(valid);
    ASSERT_TRUE(WaitForBatches(1));
    EXPECT_EQ(batches, (std::vector<Batch>{{Report(0, "1.0000")}}));
}

TEST_F(OscInputTest, AHugeBundleIsOneBatchOfAllItsReports)
{
    ASSERT_NO_FATAL_FAILURE(Open({}));
    // As many messages as one datagram holds.
    std::vector<std::pair<const char*, OscMessage>> messages;
    // Each message takes 48 bytes with its size field, so the datagram is 16 + 1300 * 48 = 62416
    // bytes, below the 65507 that UDP over IPv4 can carry.
    for (int i = 0; i < 1300; ++i)
        messages.emplace_back("/veltrane/tracker", Tracker(i % 6, static_cast<float>(i)));
    sender->SendBundle(std::move(messages));
    ASSERT_TRUE(WaitForBatches(1));
    ASSERT_EQ(batches[0].size(), 1300u);
    // The last report shows that nothing was cut off at the end: 1299 % 6 is tracker 3.
    EXPECT_EQ(batches[0][1299], Report(1299 % 6, "1299.0000"));
}

TEST_F(OscInputTest, TcpPacketsAreFramedByTheirLengthAndABadLengthEndsTheConnection)
{
    ASSERT_NO_FATAL_FAILURE(Open({}));
    QTcpSocket socket;
    ASSERT_TRUE(ConnectTo(socket, input.Port()));
    QByteArray stream;
    for (int i = 0; i < 2; ++i)
        stream += Framed(Serialise("/veltrane/tracker", Tracker(i, static_cast<float>(i))));
    // In pieces that cut the length and the packet.
    for (qsizetype i = 0; i < stream.size(); i += 3) {
        // Two framed packets make 96 bytes, sent as 32 pieces of 3. The first piece already ends
        // inside the 4-byte length.
        socket.write(stream.mid(i, 3));
        ASSERT_TRUE(socket.waitForBytesWritten(kWait));
        QCoreApplication::processEvents();  // the input reads this piece on its own
    }
    ASSERT_TRUE(WaitForBatches(2));
    EXPECT_EQ(batches, (std::vector<Batch>{{Report(0, "0.0000")}, {Report(1, "1.0000")}}));

    // Read as a length this is 4294967295. The connection has to end, as there is no way to find
    // where the next packet would begin.
    socket.write(QByteArray("\xff\xff\xff\xff", 4));
    EXPECT_TRUE(WaitForClose(socket));
    EXPECT_TRUE(QTest::qWaitFor([&] { return input.DroppedCount() == 1 && input.ConnectionCount() == 0; }, kWait));
}

TEST_F(OscInputTest, BeyondTheCapConnectionsAreRefusedAndIdleOrOversizedOnesClosed)
{
    OscInputOptions options;
    options.nMaxConnections = 2;
    options.nIdleMs = 300;
    options.nMaxPacket = 64;
    ASSERT_NO_FATAL_FAILURE(Open(options));

    QTcpSocket first, second, third;
    ASSERT_TRUE(ConnectTo(first, input.Port()));
    ASSERT_TRUE(ConnectTo(second, input.Port()));
    // A client can be connected before the input has accepted it, so the test waits for the
    // input's own count before trying a third.
    ASSERT_TRUE(QTest::qWaitFor([&] { return input.ConnectionCount() == 2; }, kWait));
    // The announced 32 bytes are within the cap of 64, so only the idle limit can end this
    // connection.
    first.write(QByteArray("\0\0\0\x20/vel", 8));  // a packet begun and never finished
    // The system completes the handshake before the input decides, so a refusal shows as a close
    // after a successful connect.
    ASSERT_TRUE(ConnectTo(third, input.Port()));
    EXPECT_TRUE(WaitForClose(third));
    EXPECT_EQ(input.RefusedCount(), 1);

    // Neither sends a whole packet: both are closed, the unfinished one too.
    EXPECT_TRUE(WaitForClose(first));
    EXPECT_TRUE(WaitForClose(second));
    EXPECT_TRUE(QTest::qWaitFor([&] { return input.ConnectionCount() == 0; }, kWait));
    // Idle closes count as dropped. The refused third connection does not, or this would be 3.
    EXPECT_EQ(input.DroppedCount(), 2);

    // A length beyond the packet cap ends the connection before any of it is held.
    QTcpSocket oversized, served;
    ASSERT_TRUE(ConnectTo(oversized, input.Port()));
    // 0x44 is 68, just over the cap of 64.
    oversized.write(QByteArray("\0\0\0\x44", 4));
    EXPECT_TRUE(WaitForClose(oversized));
    EXPECT_EQ(input.DroppedCount(), 3);
    ASSERT_TRUE(ConnectTo(served, input.Port()));
    // At 44 bytes this packet fits the cap, and its report shows that the closed connections gave
    // their places back.
    served.write(Framed(Serialise("/veltrane/tracker", Tracker(3, 3))));
    ASSERT_TRUE(WaitForBatches(1));
    EXPECT_EQ(batches, (std::vector<Batch>{{Report(3, "3.0000")}}));
}
}
