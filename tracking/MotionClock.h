#pragma once
// The clock that stamps tracker updates as they arrive: monotonic, in seconds.
#include <functional>

double MotionClockSeconds();
// Test seam: replaces the clock; an empty function restores the steady clock.
void SetMotionClock(std::function<double()> clock);
