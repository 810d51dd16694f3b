// The report side in process: who is sent what, and a client that does not read.
#include "BridgeTestSupport.h"
#include "ReportHub.h"

#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace {
// The value goes into X alone, so a test can follow single reports through the stream by number.
TrackerReport Report(int nTracker, int nValue)
{
    return {nTracker, CReportMapper::FormatReport(nTracker, 1, nValue, 0, 0)};
}

QByteArray Text(const std::vector<TrackerReport>& reports)
{
    QByteArray text;
    for (const TrackerReport& report : reports)
        text += QByteArray::fromStdString(report.strText);
    return text;
}

TEST(ReportHub, SendsNothingBeforeAClientsRequestAndThenTheSameToEveryClient)
{
    CReportHub hub;
    QString strError;
    ASSERT_TRUE(hub.Listen(QHostAddress::LocalHost, 0, &strError)) << strError.toStdString();
    // One client sends its request in two parts, one sends it whole, and one never asks.
    ReportClient split, whole, silent;
    for (ReportClient* pClient : {&split, &whole, &silent})
        ASSERT_TRUE(pClient->Connect(hub.Port()));
    // A client can be connected before the hub has accepted it, so the hub's own count is awaited.
    ASSERT_TRUE(QTest::qWaitFor([&] { return hub.ClientCount() == 3; }, kWait));
    // The request starts after unrelated bytes and breaks off in the middle, so the hub has to
    // find it across separate writes.
    split.socket.write("noise[RPT");
    ASSERT_TRUE(QTest::qWaitFor([&] { return split.socket.bytesToWrite() == 0; }, kWait));
    hub.Publish({Report(0, 1)});  // before anyone asked
    split.socket.write("=On]");
    whole.RequestReports();
    ASSERT_TRUE(QTest::qWaitFor([&] { return hub.StreamingCount() == 2; }, kWait));

    const std::vector<TrackerReport> batch = {Report(0, 2), Report(5, 3)};
    hub.Publish(batch);
    for (ReportClient* pClient : {&split, &whole}) {
        ASSERT_TRUE(pClient->WaitForTail(Text(batch)));
        // Full equality, not just a matching tail, proves that the report published before the
        // request was not delivered late.
        EXPECT_EQ(pClient->received, Text(batch));
    }
    EXPECT_TRUE(silent.received.isEmpty());
    EXPECT_EQ(hub.StreamingCount(), 2);
}

// The X values of each tracker's reports, in the order received.
std::map<int, std::vector<int>> ValuesByTracker(const QByteArray& text)
{
    // A report cut off at the end of the received bytes does not match and is left out until the
    // rest has arrived.
    static const QRegularExpression kReport(QStringLiteral(R"(\[R=(\d),D=1,X=(\d+)\.0000,Y=0\.0000,Z=0\.0000\]\r\n)"));
    std::map<int, std::vector<int>> values;
    auto it = kReport.globalMatch(QString::fromLatin1(text));
    while (it.hasNext()) {
        const auto match = it.next();
        values[match.captured(1).toInt()].push_back(match.captured(2).toInt());
    }
    return values;
}

TEST(ReportHub, AClientThatDoesNotReadCostsBoundedMemoryAndLaterGetsTheLatestOfEachTracker)
{
    CReportHub hub;
    QString strError;
    ASSERT_TRUE(hub.Listen(QHostAddress::LocalHost, 0, &strError)) << strError.toStdString();
    ReportClient reader;
    ASSERT_TRUE(reader.Connect(hub.Port()));
    reader.RequestReports();
    StalledClient stalled(hub.Port());
    ASSERT_TRUE(stalled.bConnected);
    ASSERT_TRUE(QTest::qWaitFor([&] { return hub.StreamingCount() == 2; }, kWait));

    // Far more than the kernel's buffers and the backlog together hold.
    constexpr int kReports = 60000;
    QByteArray expected;
    qint64 nLargestBacklog = 0;
    int nMostHeld = 0;
    // Tracker i % 6 gets the values i, i + 6, i + 12 and so on, so its 10000 reports rise strictly
    // and any step back in time shows.
    for (int i = 0; i < kReports; ++i) {
        const std::vector<TrackerReport> batch = {Report(i % 6, i)};
        hub.Publish(batch);
        expected += Text(batch);
        // Sampled after each publish, because the peak could have passed by the end of the loop.
        nLargestBacklog = std::max(nLargestBacklog, hub.LargestBacklog());
        nMostHeld = std::max(nMostHeld, hub.HeldReports());
        if (i % 1000 == 999) {
            ASSERT_TRUE(reader.WaitForTail(Text(batch)));  // the reader keeps up, whatever the other does
        }
    }
    ASSERT_TRUE(reader.WaitForTail(expected.right(64)));
    EXPECT_EQ(reader.received, expected);
    // The 64 bytes of slack cover one report, the longest here having 42 bytes.
    EXPECT_LE(nLargestBacklog, CReportHub::kMaxBacklog + 64);
    EXPECT_LE(nMostHeld, CReportMapper::kTrackerCount);
    EXPECT_GT(hub.DroppedReports(), 0);

    // Reading at last, the stalled client ends with the newest report of every
    // tracker, and no tracker's reports ever go back in time.
    const bool bCaughtUp = QTest::qWaitFor(
        [&] {
            // Reading happens inside the condition so that it alternates with the event loop, in
            // which the hub can send more as room appears.
            stalled.ReadAvailable();
            const auto values = ValuesByTracker(stalled.received);
            return values.size() == 6 && std::all_of(values.begin(), values.end(), [](const auto& entry) {
                       // The last six reports carry 59994 to 59999, so tracker 0 must end at 59994
                       // and tracker 5 at 59999.
                       return entry.second.back() == kReports - 6 + entry.first;
                   });
        },
        kWait);
    ASSERT_TRUE(bCaughtUp) << stalled.received.size() << " bytes";
    for (const auto& [nTracker, values] : ValuesByTracker(stalled.received)) {
        SCOPED_TRACE(nTracker);
        EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
        // Each tracker had 10000 reports published; receiving fewer shows that older ones were
        // replaced, not queued.
        EXPECT_LT(values.size(), static_cast<size_t>(kReports / 6));
    }
    EXPECT_EQ(hub.HeldReports(), 0);
}
}
