#pragma once
// What the report interpreter and the connection panel ask of the matrix
// panel. The routing lives here because it reads only the rows of the
// settings and the player window, never the panel's controls.
#include "Vector3.h"

#include <cstdint>

class CMatrixPanelBase {
public:
    // Routes a new tracker update through every matching row to the player window.
    // Virtual only so that tests can watch the hand-over; the panel keeps this one.
    virtual void RouteTrackerUpdate(int nServerIndex, int nDeviceIndex, int32_t lDeviceValue, Vector3 vPosition);
    // Makes pszName the entry nServerIndex of every row's server box.
    virtual void SetServerName(int nServerIndex, const char* pszName) = 0;

protected:
    ~CMatrixPanelBase() = default;
};

// Routes a repeat of a tracker's stored update to the rows that smooth, and
// only to them: their filter moves on with the time that passed, so a tracker
// that stops dead still brings their value all the way to it. Other rows get
// no repeats, as before.
void RouteRepeatedUpdate(int nServerIndex, int nDeviceIndex, int32_t lDeviceValue, Vector3 vPosition);

// Starts every row's smoothing and hysteresis afresh; for a new or lost
// connection, whose values have nothing to do with the ones before.
void ResetMotionShaping();
