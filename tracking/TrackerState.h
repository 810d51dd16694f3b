#pragma once
#include "Vector3.h"

#include <cstdint>

// One entry of the tracker table: the last device value and position of a tracker.
struct TrackerState {
    int32_t m_lDeviceValue = 0;
    Vector3 m_vPosition;
};

inline constexpr int kTrackerCount = 6;
