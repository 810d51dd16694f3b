/*
 * Pure conversions between hundredths of a decibel and linear gain or panorama, each pair inverse
 * up to rounding and clamping.
 */
#include "AudioGain.h"

#include <algorithm>
#include <cmath>

double VolumeToGain(int32_t lVolume)
{
    lVolume = std::clamp(lVolume, kVolumeMin, kVolumeMax);
    // The formula would leave 0.00001 here, not silence.
    if (lVolume == kVolumeMin)
        return 0.0;
    return std::pow(10.0, lVolume / 2000.0);
}

int32_t GainToVolume(double dGain)
{
    // Negated so that NaN also lands here and never reaches the cast.
    if (!(dGain > 0.0))
        return kVolumeMin;
    const double dVolume = std::round(2000.0 * std::log10(dGain));
    return static_cast<int32_t>(std::clamp(dVolume, double(kVolumeMin), double(kVolumeMax)));
}

double BalanceToPanorama(int32_t lBalance)
{
    lBalance = std::clamp(lBalance, -kBalanceMax, kBalanceMax);
    const int32_t lMagnitude = lBalance < 0 ? -lBalance : lBalance;
    // -602 gives about -0.5; at 10000 the power would leave 0.99999.
    const double dMagnitude = lMagnitude == kBalanceMax ? 1.0 : 1.0 - std::pow(10.0, -lMagnitude / 2000.0);
    return lBalance < 0 ? -dMagnitude : dMagnitude;
}

int32_t PanoramaToBalance(double dPanorama)
{
    if (std::isnan(dPanorama))
        return 0;
    const double dMagnitude = std::fabs(dPanorama);
    // From 1 upwards the logarithm has no finite value.
    const double dBalance = dMagnitude >= 1.0 ? kBalanceMax : std::round(-2000.0 * std::log10(1.0 - dMagnitude));
    const auto lBalance = static_cast<int32_t>(std::min(dBalance, double(kBalanceMax)));
    return dPanorama < 0 ? -lBalance : lBalance;
}
