/*
 * Checks the path from raw benchmark samples to a report. SpreadOf and Percentile reduce samples
 * to single figures, Evaluate compares our median with the reference or a fixed bound, and its
 * BenchResult goes to WriteJson for a file or to TableLine for a table row. Missing samples or
 * targets must stay visible as empty optionals, JSON nulls or dashes, and not turn into zeros or
 * failed targets.
 */
#include "BenchTable.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace {

// No samples give no spread. The inputs are out of order, so the function has to sort: 4, 1, 10, 2
// becomes 1, 2, 4, 10, with the median (2 + 4) / 2.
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

// The result is one of the samples, not a mean as in SpreadOf: for 4, 1, 3, 2 the p50 is 3, where
// the median would be 2.5. The cases fit the sorted index fraction * (n - 1), rounded: 0.5 * 3 =
// 1.5 gives index 2, and 0.99 * 99 = 98.01 gives index 98, the value 99.
TEST(Percentile, NearestSampleOfTheSortedRange)
{
    std::vector<double> hundred;
    for (int i = 100; i >= 1; --i)  // unsorted on purpose
        hundred.push_back(i);
    struct Case {
        const char* pszName;
        std::vector<double> samples;
        double dFraction;
        double dExpected;
    };
    const Case cases[] = {
        {"one sample", {7}, 0.99, 7},
        {"p50 of an odd count is the middle", {9, 1, 5}, 0.5, 5},
        {"p50 of an even count rounds up", {4, 1, 3, 2}, 0.5, 3},
        {"p99 of 100 samples", hundred, 0.99, 99},
        {"p0 is the minimum", hundred, 0.0, 1},
        {"p100 is the maximum", hundred, 1.0, 100},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Percentile(c.samples, c.dFraction), c.dExpected) << c.pszName;
    // NaN is not equal to itself, so this case cannot go in the table above.
    EXPECT_TRUE(std::isnan(Percentile({}, 0.5)));
}

TEST(Evaluate, RatioOfMediansAndTarget)
{
    // An empty ratio means that it cannot be computed. An empty holds means no verdict, which is
    // not the same as a missed target.
    struct Case {
        const char* pszName;
        BenchRow row;
        std::optional<double> ratio;
        std::optional<bool> holds;
    };
    using Goal = BenchRow::Goal;
    // RatioAtMost and OursAtLeast include their bound: medians 4 and 2 give 2.0, which holds at a
    // limit of 2.0. RatioWithin allows a distance from 1 on either side, so 0.01 accepts 1.009 and
    // 0.991 but not 0.98. OursBelow needs no reference: the median of 0.002 and 0.004 is 0.003,
    // below 0.01. A reference of 0, 0, 1 has median 0 and so gives no ratio.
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
        {"ratio within 1 % above", {"f", "s/s", {1.009}, {1}, "within 1 %", Goal::RatioWithin, 0.01}, 1.009, true},
        {"ratio within 1 % below", {"f", "s/s", {0.991}, {1}, "within 1 %", Goal::RatioWithin, 0.01}, 0.991, true},
        {"ratio outside 1 %", {"f", "s/s", {0.98}, {1}, "within 1 %", Goal::RatioWithin, 0.01}, 0.98, false},
        {"at least, met at the bound", {"f", "frames", {900, 899, 900}, {900}, "900", Goal::OursAtLeast, 900}, 1.0,
         true},
        {"at least, missed", {"f", "frames", {899, 899, 900}, {900}, "900", Goal::OursAtLeast, 900}, 899.0 / 900,
         false},
    };
    for (const Case& c : cases) {
        const BenchResult result = Evaluate(c.row);
        // This must stop the test on a mismatch, because the ratio is dereferenced below.
        ASSERT_EQ(result.ratio.has_value(), c.ratio.has_value()) << c.pszName;
        if (c.ratio) {
            EXPECT_DOUBLE_EQ(*result.ratio, *c.ratio) << c.pszName;
        }
        // Comparing the optionals themselves keeps "no verdict" apart from false.
        EXPECT_EQ(result.holds, c.holds) << c.pszName;
    }
}

TEST(WriteJson, RowsWithTheSharedKeysAndNullsForWhatIsMissing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Neither directory of this path exists yet, so WriteJson has to create them.
    const std::string strPath = dir.filePath("not/yet/system.json").toStdString();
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
    // toBool() gives false for a value that is not a bool, so without this check a null would pass
    // for a missed target. Here 120 / 90 is about 1.33, above 1.3.
    ASSERT_TRUE(first["holds"].isBool());
    EXPECT_FALSE(first["holds"].toBool());

    const QJsonObject second = rows[1].toObject();
    // An absent key reads as undefined, for which isNull() is false, so the key must be there with
    // an explicit null.
    EXPECT_TRUE(second["ref_median"].isNull());
    EXPECT_TRUE(second["ratio"].isNull());
    ASSERT_TRUE(second["holds"].isBool());
    EXPECT_TRUE(second["holds"].toBool());
}

TEST(TableLine, EachStyleAndTheMissingParts)
{
    using Goal = BenchRow::Goal;
    const BenchResult full = Evaluate({"fig", "ms", {12.3456, 10.5, 15}, {6.1, 6, 8}, "<= 2x", Goal::RatioAtMost, 2.0});
    const BenchResult noReference = Evaluate({"idle", "cores", {0.0012}, {}, "< 0.01", Goal::OursBelow, 0.01});
    const BenchResult noTarget = Evaluate({"x", "cores", {0.5}, {0.25}, "", Goal::None, 0});
    // The cases hold references, so the results and styles must outlive the table.
    struct Case {
        const char* pszName;
        const BenchResult& result;
        const TableStyle& style;
        std::string strLine;
    };
    // The digits in a style's name do not apply to its ratio: 12.3456 / 6.1 is about 2.0239, shown
    // as 2.02 with four digits and as 2.024 with three. By magnitude, smaller figures get more
    // decimals and trailing zeros stay: 15 becomes 15.0 and 6.1 becomes 6.100.
    const Case cases[] = {
        {"four digits", full, kStyleSignificant4, "| fig | 12.35 (10.5-15) ms | 6.1 (6-8) ms | 2.02 | <= 2x | no |"},
        {"three digits", full, kStyleSignificant3, "| fig | 12.3 (10.5-15) ms | 6.1 (6-8) ms | 2.024 | <= 2x | no |"},
        {"by magnitude", full, kStyleByMagnitude,
         "| fig | 12.3 (10.5-15.0) ms | 6.100 (6.000-8.000) ms | 2.02x | <= 2x | no |"},
        {"no reference", noReference, kStyleByMagnitude,
         "| idle | 0.0012 (0.0012-0.0012) cores | - | - | < 0.01 | yes |"},
        {"no target", noTarget, kStyleSignificant4, "| x | 0.5 (0.5-0.5) cores | 0.25 (0.25-0.25) cores | 2 | - | - |"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TableLine(c.result, c.style), c.strLine) << c.pszName;
}

// The environment belongs to the whole process, so the steps build on each other and leave
// BENCH_OUT unset for tests that run later.
TEST(AreaJsonPath, UnderBenchOutOrNone)
{
    ::setenv("BENCH_OUT", "out/bench", 1);
    EXPECT_EQ(AreaJsonPath("link"), "out/bench/link.json");
    ::setenv("BENCH_OUT", "", 1);
    EXPECT_FALSE(AreaJsonPath("link").has_value());
    ::unsetenv("BENCH_OUT");
    EXPECT_FALSE(AreaJsonPath("link").has_value());
}

}  // namespace
