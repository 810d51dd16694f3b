#pragma once
// One key=value pair of a parsed report. A report is a singly linked list of
// pairs in arrival order, owned by the parser and valid only while it is
// delivered.

class CReportPair {
public:
    // Trimmed copies of both texts (null counts as empty); pNext is not owned.
    CReportPair(const char* pszKey, const char* pszValue, CReportPair* pNext);
    virtual ~CReportPair();
    CReportPair(const CReportPair&) = delete;
    CReportPair& operator=(const CReportPair&) = delete;

    char* m_pszKey = nullptr;    // never null once constructed
    char* m_pszValue = nullptr;  // never null once constructed
    CReportPair* m_pNext = nullptr;
};
