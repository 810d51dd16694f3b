/*
 * Solves a row's linear formula for scale and offset, and finds the device value to solve it with.
 */
#include "RangeMap.h"

#include "MediaAppState.h"

#include <cmath>

std::optional<RowMapping> MapRange(double dInFrom, double dInTo, double dOutFrom, double dOutTo, int32_t lDevice)
{
    const double dInSpan = (dInTo - dInFrom) * double(lDevice);
    if (dInSpan == 0.0 || !std::isfinite(dInSpan) || !std::isfinite(dOutFrom) || !std::isfinite(dOutTo))
        return std::nullopt;
    RowMapping mapping;
    // Input 1 to 3, output 0 to 100 and D = 2 give a span of 4, scale 25 and offset 0 - 1 * 2 * 25
    // = -50.
    mapping.dScale = (dOutTo - dOutFrom) / dInSpan;
    mapping.dOffset = dOutFrom - dInFrom * double(lDevice) * mapping.dScale;
    // Finite inputs can still overflow here, for example over a tiny span.
    if (!std::isfinite(mapping.dScale) || !std::isfinite(mapping.dOffset))
        return std::nullopt;
    return mapping;
}

int32_t MappingDeviceValue(const CMediaAppState& state, const CMediaMatrixRow& row)
{
    // Updates reach the rows as server 1, device R + 1.
    const int nTracker = row.m_nDeviceIndex - 1;
    if (row.m_nServerIndex != 1 || nTracker < 0 || nTracker >= kTrackerCount)
        return 1;
    const int32_t lDevice = state.m_aTrackers[nTracker].m_lDeviceValue;
    return lDevice != 0 ? lDevice : 1;
}
