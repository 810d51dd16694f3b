/*
 * Parses and formats a row's shaping setting, applies it to the row's values and records recent
 * updates. Shape treats the three axes separately: each finite value goes through the axis's
 * filter if smoothing is on, and the result must then pass hysteresis against the last value let
 * through. Calls must come in order of arrival, since filter and held value carry over from one to
 * the next.
 */
#include "MotionShaping.h"

#include "CrtNumbers.h"

#include <charconv>
#include <cmath>

namespace {
bool IsSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// One "%lf" conversion; false when no number is there.
bool ScanDouble(const char*& p, double& dOut)
{
    while (IsSpace(*p))
        ++p;
    const char* pEnd = p;
    const double d = CrtStrtod(p, &pEnd);
    if (pEnd == p)
        return false;
    dOut = d;
    p = pEnd;
    return true;
}

// NaN fails the isfinite test, so it becomes 0 as negative values and the infinities do.
double Sane(double d)
{
    return std::isfinite(d) && d > 0.0 ? d : 0.0;
}

// The range of values that truncate to the same index as d: [k, k + 1) above
// zero, (k - 1, k] below it, and (-1, 1) for index 0.
void IndexRange(double d, double& dLow, double& dHigh)
{
    const double k = std::trunc(d);
    dLow = k > 0.0 ? k : k - 1.0;
    dHigh = k < 0.0 ? k : k + 1.0;
}
}

ShapingParameters ParseShaping(const char* psz)
{
    double a[3] = {0.0, 0.0, 0.0};
    const char* p = psz != nullptr ? psz : "";
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (*p != ',')
                break;
            ++p;
        }
        // An empty field ends the reading: "1,,3" gives 1, 0, 0.
        if (!ScanDouble(p, a[i]))
            break;
    }
    return {Sane(a[0]), Sane(a[1]), Sane(a[2])};
}

std::string ShortestText(double d)
{
    // The longest shortest form of a double has 24 characters, so 32 suffice. to_chars writes no
    // NUL; result.ptr marks the end.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::general);
    return std::string(buffer, result.ptr);
}

std::string FormatShaping(const ShapingParameters& parameters)
{
    return ShortestText(parameters.dMinCutoffHz) + "," + ShortestText(parameters.dBeta) + "," +
           ShortestText(parameters.dHysteresis);
}

bool PassesHysteresis(double dHeld, double dValue, double dAmount, bool bIndexed)
{
    if (dAmount <= 0.0)
        return true;
    if (!bIndexed)
        return !(std::abs(dValue - dHeld) < dAmount);
    double dLow = 0.0, dHigh = 0.0;
    IndexRange(dHeld, dLow, dHigh);
    if (std::trunc(dValue) == std::trunc(dHeld))
        return true;
    // With 2.5 held and an amount of 0.2, index 2 covers [2, 3): 3.1 is held back, 3.25 passes.
    // Within the same index every value passes.
    return dValue > dHeld ? dValue - dHigh > dAmount : dLow - dValue > dAmount;
}

Vector3 CRowShaper::Shape(const ShapingParameters& parameters, Vector3 vValue, double dTime, bool bIndexed)
{
    return {ShapeAxis(0, parameters, vValue.x, dTime, bIndexed), ShapeAxis(1, parameters, vValue.y, dTime, bIndexed),
            ShapeAxis(2, parameters, vValue.z, dTime, bIndexed)};
}

double CRowShaper::ShapeAxis(int nAxis, const ShapingParameters& parameters, double dValue, double dTime,
                             bool bIndexed)
{
    // NaN and the infinities would stay in the filter for good; the player
    // window has its own rule for them.
    if (!std::isfinite(dValue))
        return dValue;
    Axis& axis = m_axes[size_t(nAxis)];
    double d = dValue;
    if (parameters.Smooths()) {
        axis.filter.SetParameters(parameters.dMinCutoffHz, parameters.dBeta);
        d = axis.filter.Filter(dValue, dTime);
    }
    // The held value moves only when a value passes, so slow drift adds up: with 1.0 held and an
    // amount of 0.5, 1.2 and 1.4 give 1.0, then 1.6 passes. The filter has taken in the held-back
    // values all the same.
    if (axis.bHeld && !PassesHysteresis(axis.dHeld, d, parameters.dHysteresis, bIndexed))
        return axis.dHeld;
    axis.dHeld = d;
    axis.bHeld = true;
    return d;
}

void CRowShaper::Reset()
{
    for (Axis& axis : m_axes) {
        axis.filter.Reset();
        axis.bHeld = false;
    }
}

void CShapeHistory::Unwatch()
{
    if (m_nWatchers > 0 && --m_nWatchers == 0)
        m_samples.clear();
}

void CShapeHistory::Record(double dTime, Vector3 vPosition, int32_t lDeviceValue, Vector3 vValue)
{
    if (!IsRecording())
        return;
    // The serial goes on counting after Unwatch clears the samples, so no number is used twice.
    m_samples.push_back({++m_nSerial, dTime, vPosition, lDeviceValue, vValue});
    while (m_samples.size() > kMaxSamples || (m_samples.size() > 1 && dTime - m_samples.front().dTime > kSpanSeconds))
        m_samples.pop_front();
}
