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

struct BenchRow {
    std::string strFigure;
    std::string strUnit;
    std::vector<double> ours;
    std::vector<double> reference;  // empty: the figure has no reference
    // The target as text, and the test for it on the medians (none: no target).
    std::string strTarget;
    enum class Goal { None, RatioAtMost, OursBelow } eGoal = Goal::None;
    double dGoal = 0;
};

struct BenchResult {
    BenchRow row;
    std::optional<Spread> ours, reference;
    std::optional<double> ratio;   // ours / reference
    std::optional<bool> holds;     // nullopt: no target, or no figures
};

BenchResult Evaluate(const BenchRow& row);
std::string TableHeader();
std::string TableLine(const BenchResult& result);
// Writes the results as a JSON array; false when the file cannot be written.
bool WriteJson(const std::vector<BenchResult>& results, const std::string& strPath);
