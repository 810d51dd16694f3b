/*
 * Checks the helpers that measure processes and run child programs. The tick parser gets fixed
 * stat lines, while the CPU time test measures this very process and the child tests start real
 * programs. Waits for CPU time, output and exit are bounded, so that a failure is reported instead
 * of hanging the run.
 */
#include "Child.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <unistd.h>

namespace {

// A command name may hold spaces and parentheses, so the fields count from the last closing one:
// in "7 (a) b (c) R ..." the state is R, and utime 3 plus stime 4 gives 7. A line that cannot be
// read gives -1, because 0 is a valid sum.
TEST(StatCpuTicks, ReadsUserPlusSystemAfterTheCommandName)
{
    struct Case {
        const char* pszName;
        const char* pszStat;
        long long nTicks;
    };
    // Fields: pid (comm) state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime ...
    const Case cases[] = {
        {"plain name", "4242 (veltrane-media) S 1 2 3 0 -1 4194304 10 0 0 0 150 25 0 0 20 0 9 0", 175},
        {"name with spaces and parentheses", "7 (a) b (c) R 1 2 3 0 -1 0 0 0 0 0 3 4 0 0", 7},
        {"both zero", "1 (x) S 0 0 0 0 -1 0 0 0 0 0 0 0 0 0", 0},
        {"cut before stime", "1 (x) S 0 0 0 0 -1 0 0 0 0 0 12", -1},
        {"no closing parenthesis", "1 (x S 0 0 0 0 -1 0 0 0 0 0 1 2", -1},
        {"utime not a number", "1 (x) S 0 0 0 0 -1 0 0 0 0 0 1z 2", -1},
        {"empty", "", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StatCpuTicks(c.pszStat), c.nTicks) << c.pszName;
}

TEST(ProcessCpuSeconds, CountsThisProcessAndNotAGoneOne)
{
    // Burn a little CPU so that at least one clock tick is counted.
    const double dStart = ProcessCpuSeconds(::getpid());
    ASSERT_GE(dStart, 0.0);
    // volatile keeps the compiler from dropping a loop whose result is not used.
    volatile double d = 0;
    const double dDeadline = MonotonicSeconds() + 60;
    while (ProcessCpuSeconds(::getpid()) <= dStart && MonotonicSeconds() < dDeadline)
        for (int i = 0; i < 1000000; ++i)
            d = d + i;
    EXPECT_GT(ProcessCpuSeconds(::getpid()), dStart);
    EXPECT_LT(ProcessCpuSeconds(-1), 0.0);
}

TEST(Child, PassesTheEnvironmentWithOverridesAndReportsTheExit)
{
    ::setenv("BENCH_TEST_KEPT", "kept", 1);
    ::setenv("BENCH_TEST_REPLACED", "old", 1);
    ::setenv("BENCH_TEST_REMOVED", "gone", 1);
    CChild::Options options;
    options.args = {"env"};
    options.setEnv = {"BENCH_TEST_REPLACED=new", "BENCH_TEST_ADDED=a value with spaces"};
    options.unsetEnv = {"BENCH_TEST_REMOVED"};
    options.bPipeStdout = true;
    CChild child(options);
    ASSERT_TRUE(child.Started());
    std::set<std::string> lines;
    std::string strLine;
    while (child.ReadLine(strLine, 30.0))
        lines.insert(strLine);
    EXPECT_TRUE(lines.count("BENCH_TEST_KEPT=kept"));
    EXPECT_TRUE(lines.count("BENCH_TEST_REPLACED=new"));
    EXPECT_FALSE(lines.count("BENCH_TEST_REPLACED=old"));
    EXPECT_TRUE(lines.count("BENCH_TEST_ADDED=a value with spaces"));
    EXPECT_FALSE(lines.count("BENCH_TEST_REMOVED=gone"));
    // The end of the output can come before the process has exited, so the exit is polled for.
    const double dDeadline = MonotonicSeconds() + 30;
    while (child.Running() && MonotonicSeconds() < dDeadline)
        SleepSeconds(0.01);
    EXPECT_TRUE(child.ExitedWithSuccess());
}

TEST(Child, StopEndsAProgramThatIgnoresSigterm)
{
    CChild::Options options;
    // The shell prints after it has set the trap. Once that line is read, SIGTERM is known to be
    // ignored, and Stop() cannot pass by ending the shell before the trap exists.
    options.args = {"/bin/sh", "-c", "trap '' TERM; echo ready; while :; do sleep 1; done"};
    options.bPipeStdout = true;
    CChild child(options);
    std::string strLine;
    ASSERT_TRUE(child.ReadLine(strLine, 30.0));
    child.Stop(0.2);
    EXPECT_FALSE(child.Running());
    EXPECT_FALSE(child.ExitedWithSuccess());
}

}  // namespace
