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

// Whole-key, case-insensitive lookup: every known key is one letter.
Key LookUp(const char* pszKey)
{
    if (pszKey[0] == '\0' || pszKey[1] != '\0')
        return Key::Unknown;
    switch (pszKey[0] | 0x20) {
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

void ShowBadPair(const std::string& strText)
{
    if (g_bBadPairBoxOpen)
        return;
    g_bBadPairBoxOpen = true;
    struct Closed { ~Closed() { g_bBadPairBoxOpen = false; } } closed;
    AfxMessageBox(strText);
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
    const auto isTracker = [](int32_t l) { return l >= 0 && l < kTrackerCount; };

    for (const CReportPair* pPair = pFirst; pPair != nullptr; pPair = pPair->m_pNext) {
        const char* pszKey = pPair->m_pszKey != nullptr ? pPair->m_pszKey : "";
        const char* pszValue = pPair->m_pszValue != nullptr ? pPair->m_pszValue : "";
        if (pszKey[0] == '\0') {
            if (pszValue[0] != '\0') {
                ++counters.m_nBadPairs;
                ShowBadPair(FormatText(kBadEmptyKey, pszValue));
            }
            continue;
        }
        switch (LookUp(pszKey)) {
        case Key::R:
            lTracker = CrtAtol(pszValue);
            if (isTracker(lTracker)) {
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
            ++counters.m_nBadPairs;
            ShowBadPair(FormatText(kBadKey, pszKey, pszValue));
            break;
        }
    }

    // Only the six entries exist: a report that names none of them is dropped.
    if (!isTracker(lTracker)) {
        ++counters.m_nDroppedReports;
        return;
    }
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
    ++counters.m_anUpdates[lTracker];
    if (state.m_pMatrixView != nullptr)
        state.m_pMatrixView->RouteTrackerUpdate(1, lTracker + 1, lDevice, vPosition);
}
