// A burst of one kind of event costs the log two lines: the first event at
// once, and the count with the last one's text when the second is over.
#include "CountedLog.h"

#include <QTest>
#include <gtest/gtest.h>

namespace {
TEST(CountedLog, ABurstIsTheFirstLineAndOneCountedLineASecondLater)
{
    CCountedLog log(LogLevel::Info, "file starts");
    const uint64_t nBefore = LogLastSerial();
    for (int i = 0; i < 100; ++i)
        log.Log("Playing clip" + std::to_string(i));
    ASSERT_EQ(LogLastSerial(), nBefore + 1);
    EXPECT_EQ(LogSnapshot().back().text, "Playing clip0");
    ASSERT_TRUE(QTest::qWaitFor([&] { return LogLastSerial() == nBefore + 2; }, 10000));
    EXPECT_EQ(LogSnapshot().back().text, "99 more file starts in the last second; the last: Playing clip99");
    EXPECT_EQ(LogSnapshot().back().level, LogLevel::Info);

    // Right after the counted line the next second has begun: the next one waits for its end.
    log.Log("Playing clip100");
    EXPECT_EQ(LogLastSerial(), nBefore + 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return LogLastSerial() == nBefore + 3; }, 10000));
    EXPECT_EQ(LogSnapshot().back().text, "1 more file starts in the last second; the last: Playing clip100");
}
}
