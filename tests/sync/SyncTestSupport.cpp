#include "SyncTestSupport.h"

#include "EventLog.h"

CSyncClient MakeSyncClient(CMediaAppState& state, const std::optional<std::string>& role, const std::vector<std::string>& files,
                           const std::optional<std::string>& leader, const std::optional<std::string>& port)
{
    CMediaSettings& settings = state.m_settings;
    settings.m_strSyncRole = role;
    settings.m_strSyncLeader = leader;
    settings.m_strSyncPort = port;
    settings.m_ppszFiles = files;
    settings.m_nFileCount = int(files.size());
    settings.m_bAutoPlay = false;
    CSyncClient client;
    client.pWindow = std::make_unique<CMediaPlayerDlg>();
    client.pWindow->Create();
    // As at start-up: the session first, so that the crop is there before the first file.
    client.pSession = std::make_unique<CSyncSession>(state, *client.pWindow);
    if (role != "follower")
        client.pWindow->SetFileList(files);
    return client;
}

CSyncClient MakeLeader(CMediaAppState& state, const std::vector<std::string>& files, uint16_t nPort)
{
    return MakeSyncClient(state, std::string("leader"), files, std::nullopt, std::to_string(nPort));
}

CSyncClient MakeFollower(CMediaAppState& state, uint16_t nLeaderPort, const std::vector<std::string>& files)
{
    return MakeSyncClient(state, std::string("follower"), files, "127.0.0.1:" + std::to_string(nLeaderPort));
}

bool Route(CMediaPlayerDlg& window, MediaProperty eProperty, double dValue)
{
    return window.ApplyProperty(eProperty, true, false, false, Vector3{dValue, 0.0, 0.0});
}

bool Logged(const std::string& strText)
{
    for (const LogEntry& entry : LogSnapshot())
        if (entry.text.find(strText) != std::string::npos)
            return true;
    return false;
}
