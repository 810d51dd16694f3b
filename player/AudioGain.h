#pragma once
// The player control's audio units and GStreamer's linear gains.
//
// Volume: hundredths of a decibel, -10000 (silent) to 0 (full level).
// Balance: hundredths of a decibel by which one channel is attenuated while
// the other stays at full level; below 0 the right channel, above 0 the left,
// +-10000 silences that channel.
#include <cstdint>

inline constexpr int32_t kVolumeMin = -10000;
inline constexpr int32_t kVolumeMax = 0;
inline constexpr int32_t kBalanceMax = 10000;

// Linear gain 10^(V/2000); 0 at -10000. V is clamped to -10000..0 first.
double VolumeToGain(int32_t lVolume);
// The inverse, rounded to the nearest unit and clamped; 0 or less gives -10000.
int32_t GainToVolume(double dGain);

// The panorama of an audiopanorama element in "simple" mode:
// sign(B) * (1 - 10^(-|B|/2000)), exactly +-1 at +-10000. B is clamped first.
double BalanceToPanorama(int32_t lBalance);
// The inverse, rounded and clamped.
int32_t PanoramaToBalance(double dPanorama);
