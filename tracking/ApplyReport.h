#pragma once
// The report interpreter: merges one parsed report into the tracker table of
// the application state and hands every new update to the matrix panel.
#include "ReportPair.h"

// Interprets the report whose first pair is pFirst (null for an empty report).
// The list is only read, and only during the call. Bad pairs are reported in
// message boxes, one after another; while such a box is open, reports that
// arrive in its event loop still apply but show no boxes of their own.
// A report without a tracker number 0..5 changes nothing.
void ApplyReport(CReportPair* pFirst);
