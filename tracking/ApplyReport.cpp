#include "ApplyReport.h"

#include "CrtNumbers.h"
#include "MediaAppState.h"
#include "MessageBox.h"
#include "TextFormat.h"

#include <string>

namespace {
constexpr const char* kBadEmptyKey = "Bad key=value: \"\"=\"%s\"";
constexpr const char* kBadKey = "Bad key=value: \"%s\"=\"%s\"";

// True while a box about a bad pair is open; the reports that its event loop
// delivers meanwhile show none, so the boxes cannot pile up.
bool g_bBadPairBoxOpen = false;

enum class Key { Unknown, R, D, V, A, X, Y, Z };

// Case-insensitive: every known key is one letter.
Key KeyOf(char c)
{
    switch (c | 0x20) {
    case 'r': return Key::R;
    case 'd': return Key::D;
    case 'v': return Key::V;
    case 'a': return Key::A;
    case 'x': return Key::X;
    case 'y': return Key::Y;
    case 'z': return Key::Z;
    default: return Key::Unknown;
    }
}

Key LookUp(const char* pszKey)
{
    return pszKey[0] != '\0' && pszKey[1] == '\0' ? KeyOf(pszKey[0]) : Key::Unknown;
}

bool IsTracker(int32_t l)
{
    return l >= 0 && l < kTrackerCount;
}

// A number of one to kMaxTrackerValue characters, which the pair list would
// hold as the same text when a separator follows.
bool IsWholeValue(const char* pValue, const char* pEnd)
{
    return static_cast<size_t>(pEnd - pValue) - 1 < kMaxTrackerValue;
}

void ShowBadPair(const std::string& strText)
{
    if (g_bBadPairBoxOpen)
        return;
    g_bBadPairBoxOpen = true;
    struct Closed { ~Closed() { g_bBadPairBoxOpen = false; } } closed;
    AfxMessageBox(strText);
}

// Stores a tracker's update when it is new and routes it; a repeat goes to
// the smoothing rows only. Inlined, so that the position just put together
// is stored from registers: read back from memory in one piece, the parts
// just written to it one by one would stall the read.
[[gnu::always_inline]] inline void Store(CMediaAppState& state, int32_t lTracker, int32_t lDevice, const Vector3& vPosition)
{
    TrackerState& entry = state.m_aTrackers[lTracker];
    const bool bNew = lDevice == 0 || vPosition == 0.0 || lDevice != entry.m_lDeviceValue
                      || vPosition != entry.m_vPosition;
    if (!bNew) {
        if (state.m_pMatrixView != nullptr)
            RouteRepeatedUpdate(1, lTracker + 1, lDevice, vPosition);
        return;
    }
    entry.m_lDeviceValue = lDevice;
    entry.m_vPosition = vPosition;
    ++state.m_counters.m_anUpdates[lTracker];
    if (state.m_pMatrixView != nullptr)
        state.m_pMatrixView->RouteTrackerUpdate(1, lTracker + 1, lDevice, vPosition);
}
}

void ApplyReport(CReportPair* pFirst)
{
    CMediaAppState& state = CMediaAppState::Current();
    CReportCounters& counters = state.m_counters;
    ++counters.m_nReports;
    int32_t lTracker = -1;
    int32_t lDevice = 0;
    Vector3 vPosition;

    for (const CReportPair* pPair = pFirst; pPair != nullptr; pPair = pPair->m_pNext) {
        const char* pszKey = pPair->m_pszKey != nullptr ? pPair->m_pszKey : "";
        const char* pszValue = pPair->m_pszValue != nullptr ? pPair->m_pszValue : "";
        if (pszKey[0] == '\0') {
            if (pszValue[0] != '\0') {
                ++counters.m_nBadPairs;
                const std::string strText = FormatText(kBadEmptyKey, pszValue);
                counters.m_strLastBadPair = strText;
                ShowBadPair(strText);
            }
            continue;
        }
        switch (LookUp(pszKey)) {
        case Key::R:
            lTracker = CrtAtol(pszValue);
            if (IsTracker(lTracker)) {
                lDevice = state.m_aTrackers[lTracker].m_lDeviceValue;
                vPosition = state.m_aTrackers[lTracker].m_vPosition;
            }
            break;
        case Key::D: lDevice = CrtAtol(pszValue); break;
        case Key::X: vPosition.x = CrtAtof(pszValue); break;
        case Key::Y: vPosition.y = CrtAtof(pszValue); break;
        case Key::Z: vPosition.z = CrtAtof(pszValue); break;
        case Key::V:
        case Key::A: break;
        case Key::Unknown:
        {
            ++counters.m_nBadPairs;
            const std::string strText = FormatText(kBadKey, pszKey, pszValue);
            counters.m_strLastBadPair = strText;
            ShowBadPair(strText);
            break;
        }
        }
    }

    // Only the six entries exist: a report that names none of them is dropped.
    if (!IsTracker(lTracker)) {
        ++counters.m_nDroppedReports;
        return;
    }
    Store(state, lTracker, lDevice, vPosition);
}

const char* ReadTrackerReport(const char* psz, CTrackerReport& rReport)
{
    // Every read below stops at a zero byte: the key tests fail on it before
    // the byte after it is looked at, and the numbers end there.
    if (KeyOf(psz[0]) != Key::R || psz[1] != '=')
        return nullptr;
    const char* pValue = psz + 2;
    const char* pEnd = nullptr;
    rReport.lTracker = CrtStrtol(pValue, &pEnd);
    unsigned nGiven = 0;
    // After each value: it is one the pair list keeps whole, then a "," and
    // the next key, or the "]".
    for (;;) {
        if (!IsWholeValue(pValue, pEnd))
            return nullptr;
        if (*pEnd != ',')
            break;
        const char* p = pEnd + 1;
        const Key key = KeyOf(p[0]);
        if (key == Key::Unknown || p[1] != '=')
            return nullptr;
        pValue = p + 2;
        unsigned nBit = 0;
        switch (key) {
        case Key::D:
            nBit = CTrackerReport::kDevice;
            rReport.lDevice = CrtStrtol(pValue, &pEnd);
            break;
        case Key::X:
            nBit = CTrackerReport::kX;
            rReport.vPosition.x = CrtStrtod(pValue, &pEnd);
            break;
        case Key::Y:
            nBit = CTrackerReport::kY;
            rReport.vPosition.y = CrtStrtod(pValue, &pEnd);
            break;
        case Key::Z:
            nBit = CTrackerReport::kZ;
            rReport.vPosition.z = CrtStrtod(pValue, &pEnd);
            break;
        default: return nullptr;  // R again, V, A, unknown or empty keys
        }
        if ((nGiven & nBit) != 0)
            return nullptr;
        nGiven |= nBit;
    }
    if (*pEnd != ']')
        return nullptr;
    rReport.nGiven = nGiven;
    return pEnd + 1;
}

void ApplyTrackerReport(const CTrackerReport& report)
{
    CMediaAppState& state = CMediaAppState::Current();
    ++state.m_counters.m_nReports;
    if (!IsTracker(report.lTracker)) {
        ++state.m_counters.m_nDroppedReports;
        return;
    }
    // What R loads from the table, then what the report gives.
    const TrackerState& entry = state.m_aTrackers[report.lTracker];
    const unsigned nGiven = report.nGiven;
    const int32_t lDevice = (nGiven & CTrackerReport::kDevice) != 0 ? report.lDevice : entry.m_lDeviceValue;
    Vector3 vPosition = entry.m_vPosition;
    if ((nGiven & CTrackerReport::kX) != 0)
        vPosition.x = report.vPosition.x;
    if ((nGiven & CTrackerReport::kY) != 0)
        vPosition.y = report.vPosition.y;
    if ((nGiven & CTrackerReport::kZ) != 0)
        vPosition.z = report.vPosition.z;
    Store(state, report.lTracker, lDevice, vPosition);
}
