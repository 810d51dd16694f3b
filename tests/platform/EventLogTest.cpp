// The event log: its line form, the journal's prefix, the ring, and a
// standard error that nobody reads.
#include "EventLog.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono;

class EventLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
        unsetenv("JOURNAL_STREAM");
        // Lines other tests of this program logged are still on their way to
        // stderr: they must not reach this test's writer.
        ASSERT_TRUE(FlushLog(seconds(5)));
        ClearLog();
        SetLogClock([] { return system_clock::time_point(milliseconds(1798695612345)); });
        SetLogStderrWriter([this](std::string_view line) {
            std::lock_guard lock(m_mutex);
            m_lines.emplace_back(line);
            m_cv.notify_all();
        });
    }
    void TearDown() override
    {
        ASSERT_TRUE(FlushLog(seconds(5)));
        SetLogStderrWriter({});
        SetLogClock({});
        SetLogListener({});
        unsetenv("JOURNAL_STREAM");
        ClearLog();
    }
    std::vector<std::string> Lines()
    {
        EXPECT_TRUE(FlushLog(seconds(5)));
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::string> m_lines;
};

TEST_F(EventLogTest, OneEventIsOneStampedLineWithItsLevelWord)
{
    LogEvent(LogLevel::Warning, "connection lost\nto host:5010");
    LogEvent(LogLevel::Error, "x");
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "2026-12-31T05:40:12.345+00:00 warning veltrane-media: connection lost to host:5010\n");
    EXPECT_EQ(lines[1], "2026-12-31T05:40:12.345+00:00 error veltrane-media: x\n");
    EXPECT_EQ(FormatLogLine(LogSnapshot().front()), lines[0].substr(0, lines[0].size() - 1));
}

TEST_F(EventLogTest, UnderTheJournalEachLineCarriesItsSyslogLevel)
{
    setenv("JOURNAL_STREAM", "8:1234", 1);
    const struct {
        LogLevel level;
        const char* pszPrefix;
    } cases[] = {{LogLevel::Error, "<3>"}, {LogLevel::Warning, "<4>"}, {LogLevel::Notice, "<5>"},
                 {LogLevel::Info, "<6>"}, {LogLevel::Debug, "<7>"}};
    for (const auto& c : cases)
        LogEvent(c.level, "e");
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), std::size(cases));
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].rfind(cases[i].pszPrefix, 0), 0u) << lines[i];
}

TEST_F(EventLogTest, TheRingKeepsTheNewestThousandOldestFirst)
{
    int nHeard = 0;
    SetLogListener([&] { ++nHeard; });
    for (int i = 1; i <= 1005; ++i)
        LogEvent(LogLevel::Info, std::to_string(i));
    const auto ring = LogSnapshot();
    ASSERT_EQ(ring.size(), kLogCapacity);
    EXPECT_EQ(ring.front().text, "6");
    EXPECT_EQ(ring.back().text, "1005");
    EXPECT_EQ(ring.back().nSerial, 1005u);
    EXPECT_EQ(LogLastSerial(), 1005u);
    EXPECT_EQ(nHeard, 1005);
}

// A stderr pipe nobody drains must not hold up the program: the caller
// returns at once, lines beyond the queue are dropped from stderr only, and
// once the reader is back it is told how many it missed.
TEST_F(EventLogTest, AStderrNobodyReadsNeverBlocksTheCaller)
{
    bool bReleased = false;
    std::mutex gate;
    std::condition_variable opened;
    SetLogStderrWriter([&](std::string_view line) {
        std::unique_lock lock(gate);
        opened.wait(lock, [&] { return bReleased; });
        std::lock_guard l2(m_mutex);
        m_lines.emplace_back(line);
    });
    for (int i = 0; i < 5000; ++i)
        LogEvent(LogLevel::Info, "line " + std::to_string(i));  // returns although nothing is written
    EXPECT_EQ(LogSnapshot().back().text, "line 4999");
    EXPECT_FALSE(FlushLog(milliseconds(50)));
    {
        std::lock_guard lock(gate);
        bReleased = true;
    }
    opened.notify_all();
    ASSERT_TRUE(FlushLog(seconds(5)));
    LogEvent(LogLevel::Info, "after");
    const auto lines = Lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_LT(lines.size(), 400u);
    EXPECT_NE(lines[lines.size() - 2].find("log lines were not written to standard error"), std::string::npos);
    EXPECT_NE(lines.back().find(": after\n"), std::string::npos);
}

}  // namespace
