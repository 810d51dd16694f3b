#pragma once
// Offset and scale from ranges: what a row needs so that a walk across the
// tracked space drives its property across a wanted range.
#include <cstdint>
#include <optional>

class CMediaAppState;
class CMediaMatrixRow;

struct RowMapping {
    double dOffset = 0.0;
    double dScale = 1.0;
};

// The mapping under which a position dInFrom gives dOutFrom and dInTo gives
// dOutTo, for a tracker that reports device value lDevice (a row computes
// position * D * scale + offset). Nothing when the input range is empty, D is
// 0, or a number is not finite.
std::optional<RowMapping> MapRange(double dInFrom, double dInTo, double dOutFrom, double dOutTo, int32_t lDevice);

// The D to map a row with: the last device value its tracker reported, or 1
// when the row has no tracker or the tracker has reported none (or 0, with
// which no mapping exists).
int32_t MappingDeviceValue(const CMediaAppState& state, const CMediaMatrixRow& row);
