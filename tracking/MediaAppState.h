#pragma once
// The state that the application object shares across the program's folders.
// The application object derives from it; lower folders reach it through
// Current(), and tests make their own instance.
#include "MatrixPanelBase.h"
#include "MediaSettings.h"
#include "PlayerWindowBase.h"
#include "ReportCounters.h"
#include "TrackerState.h"

#include <cassert>
#include <string>

class CMediaControlView;
class CReportSocket;

class CMediaAppState {
public:
    CMediaAppState();
    virtual ~CMediaAppState();
    CMediaAppState(const CMediaAppState&) = delete;
    CMediaAppState& operator=(const CMediaAppState&) = delete;

    // The most recently constructed instance that still exists. Inline: the
    // report interpreter and the routing ask for it with every report.
    static CMediaAppState& Current()
    {
        assert(s_pCurrent != nullptr && "no application state exists");
        return *s_pCurrent;
    }

    CMediaControlView* m_pControlView = nullptr;  // the one connection panel
    CMatrixPanelBase* m_pMatrixView = nullptr;    // the one matrix panel
    CPlayerWindowBase* m_pPlayerDlg = nullptr;    // the one player window
    TrackerState m_aTrackers[kTrackerCount];
    CReportCounters m_counters;
    CMediaSettings m_settings;
    CReportSocket* m_pSocket = nullptr;           // the current server socket
    std::string m_strSyncStatus;                  // synchronised playback's status; empty while alone

private:
    static inline CMediaAppState* s_pCurrent = nullptr;
    CMediaAppState* m_pPrevious;
};
