/*
 * Smooths a value with a low-pass whose cutoff follows a smoothed speed. Each Filter call works
 * out the interval, then the speed, then the cutoff, and only then moves the value, because the
 * speed needs the previous output.
 */
#include "OneEuroFilter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {
constexpr double kMinInterval = 1e-6;
}

double LowPassAlpha(double dCutoffHz, double dIntervalSeconds)
{
    // At 1 Hz and 0.01 s, tau is about 0.159 and the factor about 0.059.
    const double dTau = 1.0 / (2.0 * std::numbers::pi * dCutoffHz);
    return 1.0 / (1.0 + dTau / dIntervalSeconds);
}

double CLowPassFilter::Filter(double dValue, double dAlpha)
{
    m_dValue = m_bHasValue ? m_dValue + dAlpha * (dValue - m_dValue) : dValue;
    m_bHasValue = true;
    return m_dValue;
}

void COneEuroFilter::SetParameters(double dMinCutoffHz, double dBeta)
{
    m_dMinCutoffHz = dMinCutoffHz;
    m_dBeta = dBeta;
}

double COneEuroFilter::Filter(double dValue, double dTime)
{
    if (!m_value.HasValue()) {
        m_dLastTime = dTime;
        // Starts the speed at 0, so the second sample's speed is blended in rather than taken
        // whole.
        m_speed.Filter(0.0, 1.0);
        return m_value.Filter(dValue, 1.0);
    }
    const double dInterval = std::max(dTime - m_dLastTime, kMinInterval);
    // An earlier time never moves the clock back, which would lengthen the next interval.
    m_dLastTime = std::max(dTime, m_dLastTime);
    // The speed is taken against the last output, as the paper's filter does.
    const double dSpeed = (dValue - m_value.Value()) / dInterval;
    const double dSmoothSpeed = m_speed.Filter(dSpeed, LowPassAlpha(kDerivativeCutoffHz, dInterval));
    const double dCutoff = m_dMinCutoffHz + m_dBeta * std::abs(dSmoothSpeed);
    return m_value.Filter(dValue, LowPassAlpha(dCutoff, dInterval));
}

void COneEuroFilter::Reset()
{
    m_value.Reset();
    m_speed.Reset();
}
