/*
 * Builds player windows with their sync sessions, and the helpers around them: a scripted TCP
 * peer, a key file with a chosen mode, and two test clips. MakeLeader and MakeFollower both go
 * through MakeSyncClient, which writes the keys into the caller's settings before it makes the
 * window and the session. Clients made from one state therefore share its settings, and a later
 * call overwrites the keys of an earlier one. CScriptedLeader works through Qt signals, so it
 * accepts and hears peers only while events are processed.
 */
#include "SyncTestSupport.h"

#include "EventLog.h"
#include "PlayerTestSupport.h"
#include "TestMedia.h"

#include <QFile>
#include <QTcpSocket>

#include <cstdlib>

#include <sys/stat.h>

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
    // A follower's files stay in the settings and its window gets no list here. An absent role
    // also compares unequal to the string, so a client alone does get its list.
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
    // The leader's port travels inside the leader key; the follower's own port key takes the
    // declaration's default, "0".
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

std::string WriteKeyFile(const QTemporaryDir& folder, const std::string& strName, const std::string& strContent,
                         unsigned nMode)
{
    const QString strPath = folder.filePath(QString::fromStdString(strName));
    QFile file(strPath);
    // An empty path tells the caller that the file could not be opened.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    file.write(strContent.data(), qint64(strContent.size()));
    file.close();
    // chmod, not the umask's say: the mode is what the case is about.
    ::chmod(strPath.toLocal8Bit().constData(), mode_t(nMode));
    return strPath.toStdString();
}

CScriptedLeader::CScriptedLeader(QByteArray script, const QHostAddress& address) : m_script(std::move(script))
{
    // Port 0 lets the system pick a free port, which Port() then reports.
    m_server.listen(address, 0);
    QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
        QTcpSocket* pSocket = m_server.nextPendingConnection();
        m_pSocket = pSocket;
        m_heard.clear();
        QObject::connect(pSocket, &QTcpSocket::readyRead, pSocket, [this, pSocket] { m_heard += pSocket->readAll(); });
        pSocket->write(m_script);
        ++m_nConnections;
    });
}

void CScriptedLeader::Send(const std::string& strLines)
{
    // Before the first connection there is no peer, and the lines are dropped rather than queued.
    if (m_pSocket != nullptr)
        m_pSocket->write(strLines.data(), qint64(strLines.size()));
}

void CSyncClipsTest::SetUp()
{
    UseFakeAudioSink();
    // The last argument 0 keeps a sink already named in the environment.
    setenv("VELTRANE_VIDEOSINK", "fakesink sync=true", 0);
    std::string strError;
    m_strA = TestClip(ClipFormat::Mp4, 10, &strError);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with an empty
    // clip path.
    ASSERT_FALSE(m_strA.empty()) << strError;
    m_strB = TestClip(ClipFormat::Mp4, 12, &strError);
    ASSERT_FALSE(m_strB.empty()) << strError;
}
