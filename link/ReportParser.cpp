#include "ReportParser.h"

#include <algorithm>
#include <cstring>

namespace {
// Character classes: 0 "[", 1 "]", 2 "=", 3 ",", 4 blank or control, 5 other.
constexpr unsigned char ClassOf(unsigned c)
{
    return c == '[' ? 0 : c == ']' ? 1 : c == '=' ? 2 : c == ',' ? 3 : (c <= 0x20 || c == 0x7F) ? 4 : 5;
}

// Next state by current state (row) and character class (column).
constexpr unsigned char kNext[5][6] = {
    {1, 0, 0, 0, 0, 0},  // 0 outside a report
    {2, 0, 3, 1, 1, 2},  // 1 before a key
    {2, 0, 3, 1, 2, 2},  // 2 in a key
    {4, 0, 4, 1, 4, 4},  // 3 after "="
    {4, 0, 4, 1, 4, 4},  // 4 in a value
};

struct Tables {
    unsigned char cls[256];
    // Bytes that leave the state (or end the chunk) in a key and in a value;
    // every other byte stays in the state and is collected.
    bool keyStop[256];
    bool valueStop[256];
    constexpr Tables() : cls(), keyStop(), valueStop()
    {
        for (unsigned c = 0; c < 256; ++c) {
            cls[c] = ClassOf(c);
            keyStop[c] = c == 0 || kNext[2][cls[c]] != 2;
            valueStop[c] = c == 0 || kNext[4][cls[c]] != 4;
        }
    }
};
constexpr Tables kTables;

// Appends the bytes [p, pEnd) to a key or value buffer, up to kMaxText.
inline void Collect(char* pBuffer, int& nLen, const unsigned char* p, const unsigned char* pEnd)
{
    const int nTake = static_cast<int>(std::min<ptrdiff_t>(pEnd - p, CReportParser::kMaxText - nLen));
    if (nTake > 0) {
        std::memcpy(pBuffer + nLen, p, static_cast<size_t>(nTake));
        nLen += nTake;
    }
}
}

CReportParser::~CReportParser()
{
    DeleteList(m_pPairs);
    DeleteList(m_pFree);
}

// Runs of bytes that keep the state (text outside a report, the characters of
// a key or a value) are taken in one go; every byte that may change the state
// goes through Step, so the result is that of the table applied byte by byte.
void CReportParser::ParseText(const char* pszText)
{
    if (pszText == nullptr)
        return;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(pszText);
    for (;;) {
        switch (m_nParseState) {
        case 0:
            p = reinterpret_cast<const unsigned char*>(strchrnul(reinterpret_cast<const char*>(p), '['));
            break;
        case 2: {
            const unsigned char* pRun = p;
            while (!kTables.keyStop[*p])
                ++p;
            Collect(m_szKey, m_nKeyLen, pRun, p);
            break;
        }
        case 4: {
            const unsigned char* pRun = p;
            while (!kTables.valueStop[*p])
                ++p;
            Collect(m_szValue, m_nValueLen, pRun, p);
            break;
        }
        default:
            break;
        }
        if (*p == 0 || !Step(*p))
            return;
        ++p;
    }
}

bool CReportParser::Step(unsigned char c)
{
    const int nOld = m_nParseState;
    const int nNew = kNext[nOld][kTables.cls[c]];
    m_nParseState = nNew;
    switch (nNew) {
    case 0:
        if (nOld != 0) {
            const unsigned nResets = m_nResets;
            Deliver();
            return m_nResets == nResets;
        }
        break;
    case 2:
        if (nOld != 2)
            FlushPair();
        if (m_nKeyLen < kMaxText)
            m_szKey[m_nKeyLen++] = static_cast<char>(c);
        break;
    case 4:
        if (nOld != 4)
            m_nValueLen = 0;
        if (m_nValueLen < kMaxText)
            m_szValue[m_nValueLen++] = static_cast<char>(c);
        break;
    default:
        break;
    }
    return true;
}

void CReportParser::Deliver()
{
    FlushPair();
    // Detached first: a nested ParseText during the delivery starts a list of
    // its own and never takes these pairs for reuse.
    CReportPair* pFirst = m_pPairs;
    CReportPair* pLast = m_pLastPair;
    m_pPairs = nullptr;
    m_pLastPair = nullptr;
    m_nPairCount = 0;
    OnReportParsed(pFirst);
    Recycle(pFirst, pLast);
}

void CReportParser::FlushPair()
{
    if (m_pPairs == nullptr) {
        m_pLastPair = nullptr;
        m_nPairCount = 0;
    }
    if ((m_nKeyLen > 0 || m_nValueLen > 0) && m_nPairCount < kMaxPairs) {
        m_szKey[m_nKeyLen] = '\0';
        m_szValue[m_nValueLen] = '\0';
        CReportPair* pPair = m_pFree;
        if (pPair != nullptr) {
            m_pFree = pPair->m_pNext;
        } else {
            pPair = new CReportPair(nullptr, nullptr, nullptr);
            pPair->Reserve(kMaxText);
        }
        pPair->Assign(m_szKey, static_cast<size_t>(m_nKeyLen), m_szValue, static_cast<size_t>(m_nValueLen));
        pPair->m_pNext = nullptr;
        if (m_pPairs != nullptr)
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
    Recycle(m_pPairs, m_pPairs != nullptr ? m_pLastPair : nullptr);
    m_pPairs = nullptr;
    m_pLastPair = nullptr;
    m_nPairCount = 0;
    m_nKeyLen = 0;
    m_nValueLen = 0;
}

void CReportParser::ResetParser()
{
    ClearPairs();
    m_nParseState = 0;
    ++m_nResets;
}

void CReportParser::Recycle(CReportPair* pFirst, CReportPair* pLast)
{
    if (pFirst == nullptr)
        return;
    pLast->m_pNext = m_pFree;
    m_pFree = pFirst;
}

void CReportParser::DeleteList(CReportPair* pPairs)
{
    while (pPairs) {
        CReportPair* pNext = pPairs->m_pNext;
        delete pPairs;
        pPairs = pNext;
    }
}
