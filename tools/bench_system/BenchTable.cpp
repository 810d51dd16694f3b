/*
 * Turns raw samples into table rows in two stages: Evaluate reduces a row's sample vectors to
 * spreads, a ratio and a verdict, and TableLine and WriteJson then format that result without
 * measuring or judging again. Missing data travels as nullopt from SpreadOf onwards and comes out
 * as "-" in Markdown and null in JSON, so it cannot be mistaken for a zero. The functions share no
 * state, but a row has to pass through Evaluate before either writer can use it.
 */
#include "BenchTable.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>

std::optional<Spread> SpreadOf(std::vector<double> samples)
{
    if (samples.empty())
        return std::nullopt;
    std::sort(samples.begin(), samples.end());
    const size_t n = samples.size();
    // For {4, 1, 3, 2} the sorted order is 1, 2, 3, 4 with n = 4, so samples[1] and samples[2]
    // give 2.5.
    const double dMedian = n % 2 == 1 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
    return Spread{dMedian, samples.front(), samples.back()};
}

BenchResult Evaluate(const BenchRow& row)
{
    BenchResult result{row, SpreadOf(row.ours), SpreadOf(row.reference), std::nullopt, std::nullopt};
    // A reference median of 0 yields no ratio, which avoids the division and leaves a RatioAtMost
    // goal undecided instead of failed.
    if (result.ours && result.reference && result.reference->dMedian > 0)
        result.ratio = result.ours->dMedian / result.reference->dMedian;
    switch (row.eGoal) {
    case BenchRow::Goal::None: break;
    case BenchRow::Goal::RatioAtMost:
        if (result.ratio)
            result.holds = *result.ratio <= row.dGoal;
        break;
    // This limit is strict, while RatioAtMost accepts equality: a median of 0.01 against 0.01
    // fails here, but a ratio of 2.0 against 2.0 holds there.
    case BenchRow::Goal::OursBelow:
        if (result.ours)
            result.holds = result.ours->dMedian < row.dGoal;
        break;
    }
    return result;
}

namespace {

std::string Number(double d)
{
    char aBuffer[32];
    // Small values get more decimals so they do not print as zero: 0.0042 gives "0.0042", 0.25
    // gives "0.250" and 123.46 gives "123.5". An exact 0 skips the first case and prints "0.000".
    std::snprintf(aBuffer, sizeof aBuffer, d != 0 && (d < 0.01 && d > -0.01) ? "%.4f" : d < 10 ? "%.3f" : "%.1f", d);
    return aBuffer;
}

std::string Cell(const std::optional<Spread>& spread, const std::string& strUnit)
{
    if (!spread)
        return "-";
    return Number(spread->dMedian) + " (" + Number(spread->dMin) + "-" + Number(spread->dMax) + ") " + strUnit;
}

QJsonValue JsonNumber(const std::optional<double>& d)
{
    return d ? QJsonValue(*d) : QJsonValue(QJsonValue::Null);
}

}  // namespace

std::string TableHeader()
{
    return "| figure | ours median (min-max) | reference median (min-max) | ratio | target | holds |\n"
           "|---|---|---|---|---|---|";
}

std::string TableLine(const BenchResult& r)
{
    char aRatio[32];
    // The 0 is a placeholder for a missing ratio and is not shown, because strRatio becomes "-" in
    // that case.
    std::snprintf(aRatio, sizeof aRatio, "%.2fx", r.ratio.value_or(0));
    const std::string strRatio = r.ratio ? aRatio : "-";
    const std::string strHolds = r.holds ? (*r.holds ? "yes" : "no") : "-";
    return "| " + r.row.strFigure + " | " + Cell(r.ours, r.row.strUnit) + " | " + Cell(r.reference, r.row.strUnit)
        + " | " + strRatio + " | " + (r.row.strTarget.empty() ? "-" : r.row.strTarget) + " | " + strHolds + " |";
}

bool WriteJson(const std::vector<BenchResult>& results, const std::string& strPath)
{
    QJsonArray rows;
    for (const BenchResult& r : results) {
        // The pointer to member lets one lambda serve all six columns and carry an absent spread
        // through as nullopt.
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
    QFile file(QString::fromStdString(strPath));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(QJsonDocument(rows).toJson()) >= 0;
}
