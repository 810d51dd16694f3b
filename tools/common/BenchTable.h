#pragma once
// The shared benchmark table: one row per figure, ours against a reference,
// medians with their spread, printed as a Markdown row and written as JSON.
#include <optional>
#include <string>
#include <vector>

struct Spread {
    double dMedian = 0, dMin = 0, dMax = 0;
};

// Median (the mean of the middle two for an even count), minimum and maximum;
// nullopt for no samples.
std::optional<Spread> SpreadOf(std::vector<double> samples);

// The sample nearest to the given fraction of the sorted range (0.99: p99);
// NaN for no samples.
double Percentile(std::vector<double> samples, double dFraction);

struct BenchRow {
    std::string strFigure;
    std::string strUnit;
    std::vector<double> ours;
    std::vector<double> reference;  // empty: the figure has no reference
    // The target as text, and the test for it on the medians (none: no target).
    std::string strTarget;
    enum class Goal {
        None,
        RatioAtMost,   // ours / reference <= dGoal
        RatioWithin,   // |ours / reference - 1| <= dGoal
        OursBelow,     // ours < dGoal
        OursAtLeast,   // ours >= dGoal
    } eGoal = Goal::None;
    double dGoal = 0;
};

struct BenchResult {
    BenchRow row;
    std::optional<Spread> ours, reference;
    std::optional<double> ratio;   // ours / reference
    std::optional<bool> holds;     // nullopt: no target, or no figures
};

BenchResult Evaluate(const BenchRow& row);

// How a program prints its numbers in the table; the rows are otherwise alike.
struct TableStyle {
    std::string (*number)(double);
    const char* pszRatio;  // printf format of the ratio
};
// Four significant digits, ratio to three.
extern const TableStyle kStyleSignificant4;
// Three significant digits, ratio to three decimals.
extern const TableStyle kStyleSignificant3;
// Decimals by magnitude (four below 0.01, three below 10, else one), ratio "2.00x".
extern const TableStyle kStyleByMagnitude;

std::string TableHeader();
std::string TableLine(const BenchResult& result, const TableStyle& style);
// Writes the results as a JSON array, making the folder if need be; false when
// the file cannot be written.
bool WriteJson(const std::vector<BenchResult>& results, const std::string& strPath);
// $BENCH_OUT/<area>.json, or nullopt when BENCH_OUT is not set.
std::optional<std::string> AreaJsonPath(const std::string& strArea);
