#include "ReportParser.h"

namespace {
// Character classes: 0 "[", 1 "]", 2 "=", 3 ",", 4 blank or control, 5 other.
constexpr unsigned char ClassOf(unsigned c)
{
    return c == '[' ? 0 : c == ']' ? 1 : c == '=' ? 2 : c == ',' ? 3 : (c <= 0x20 || c == 0x7F) ? 4 : 5;
}

struct ClassTable {
    unsigned char cls[256];
    constexpr ClassTable() : cls()
    {
        for (unsigned c = 0; c < 256; ++c)
            cls[c] = ClassOf(c);
    }
};
constexpr ClassTable kClasses;

// Next state by current state (row) and character class (column).
constexpr unsigned char kNext[5][6] = {
    {1, 0, 0, 0, 0, 0},  // 0 outside a report
    {2, 0, 3, 1, 1, 2},  // 1 before a key
    {2, 0, 3, 1, 2, 2},  // 2 in a key
    {4, 0, 4, 1, 4, 4},  // 3 after "="
    {4, 0, 4, 1, 4, 4},  // 4 in a value
};
}

CReportParser::~CReportParser()
{
    ClearPairs();
}

void CReportParser::ParseText(const char* pszText)
{
    if (pszText == nullptr)
        return;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(pszText); *p != 0; ++p) {
        const int nOld = m_nParseState;
        const int nNew = kNext[nOld][kClasses.cls[*p]];
        m_nParseState = nNew;
        switch (nNew) {
        case 0:
            if (nOld != 0) {
                FlushPair();
                CReportPair* pReport = m_pPairs;
                m_pPairs = nullptr;
                m_pLastPair = nullptr;
                m_nPairCount = 0;
                m_nKeyLen = 0;
                m_nValueLen = 0;
                OnReportParsed(pReport);
                DeleteList(pReport);
            }
            break;
        case 2:
            if (nOld != 2)
                FlushPair();
            if (m_nKeyLen < kMaxText)
                m_szKey[m_nKeyLen++] = static_cast<char>(*p);
            break;
        case 4:
            if (nOld != 4)
                m_nValueLen = 0;
            if (m_nValueLen < kMaxText)
                m_szValue[m_nValueLen++] = static_cast<char>(*p);
            break;
        default:
            break;
        }
    }
}

void CReportParser::FlushPair()
{
    if ((m_nKeyLen > 0 || m_nValueLen > 0) && m_nPairCount < kMaxPairs) {
        m_szKey[m_nKeyLen] = '\0';
        m_szValue[m_nValueLen] = '\0';
        auto* pPair = new CReportPair(m_szKey, m_szValue, nullptr);
        if (m_pLastPair)
            m_pLastPair->m_pNext = pPair;
        else
            m_pPairs = pPair;
        m_pLastPair = pPair;
        ++m_nPairCount;
    }
    m_nKeyLen = 0;
    m_nValueLen = 0;
}

void CReportParser::ClearPairs()
{
    DeleteList(m_pPairs);
    m_pPairs = nullptr;
    m_pLastPair = nullptr;
    m_nPairCount = 0;
    m_nKeyLen = 0;
    m_nValueLen = 0;
}

void CReportParser::ResetParser()
{
    m_nParseState = 0;
    m_nKeyLen = 0;
    m_nValueLen = 0;
    m_pPairs = nullptr;
    m_pLastPair = nullptr;
    m_nPairCount = 0;
}

void CReportParser::DeleteList(CReportPair* pPairs)
{
    while (pPairs) {
        CReportPair* pNext = pPairs->m_pNext;
        delete pPairs;
        pPairs = pNext;
    }
}
