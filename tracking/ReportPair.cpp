#include "ReportPair.h"

#include <cstring>

namespace {
bool IsTrimmed(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Narrows [p, p + n) to its text without surrounding blanks.
void Trim(const char*& p, size_t& n)
{
    while (n > 0 && IsTrimmed(*p)) {
        ++p;
        --n;
    }
    while (n > 0 && IsTrimmed(p[n - 1]))
        --n;
}
}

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
    m_pNext = nullptr;
}

void CReportPair::Reserve(size_t nChars)
{
    const size_t nNeeded = 2 * (nChars + 1);
    if (nNeeded <= m_nCapacity)
        return;
    const size_t nKeyLen = std::strlen(m_pszKey);
    const size_t nValueLen = std::strlen(m_pszValue);
    char* pText = new char[nNeeded];
    std::memcpy(pText, m_pszKey, nKeyLen + 1);
    std::memcpy(pText + nKeyLen + 1, m_pszValue, nValueLen + 1);
    delete[] m_pText;
    m_pText = pText;
    m_nCapacity = nNeeded;
    m_pszKey = m_pText;
    m_pszValue = m_pText + nKeyLen + 1;
}

void CReportPair::Assign(const char* pKey, size_t nKeyLen, const char* pValue, size_t nValueLen)
{
    Trim(pKey, nKeyLen);
    Trim(pValue, nValueLen);
    const size_t nNeeded = nKeyLen + nValueLen + 2;
    if (nNeeded > m_nCapacity) {
        char* pText = new char[nNeeded];
        delete[] m_pText;
        m_pText = pText;
        m_nCapacity = nNeeded;
    }
    if (nKeyLen > 0)
        std::memcpy(m_pText, pKey, nKeyLen);
    m_pText[nKeyLen] = '\0';
    if (nValueLen > 0)
        std::memcpy(m_pText + nKeyLen + 1, pValue, nValueLen);
    m_pText[nKeyLen + 1 + nValueLen] = '\0';
    m_pszKey = m_pText;
    m_pszValue = m_pText + nKeyLen + 1;
}
