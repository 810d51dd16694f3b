/*
 * Checks when a small rate change may be held back: its drift, the change's size times the time
 * held plus one frame, must stay under a limit, and the hold itself is capped.
 */
#include "RateHold.h"

#include <gtest/gtest.h>

namespace {

constexpr int64_t kFrame = 16'666'667;  // 60 Hz
constexpr int64_t kMs = 1'000'000;

struct HoldCase {
    const char* pszName;
    double dDelta;
    int64_t nHeldNs;
    bool bHeld;
};

TEST(RateHold, HeldOnlyWhileTheDriftByTheNextFrameStaysUnderAMillisecond)
{
    // Drift is |dDelta| * (nHeldNs + kFrame): the second case gives 0.005 * 200 ms = 1 ms, already
    // too much, and 0.06 * 16.666667 ms is just over 1 ms. At 1e-9 the drift is negligible, so
    // only the cap ends the hold.
    const HoldCase cases[] = {
        {"tiny change, just made", 0.0005, 0, true},
        {"small change, held long enough to drift 1 ms", 0.005, 200 * kMs - kFrame, false},
        {"0.05: 0.83 ms by the next frame", 0.05, 0, true},
        {"0.06: 1 ms by the next frame", 0.06, 0, false},
        {"a quarter: shows at once", 0.25, 0, false},
        {"a decrease counts as its size", -0.0005, 0, true},
        {"tiny change held for the longest hold", 1e-9, kRateHoldMaxNs, false},
    };
    for (const HoldCase& c : cases) {
        const std::optional<int64_t> left = RateHoldLeftNs(c.dDelta, c.nHeldNs, kFrame);
        EXPECT_EQ(left.has_value(), c.bHeld) << c.pszName;
        if (left) {
            // It goes in time: when it would have drifted 1 ms by the frame after.
            const double dDriftAtEnd = std::abs(c.dDelta) * double(c.nHeldNs + *left + kFrame);
            // The slack allows for rounding to whole nanoseconds.
            EXPECT_LE(dDriftAtEnd, double(kRateHoldDriftNs) * 1.0001) << c.pszName;
            EXPECT_LE(c.nHeldNs + *left, kRateHoldMaxNs) << c.pszName;
            EXPECT_GT(*left, 0) << c.pszName;
        }
    }
}

}  // namespace
