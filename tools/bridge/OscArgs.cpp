/*
 * Converts one argument, given its type tag and raw bytes, to a double, a whole number or a
 * string, and returns nullopt or null when the type or value does not fit.
 */
#include "OscArgs.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {
template <typename T>
T Read(const lo_arg* pArg)
{
    T value;
    std::memcpy(&value, static_cast<const void*>(pArg), sizeof value);
    return value;
}

// A fraction is refused, not rounded: 3.0 gives 3, 3.5 gives nothing. The range is tested before
// the cast because converting a double that does not fit is undefined.
std::optional<int64_t> WholeOf(double d)
{
    // 2^63 itself is beyond int64; everything below it converts exactly.
    if (!std::isfinite(d) || d != std::trunc(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
        return std::nullopt;
    return static_cast<int64_t>(d);
}
}

std::optional<double> ArgReal(char cType, const lo_arg* pArg)
{
    double d;
    switch (cType) {
    case LO_INT32: d = Read<int32_t>(pArg); break;
    case LO_INT64: d = static_cast<double>(Read<int64_t>(pArg)); break;
    case LO_FLOAT: d = Read<float>(pArg); break;
    case LO_DOUBLE: d = Read<double>(pArg); break;
    default: return std::nullopt;
    }
    // Beyond a float's range a report's number would outgrow what the client reads.
    if (!std::isfinite(d) || std::fabs(d) > std::numeric_limits<float>::max())
        return std::nullopt;
    return d;
}

std::optional<int64_t> ArgWhole(char cType, const lo_arg* pArg, bool bFlag)
{
    switch (cType) {
    case LO_INT32: return Read<int32_t>(pArg);
    case LO_INT64: return Read<int64_t>(pArg);
    case LO_FLOAT: return WholeOf(Read<float>(pArg));
    case LO_DOUBLE: return WholeOf(Read<double>(pArg));
    // T and F carry no bytes in the message; the tag is the value, so pArg is not read.
    case LO_TRUE: return bFlag ? std::optional<int64_t>(1) : std::nullopt;
    case LO_FALSE: return bFlag ? std::optional<int64_t>(0) : std::nullopt;
    default: return std::nullopt;
    }
}

const char* ArgText(char cType, const lo_arg* pArg)
{
    // The characters lie in the argument itself, so the result points into the message and lasts
    // no longer than it does.
    return cType == LO_STRING || cType == LO_SYMBOL ? reinterpret_cast<const char*>(pArg) : nullptr;
}
