/*
 * Manages the storage behind a pair's key and value, which share one buffer that grows but does
 * not shrink.
 */
#include "ReportPair.h"

#include <cstring>

CReportPair::CReportPair(const char* pszKey, const char* pszValue, CReportPair* pNext) : m_pNext(pNext)
{
    if (pszKey == nullptr)
        pszKey = "";
    if (pszValue == nullptr)
        pszValue = "";
    Assign(pszKey, std::strlen(pszKey), pszValue, std::strlen(pszValue));
}

CReportPair::~CReportPair()
{
    delete[] m_pText;
    m_pText = nullptr;
    m_pszKey = nullptr;
    m_pszValue = nullptr;
    // The next pair is only unlinked, not deleted; whoever owns the list frees it.
    m_pNext = nullptr;
}

void CReportPair::Reserve(size_t nChars)
{
    // Two texts, each with its NUL: 10 characters need 22 bytes.
    const size_t nNeeded = 2 * (nChars + 1);
    if (nNeeded <= m_nCapacity)
        return;
    const size_t nKeyLen = std::strlen(m_pszKey);
    const size_t nValueLen = std::strlen(m_pszValue);
    char* pText = new char[nNeeded];
    std::memcpy(pText, m_pszKey, nKeyLen + 1);
    std::memcpy(pText + nKeyLen + 1, m_pszValue, nValueLen + 1);
    // Freed only after copying, since the old texts may lie in this buffer.
    delete[] m_pText;
    m_pText = pText;
    m_nCapacity = nNeeded;
    m_pszKey = m_pText;
    m_pszValue = m_pText + nKeyLen + 1;
}

// The texts are replaced right after, so the old ones need not be kept.
void CReportPair::Grow(size_t nNeeded)
{
    // Allocated before the old buffer is freed, so a throwing new leaves the pair intact.
    char* pText = new char[nNeeded];
    delete[] m_pText;
    m_pText = pText;
    m_nCapacity = nNeeded;
}
