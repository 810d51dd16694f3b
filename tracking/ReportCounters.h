#pragma once
// Running totals of the report stream since the program started, for the
// tracker monitor and automation clients. Plain increments where reports are
// handled; whoever shows them samples them on a timer of its own.
#include "TrackerState.h"

#include <cstdint>
#include <string>

struct CReportCounters {
    uint64_t m_nBytes = 0;           // bytes received from the server
    uint64_t m_nReports = 0;         // reports handed to the interpreter
    uint64_t m_nBadPairs = 0;        // pairs with an empty or unknown key
    std::string m_strLastBadPair;    // the message about the latest of them
    uint64_t m_nDroppedReports = 0;  // reports without a tracker number 0..5
    uint64_t m_anUpdates[kTrackerCount] = {};  // new entries stored, per tracker
};
