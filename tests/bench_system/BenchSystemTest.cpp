#include "BenchTable.h"
#include "Child.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <unistd.h>

namespace {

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
    const double dDeadline = MonotonicSeconds() + 30;
    while (child.Running() && MonotonicSeconds() < dDeadline)
        SleepSeconds(0.01);
    EXPECT_TRUE(child.ExitedWithSuccess());
}

TEST(Child, StopEndsAProgramThatIgnoresSigterm)
{
    CChild::Options options;
    options.args = {"/bin/sh", "-c", "trap '' TERM; echo ready; while :; do sleep 1; done"};
    options.bPipeStdout = true;
    CChild child(options);
    std::string strLine;
    ASSERT_TRUE(child.ReadLine(strLine, 30.0));
    child.Stop(0.2);
    EXPECT_FALSE(child.Running());
    EXPECT_FALSE(child.ExitedWithSuccess());
}

TEST(SpreadOf, MedianMinimumAndMaximum)
{
    EXPECT_FALSE(SpreadOf({}).has_value());
    const Spread odd = *SpreadOf({5, 1, 3});
    EXPECT_EQ(odd.dMedian, 3);
    EXPECT_EQ(odd.dMin, 1);
    EXPECT_EQ(odd.dMax, 5);
    const Spread even = *SpreadOf({4, 1, 10, 2});
    EXPECT_EQ(even.dMedian, 3);  // the mean of the middle two
    EXPECT_EQ(even.dMin, 1);
    EXPECT_EQ(even.dMax, 10);
}

TEST(Evaluate, RatioOfMediansAndTarget)
{
    struct Case {
        const char* pszName;
        BenchRow row;
        std::optional<double> ratio;
        std::optional<bool> holds;
    };
    using Goal = BenchRow::Goal;
    const Case cases[] = {
        {"ratio at the limit holds", {"f", "ms", {2, 4, 6}, {1, 2, 3}, "<= 2x", Goal::RatioAtMost, 2.0}, 2.0, true},
        {"ratio above the limit", {"f", "ms", {5, 5, 5}, {2, 2, 2}, "<= 2x", Goal::RatioAtMost, 2.0}, 2.5, false},
        {"no target", {"f", "ms", {3}, {2}, "", Goal::None, 0}, 1.5, std::nullopt},
        {"reference median zero", {"f", "ms", {3}, {0, 0, 1}, "<= 2x", Goal::RatioAtMost, 2.0}, std::nullopt,
         std::nullopt},
        {"no reference, absolute target met", {"f", "cores", {0.002, 0.004}, {}, "< 0.01", Goal::OursBelow, 0.01},
         std::nullopt, true},
        {"absolute target missed", {"f", "cores", {0.02}, {}, "< 0.01", Goal::OursBelow, 0.01}, std::nullopt, false},
        {"no samples of ours", {"f", "ms", {}, {1}, "<= 2x", Goal::RatioAtMost, 2.0}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const BenchResult result = Evaluate(c.row);
        EXPECT_EQ(result.ratio, c.ratio) << c.pszName;
        EXPECT_EQ(result.holds, c.holds) << c.pszName;
    }
}

TEST(WriteJson, RowsWithTheSharedKeysAndNullsForWhatIsMissing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string strPath = dir.filePath("system.json").toStdString();
    const std::vector<BenchResult> results = {
        Evaluate({"exec to first frame", "ms", {120, 100, 140}, {90, 80, 100}, "<= 1.3x",
                  BenchRow::Goal::RatioAtMost, 1.3}),
        Evaluate({"idle", "cores", {0.001}, {}, "< 0.01 cores", BenchRow::Goal::OursBelow, 0.01}),
    };
    ASSERT_TRUE(WriteJson(results, strPath));
    QFile file(QString::fromStdString(strPath));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonArray rows = QJsonDocument::fromJson(file.readAll()).array();
    ASSERT_EQ(rows.size(), 2);

    const QJsonObject first = rows[0].toObject();
    const QStringList keys = {"figure", "unit", "ours_median", "ours_min", "ours_max", "ref_median",
                              "ref_min", "ref_max", "ratio", "target", "holds"};
    for (const QString& key : keys)
        EXPECT_TRUE(first.contains(key)) << key.toStdString();
    EXPECT_EQ(first["figure"].toString(), "exec to first frame");
    EXPECT_EQ(first["ours_median"].toDouble(), 120);
    EXPECT_EQ(first["ours_min"].toDouble(), 100);
    EXPECT_EQ(first["ref_max"].toDouble(), 100);
    EXPECT_DOUBLE_EQ(first["ratio"].toDouble(), 120.0 / 90.0);
    ASSERT_TRUE(first["holds"].isBool());
    EXPECT_FALSE(first["holds"].toBool());

    const QJsonObject second = rows[1].toObject();
    EXPECT_TRUE(second["ref_median"].isNull());
    EXPECT_TRUE(second["ratio"].isNull());
    ASSERT_TRUE(second["holds"].isBool());
    EXPECT_TRUE(second["holds"].toBool());
}

}  // namespace
