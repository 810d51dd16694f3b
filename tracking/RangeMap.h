#pragma once
// Per-axis range mapping of a matrix row, the "<Property>Map" settings key:
// for each axis it names, an input range, an output range, an optional clamp
// to the output range and a response curve replace the row's Offset and Scale.
//
// Text form, one ';'-separated part per axis:
//     AXIS:in0,in1,out0,out1[,clamp][,CURVE]
// AXIS is X, Y or Z; CURVE is "gamma:G" (G > 0) or "smoothstep"; numbers are
// decimal with '.', whatever the locale. For example
//     X:-2,2,0,1920,clamp;Y:0,3,1080,0,clamp
#include "Vector3.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class CMediaAppState;
class CMediaMatrixRow;

enum class MapCurve { Linear, Gamma, Smoothstep };

struct AxisMap {
    double dIn0 = 0.0;
    double dIn1 = 1.0;
    double dOut0 = 0.0;
    double dOut1 = 1.0;
    bool bClamp = false;
    MapCurve eCurve = MapCurve::Linear;
    double dGamma = 1.0;  // the exponent of MapCurve::Gamma

    // out0 + (out1 - out0) * curve((v - in0) / (in1 - in0)); an empty input
    // range gives out0. Beyond the input range linear and gamma go on (gamma
    // as an odd power below in0), smoothstep stays at its ends. A value that
    // is not a number stays one.
    double Map(double v) const
    {
        const double dSpan = dIn1 - dIn0;
        double t = dSpan != 0.0 ? (v - dIn0) / dSpan : 0.0;
        if (eCurve == MapCurve::Gamma) {
            t = t >= 0.0 ? std::pow(t, dGamma) : -std::pow(-t, dGamma);
        } else if (eCurve == MapCurve::Smoothstep) {
            t = std::clamp(t, 0.0, 1.0);
            t = t * t * (3.0 - 2.0 * t);
        }
        const double d = dOut0 + (dOut1 - dOut0) * t;
        if (!bClamp)
            return d;
        // Written so that NaN passes, as it does unclamped.
        const double dLow = std::min(dOut0, dOut1), dHigh = std::max(dOut0, dOut1);
        return d < dLow ? dLow : d > dHigh ? dHigh : d;
    }

    bool operator==(const AxisMap&) const = default;
};

// The mappings of a row's three axes; an axis without one keeps the row's
// Offset and Scale.
struct RowMap {
    std::array<std::optional<AxisMap>, 3> axes;  // X, Y, Z

    bool IsEmpty() const { return !axes[0] && !axes[1] && !axes[2]; }

    // The row's value of v (the position times D): mapped axes as mapped,
    // the others times dScale plus dOffset, in that order.
    Vector3 Apply(Vector3 v, double dScale, double dOffset) const
    {
        return {Axis(0, v.x, dScale, dOffset), Axis(1, v.y, dScale, dOffset), Axis(2, v.z, dScale, dOffset)};
    }

    bool operator==(const RowMap&) const = default;

private:
    double Axis(int nAxis, double v, double dScale, double dOffset) const
    {
        if (const std::optional<AxisMap>& map = axes[size_t(nAxis)])
            return map->Map(v);
        v *= dScale;
        v += dOffset;
        return v;
    }
};

// A part of the text that does not read, and why.
struct RowMapError {
    std::string strPart;
    std::string strReason;
};

// Reads the key's text. Parts that do not read are left out (each one added
// to *pErrors when given); empty parts are skipped. Letters may be in any
// case; blanks around the fields are allowed. The first part of an axis
// counts, a second one is an error.
RowMap ParseRowMap(std::string_view text, std::vector<RowMapError>* pErrors = nullptr);
// The text form, axes in order X, Y, Z; numbers in their shortest exact form.
std::string FormatRowMap(const RowMap& map);
// One axis' part without the axis: "-2,2,0,1920,clamp,gamma:2.2".
std::string FormatAxisMap(const AxisMap& map);
// A number field of the text form: the whole field, blanks around it
// allowed, as a finite decimal number; nothing otherwise.
std::optional<double> ReadMapNumber(std::string_view field);
// A number as the text form writes it: the shortest text that reads back as
// d, in fixed notation unless that is long ("1920", "0.000001", "1e+300").
std::string MapNumberText(double d);
// "X", "Y" or "Z".
const char* AxisName(int nAxis);

// The D a row's tracker last reported, or 1 when the row has no tracker or
// the tracker has reported none (or 0).
int32_t MappingDeviceValue(const CMediaAppState& state, const CMediaMatrixRow& row);
