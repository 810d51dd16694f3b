// View > Log: the event log's last lines, newest last, copyable, and lines
// logged while it is open come in; one window at a time.
#include "EventLog.h"
#include "LogWindow.h"

#include <QApplication>
#include <QClipboard>
#include <QPointer>
#include <QTest>
#include <gtest/gtest.h>

#include <thread>

namespace {
TEST(LogWindow, TheLastThousandLinesNewestLastAndWhatFollows)
{
    for (int i = 0; i < 1005; ++i)
        LogEvent(LogLevel::Info, "event " + std::to_string(i));
    QPointer<CLogWindow> pWindow = CLogWindow::Show(nullptr);
    ASSERT_NE(pWindow, nullptr);
    EXPECT_EQ(CLogWindow::Show(nullptr), pWindow) << "one log window";
    QStringList lines = pWindow->Text().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), static_cast<qsizetype>(kLogCapacity));
    EXPECT_TRUE(lines.front().endsWith(QLatin1String(" info veltrane-media: event 5"))) << lines.front().toStdString();
    EXPECT_TRUE(lines.back().endsWith(QLatin1String(": event 1004")));

    // A line logged on another thread reaches the open window.
    std::thread([] { LogEvent(LogLevel::Warning, "from elsewhere"); }).join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pWindow->Text().endsWith(QLatin1String("warning veltrane-media: from elsewhere")); },
                                10000));
    lines = pWindow->Text().split(QLatin1Char('\n'));
    EXPECT_EQ(lines.size(), static_cast<qsizetype>(kLogCapacity)) << "still the last thousand";

    pWindow->CopyAll();
    EXPECT_EQ(QApplication::clipboard()->text(), pWindow->Text());

    pWindow->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pWindow.isNull(); }, 5000));
    EXPECT_EQ(CLogWindow::Current(), nullptr);
    LogEvent(LogLevel::Info, "nobody listens");  // the window's listener went with it
}
}
