#pragma once
// Clients of a synchronised show inside the test's process: each a player
// window with the synchronised playback its settings keys ask for, as the
// application makes them.
#include "MediaAppState.h"
#include "MediaPlayerDlg.h"
#include "SyncFollower.h"
#include "SyncLeader.h"
#include "SyncSession.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

struct CSyncClient {
    std::unique_ptr<CMediaPlayerDlg> pWindow;
    std::unique_ptr<CSyncSession> pSession;

    CPlaybinEngine& Engine() { return pWindow->m_player.Engine(); }
    CSyncLeader* Leader() { return pSession ? pSession->Leader() : nullptr; }
    CSyncFollower* Follower() { return pSession ? pSession->Follower() : nullptr; }
};

// A client of state's settings with these keys (absent where empty) and
// files; a leader or a client alone starts playing its list, as AutoPlay would.
CSyncClient MakeSyncClient(CMediaAppState& state, const std::optional<std::string>& role, const std::vector<std::string>& files,
                           const std::optional<std::string>& leader = std::nullopt,
                           const std::optional<std::string>& port = std::string("0"));
// A client that leads on a free port, and one that follows it.
CSyncClient MakeLeader(CMediaAppState& state, const std::vector<std::string>& files, uint16_t nPort = 0);
CSyncClient MakeFollower(CMediaAppState& state, uint16_t nLeaderPort, const std::vector<std::string>& files);
// A routed value of one number on the x axis.
bool Route(CMediaPlayerDlg& window, MediaProperty eProperty, double dValue);
// Some line of the event log holds strText.
bool Logged(const std::string& strText);
