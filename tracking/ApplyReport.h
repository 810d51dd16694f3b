#pragma once
// The report interpreter: merges one parsed report into the tracker table of
// the application state and hands every new update to the matrix panel.
#include "ReportPair.h"
#include "Vector3.h"

#include <cstdint>

// Interprets the report whose first pair is pFirst (null for an empty report).
// The list is only read, and only during the call. Bad pairs are reported in
// message boxes, one after another; while such a box is open, reports that
// arrive in its event loop still apply but show no boxes of their own.
// A report without a tracker number 0..5 changes nothing.
void ApplyReport(CReportPair* pFirst);

// The usual report, "[R=..,D=..,X=..,Y=..,Z=..]", read straight from the text
// without a pair list: R first, then each of D, X, Y and Z at most once.
struct CTrackerReport {
    static constexpr unsigned kDevice = 1, kX = 2, kY = 4, kZ = 8;
    int32_t lTracker = 0;
    int32_t lDevice = 0;
    Vector3 vPosition;
    unsigned nGiven = 0;  // which of lDevice and the axes the report gives
};

// Reads the report whose text follows its "[" at psz. Returns the first byte
// after its "]", or null when the text is of any other shape (other keys or
// order, blanks after a value, values that are not plain numbers or longer
// than kMaxTrackerValue, a zero byte before the "]"): that text must go
// through the pair list, which it leaves untouched. Interpreting the result
// with ApplyTrackerReport has exactly the effects of ApplyReport on the
// pairs of the same text.
constexpr int kMaxTrackerValue = 32;
const char* ReadTrackerReport(const char* psz, CTrackerReport& rReport);
void ApplyTrackerReport(const CTrackerReport& report);
