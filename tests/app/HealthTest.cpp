// The connection's health: the states and the stale alarm on a fake clock,
// the monitor's indicator, status message and log lines on a real
// connection, and the event log's line for each kind of event (and none
// for a report).
#include "EventLog.h"
#include "HealthIndicator.h"
#include "LiveFixture.h"
#include "RemoteControl.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <cerrno>

#include <optional>

namespace {
using State = CConnectionHealth::State;
using Event = CConnectionHealth::Event;
using Link = CMediaControlView::LinkState;

TEST(ConnectionHealth, StatesAndTheStaleAlarmOnAFakeClock)
{
    // In seconds, while the clock in the steps runs in milliseconds.
    constexpr int kStale = 5;
    // One update of the health object. The steps share that object and build on each other, so
    // their order matters: nNewReports is what arrived since the step before, and nAtMs is the
    // absolute time.
    struct Step {
        const char* pszName;
        Link eLink;
        int nAttempt;
        int nNewReports;
        int64_t nAtMs;
        State eState;
        const char* pszText;
        Event eEvent;
    };
    // The last reports come at 900 ms, so silence is 1 s at 1900, 4 s at 4900 and 6 s at 6900,
    // where the alarm is raised. A new connection starts the count afresh: back at 25000 without
    // any report it is fresh, and at 30000, exactly 5 s later, the alarm is raised again. Leaving
    // the connected state then drops the alarm, which is a different event from clearing it.
    const Step kSteps[] = {
        {"not connected", Link::Idle, 0, 0, 0, State::Disconnected, "Not connected", Event::None},
        {"connecting", Link::Connecting, 0, 0, 100, State::Connecting, "Connecting", Event::None},
        {"connected, no report yet", Link::Connected, 0, 0, 200, State::Fresh, "Connected, reports fresh", Event::None},
        {"reports flow", Link::Connected, 0, 3, 900, State::Fresh, "Connected, reports fresh", Event::None},
        {"silent for a second", Link::Connected, 0, 0, 1900, State::Silent, "No report for 1 s", Event::None},
        {"silent StaleSeconds - 1", Link::Connected, 0, 0, 900 + (kStale - 1) * 1000, State::Silent,
         "No report for 4 s", Event::None},
        {"silent StaleSeconds + 1: the alarm", Link::Connected, 0, 0, 900 + (kStale + 1) * 1000, State::Stale,
         "No report for 6 s", Event::AlarmRaised},
        {"still silent: raised once only", Link::Connected, 0, 0, 900 + (kStale + 2) * 1000, State::Stale,
         "No report for 7 s", Event::None},
        {"reports back: cleared", Link::Connected, 0, 1, 900 + (kStale + 3) * 1000, State::Fresh,
         "Connected, reports fresh", Event::AlarmCleared},
        {"lost", Link::Lost, 0, 0, 20000, State::Lost, "Connection lost", Event::None},
        {"reconnecting", Link::Reconnecting, 1, 0, 21000, State::Reconnecting, "Reconnecting, attempt 1", Event::None},
        {"reconnecting again", Link::Reconnecting, 2, 0, 23000, State::Reconnecting, "Reconnecting, attempt 2",
         Event::None},
        {"back", Link::Connected, 0, 0, 25000, State::Fresh, "Connected, reports fresh", Event::None},
        {"silent into the alarm", Link::Connected, 0, 0, 25000 + kStale * 1000, State::Stale, "No report for 5 s",
         Event::AlarmRaised},
        {"lost while the alarm stands", Link::Reconnecting, 1, 0, 31000, State::Reconnecting, "Reconnecting, attempt 1",
         Event::AlarmDropped},
        {"refused", Link::Failed, 0, 0, 32000, State::Failed, "Cannot connect", Event::None},
    };
    CConnectionHealth health;
    uint64_t nReports = 0;
    for (const Step& step : kSteps) {
        SCOPED_TRACE(step.pszName);
        // The health object is given the running total, as a counter would hold it, and finds new
        // reports by the change in it.
        nReports += static_cast<uint64_t>(step.nNewReports);
        const Event event = health.Update({step.eLink, step.nAttempt, nReports}, step.nAtMs, kStale);
        EXPECT_EQ(health.GetState(), step.eState);
        EXPECT_EQ(health.Text(), QLatin1String(step.pszText));
        EXPECT_EQ(event, step.eEvent);
        // The length of the silence can still be read after the clearing update: reports return at
        // 8900 after the last at 900, so 8 s.
        if (step.eEvent == Event::AlarmCleared)
            EXPECT_DOUBLE_EQ(health.SilentSeconds(), kStale + 3.0) << "how long the silence lasted";
    }
    // StaleSeconds 0: silence is shown but never raises the alarm.
    CConnectionHealth quiet;
    // The first update marks the start of the connection at 0, so the second, an hour later, sees
    // 3600 s of silence.
    quiet.Update({Link::Connected, 0, 0}, 0, 0);
    EXPECT_EQ(quiet.Update({Link::Connected, 0, 0}, 3600 * 1000, 0), Event::None);
    EXPECT_EQ(quiet.GetState(), State::Silent);
    EXPECT_EQ(quiet.Text(), QLatin1String("No report for 3600 s"));
}

// The log's lines from serial nAfter on.
std::vector<LogEntry> LinesAfter(uint64_t nAfter)
{
    // The entry with serial nAfter itself is left out. A caller that takes LogLastSerial() before
    // an action therefore gets just the lines logged after it.
    std::vector<LogEntry> lines;
    for (const LogEntry& entry : LogSnapshot())
        if (entry.nSerial > nAfter)
            lines.push_back(entry);
    return lines;
}

std::string Describe(const std::vector<LogEntry>& lines)
{
    std::string str;
    for (const LogEntry& entry : lines)
        str += std::string(LogLevelWord(entry.level)) + " " + entry.text + "\n";
    // A failed count of lines then prints something readable even when the log had none.
    return str.empty() ? "(no line)" : str;
}

// A live connection watched by a monitor whose clock the test sets by hand. The network is real
// and needs waiting for, but that waiting adds nothing to the silence the monitor measures.
class Health : public LiveFixture {
protected:
    // The monitor is built on the fixture's state, so the base is set up first, and TearDown
    // releases the two in the opposite order.
    void SetUp() override
    {
        LiveFixture::SetUp();
        m_pMonitor = std::make_unique<CHealthMonitor>(m_state, [this] { return m_nNowMs; });
        m_pMonitor->SetIndicator(&m_indicator);
    }
    void TearDown() override
    {
        m_pMonitor.reset();
        LiveFixture::TearDown();
    }
    // The one place that moves the clock; between calls it stands still however long a wait takes.
    void TickAt(int64_t nMs)
    {
        m_nNowMs = nMs;
        m_pMonitor->Tick();
    }
    // Asks the listening server for its port, so it gives the right address only while that server
    // listens. A test that closes the server must keep a copy.
    std::string Server() const { return "127.0.0.1:" + std::to_string(m_server.serverPort()); }

    int64_t m_nNowMs = 0;
    // The log serial just before the current case acts. The table's actions read it to tell
    // whether a line has been added since.
    uint64_t m_nCaseStart = 0;
    CHealthIndicator m_indicator;
    std::unique_ptr<CHealthMonitor> m_pMonitor;
};

TEST_F(Health, StaleAlarmIsRaisedOnceToldThreeWaysAndClearedByReports)
{
    // Both spies are in place before the first tick, so they also see the changes that connecting
    // brings.
    QSignalSpy health(m_pMonitor.get(), &CHealthMonitor::HealthChanged);
    QSignalSpy alarms(m_pMonitor.get(), &CHealthMonitor::AlarmMessage);
    TickAt(0);
    EXPECT_EQ(m_indicator.Text(), QLatin1String("Not connected"));
    QTcpSocket* pPeer = ConnectPanel();
    ASSERT_NE(pPeer, nullptr);
    TickAt(100);
    EXPECT_EQ(m_indicator.Text(), QLatin1String("Connected, reports fresh"));
    EXPECT_EQ(m_indicator.Colour(), CConnectionHealth::Colour(State::Fresh));

    // Taken once the panel is connected, so the line about connecting is not counted.
    const uint64_t nBefore = LogLastSerial();
    // Silence counts from the tick at 100, so it reaches 5 s at 5100 and 6 s at 6100. The ten
    // ticks after 5100 must not raise the alarm again.
    for (int64_t nMs = 200; nMs <= 6100; nMs += 100)
        TickAt(nMs);
    EXPECT_EQ(m_indicator.Text(), QLatin1String("No report for 6 s"));
    EXPECT_EQ(m_indicator.Colour(), CConnectionHealth::Colour(State::Stale));
    // The text keeps the 5 s of the moment the alarm was raised, while the indicator above has
    // counted on to 6 s.
    const std::string strAlarm = "No report from " + Server() + " for 5 s";
    ASSERT_EQ(alarms.size(), 1) << "once, however many ticks";
    EXPECT_EQ(alarms[0][0].toString().toStdString(), strAlarm);
    EXPECT_EQ(m_pMonitor->AlarmText().toStdString(), strAlarm);
    std::vector<LogEntry> lines = LinesAfter(nBefore);
    ASSERT_EQ(lines.size(), 1u) << Describe(lines);
    EXPECT_EQ(lines[0].level, LogLevel::Warning);
    EXPECT_EQ(lines[0].text, strAlarm);
    ASSERT_FALSE(health.isEmpty());
    EXPECT_EQ(health.last()[0].toString(), QLatin1String("stale"));
    EXPECT_DOUBLE_EQ(health.last()[1].toDouble(), 5.0) << "the first tick at StaleSeconds";

    // Reports come back: the alarm clears, with a line and the pane given back.
    pPeer->write("[R=0,D=1,X=1,Y=2,Z=3]");
    // The report crosses a real socket, so the tick has to wait until the counter shows that it
    // was read.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_state.m_counters.m_nReports == 1; }, 10000));
    // 6500 - 100 gives the 6.4 s named in the log line.
    TickAt(6500);
    EXPECT_EQ(m_indicator.Text(), QLatin1String("Connected, reports fresh"));
    // The second message is empty: that is how the status pane is told to let go of the alarm
    // text.
    ASSERT_EQ(alarms.size(), 2);
    EXPECT_TRUE(alarms[1][0].toString().isEmpty());
    lines = LinesAfter(nBefore);
    ASSERT_EQ(lines.size(), 2u) << Describe(lines);
    EXPECT_EQ(lines[1].level, LogLevel::Notice);
    EXPECT_EQ(lines[1].text, "Reports from " + Server() + " again after 6.4 s");
    EXPECT_EQ(health.last()[0].toString(), QLatin1String("fresh"));

    // The server goes: lost, and no alarm however long it stays away.
    pPeer->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_pControl->m_bConnected; }, 10000));
    // This is 13.5 s after the last tick, well past the limit, yet with the link lost the number
    // of alarm messages stays at two.
    TickAt(20000);
    EXPECT_EQ(m_indicator.Text(), QLatin1String("Connection lost"));
    EXPECT_EQ(health.last()[0].toString(), QLatin1String("lost"));
    EXPECT_EQ(alarms.size(), 2);
}

// One line for each kind of event, with its level and the server or file it
// is about.
TEST_F(Health, EachKindOfEventIsOneLogLine)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The file exists but holds no media, so playing it starts and logs a line before the failure
    // is found, which gives two cases from one file.
    const std::string strBroken = dir.filePath(QStringLiteral("broken.webm")).toStdString();
    {
        QFile file(QString::fromStdString(strBroken));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'x'));
    }
    const std::string strServer = Server();  // the port stays named after the server closes
    QTcpSocket* pPeer = nullptr;
    CRemoteControl remote(m_state, nullptr);
    // Sends pairs the parser rejects and waits until they are counted. nTotal is the count since
    // the start of the test and not of this call, hence 3 and then 4.
    const auto badPairs = [&](const QByteArray& reports, uint64_t nTotal) {
        pPeer->write(reports);
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_state.m_counters.m_nBadPairs == nTotal; }, 10000));
    };
    struct Case {
        const char* pszName;
        std::function<void()> fnSetUp;  // what the case needs first, whatever it logs
        std::function<void()> fnCause;
        LogLevel eLevel;
        std::function<std::string()> fnText;  // the line's text, or its start when it ends in "..."
    };
    // The cases form one story and cannot be reordered: the peer of the first serves the next
    // ones, and the failed file is the one started just before. For bad pairs the first line is
    // logged at 100, so the tick at 600 is too early and the one at 1100, a full second later,
    // logs the fourth pair.
    const Case kCases[] = {
        {"connect", {}, [&] { pPeer = ConnectPanel(); }, LogLevel::Notice,
         [&] { return "Connected to " + strServer + ", local end 127.0.0.1 (..."; }},
        {"rejected bad pairs: the first at once, with their count", {}, [&] {
             // The monitor sees the connection once with no bad pair counted; the tick at 100 then
             // reports all three in a single line.
             TickAt(0);
             badPairs("[R=0,Q=1][R=0,W=2][R=0,Q=3]", 3);
             TickAt(100);
         }, LogLevel::Warning,
         [&] { return "Rejected 3 bad key=value pairs from " + strServer + "; the last: Bad key=value: \"Q\"=\"3\""; }},
        {"rejected bad pairs: more within the second wait for it", {}, [&] {
             badPairs("[R=0,Q=4]", 4);
             TickAt(600);
             // A failed ASSERT in a lambda leaves the lambda only, so the checks in the loop below
             // still run for this case.
             ASSERT_EQ(LogLastSerial(), m_nCaseStart) << "not within a second of the last line";
             TickAt(1100);
         }, LogLevel::Warning,
         [&] { return "Rejected 1 bad key=value pair from " + strServer + "; the last: Bad key=value: \"Q\"=\"4\""; }},
        {"stale alarm", {}, [&] { TickAt(600 + 5000); }, LogLevel::Warning,
         [&] { return "No report from " + strServer + " for 5 s"; }},
        {"disconnect", {}, [&] { m_pControl->OnConnectButton(); }, LogLevel::Info,
         [&] { return "Disconnected from " + strServer; }},
        {"connection lost", [&] { pPeer = ConnectPanel(); }, [&] {
             pPeer->close();
             ASSERT_TRUE(QTest::qWaitFor([&] { return !m_pControl->m_bConnected; }, 10000));
         }, LogLevel::Warning, [&] { return "Connection to " + strServer + " lost..."; }},
        {"connection error", [&] {
             // With nothing listening on the port, the next attempt is refused.
             m_server.close();
             // The wait below ends at the first message box, so older ones must be gone.
             m_boxes.texts.clear();
         }, [&] {
             m_pControl->OnConnectButton();
             ASSERT_TRUE(QTest::qWaitFor([&] { return !m_boxes.texts.empty(); }, 10000));
         }, LogLevel::Error,
         [&] { return "Connect error: " + std::to_string(ECONNREFUSED) + " (Connection refused), " + strServer; }},
        {"file start", {}, [&] { m_pPlayer->SetFileList(std::vector<std::string>{strBroken}); }, LogLevel::Info,
         [&] { return "Playing " + strBroken; }},
        {"failed file", {}, [&] {
             // This case starts nothing itself. It waits for the player to give up on the file,
             // which takes real time.
             ASSERT_TRUE(QTest::qWaitFor([&] { return LogLastSerial() > m_nCaseStart; }, 20000));
         }, LogLevel::Error, [&] { return "Cannot play " + strBroken + ": ..."; }},
        {"refused remote call", {}, [&] { remote.Connect(QStringLiteral("127.0.0.1"), 0); }, LogLevel::Warning,
         [] { return std::string("Remote call (not from the bus) refused: Port 0 is outside 1..65535"); }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        if (c.fnSetUp)
            c.fnSetUp();
        // Read after the setup, so lines the setup logs, such as the one for connecting again, do
        // not count against the single line allowed.
        m_nCaseStart = LogLastSerial();
        c.fnCause();
        const std::vector<LogEntry> lines = LinesAfter(m_nCaseStart);
        ASSERT_EQ(lines.size(), 1u) << Describe(lines);
        EXPECT_EQ(lines[0].level, c.eLevel);
        // Built only after the action has run.
        const std::string strWanted = c.fnText();
        // The dots are a mark and not part of the text: they are cut off and the rest is compared
        // as a beginning, for lines whose end varies, such as the reason a file cannot be played.
        if (strWanted.ends_with("..."))
            EXPECT_TRUE(lines[0].text.starts_with(strWanted.substr(0, strWanted.size() - 3))) << lines[0].text;
        else
            EXPECT_EQ(lines[0].text, strWanted);
    }
}

TEST_F(Health, TenThousandReportsAddNoLine)
{
    QTcpSocket* pPeer = ConnectPanel();
    ASSERT_NE(pPeer, nullptr);
    // The monitor notices the connection here, before the serial is taken.
    TickAt(0);
    const uint64_t nBefore = LogLastSerial();
    QByteArray stream;
    // The R numbers cycle through 0 to 5 and X differs in each report, so the stream is not one
    // message repeated.
    for (int i = 0; i < 10000; ++i)
        stream += "[R=" + QByteArray::number(i % 6) + ",D=1,X=" + QByteArray::number(i) + ",Y=0.5,Z=0]";
    pPeer->write(stream);
    int64_t nMs = 0;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Each poll moves the fake clock by 100 ms and ticks, so the monitor is at work while
            // the stream is still being read, where a line for each report would show.
            TickAt(nMs += 100);
            return m_state.m_counters.m_nReports == 10000;
        },
        30000))
        << m_state.m_counters.m_nReports << " reports";
    EXPECT_EQ(LogLastSerial(), nBefore) << Describe(LinesAfter(nBefore));
    EXPECT_EQ(m_indicator.Text(), QLatin1String("Connected, reports fresh"));
}
}
