#pragma once
// Motion shaping of a matrix row: the One Euro filter on every axis value the
// row computes, then hysteresis, before the value reaches the player window.
#include "OneEuroFilter.h"
#include "Vector3.h"

#include <array>
#include <cstdint>
#include <deque>
#include <string>

// The row's "<Property>Filter=mincutoff,beta,hysteresis" setting.
struct ShapingParameters {
    double dMinCutoffHz = 0.0;  // above 0 turns the filter on
    double dBeta = 0.0;         // cutoff rise per unit of filtered speed
    double dHysteresis = 0.0;   // above 0 turns hysteresis on

    bool Smooths() const { return dMinCutoffHz > 0.0; }
    bool operator==(const ShapingParameters&) const = default;
};

// Reads "mincutoff,beta,hysteresis" as sscanf reads "%lf,%lf,%lf": fields that
// do not match keep 0. Values that are not finite, and negative ones, read as 0.
ShapingParameters ParseShaping(const char* psz);
// "1,0.007,0": the shortest text that reads back as the same numbers.
std::string FormatShaping(const ShapingParameters& parameters);
// One number as FormatShaping writes it, in the C locale: "0.007", "1e-09".
std::string ShortestText(double d);

// The row's running state: three filters and the last value passed on.
class CRowShaper {
public:
    // Shapes one row value that arrived at dTime seconds. bIndexed is true for
    // the File row, whose value picks an index by truncation: hysteresis then
    // holds the index until the value passes the index's boundary by more than
    // the amount; for other rows a change smaller than the amount from the
    // last value passed on is held back. A component that is not finite
    // passes unchanged and leaves the state alone.
    Vector3 Shape(const ShapingParameters& parameters, Vector3 vValue, double dTime, bool bIndexed);
    // Forgets every earlier value: the next one passes unchanged.
    void Reset();

private:
    double ShapeAxis(int nAxis, const ShapingParameters& parameters, double dValue, double dTime, bool bIndexed);

    struct Axis {
        COneEuroFilter filter{1.0, 0.0};
        double dHeld = 0.0;
        bool bHeld = false;
    };
    std::array<Axis, 3> m_axes;
};

// True when hysteresis of dAmount lets dValue replace dHeld, the last value
// passed on; bIndexed as for CRowShaper::Shape.
bool PassesHysteresis(double dHeld, double dValue, double dAmount, bool bIndexed);

// What one routed update of a row looked like, for the Map dialog's readout
// and plot.
struct ShapeSample {
    uint64_t nSerial = 0;   // counts up from 1 per history
    double dTime = 0.0;     // arrival, seconds on the motion clock
    Vector3 vPosition;      // the tracker's position as reported
    int32_t lDeviceValue = 0;
    Vector3 vValue;         // the row's value before shaping
};

// The row's recent updates, kept only while someone watches: the last few
// seconds, at most kMaxSamples.
class CShapeHistory {
public:
    static constexpr double kSpanSeconds = 5.0;
    static constexpr size_t kMaxSamples = 2048;

    // Watchers count: recording runs while at least one is there.
    void Watch() { ++m_nWatchers; }
    void Unwatch();
    bool IsRecording() const { return m_nWatchers > 0; }

    void Record(double dTime, Vector3 vPosition, int32_t lDeviceValue, Vector3 vValue);
    const std::deque<ShapeSample>& Samples() const { return m_samples; }

private:
    int m_nWatchers = 0;
    uint64_t m_nSerial = 0;
    std::deque<ShapeSample> m_samples;
};
