// The trace: line formats, the C locale whatever the user's, and its targets.
#include "Trace.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

namespace {

// Checks the lines that TraceCall and TraceResult write, and how SetTraceTarget and the
// VELTRANE_TRACE variable choose where they go. Each test gets its own temporary folder and a path
// in it; the file appears only when something writes it, and Contents reads it back whole. The
// target outlives a test, so TearDown clears it with an empty name. The environment test uses
// child processes instead, because the variable counts only on first use.
class TraceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        m_strPath = m_folder.filePath(QStringLiteral("trace.txt")).toStdString();
    }
    void TearDown() override { SetTraceTarget(""); }

    std::string Contents() const
    {
        QFile file(QString::fromStdString(m_strPath));
        // The marker tells a file that was never created from one that is empty.
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string("<missing>");
    }

    QTemporaryDir m_folder;
    std::string m_strPath;
};

TEST_F(TraceTest, LinesInTheCLocaleWhateverTheUsersLocale)
{
    ASSERT_TRUE(SetTraceTarget(m_strPath));
    const char* pszOld = std::setlocale(LC_ALL, nullptr);
    // A later setlocale call may overwrite the string returned here, so it is copied before the
    // locale changes.
    const std::string strOld = pszOld != nullptr ? pszOld : "C";
    const bool bGerman = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    TraceCall("SetFileName", std::string("/media/a b.webm"));
    TraceCall("SetRate", 2.0);
    TraceCall("SetRate", 0.1);
    TraceCall("SetRate", -2.5);
    TraceResult("GetRate", 1.25);
    TraceCall("SetVolume", -2000);
    TraceResult("GetBalance", 10000);
    TraceCall("SetAutoSize", true);
    TraceCall("SetProperty1022", false);
    TraceCall("Play");
    // TraceHex pads to four digits, so 0x142 is traced as 0x0142, while plain integers stay
    // decimal.
    TraceCall("SetWindowPos", "topmost", 0, 0, 320, 240, TraceHex{0x142});
    TraceCall("SetWindowPos", "bottom", 0, 0, 0, 0, TraceHex{0x183});
    // Restored before the checks, so neither the skip below nor a later test runs under the German
    // locale.
    std::setlocale(LC_ALL, strOld.c_str());
    // The target is still set, so the lines must already be in the file without waiting for it to
    // be closed.
    EXPECT_EQ(Contents(), "SetFileName /media/a b.webm\n"
                          "SetRate 2\n"
                          "SetRate 0.1\n"
                          "SetRate -2.5\n"
                          "GetRate -> 1.25\n"
                          "SetVolume -2000\n"
                          "GetBalance -> 10000\n"
                          "SetAutoSize true\n"
                          "SetProperty1022 false\n"
                          "Play\n"
                          "SetWindowPos topmost 0 0 320 240 0x0142\n"
                          "SetWindowPos bottom 0 0 0 0 0x0183\n");
    if (!bGerman)
        GTEST_SKIP() << "no de_DE locale installed: the formats were checked in the C locale only";
}

TEST_F(TraceTest, TargetsAppendStopAndRefuse)
{
    {
        // The inner scope closes this file, and so flushes it, before the trace opens the same
        // path.
        QFile file(QString::fromStdString(m_strPath));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("earlier\n");
    }
    ASSERT_TRUE(SetTraceTarget(m_strPath));
    EXPECT_TRUE(IsTraceEnabled());
    TraceCall("Play");
    ASSERT_TRUE(SetTraceTarget(""));
    EXPECT_FALSE(IsTraceEnabled());
    TraceCall("InvokeMethod2002");
    EXPECT_EQ(Contents(), "earlier\nPlay\n");

    EXPECT_FALSE(SetTraceTarget(m_folder.filePath(QStringLiteral("no/such/folder/trace.txt")).toStdString()));
    EXPECT_FALSE(IsTraceEnabled());
}

// The environment is read on first use, so each case runs in a fresh process
// (which inherits the variable; its own fixture folder goes unused).
TEST_F(TraceTest, TheEnvironmentNamesTheTarget)
{
    // The threadsafe style starts the test program afresh. A plain fork would inherit whatever the
    // trace had already read from the environment.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this body again from the start: only the parent names the file.
    const bool bParent = std::getenv("VELTRANE_TRACE_TEST_CHILD") == nullptr;
    if (bParent) {
        setenv("VELTRANE_TRACE_TEST_CHILD", "1", 1);
        setenv("VELTRANE_TRACE", m_strPath.c_str(), 1);
    }
    // The exit code carries IsTraceEnabled back to the parent; the empty pattern accepts any error
    // output.
    EXPECT_EXIT(
        {
            TraceCall("SetVolume", -10000);
            std::exit(IsTraceEnabled() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(Contents(), "SetVolume -10000\n");
    // With "-" the line goes to standard error, which EXPECT_EXIT matches against its pattern.
    if (bParent)
        setenv("VELTRANE_TRACE", "-", 1);
    EXPECT_EXIT(
        {
            TraceResult("GetVolume", -10000);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "GetVolume -> -10000\n");
    unsetenv("VELTRANE_TRACE");
    unsetenv("VELTRANE_TRACE_TEST_CHILD");
}

}  // namespace
