/*
 * Reads the replacement clock when one is set, otherwise the steady clock, whose starting point is
 * arbitrary: only differences between times mean anything.
 */
#include "MotionClock.h"

#include <chrono>

namespace {
std::function<double()>& Override()
{
    static std::function<double()> clock;
    return clock;
}
}

double MotionClockSeconds()
{
    if (const auto& clock = Override())
        return clock();
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void SetMotionClock(std::function<double()> clock)
{
    Override() = std::move(clock);
}
