#pragma once
// A parser that interprets every report it reads, counting how each came:
// as the usual report without a pair list, or as pairs.
#include "ApplyReport.h"
#include "ReportParser.h"

class ApplyingParser : public CReportParser {
public:
    explicit ApplyingParser(bool bWithoutPairs) { SetTrackerReports(bWithoutPairs); }
    int nWithoutPairs = 0;
    int nAsPairs = 0;

protected:
    void OnReportParsed(CReportPair* pPairs) override
    {
        ++nAsPairs;
        ApplyReport(pPairs);
    }
    void OnTrackerReportParsed(const CTrackerReport& report) override
    {
        ++nWithoutPairs;
        ApplyTrackerReport(report);
    }
};
