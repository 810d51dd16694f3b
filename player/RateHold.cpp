#include "RateHold.h"

#include <algorithm>
#include <cmath>

std::optional<int64_t> RateHoldLeftNs(double dDelta, int64_t nHeldNs, int64_t nFrameNs)
{
    dDelta = std::fabs(dDelta);
    if (!(dDelta > 0))
        return std::nullopt;
    // Held until the next frame, the stream would be this far off.
    const double dDriftNs = dDelta * double(nHeldNs + nFrameNs);
    if (dDriftNs >= double(kRateHoldDriftNs) || nHeldNs >= kRateHoldMaxNs)
        return std::nullopt;
    const double dLeftNs = double(kRateHoldDriftNs) / dDelta - double(nFrameNs) - double(nHeldNs);
    return std::clamp<int64_t>(int64_t(dLeftNs), 1, kRateHoldMaxNs - nHeldNs);
}
