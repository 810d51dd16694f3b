#pragma once
// The incremental parser of the report stream: bytes in chunks cut anywhere
// become one list of key=value pairs per bracketed report.
//
// The connection socket inherits it and delivers finished reports to its sink.
// Pairs are kept for reuse: once a report has been delivered its pairs serve
// the reports that follow, so steady-state parsing allocates nothing.
//
// The usual report ("[R=..,D=..,X=..,Y=..,Z=..]", see ReadTrackerReport) can
// skip the pair list: a receiver that asks for it with SetTrackerReports gets
// it read in one pass through OnTrackerReportParsed. Every other report, and
// one cut by the end of a chunk, takes the pair list as before.
#include "ApplyReport.h"
#include "ReportPair.h"

#include <cstddef>

class CReportParser {
public:
    static constexpr int kMaxText = 255;      // characters kept of a key or a value
    static constexpr int kMaxPairs = 64;      // pairs kept of one report

    CReportParser() = default;
    virtual ~CReportParser();
    CReportParser(const CReportParser&) = delete;
    CReportParser& operator=(const CReportParser&) = delete;

    // Consumes a NUL-terminated chunk; delivers each report whose "]" it reads.
    // A zero byte ends the chunk; an open report stays open for the next one.
    // When the parser is reset during a delivery (the connection closed in a
    // nested event loop), the rest of the chunk is dropped. The parser must
    // outlive every call, nested ones included.
    void ParseText(const char* pszText);
    // The same, without copying: the pairs point into pszText, whose
    // separators after a key or value become NULs. The pairs of a delivery
    // stay valid as long as the text does; what outlasts the call (an open
    // report's pairs) is copied at its end. A caller that overwrites the text
    // while a delivery runs (a nested read) calls OwnDeliveredTexts first.
    void ParseTextInPlace(char* pszText);
    // Appends the collected key and value as a pair if either is non-empty.
    void FlushPair();
    // Drops the pairs of the report being collected; the state stays.
    void ClearPairs();
    // State 0, nothing collected; pending pairs are dropped.
    void ResetParser();

protected:
    // Receives a finished report (null for one without pairs). The list is
    // detached from the parser first, so a nested ParseText during this call
    // collects and delivers reports of its own and leaves this list alone.
    // The pairs are reused once the call returns.
    virtual void OnReportParsed(CReportPair* pPairs) = 0;
    // Receives the usual report, read without a pair list, in place of
    // OnReportParsed once SetTrackerReports(true) asked for it. Reports stay
    // in stream order; DeliveredUpTo, resets and interruptions work as for
    // OnReportParsed.
    virtual void OnTrackerReportParsed(const CTrackerReport&) {}
    void SetTrackerReports(bool bTake) { m_bTrackerReports = bTake; }
    // During OnReportParsed: the first byte after the "]" of the report being
    // delivered, in the text that the delivering ParseText was given.
    const char* DeliveredUpTo() const { return m_pDeliveredUpTo; }
    // Makes every ParseText now running return as soon as its delivery in
    // progress returns, leaving the rest of its text unread, so that a
    // nested caller can take that text over from DeliveredUpTo().
    void InterruptParse();
    // Copies the texts of every report now being delivered (nested
    // deliveries included) out of the text they were parsed from.
    void OwnDeliveredTexts();

public:
    int m_nParseState = 0;
    int m_nKeyLen = 0;
    char m_szKey[kMaxText + 1] = {};
    int m_nValueLen = 0;
    char m_szValue[kMaxText + 1] = {};
    CReportPair* m_pPairs = nullptr;

private:
    template <bool kInPlace>
    void Parse(const char* pszText);
    // Appends a pair of trimmed copies of the texts, unless the report is full.
    void AppendPair(const char* pKey, size_t nKeyLen, const char* pValue, size_t nValueLen);
    // Appends a pair that points at the texts (CReportPair::Borrow).
    void AppendBorrowedPair(char* pKey, size_t nKeyLen, char* pValue, size_t nValueLen);
    // A pair at the end of the list, or null when the report is full.
    CReportPair* NewPair();
    // Hands the finished report over; pAfter follows its "]". False when the
    // parser was reset or interrupted meanwhile.
    bool Deliver(const char* pAfter);
    // The same for a report read without a pair list.
    bool Deliver(const CTrackerReport& report, const char* pAfter);
    // Hands the list from pFirst to pLast back for reuse.
    void Recycle(CReportPair* pFirst, CReportPair* pLast);
    static void DeleteList(CReportPair* pPairs);

    CReportPair* m_pLastPair = nullptr;  // O(1) append
    int m_nPairCount = 0;
    CReportPair* m_pFree = nullptr;      // pairs ready for reuse
    unsigned m_nResets = 0;
    unsigned m_nInterrupts = 0;
    const char* m_pDeliveredUpTo = nullptr;
    bool m_bTrackerReports = false;
    // The reports being delivered, innermost first.
    struct DeliveryFrame {
        CReportPair* pFirst;
        DeliveryFrame* pOuter;
    };
    DeliveryFrame* m_pDeliveries = nullptr;
    static char s_szEmpty[1];  // an empty text to borrow
};
