/*
 * Reduces the raw samples of two sides to medians, a ratio and a verdict, and renders the outcome
 * as Markdown or JSON. A BenchRow goes through Evaluate(), and the BenchResult it returns is all
 * that TableLine() and WriteJson() read. A figure that cannot be computed stays an empty optional
 * on the way and comes out as "-" in the table and null in the JSON. No call leaves state behind
 * for the next.
 */
#include "BenchTable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

std::optional<Spread> SpreadOf(std::vector<double> samples)
{
    if (samples.empty())
        return std::nullopt;
    std::sort(samples.begin(), samples.end());
    const size_t n = samples.size();
    // For 1, 2, 4, 8 the middle two are elements 1 and 2, so the median is 3.
    const double dMedian = n % 2 == 1 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
    return Spread{dMedian, samples.front(), samples.back()};
}

double Percentile(std::vector<double> samples, double dFraction)
{
    if (samples.empty())
        return NAN;
    std::sort(samples.begin(), samples.end());
    // Adding 0.5 before the cut to an integer rounds to the nearest index: 200 samples at 0.99
    // give 197.01 + 0.5, so element 197. The min keeps a fraction above 1 on the last sample.
    const size_t i = std::min(samples.size() - 1, size_t(dFraction * double(samples.size() - 1) + 0.5));
    return samples[i];
}

BenchResult Evaluate(const BenchRow& row)
{
    BenchResult result{row, SpreadOf(row.ours), SpreadOf(row.reference), std::nullopt, std::nullopt};
    // Needs both sides and a reference median above zero, so nothing is divided by zero; otherwise
    // the ratio stays empty.
    if (result.ours && result.reference && result.reference->dMedian > 0)
        result.ratio = result.ours->dMedian / result.reference->dMedian;
    // The verdict stays empty when the figure its goal tests is missing. With medians of 110 and
    // 100 the ratio is 1.1: RatioAtMost 1.2 holds, RatioWithin 0.05 does not, as it is off by 0.1.
    switch (row.eGoal) {
    case BenchRow::Goal::None: break;
    case BenchRow::Goal::RatioAtMost:
        if (result.ratio)
            result.holds = *result.ratio <= row.dGoal;
        break;
    case BenchRow::Goal::RatioWithin:
        if (result.ratio)
            result.holds = std::fabs(*result.ratio - 1.0) <= row.dGoal;
        break;
    // Strict, unlike OursAtLeast: a median equal to dGoal fails here and passes there.
    case BenchRow::Goal::OursBelow:
        if (result.ours)
            result.holds = result.ours->dMedian < row.dGoal;
        break;
    case BenchRow::Goal::OursAtLeast:
        if (result.ours)
            result.holds = result.ours->dMedian >= row.dGoal;
        break;
    }
    return result;
}

namespace {

// The format must take exactly one double. Text longer than 47 characters is cut, still
// terminated.
std::string Printed(const char* pszFormat, double d)
{
    char aBuffer[48];
    std::snprintf(aBuffer, sizeof aBuffer, pszFormat, d);
    return aBuffer;
}

std::string Significant4(double d) { return Printed("%.4g", d); }
std::string Significant3(double d) { return Printed("%.3g", d); }

// 0.004 gives "0.0040", 2.5 gives "2.500" and 42 gives "42.0". Zero is kept out of the
// four-decimal case and prints "0.000".
std::string ByMagnitude(double d)
{
    return Printed(d != 0 && (d < 0.01 && d > -0.01) ? "%.4f" : d < 10 ? "%.3f" : "%.1f", d);
}

// Median, range and unit in one cell, such as "12.5 (11-14) ms".
std::string Cell(const std::optional<Spread>& spread, const std::string& strUnit, const TableStyle& style)
{
    if (!spread)
        return "-";
    return style.number(spread->dMedian) + " (" + style.number(spread->dMin) + "-" + style.number(spread->dMax) + ") "
        + strUnit;
}

// Null instead of 0, so that a reader can tell a missing figure from a measured zero.
QJsonValue JsonNumber(const std::optional<double>& d)
{
    return d ? QJsonValue(*d) : QJsonValue(QJsonValue::Null);
}

}  // namespace

// A const at namespace scope is normally private to its file; the extern declarations in the
// header give these three external linkage.
const TableStyle kStyleSignificant4{Significant4, "%.3g"};
const TableStyle kStyleSignificant3{Significant3, "%.3f"};
const TableStyle kStyleByMagnitude{ByMagnitude, "%.2fx"};

// The six columns must match the order in TableLine(). Neither function ends its text with a
// newline, so the caller adds it.
std::string TableHeader()
{
    return "| figure | ours median (min-max) unit | reference median (min-max) unit | ratio | target | holds |\n"
           "|---|---|---|---|---|---|";
}

std::string TableLine(const BenchResult& r, const TableStyle& style)
{
    const std::string strRatio = r.ratio ? Printed(style.pszRatio, *r.ratio) : "-";
    // r.holds alone only says that there is a verdict; the inner *r.holds is the verdict.
    const std::string strHolds = r.holds ? (*r.holds ? "yes" : "no") : "-";
    return "| " + r.row.strFigure + " | " + Cell(r.ours, r.row.strUnit, style) + " | "
        + Cell(r.reference, r.row.strUnit, style) + " | " + strRatio + " | "
        + (r.row.strTarget.empty() ? "-" : r.row.strTarget) + " | " + strHolds + " |";
}

bool WriteJson(const std::vector<BenchResult>& results, const std::string& strPath)
{
    QJsonArray rows;
    for (const BenchResult& r : results) {
        // Picks one field of a spread through a member pointer, or nothing when that side had no
        // samples.
        auto part = [](const std::optional<Spread>& s, double Spread::*pField) {
            return s ? std::optional<double>((*s).*pField) : std::nullopt;
        };
        QJsonObject row;
        row["figure"] = QString::fromStdString(r.row.strFigure);
        row["unit"] = QString::fromStdString(r.row.strUnit);
        row["ours_median"] = JsonNumber(part(r.ours, &Spread::dMedian));
        row["ours_min"] = JsonNumber(part(r.ours, &Spread::dMin));
        row["ours_max"] = JsonNumber(part(r.ours, &Spread::dMax));
        row["ref_median"] = JsonNumber(part(r.reference, &Spread::dMedian));
        row["ref_min"] = JsonNumber(part(r.reference, &Spread::dMin));
        row["ref_max"] = JsonNumber(part(r.reference, &Spread::dMax));
        row["ratio"] = JsonNumber(r.ratio);
        row["target"] = r.row.strTarget.empty() ? QJsonValue(QJsonValue::Null)
                                                : QJsonValue(QString::fromStdString(r.row.strTarget));
        row["holds"] = r.holds ? QJsonValue(*r.holds) : QJsonValue(QJsonValue::Null);
        rows.append(row);
    }
    const QString strFile = QString::fromStdString(strPath);
    // The result is not looked at: without the folder, the open below fails and reports it.
    QDir().mkpath(QFileInfo(strFile).absolutePath());
    QFile file(strFile);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(QJsonDocument(rows).toJson()) >= 0;
}

std::optional<std::string> AreaJsonPath(const std::string& strArea)
{
    const char* pszOut = std::getenv("BENCH_OUT");
    // An empty BENCH_OUT counts as unset, since the path would otherwise start at the root folder.
    // With "out" and the area "osc" the result is "out/osc.json".
    if (pszOut == nullptr || *pszOut == '\0')
        return std::nullopt;
    return std::string(pszOut) + "/" + strArea + ".json";
}
