#pragma once
// Whether a rate change may wait for the next one. Held back, a change of
// dDelta in rate moves the stream by dDelta times the time held; while that
// stays under kRateHoldDriftNs (1 ms of stream time) by the next display
// frame, no refresh can show it: the picture on screen at each refresh is
// the same frame, or one whose turn came at most 1 ms early or late, a
// fifteenth of a refresh at 60 Hz, and sound moves by less than any offset
// against the picture that can be heard. Such a change is merged with the
// next; it goes at the latest when its drift would reach the limit, and never
// waits longer than kRateHoldMaxNs.
#include <cstdint>
#include <optional>

inline constexpr int64_t kRateHoldDriftNs = 1'000'000;
inline constexpr int64_t kRateHoldMaxNs = 500'000'000;

// How much longer a change may wait, in nanoseconds, or nullopt when it goes
// now: dDelta is the largest difference between the wanted rate and the one
// in force since the change was first held, nHeldNs how long it has been held.
std::optional<int64_t> RateHoldLeftNs(double dDelta, int64_t nHeldNs, int64_t nFrameNs);
