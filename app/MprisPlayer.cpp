/*
 * Shows the player window on the bus as an MPRIS player and turns remote calls into the window's
 * own property changes. Property reads are worked out from the window when asked, so the state
 * kept here is small: the claimed name, the stopped flag and the last snapshot sent. Calls that
 * change something first pass Controllable or a check built on it. The window's StateChanged leads
 * to OnStateChanged, which arms a single-shot timer; Flush then compares a fresh Snapshot with the
 * last one and sends the difference. No PropertiesChanged goes out until Publish has claimed a
 * name.
 */
#include "MprisPlayer.h"

#include "AudioGain.h"
#include "MediaPlayerDlg.h"
#include "mprisrootadaptor.h"
#include "mprisplayeradaptor.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace {
// PropertiesChanged goes out at most this often.
constexpr int kFlushSpacingMs = 100;

// MPRIS reserves this path for "no track".
const char* const kNoTrack = "/org/mpris/MediaPlayer2/TrackList/NoTrack";

QString LocalPath(const std::string& strPath)
{
    return QString::fromLocal8Bit(strPath.c_str());
}
}  // namespace

CMprisPlayer::CMprisPlayer(CMediaPlayerDlg& player, QObject* pParent) : QObject(pParent), m_pPlayer(&player)
{
    // Both adaptors must be children of this object: ExportAdaptors looks for them there, and the
    // parent deletes them.
    new CMprisRootAdaptor(this);
    new CMprisPlayerAdaptor(this);
    m_flushTimer.setSingleShot(true);
    connect(&m_flushTimer, &QTimer::timeout, this, &CMprisPlayer::Flush);
    connect(&player, &CMediaPlayerDlg::StateChanged, this, &CMprisPlayer::OnStateChanged);
    // The window counts in nanoseconds, MPRIS in microseconds: 1500000000 goes out as 1500000.
    connect(&player, &CMediaPlayerDlg::Restarted, this,
            [this](int64_t nPositionNs) { Q_EMIT Seeked(nPositionNs / 1000); });
}

CMprisPlayer::~CMprisPlayer()
{
    // A name is set only when Publish succeeded, so m_connection is a real bus connection past
    // this point.
    if (m_strServiceName.isEmpty())
        return;
    m_connection.unregisterObject(QString::fromLatin1(kObjectPath));
    m_connection.unregisterService(m_strServiceName);
}

bool CMprisPlayer::Publish(QDBusConnection connection, bool bInstanceName)
{
    // A second call keeps the first name and connection, whatever it asks for.
    if (!m_strServiceName.isEmpty())
        return true;
    if (!connection.isConnected() || connection.interface() == nullptr)
        return false;
    const QString strPath = QString::fromLatin1(kObjectPath);
    // The object first: a client that sees the name appear finds it there.
    if (!connection.registerObject(strPath, this, QDBusConnection::ExportAdaptors))
        return false;
    const QString strBase = QString::fromLatin1(kServiceName);
    const QString strInstance = strBase + QStringLiteral(".instance") + QString::number(QCoreApplication::applicationPid());
    // With process id 4321 the second choice is the base name plus ".instance4321".
    for (const QString& strName : bInstanceName ? QStringList{strInstance} : QStringList{strBase, strInstance}) {
        // Without queueing, a taken name is answered at once and the loop can try the next one.
        const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
            connection.interface()->registerService(strName, QDBusConnectionInterface::DontQueueService,
                                                    QDBusConnectionInterface::DontAllowReplacement);
        if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
            m_connection = connection;
            m_strServiceName = strName;
            // The starting point for Flush: only what differs from this state is announced later.
            m_lastSent = Snapshot();
            return true;
        }
    }
    // The object is withdrawn so that a later Publish can register it again.
    connection.unregisterObject(strPath);
    return false;
}

QString CMprisPlayer::Identity() const
{
    return QStringLiteral("Veltrane Media Client");
}

// The base name of a .desktop file, without its suffix, as MPRIS wants it.
QString CMprisPlayer::DesktopEntry() const
{
    return QStringLiteral("veltrane-media");
}

CMediaPlayerDlg* CMprisPlayer::Controllable() const
{
    // QPointer turns null when the window is destroyed, so callers handle a missing window and a
    // disabled one alike.
    return m_pPlayer && m_pPlayer->m_bEnabled ? m_pPlayer.data() : nullptr;
}

QString CMprisPlayer::PlaybackStatus() const
{
    if (!m_pPlayer)
        return QStringLiteral("Stopped");
    const CPlaybinEngine& engine = m_pPlayer->m_player.Engine();
    // The flag must be asked before IsPlayWanted: after Stop the engine holds a paused file and
    // would otherwise read "Paused".
    if (m_bStopped || engine.FileName().empty() || engine.HasFailed() || engine.HasEnded())
        return QStringLiteral("Stopped");
    return engine.IsPlayWanted() ? QStringLiteral("Playing") : QStringLiteral("Paused");
}

double CMprisPlayer::Rate() const
{
    return m_pPlayer ? m_pPlayer->m_dRate : 1.0;
}

void CMprisPlayer::SetRate(double dRate)
{
    CMediaPlayerDlg* pPlayer = Controllable();
    // NaN equals nothing, so it would slip past the test for 0 below.
    if (pPlayer == nullptr || std::isnan(dRate))
        return;
    // MPRIS: a rate of 0 is a pause.
    if (dRate == 0.0) {
        Pause();
        return;
    }
    pPlayer->ApplyProperty(MediaProperty::Rate, true, false, false, Vector3(dRate, 0.0, 0.0));
}

QVariantMap CMprisPlayer::Metadata() const
{
    QVariantMap metadata;
    // Without a current file the track id is the only entry.
    if (!m_pPlayer || m_pPlayer->m_strCurrentFile.empty()) {
        metadata.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(QString::fromLatin1(kNoTrack))));
        return metadata;
    }
    const QString strPath = LocalPath(m_pPlayer->m_strCurrentFile);
    // The id comes from the place in the list: index 2 gives "/VeltraneMedia/File/2", so a file
    // listed twice has two ids.
    metadata.insert(QStringLiteral("mpris:trackid"),
                    QVariant::fromValue(QDBusObjectPath(QStringLiteral("/VeltraneMedia/File/%1").arg(m_pPlayer->m_nCurrentFile))));
    metadata.insert(QStringLiteral("xesam:url"), QUrl::fromLocalFile(strPath).toString(QUrl::FullyEncoded));
    metadata.insert(QStringLiteral("xesam:title"), QFileInfo(strPath).completeBaseName());
    const CPlaybinEngine& engine = m_pPlayer->m_player.Engine();
    // The engine may hold another file than the chosen one, whose length must not be shown here. A
    // length of 0 or less is left out; 90 s is 90000000 microseconds.
    if (engine.FileName() == m_pPlayer->m_strCurrentFile && engine.Duration() > 0)
        metadata.insert(QStringLiteral("mpris:length"), qlonglong(engine.Duration() / 1000));
    return metadata;
}

double CMprisPlayer::Volume() const
{
    return m_pPlayer ? VolumeToGain(m_pPlayer->m_lVolume) : 1.0;
}

void CMprisPlayer::SetVolume(double dLevel)
{
    CMediaPlayerDlg* pPlayer = Controllable();
    if (pPlayer == nullptr || std::isnan(dLevel))
        return;
    // Levels of 0 or less are caught first because they have no logarithm. 0.5 becomes -602, which
    // reads back as about 0.50003; 1.5 is cut to 1.0 and becomes 0.
    const int32_t lVolume = dLevel <= 0.0 ? kVolumeMin : GainToVolume(std::min(dLevel, 1.0));
    pPlayer->ApplyProperty(MediaProperty::Volume, true, false, false, Vector3(lVolume, 0.0, 0.0));
}

qlonglong CMprisPlayer::Position() const
{
    if (!m_pPlayer)
        return 0;
    // Reads 0 while the engine has no position to give.
    return m_pPlayer->m_player.Engine().Position().value_or(0) / 1000;
}

double CMprisPlayer::MinimumRate() const
{
    return -CMediaPlayerDlg::kRateMax;
}

double CMprisPlayer::MaximumRate() const
{
    return CMediaPlayerDlg::kRateMax;
}

bool CMprisPlayer::CanGoNext() const
{
    const CMediaPlayerDlg* pPlayer = Controllable();
    // The list does not wrap: of 3 files, index 1 has a next one and index 2 has none.
    return pPlayer != nullptr && pPlayer->m_nCurrentFile + 1 < pPlayer->m_nMediaFileCount;
}

bool CMprisPlayer::CanGoPrevious() const
{
    const CMediaPlayerDlg* pPlayer = Controllable();
    return pPlayer != nullptr && pPlayer->m_nMediaFileCount > 0 && pPlayer->m_nCurrentFile > 0;
}

bool CMprisPlayer::CanPlay() const
{
    const CMediaPlayerDlg* pPlayer = Controllable();
    if (pPlayer == nullptr)
        return false;
    const CPlaybinEngine& engine = pPlayer->m_player.Engine();
    // A file that has ended can still be played. True also proves that m_pPlayer is set, which
    // Play, Pause and Stop rely on.
    return !engine.FileName().empty() && !engine.HasFailed();
}

void CMprisPlayer::SelectFile(int nIndex)
{
    if (CMediaPlayerDlg* pPlayer = Controllable())
        pPlayer->ApplyProperty(MediaProperty::File, true, false, false, Vector3(nIndex, 0.0, 0.0));
}

void CMprisPlayer::Next()
{
    if (CanGoNext())
        SelectFile(m_pPlayer->m_nCurrentFile + 1);
}

void CMprisPlayer::Previous()
{
    if (CanGoPrevious())
        SelectFile(m_pPlayer->m_nCurrentFile - 1);
}

void CMprisPlayer::Play()
{
    if (!CanPlay())
        return;
    m_bStopped = false;
    m_pPlayer->m_player.Play();
    // Called directly because clearing the flag alone can change the status, without a signal from
    // the window.
    OnStateChanged();
}

void CMprisPlayer::Pause()
{
    if (CanPause())
        m_pPlayer->m_player.InvokeMethod2002();
}

void CMprisPlayer::PlayPause()
{
    // Stopped and paused both lead to Play.
    if (PlaybackStatus() == QLatin1String("Playing"))
        Pause();
    else
        Play();
}

void CMprisPlayer::Stop()
{
    // A repeated Stop does not load the file again.
    if (!CanPlay() || m_bStopped)
        return;
    // The control has no rewind of its own: the file again, paused at its start.
    const std::string strFile = m_pPlayer->m_player.Engine().FileName();
    m_pPlayer->m_player.SetFileName(strFile);
    // Set after the load: a state change during it that still finds play wanted would clear the
    // flag in OnStateChanged.
    m_bStopped = true;
    OnStateChanged();
}

void CMprisPlayer::OpenUri(const QString& strUri)
{
    if (calledFromDBus())
        sendErrorReply(QString::fromLatin1(kErrorNotSupported),
                       QStringLiteral("Files are chosen in the matrix panel; cannot open %1").arg(strUri));
}

void CMprisPlayer::OnStateChanged()
{
    // Comes before the early return, so the flag stays right while unpublished and when the user
    // starts playback in the window.
    if (m_pPlayer && m_pPlayer->m_player.Engine().IsPlayWanted())
        m_bStopped = false;
    if (m_strServiceName.isEmpty() || m_flushTimer.isActive())
        return;
    // 30 ms after the last flush the wait is 70 ms; after 250 ms, or before any flush, it is 0.
    // Changes while the timer runs need nothing more, since Flush reads the state when it fires.
    const qint64 nSince = m_sinceFlush.isValid() ? m_sinceFlush.elapsed() : kFlushSpacingMs;
    m_flushTimer.start(int(std::max<qint64>(0, kFlushSpacingMs - nSince)));
}

QVariantMap CMprisPlayer::Snapshot() const
{
    return {
        {QStringLiteral("PlaybackStatus"), PlaybackStatus()},
        {QStringLiteral("Rate"), Rate()},
        {QStringLiteral("Metadata"), Metadata()},
        {QStringLiteral("Volume"), Volume()},
        {QStringLiteral("CanGoNext"), CanGoNext()},
        {QStringLiteral("CanGoPrevious"), CanGoPrevious()},
        {QStringLiteral("CanPlay"), CanPlay()},
        {QStringLiteral("CanPause"), CanPause()},
    };
}

void CMprisPlayer::Flush()
{
    const QVariantMap now = Snapshot();
    QVariantMap changed;
    for (auto it = now.cbegin(); it != now.cend(); ++it) {
        // A key not sent before yields an invalid value, which differs and so gets sent.
        if (m_lastSent.value(it.key()) != it.value())
            changed.insert(it.key(), it.value());
    }
    m_lastSent = now;
    // Spaced whether or not it sends: the player reports every property a
    // tracker moves, and most of those are none of these.
    m_sinceFlush.start();
    if (changed.isEmpty())
        return;
    QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(kObjectPath),
                                                     QStringLiteral("org.freedesktop.DBus.Properties"),
                                                     QStringLiteral("PropertiesChanged"));
    // The last list names properties changed without a value; it is empty because the values are
    // sent along.
    signal << QString::fromLatin1(kPlayerInterface) << changed << QStringList();
    m_connection.send(signal);
}
