#pragma once
// One key=value pair of a parsed report. A report is a singly linked list of
// pairs in arrival order, owned by the parser and valid only while it is
// delivered.

#include <cstddef>

class CReportPair {
public:
    // Trimmed copies of both texts (null counts as empty); pNext is not owned.
    CReportPair(const char* pszKey, const char* pszValue, CReportPair* pNext);
    virtual ~CReportPair();
    CReportPair(const CReportPair&) = delete;
    CReportPair& operator=(const CReportPair&) = delete;

    // Gives the pair new texts: trimmed copies of nKeyLen characters at pKey
    // and nValueLen at pValue, neither of which may point into this pair. The
    // storage is reused while it is large enough, so a pair kept for reuse
    // allocates nothing in steady state.
    void Assign(const char* pKey, size_t nKeyLen, const char* pValue, size_t nValueLen);
    // Makes room for a key and a value of nChars characters each; the texts stay.
    void Reserve(size_t nChars);

    char* m_pszKey = nullptr;    // never null once constructed
    char* m_pszValue = nullptr;  // never null once constructed
    CReportPair* m_pNext = nullptr;

private:
    // Key and value side by side, each NUL-terminated.
    char* m_pText = nullptr;
    size_t m_nCapacity = 0;
};
