// The tracker monitor: its figures from a known stream through the real
// socket and interpreter, the rates, ages and trails of its sampling, and the
// one window it keeps in the MDI area.
#include "LiveFixture.h"
#include "TrackerMonitor.h"

#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QScreen>

namespace {
// Time is passed in with each sample, so the figures can be worked out exactly and the test does
// not wait.
TEST(TrackerStats, RatesAgesTrailsAndRangeFromSampledCounters)
{
    CMediaAppState state;
    CTrackerStats stats;
    // The first sample is just the starting point. A rate needs two, so it is 0 until then.
    stats.Sample(state, 0);
    EXPECT_EQ(stats.ReportsPerSecond(), 0.0);
    EXPECT_FALSE(stats.Range());
    EXPECT_FALSE(stats.TrackerAt(0).ageMs) << "no update seen yet";

    // Tracker 0 updated 12 times in each 500 ms, tracker 1 once, at the start.
    for (int nStep = 1; nStep <= 4; ++nStep) {
        // 20 reports per 500 ms make 40 per second. The tracker updates are counted separately and
        // need not add up to that number.
        state.m_counters.m_nReports += 20;
        state.m_counters.m_anUpdates[0] += 12;
        state.m_aTrackers[0].m_vPosition = Vector3(nStep, -nStep, 0);
        if (nStep == 1) {
            state.m_counters.m_anUpdates[1] += 1;
            state.m_aTrackers[1].m_vPosition = Vector3(10, 2, 0);
        }
        stats.Sample(state, nStep * 500);
    }
    // Over the last second (samples at 1000 and 2000 ms).
    EXPECT_DOUBLE_EQ(stats.ReportsPerSecond(), 40.0);
    // 12 updates in each of two steps give 24 in the last second. The single update of tracker 1
    // came between 0 and 500 ms, outside that second, so its rate is back to 0.
    EXPECT_DOUBLE_EQ(stats.TrackerAt(0).dUpdatesPerSecond, 24.0);
    EXPECT_DOUBLE_EQ(stats.TrackerAt(1).dUpdatesPerSecond, 0.0);
    EXPECT_EQ(stats.TrackerAt(0).ageMs, 0);
    // The age runs from the sample that first saw the update: 2000 - 500 = 1500 ms.
    EXPECT_EQ(stats.TrackerAt(1).ageMs, 1500);
    EXPECT_FALSE(stats.TrackerAt(2).ageMs);
    // One position per sample that found updates, not one per update: 48 updates in four samples
    // leave four points.
    EXPECT_EQ(stats.TrackerAt(0).trail.size(), 4u);
    EXPECT_EQ(stats.TrackerAt(0).trail.back(), QPointF(4, -4));
    // Only positions of trackers that were updated count for the range.
    ASSERT_TRUE(stats.Range());
    // X runs from 1 to 10 and Y from -4 to 2, over the positions of trackers 0 and 1. Tracker 2
    // still sits at 0, 0; counting it would pull the left edge to 0.
    EXPECT_EQ(*stats.Range(), QRectF(QPointF(1, -4), QPointF(10, 2)));

    // The trail keeps its newest positions only.
    for (int nStep = 5; nStep < 5 + CTrackerStats::kTrailLength; ++nStep) {
        state.m_counters.m_anUpdates[0] += 1;
        state.m_aTrackers[0].m_vPosition = Vector3(nStep, 0, 0);
        stats.Sample(state, nStep * 500);
    }
    EXPECT_EQ(stats.TrackerAt(0).trail.size(), static_cast<size_t>(CTrackerStats::kTrailLength));
    // As many new points as the trail can hold push out the first four, so the oldest one left is
    // that of step 5.
    EXPECT_EQ(stats.TrackerAt(0).trail.front(), QPointF(5, 0));
}

class TrackerMonitor : public LiveFixture {
protected:
    // Finds a figure by the object name of its label. A missing label gives a text with its name,
    // so the failure says which one was not found.
    QString Figure(const CTrackerMonitor& monitor, const char* pszName)
    {
        auto* pLabel = monitor.findChild<QLabel*>(QLatin1String(pszName));
        return pLabel != nullptr ? pLabel->text() : QStringLiteral("<no %1>").arg(QLatin1String(pszName));
    }
};

TEST_F(TrackerMonitor, ShowsTheFiguresOfAKnownStream)
{
    // Created before the stream starts, so that it sees the counters rise. An age is known only
    // for updates seen that way.
    CTrackerMonitor monitor(m_state);
    QTcpSocket* pPeer = ConnectPanel();
    ASSERT_NE(pPeer, nullptr);
    // Five reports: two plain ones, one for a tracker that does not exist,
    // and two with a bad pair each that still apply.
    const QByteArray stream = "[R=0,D=1,X=1.5,Y=-2,Z=0.25]\r\n"
                              "[R=3,D=2,X=4,Y=5,Z=6]\r\n"
                              "[R=9,D=1,X=1,Y=1,Z=1]\r\n"
                              "[Q=1,R=1,D=3,X=7,Y=8,Z=9]\r\n"
                              "[R=3,W=7,D=2,X=-4,Y=5,Z=6]\r\n";
    pPeer->write(stream);
    // Waits for both figures, since one may be up to date before the other. The byte count
    // includes the line ends between the reports.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return Figure(monitor, "connection.reports") == QLatin1String("5")
                   && Figure(monitor, "connection.bytes") == QString::number(stream.size());
        },
        10000))
        << Figure(monitor, "connection.reports").toStdString() << " reports, "
        << Figure(monitor, "connection.bytes").toStdString() << " bytes";

    // The pairs Q=1 and W=7 are the bad ones; each costs one pair and one message, not its report.
    // The report for tracker 9 is the one dropped, yet it counts among the five.
    EXPECT_EQ(Figure(monitor, "connection.badpairs"), QLatin1String("2"));
    EXPECT_EQ(Figure(monitor, "connection.dropped"), QLatin1String("1"));
    EXPECT_EQ(m_boxes.texts.size(), 2u);

    struct Expected {
        int nTracker;
        const char *pszD, *pszX, *pszY, *pszZ;
    };
    // Tracker 3 reported twice and shows the later values. Tracker 2 keeps its zeros.
    const Expected kTrackers[] = {
        {0, "1", "1.500", "-2.000", "0.250"},
        {1, "3", "7.000", "8.000", "9.000"},
        {2, "0", "0.000", "0.000", "0.000"},
        {3, "2", "-4.000", "5.000", "6.000"},
    };
    for (const Expected& e : kTrackers) {
        SCOPED_TRACE(e.nTracker);
        const QString strPrefix = QStringLiteral("tracker%1.").arg(e.nTracker);
        const auto figure = [&](const char* pszColumn) {
            // The temporary byte array lives until the end of the whole expression, so the pointer
            // is valid throughout the call.
            return Figure(monitor, (strPrefix + QLatin1String(pszColumn)).toLatin1().constData());
        };
        EXPECT_EQ(figure("d"), QLatin1String(e.pszD));
        EXPECT_EQ(figure("x"), QLatin1String(e.pszX));
        EXPECT_EQ(figure("y"), QLatin1String(e.pszY));
        EXPECT_EQ(figure("z"), QLatin1String(e.pszZ));
    }
    // Tracker 2 never updated; the others did while the monitor watched.
    EXPECT_EQ(Figure(monitor, "tracker2.age"), QLatin1String("-"));
    EXPECT_EQ(monitor.Stats().TrackerAt(3).nUpdates, 2u);
    EXPECT_TRUE(monitor.Stats().TrackerAt(3).ageMs);
    EXPECT_EQ(monitor.Stats().TrackerAt(3).trail.back(), QPointF(-4, 5));
}

TEST_F(TrackerMonitor, OpensBesideThePanelsAndColoursARowByItsAge)
{
    QWidget main;
    main.resize(700, 400);
    auto* pArea = new QMdiArea(&main);
    pArea->setGeometry(0, 0, 700, 400);
    main.show();
    auto* pPanel = pArea->addSubWindow(new QLabel(QStringLiteral("a panel")));
    // The panel leaves 200 pixels free on its right in an area 700 wide. The checks below expect
    // the monitor beside it and the main window grown to make room.
    pPanel->setGeometry(0, 0, 500, 300);
    pPanel->show();
    CTrackerMonitor* pMonitor = CTrackerMonitor::Show(pArea, m_state);
    ASSERT_NE(pMonitor, nullptr);
    const QRect rcMonitor = CTrackerMonitor::Find(pArea)->geometry();
    EXPECT_FALSE(rcMonitor.intersects(pPanel->geometry())) << rcMonitor.x() << "," << rcMonitor.y();
    EXPECT_EQ(rcMonitor.top(), pPanel->geometry().top());
    // The main window widens for it, as far as its screen allows.
    EXPECT_GT(main.width(), 700);
    EXPECT_LE(main.frameGeometry().right(), main.screen()->availableGeometry().right());

    // Rows: none while fresh, amber after a second, red from StaleSeconds on.
    QTcpSocket* pPeer = ConnectPanel();
    ASSERT_NE(pPeer, nullptr);
    pPeer->write("[R=0,D=1,X=1,Y=2,Z=3]");
    ASSERT_TRUE(QTest::qWaitFor([&] { return pMonitor->Stats().TrackerAt(0).ageMs.has_value(); }, 10000));
    EXPECT_FALSE(pMonitor->RowColour(0).isValid());
    // Lowered while the monitor is open, which must pick it up without being reopened. At 2
    // seconds, red follows amber soon enough for the wait.
    m_state.m_settings.m_nStaleSeconds = 2;
    ASSERT_TRUE(QTest::qWaitFor([&] { return pMonitor->RowColour(0).isValid(); }, 10000)) << "aging";
    const QColor aging = pMonitor->RowColour(0);
    // The amber colour was kept for this comparison, so the wait ends at the next change of colour
    // and not at the first one again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pMonitor->RowColour(0) != aging; }, 10000)) << "stale";
    EXPECT_GT(pMonitor->RowColour(0).red(), pMonitor->RowColour(0).green());
    EXPECT_FALSE(pMonitor->RowColour(1).isValid()) << "a tracker never seen has no age";
}

TEST(TrackerPlot, TickStepsAreRound)
{
    struct Case {
        double dSpan;
        double dStep;
    };
    // Each span is divided by 5 and taken to a near round step: 2 / 5 = 0.4 becomes 0.5, while 640
    // / 5 = 128 goes down to 100. A span of 0 has no such step and gets 1.
    const Case kCases[] = {{2.0, 0.5}, {10.0, 2.0}, {1.0, 0.2}, {0.003, 0.0005}, {640.0, 100.0}, {0.0, 1.0}};
    for (const Case& c : kCases)
        EXPECT_DOUBLE_EQ(CTrackerPlot::TickStep(c.dSpan, 5), c.dStep) << c.dSpan;
}

TEST_F(TrackerMonitor, OneWindowInTheMdiAreaThatGoesWhenClosed)
{
    QMdiArea area;
    area.resize(800, 600);
    area.show();
    // A QPointer turns null when its widget is destroyed, which is how the test notices the end of
    // the monitor without touching freed memory.
    QPointer<CTrackerMonitor> pFirst = CTrackerMonitor::Show(&area, m_state);
    ASSERT_NE(pFirst, nullptr);
    EXPECT_EQ(CTrackerMonitor::Show(&area, m_state), pFirst) << "a second View > Trackers brings the same one";
    EXPECT_EQ(area.subWindowList().size(), 1);
    EXPECT_EQ(area.activeSubWindow(), CTrackerMonitor::Find(&area));

    CTrackerMonitor::Find(&area)->close();
    // A closed window is deleted later, from the event loop, so this has to wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pFirst.isNull(); }, 5000)) << "closed, it is gone with its timer";
    EXPECT_EQ(CTrackerMonitor::Find(&area), nullptr);
    // Closing must leave nothing behind that keeps a new monitor from opening.
    EXPECT_NE(CTrackerMonitor::Show(&area, m_state), nullptr);
}
}
