#pragma once
// Clients of a synchronised show inside the test's process: each a player
// window with the synchronised playback its settings keys ask for, as the
// application makes them.
#include "MediaAppState.h"
#include "MediaPlayerDlg.h"
#include "SyncFollower.h"
#include "SyncLeader.h"
#include "SyncSession.h"

#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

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
// Tests of clients that play on fake sinks: two MP4 clips of 10 and 12 s.
class CSyncClipsTest : public ::testing::Test {
protected:
    void SetUp() override;

    CMediaAppState m_state;
    std::string m_strA, m_strB;
};

// A leader of the test's own (on loopback unless told), saying what the
// test gives it to say to every peer that connects, and keeping what the
// last one said.
class CScriptedLeader {
public:
    explicit CScriptedLeader(QByteArray script, const QHostAddress& address = QHostAddress::LocalHost);
    uint16_t Port() const { return m_server.serverPort(); }
    int Connections() const { return m_nConnections; }
    const QByteArray& Heard() const { return m_heard; }
    // More lines to the peer that connected last.
    void Send(const std::string& strLines);

private:
    QTcpServer m_server;
    QByteArray m_script;
    QTcpSocket* m_pSocket = nullptr;
    QByteArray m_heard;
    int m_nConnections = 0;
};

// A file in folder holding strContent with this mode; its path.
std::string WriteKeyFile(const QTemporaryDir& folder, const std::string& strName, const std::string& strContent,
                         unsigned nMode = 0600);
