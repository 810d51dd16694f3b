#include "ReportPair.h"

#include <cstring>

namespace {
bool IsTrimmed(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

char* TrimmedCopy(const char* psz)
{
    if (psz == nullptr)
        psz = "";
    while (IsTrimmed(*psz))
        ++psz;
    size_t n = std::strlen(psz);
    while (n > 0 && IsTrimmed(psz[n - 1]))
        --n;
    char* pCopy = new char[n + 1];
    std::memcpy(pCopy, psz, n);
    pCopy[n] = '\0';
    return pCopy;
}
}

CReportPair::CReportPair(const char* pszKey, const char* pszValue, CReportPair* pNext)
    : m_pszKey(TrimmedCopy(pszKey)), m_pszValue(TrimmedCopy(pszValue)), m_pNext(pNext)
{
}

CReportPair::~CReportPair()
{
    delete[] m_pszKey;
    delete[] m_pszValue;
    m_pszKey = nullptr;
    m_pszValue = nullptr;
    m_pNext = nullptr;
}
