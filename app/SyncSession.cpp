/*
 * Turns the sync settings into playing alone, leading or following for this run. The constructor
 * does the choosing in order: picture crop, role, key, then the port and bind address or the
 * leader's address; a sync setting that cannot be used ends it with the role still Alone.
 * CSyncedPlayerWindow passes the leader's or follower's calls on to the player window and its
 * engine and keeps no state of its own. Status text is stored in the shared app state first and in
 * the pane once ShowIn has made one, so text set before there is a pane still appears.
 */
#include "SyncSession.h"

#include "EventLog.h"
#include "MediaAppState.h"
#include "MediaPlayerDlg.h"
#include "SyncFollower.h"
#include "SyncLeader.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QStatusBar>

namespace {

// SyncKeyFile's path; a relative one is taken from the settings file's folder,
// which stays the same whatever folder the program is started in.
std::string KeyFilePath(const CMediaSettings& settings)
{
    // The caller must know that SyncKeyFile is set, as the constructor checks before it calls.
    const QString strPath = QString::fromStdString(*settings.m_strSyncKeyFile).trimmed();
    // With no settings file there is no folder to start from, so a relative path stays relative to
    // the working folder.
    if (QDir::isAbsolutePath(strPath) || settings.m_strIniPath.empty())
        return strPath.toStdString();
    // With settings in /etc/media/app.ini, keys/sync.key becomes /etc/media/keys/sync.key.
    return QFileInfo(QString::fromStdString(settings.m_strIniPath)).dir().filePath(strPath).toStdString();
}

}  // namespace

std::vector<std::string> CSyncedPlayerWindow::FileList() const
{
    return m_window.m_ppszMediaFiles;
}

int CSyncedPlayerWindow::CurrentFile() const
{
    // The index alone does not prove that the file is loaded: it must lie within the list, and the
    // engine must hold the file of that name. With three files, index 3 gives -1, and so does
    // index 2 while the engine still names file 1.
    const int i = m_window.m_nCurrentFile;
    const bool bLoaded = i >= 0 && size_t(i) < m_window.m_ppszMediaFiles.size()
                      && m_window.m_player.Engine().FileName() == m_window.m_ppszMediaFiles[size_t(i)];
    return bLoaded ? i : -1;
}

void CSyncedPlayerWindow::StartFile(int i)
{
    m_window.StartListedFile(i);
}

bool CSyncedPlayerWindow::IsReady() const
{
    const CPlaybinEngine& engine = m_window.m_player.Engine();
    // An engine that prerolled and then failed is not ready.
    return engine.IsPrerolled() && !engine.HasFailed();
}

bool CSyncedPlayerWindow::IsPlaying() const
{
    // A rate asked for and not yet applied is no stop: the stream still
    // follows the clock at the rate applied before it.
    return m_window.m_player.Engine().IsRunning();
}

bool CSyncedPlayerWindow::IsPausedSettled() const
{
    return m_window.m_player.Engine().IsPausedSettled();
}

std::optional<int64_t> CSyncedPlayerWindow::Position() const
{
    return m_window.m_player.Engine().Position();
}

double CSyncedPlayerWindow::Rate() const
{
    return m_window.m_player.Engine().AppliedRate();
}

void CSyncedPlayerWindow::SetRate(double dRate)
{
    m_window.m_player.Engine().ApplyRate(dRate);
}

void CSyncedPlayerWindow::SetRateAt(double dRate, GstClockTime nClockTime)
{
    m_window.m_player.Engine().SetRateAt(dRate, nClockTime);
}

void CSyncedPlayerWindow::PlayAt(int64_t nPosition, double dRate, GstClockTime nClockTime)
{
    m_window.m_player.Engine().PlayAt(nPosition, dRate, nClockTime);
}

void CSyncedPlayerWindow::PauseAt(int64_t nPosition)
{
    m_window.m_player.Engine().PauseAt(nPosition);
}

void CSyncedPlayerWindow::RouteRates(std::function<void(double)> fn)
{
    m_window.m_player.Engine().RouteRateRequests(std::move(fn));
}

void CSyncedPlayerWindow::UseClock(GstClock* pClock)
{
    m_window.m_player.Engine().SetPipelineClock(pClock);
}

CSyncSession::CSyncSession(CMediaAppState& state, CMediaPlayerDlg& window, QObject* pParent)
    : QObject(pParent), m_state(state), m_player(window)
{
    const CMediaSettings& settings = state.m_settings;
    // ShowIn takes an empty status to mean there is nothing to show, so text already there must go
    // before a role is chosen.
    state.m_strSyncStatus.clear();
    std::string strError;
    // The crop comes before the role because it applies to a player alone too; a bad one costs
    // only the crop.
    if (settings.m_strPlayerCrop) {
        if (const auto crop = ParseVideoCrop(*settings.m_strPlayerCrop, &strError))
            window.m_player.Engine().SetVideoCrop(crop->nLeft, crop->nTop, crop->nRight, crop->nBottom);
        else
            LogEvent(LogLevel::Warning, strError + "; the whole picture shows");
    }
    const std::optional<SyncRole> role = ParseSyncRole(settings.m_strSyncRole.value_or(""), &strError);
    if (!role) {
        LogEvent(LogLevel::Warning, strError + "; playing alone");
        return;
    }
    if (*role == SyncRole::Alone)
        return;
    // Never a channel without the key that the file asks for.
    SyncKeyPtr pKey;
    // Without SyncKeyFile the read is skipped and pKey stays null, meaning no key was asked for. A
    // null key after a read is a failure and ends the setup.
    if (settings.m_strSyncKeyFile && !(pKey = ReadSyncKeyFile(KeyFilePath(settings), &strError))) {
        LogEvent(LogLevel::Error, "synchronised playback: " + strError + "; playing alone");
        OnStatus(QStringLiteral("Sync: cannot %1: %2")
                     .arg(*role == SyncRole::Leader ? "lead" : "follow", QString::fromStdString(strError)));
        return;
    }
    if (*role == SyncRole::Leader) {
        // The default stands unless SyncPort is set, and a failed parse returns, so port holds a
        // value when Start takes it. The bind address below works the same way.
        std::optional<uint16_t> port = uint16_t(kDefaultSyncPort);
        if (settings.m_strSyncPort && !(port = ParseSyncPort(*settings.m_strSyncPort, &strError))) {
            LogEvent(LogLevel::Warning, strError + "; playing alone");
            return;
        }
        std::optional<std::string> bind = std::string();
        if (settings.m_strSyncBind && !(bind = ParseSyncBind(*settings.m_strSyncBind, &strError))) {
            LogEvent(LogLevel::Error, strError + "; playing alone");
            OnStatus(QStringLiteral("Sync: cannot lead: %1").arg(QString::fromStdString(strError)));
            return;
        }
        // The leader stays local until Start succeeds; on failure it is destroyed on return,
        // m_pLeader stays null and the role stays Alone.
        auto pLeader = std::make_unique<CSyncLeader>(m_player);
        if (!pLeader->Start(*port, *bind, pKey, &strError)) {
            LogEvent(LogLevel::Error, "synchronised playback: " + strError + "; playing alone");
            OnStatus(QStringLiteral("Sync: cannot lead: %1").arg(QString::fromStdString(strError)));
            return;
        }
        connect(&window.m_player.Engine(), &CPlaybinEngine::TimelineChanged, pLeader.get(), &CSyncLeader::OnTimelineChanged);
        // The leader's rows' rates take effect when the leader has announced them.
        m_player.RouteRates([pLeader = pLeader.get()](double dRate) { pLeader->OnRateAsked(dRate); });
        connect(pLeader.get(), &CSyncLeader::StatusChanged, this, &CSyncSession::OnStatus);
        m_pLeader = std::move(pLeader);
        m_eRole = SyncRole::Leader;
        // Frames on time on a busy machine, where the system allows it.
        window.m_player.Engine().SetRealtimeVideo(true);
        // The signal was connected only after Start, so the first status is fetched here rather
        // than waited for.
        OnStatus(m_pLeader->StatusText());
    } else if (*role == SyncRole::Follower) {
        const std::optional<SyncAddress> leader = ParseSyncLeader(settings.m_strSyncLeader.value_or(""), &strError);
        if (!leader) {
            LogEvent(LogLevel::Warning, (settings.m_strSyncLeader ? strError : "SyncRole=follower needs SyncLeader=host:port")
                                            + std::string("; playing alone"));
            return;
        }
        // Reached only with a usable leader address, so falling back to playing alone leaves the
        // window as it was.
        window.SetTimelineFollowed(true);
        // The leader names files of the list: the player needs it from the start.
        if (!settings.m_bAutoPlay && window.m_ppszMediaFiles.empty() && !settings.m_ppszFiles.empty())
            window.SetFileList(settings.m_ppszFiles);
        m_pFollower = std::make_unique<CSyncFollower>(m_player, *leader);
        // The key, null when none was asked for, is handed over before Start.
        m_pFollower->UseKey(pKey);
        // Connected before Start, unlike the leader's, so a status sent while starting arrives
        // here.
        connect(m_pFollower.get(), &CSyncFollower::StatusChanged, this, &CSyncSession::OnStatus);
        m_eRole = SyncRole::Follower;
        window.m_player.Engine().SetRealtimeVideo(true);
        m_pFollower->Start();
    }
}

CSyncSession::~CSyncSession()
{
    // The route holds a bare pointer to the leader. This body runs before the members are
    // destroyed, so the route is gone while the leader still exists, and rates go to the player
    // again.
    if (m_pLeader)
        m_player.RouteRates(nullptr);
}

void CSyncSession::ShowIn(QStatusBar* pStatusBar)
{
    // A role that could not start says so too.
    if (m_state.m_strSyncStatus.empty() || pStatusBar == nullptr)
        return;
    // The status bar owns the label. m_pPane turns null when the label is deleted, which is what
    // OnStatus tests.
    m_pPane = new QLabel(QString::fromStdString(m_state.m_strSyncStatus), pStatusBar);
    // Status text can carry error messages, whose characters must not be read as markup.
    m_pPane->setTextFormat(Qt::PlainText);
    pStatusBar->addPermanentWidget(m_pPane);
}

void CSyncSession::OnStatus(const QString& strText)
{
    m_state.m_strSyncStatus = strText.toStdString();
    if (m_pPane)
        m_pPane->setText(strText);
}
