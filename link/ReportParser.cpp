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
    // Bytes that leave the state outside a report, in a key and in a value,
    // and the zero byte; every other byte keeps the state.
    bool outsideStop[256];
    bool keyStop[256];
    bool valueStop[256];
    constexpr Tables() : cls(), outsideStop(), keyStop(), valueStop()
    {
        for (unsigned c = 0; c < 256; ++c) {
            cls[c] = ClassOf(c);
            outsideStop[c] = c == 0 || kNext[0][cls[c]] != 0;
            keyStop[c] = c == 0 || kNext[2][cls[c]] != 2;
            valueStop[c] = c == 0 || kNext[4][cls[c]] != 4;
        }
    }
};
constexpr Tables kTables;

constexpr size_t kTextLimit = CReportParser::kMaxText;
// The one-pass reader takes only values that the pair list keeps whole.
static_assert(kMaxTrackerValue <= CReportParser::kMaxText);

// Appends the bytes from p up to the next stop byte to a key or value buffer;
// past the limit they land on the last slot, which the NUL overwrites.
const unsigned char* Continue(const bool (&stop)[256], const unsigned char* p, char* pBuffer, int& rLen)
{
    int n = rLen;
    for (; !stop[*p]; ++p) {
        pBuffer[n] = static_cast<char>(*p);
        n += n < static_cast<int>(kTextLimit);
    }
    rLen = n;
    return p;
}
}

CReportParser::~CReportParser()
{
    DeleteList(m_pPairs);
    DeleteList(m_pFree);
}

// A new pair with room for the longest key and value, so that reusing it
// never allocates.
[[gnu::noinline]] static CReportPair* MakePair()
{
    auto* pPair = new CReportPair(nullptr, nullptr, nullptr);
    pPair->Reserve(CReportParser::kMaxText);
    return pPair;
}

// Pair building runs once per pair: defined before the parse so that it is
// inlined there.
inline CReportPair* CReportParser::NewPair()
{
    if (m_pPairs == nullptr) {
        m_pLastPair = nullptr;
        m_nPairCount = 0;
    }
    if (m_nPairCount >= kMaxPairs)
        return nullptr;
    CReportPair* pPair = m_pFree;
    if (pPair != nullptr)
        m_pFree = pPair->m_pNext;
    else
        pPair = MakePair();
    pPair->m_pNext = nullptr;
    if (m_pPairs != nullptr)
        m_pLastPair->m_pNext = pPair;
    else
        m_pPairs = pPair;
    m_pLastPair = pPair;
    ++m_nPairCount;
    return pPair;
}

// Texts that began in an earlier chunk: rare, kept out of the parse.
[[gnu::noinline]] void CReportParser::AppendPair(const char* pKey, size_t nKeyLen, const char* pValue, size_t nValueLen)
{
    if (CReportPair* pPair = NewPair())
        pPair->Assign(pKey, nKeyLen, pValue, nValueLen);
}

inline void CReportParser::AppendBorrowedPair(char* pKey, size_t nKeyLen, char* pValue, size_t nValueLen)
{
    if (CReportPair* pPair = NewPair())
        pPair->Borrow(pKey, nKeyLen, pValue, nValueLen);
}

// Runs once per usual report: inlined in the parse.
inline bool CReportParser::Deliver(const CTrackerReport& report, const char* pAfter)
{
    m_nParseState = 0;
    m_pDeliveredUpTo = pAfter;
    // No texts to detach: the report holds none.
    const unsigned nResets = m_nResets;
    const unsigned nInterrupts = m_nInterrupts;
    OnTrackerReportParsed(report);
    return m_nResets == nResets && m_nInterrupts == nInterrupts;
}

// The transition table, unrolled: each state is a place in the code that
// knows which bytes leave it and where they lead, and a run of bytes that
// keeps the state (text outside a report, a key, a value) is taken in a tight
// loop. The one action that depends on the old state needs no test: a key
// begins only from state 1 and a value only from state 3.
//
// A key or value that begins in this chunk is read from the chunk in place
// (pKey, pValue); the buffers hold one that continues from an earlier chunk,
// and take the runs when the chunk ends. m_nParseState is written when the
// chunk ends and before a delivery, and read again after it, since a nested
// ParseText may have moved on.
void CReportParser::ParseText(const char* pszText)
{
    if (pszText != nullptr)
        Parse<false>(pszText);
}

void CReportParser::ParseTextInPlace(char* pszText)
{
    if (pszText != nullptr)
        Parse<true>(pszText);
}

template <bool kInPlace>
void CReportParser::Parse(const char* pszText)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(pszText);
    const unsigned char* pKey = nullptr;
    const unsigned char* pValue = nullptr;
    size_t nKey = 0;
    size_t nValue = 0;

    // Runs once per pair: inlined, so that the texts in progress stay in registers.
    const auto flush = [&]() __attribute__((always_inline)) {
        const char* pK = pKey ? reinterpret_cast<const char*>(pKey) : m_szKey;
        const size_t nK = pKey ? std::min(nKey, kTextLimit) : static_cast<size_t>(m_nKeyLen);
        const char* pV = pValue ? reinterpret_cast<const char*>(pValue) : m_szValue;
        const size_t nV = pValue ? std::min(nValue, kTextLimit) : static_cast<size_t>(m_nValueLen);
        if (nK > 0 || nV > 0) {
            // Texts of this chunk stay where they are; one that began in an
            // earlier chunk (in m_szKey, m_szValue) is copied.
            if constexpr (kInPlace) {
                if ((pKey || nK == 0) && (pValue || nV == 0)) {
                    AppendBorrowedPair(pKey ? const_cast<char*>(pK) : s_szEmpty, nK,
                                       pValue ? const_cast<char*>(pV) : s_szEmpty, nV);
                } else {
                    AppendPair(pK, nK, pV, nV);
                }
            } else {
                AppendPair(pK, nK, pV, nV);
            }
        }
        pKey = pValue = nullptr;
        m_nKeyLen = m_nValueLen = 0;
    };
    const auto stop = [&](int nState) {
        if (pKey) {
            m_nKeyLen = static_cast<int>(std::min(nKey, kTextLimit));
            std::memcpy(m_szKey, pKey, static_cast<size_t>(m_nKeyLen));
        }
        if (pValue) {
            m_nValueLen = static_cast<int>(std::min(nValue, kTextLimit));
            std::memcpy(m_szValue, pValue, static_cast<size_t>(m_nValueLen));
        }
        m_nParseState = nState;
        // The chunk's buffer is reused for the next one: the open report's
        // pairs take their texts along.
        if constexpr (kInPlace)
            for (CReportPair* pPair = m_pPairs; pPair != nullptr; pPair = pPair->m_pNext)
                pPair->OwnTexts();
    };

dispatch:
    switch (m_nParseState) {
    case 1: goto beforeKey;
    case 2: p = Continue(kTables.keyStop, p, m_szKey, m_nKeyLen); goto endOfKey;
    case 3: goto afterEquals;
    case 4: p = Continue(kTables.valueStop, p, m_szValue, m_nValueLen); goto endOfValue;
    default: goto outside;
    }

outside:
    while (!kTables.outsideStop[*p])
        ++p;
    if (*p == 0)
        return stop(0);
    ++p;
    // Only from a clean start: pairs added outside a report (FlushPair)
    // belong to this one, and only the pair list carries them.
    if (m_bTrackerReports && m_pPairs == nullptr && m_nKeyLen == 0 && m_nValueLen == 0) {
        CTrackerReport report;
        if (const char* pAfter = ReadTrackerReport(reinterpret_cast<const char*>(p), report)) {
            if (!Deliver(report, pAfter))
                return;
            p = reinterpret_cast<const unsigned char*>(pAfter);
            goto dispatch;
        }
    }

beforeKey:
    switch (kTables.cls[*p]) {
    case 0:
    case 5:
        flush();
        pKey = p;
        while (!kTables.keyStop[*++p]) {
        }
        nKey = static_cast<size_t>(p - pKey);
        goto endOfKey;
    case 1:
        goto endOfReport;
    case 2:
        ++p;
        goto afterEquals;
    default:
        if (*p == 0)
            return stop(1);
        ++p;
        goto beforeKey;
    }

endOfKey:
    switch (*p) {
    case '=': ++p; goto afterEquals;
    case ',': ++p; goto beforeKey;
    case ']': goto endOfReport;
    default: return stop(2);
    }

afterEquals:
    if (kTables.valueStop[*p]) {
        switch (*p) {
        case ',': ++p; goto beforeKey;
        case ']': goto endOfReport;
        default: return stop(3);
        }
    }
    // A value begins; the key collected so far stays.
    m_nValueLen = 0;
    pValue = p;
    while (!kTables.valueStop[*++p]) {
    }
    nValue = static_cast<size_t>(p - pValue);

endOfValue:
    switch (*p) {
    case ',': ++p; goto beforeKey;
    case ']': goto endOfReport;
    default: return stop(4);
    }

endOfReport:
    ++p;
    flush();
    if (!Deliver(reinterpret_cast<const char*>(p)))
        return;
    goto dispatch;
}

bool CReportParser::Deliver(const char* pAfter)
{
    m_nParseState = 0;
    m_pDeliveredUpTo = pAfter;
    // Detached first: a nested ParseText during the delivery starts a list of
    // its own and never takes these pairs for reuse.
    CReportPair* pFirst = m_pPairs;
    CReportPair* pLast = m_pLastPair;
    m_pPairs = nullptr;
    m_pLastPair = nullptr;
    m_nPairCount = 0;
    const unsigned nResets = m_nResets;
    const unsigned nInterrupts = m_nInterrupts;
    DeliveryFrame frame{pFirst, m_pDeliveries};
    m_pDeliveries = &frame;
    OnReportParsed(pFirst);
    m_pDeliveries = frame.pOuter;
    Recycle(pFirst, pLast);
    return m_nResets == nResets && m_nInterrupts == nInterrupts;
}

void CReportParser::InterruptParse()
{
    ++m_nInterrupts;
}

void CReportParser::OwnDeliveredTexts()
{
    for (DeliveryFrame* pFrame = m_pDeliveries; pFrame != nullptr; pFrame = pFrame->pOuter)
        for (CReportPair* pPair = pFrame->pFirst; pPair != nullptr; pPair = pPair->m_pNext)
            pPair->OwnTexts();
}

char CReportParser::s_szEmpty[1] = {};

void CReportParser::FlushPair()
{
    if (m_nKeyLen > 0 || m_nValueLen > 0) {
        m_szKey[m_nKeyLen] = '\0';
        m_szValue[m_nValueLen] = '\0';
        AppendPair(m_szKey, static_cast<size_t>(m_nKeyLen), m_szValue, static_cast<size_t>(m_nValueLen));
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
