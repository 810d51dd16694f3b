#pragma once
// The One Euro filter (Casiez, Roussel and Vogel, CHI 2012): a first-order
// low-pass whose cutoff rises with the filtered speed, so that a still input
// is smoothed hard while a fast move passes with little lag.

// The smoothing factor of a first-order low-pass with cutoff dCutoffHz for a
// sample dIntervalSeconds after the one before: 1 / (1 + tau / Te) with
// tau = 1 / (2 pi fc). Both must be above 0.
double LowPassAlpha(double dCutoffHz, double dIntervalSeconds);

// Exponential smoothing with a factor chosen per sample.
class CLowPassFilter {
public:
    // The first sample is taken as it is; later ones move the output by
    // dAlpha (0 to 1) of the way towards them.
    double Filter(double dValue, double dAlpha);
    bool HasValue() const { return m_bHasValue; }
    double Value() const { return m_dValue; }
    void Reset() { m_bHasValue = false; }

private:
    double m_dValue = 0.0;
    bool m_bHasValue = false;
};

class COneEuroFilter {
public:
    static constexpr double kDerivativeCutoffHz = 1.0;

    // dMinCutoffHz above 0; dBeta 0 or more (0: a fixed low-pass).
    COneEuroFilter(double dMinCutoffHz, double dBeta) : m_dMinCutoffHz(dMinCutoffHz), m_dBeta(dBeta) {}
    void SetParameters(double dMinCutoffHz, double dBeta);

    // Filters a sample that arrived at dTime seconds on a monotonic clock. The
    // first sample after construction or Reset passes unchanged. A sample no
    // later than the one before counts as a microsecond after it, so that
    // samples read in one burst still blend in rather than divide by zero.
    double Filter(double dValue, double dTime);
    void Reset();

private:
    double m_dMinCutoffHz;
    double m_dBeta;
    CLowPassFilter m_value;
    CLowPassFilter m_speed;
    double m_dLastTime = 0.0;
};
