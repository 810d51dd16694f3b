#include "SyncFollower.h"

#include "EventLog.h"

#include <QTcpSocket>

#include <gst/net/gstnetclientclock.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kRetryMs = 1000;
constexpr int kCorrectMs = 100;
// A start is timed ahead by twice what the last one took to be ready (a
// new file prerolling, a seek), within these bounds.
constexpr int64_t kMinLeadNs = 100 * GST_MSECOND;
constexpr int64_t kMaxLeadNs = 1000 * GST_MSECOND;
// The rate trim removes a distance over about this time, by at most this
// fraction of the rate, and leaves the rate alone within the dead band. The
// time is several times the delay with which a rate change takes effect,
// or the trim would overshoot.
constexpr double kTrimSeconds = 0.15;
constexpr double kMaxTrim = 0.05;
constexpr int64_t kDeadBandNs = 250 * GST_USECOND;
// Bad lines logged for one channel before the rest are only counted.
constexpr int kBadLinesLogged = 20;

// The network clock's calibration, steadier than GStreamer's defaults on a
// link whose delay varies by milliseconds: a rate fitted to the first 4
// observations (the default) can be a percent off there, and the clock
// then runs up to 20 ms away for a second before later ones bring it back.
// Fitted to 16 at least, over a window of 64, it stays within about a
// millisecond. Observations come at most 25 ms apart, so that the first
// calibration still comes soon (late joiners locked within about a second
// on the bench), and one every 100 ms once calibrated, as by default: the
// leader answers each, and one every 50 ms cost it 7 % more CPU with two
// followers.
void SteadyCalibration(GstClock* pNetClock)
{
    GstClock* pInternal = nullptr;
    g_object_get(pNetClock, "internal-clock", &pInternal, nullptr);
    if (pInternal != nullptr) {
        g_object_set(pInternal, "window-size", 64, "window-threshold", 16, nullptr);
        gst_object_unref(pInternal);
    }
    g_object_set(pNetClock, "minimum-update-interval", guint64(25 * GST_MSECOND), nullptr);
}

}  // namespace

CSyncFollower::CSyncFollower(CSyncedPlayer& player, SyncAddress leader, QObject* pParent)
    : QObject(pParent), m_player(player), m_leader(std::move(leader))
{
    m_retryTimer.setSingleShot(true);
    m_retryTimer.setInterval(kRetryMs);
    connect(&m_retryTimer, &QTimer::timeout, this, &CSyncFollower::Connect);
    m_correctTimer.setInterval(kCorrectMs);
    connect(&m_correctTimer, &QTimer::timeout, this, &CSyncFollower::Correct);
}

CSyncFollower::~CSyncFollower()
{
    if (m_pSocket != nullptr) {
        m_pSocket->disconnect(this);
        m_pSocket->abort();
        delete m_pSocket;
    }
    if (m_pClock != nullptr)
        gst_object_unref(m_pClock);
}

std::string CSyncFollower::LeaderName() const
{
    const bool bV6 = m_leader.strHost.find(':') != std::string::npos;
    return (bV6 ? "[" + m_leader.strHost + "]" : m_leader.strHost) + ":" + std::to_string(m_leader.nPort);
}

QString CSyncFollower::StatusText() const
{
    const QString strLeader = QString::fromStdString(LeaderName());
    switch (m_eState) {
    case State::Connecting: return QStringLiteral("Sync: waiting for the leader at %1").arg(strLeader);
    case State::Following: return QStringLiteral("Sync: following %1, locking on").arg(strLeader);
    case State::Locked: return QStringLiteral("Sync: locked to %1").arg(strLeader);
    case State::Lost:
        return QStringLiteral("Sync: lost the leader at %1; playing on its last calibration").arg(strLeader);
    case State::Refused:
        return QStringLiteral("Sync: refused the leader at %1: %2").arg(strLeader, QString::fromStdString(m_strWhy));
    }
    return {};
}

void CSyncFollower::SetState(State eState, const std::string& strWhy)
{
    if (eState == m_eState && strWhy == m_strWhy)
        return;
    const State eOld = m_eState;
    m_eState = eState;
    m_strWhy = strWhy;
    // Losing and regaining the lock within one channel is not news; the first lock is.
    const bool bRelock = (eOld == State::Locked && eState == State::Following)
                      || (eOld == State::Following && eState == State::Locked && m_bEverLocked);
    if (eState == State::Locked)
        m_bEverLocked = true;
    if (!bRelock) {
        const LogLevel eLevel = eState == State::Lost || eState == State::Refused ? LogLevel::Warning : LogLevel::Notice;
        LogEvent(eLevel, "synchronised playback: " + StatusText().mid(6).toStdString());
    }
    Q_EMIT StatusChanged(StatusText());
}

void CSyncFollower::Start()
{
    LogEvent(LogLevel::Notice, "synchronised playback: following the leader at " + LeaderName());
    Q_EMIT StatusChanged(StatusText());
    Connect();
    m_correctTimer.start();
}

void CSyncFollower::Connect()
{
    if (m_pSocket != nullptr) {
        m_pSocket->disconnect(this);
        m_pSocket->abort();
        m_pSocket->deleteLater();
    }
    m_bGreeted = m_bListAgreed = false;
    m_handshake.reset();
    m_nListCount = -1;
    m_leaderList.clear();
    m_nBadLinesLogged = 0;
    m_reader.Reset();
    m_pSocket = new QTcpSocket(this);
    connect(m_pSocket, &QTcpSocket::connected, this, &CSyncFollower::OnConnected);
    connect(m_pSocket, &QTcpSocket::readyRead, this, &CSyncFollower::OnReadyRead);
    connect(m_pSocket, &QTcpSocket::disconnected, this, &CSyncFollower::OnDisconnected);
    connect(m_pSocket, &QTcpSocket::errorOccurred, this, [this] {
        if (m_pSocket->state() != QAbstractSocket::ConnectedState)
            OnDisconnected();
    });
    // Resolved and connected by Qt without waiting here.
    m_pSocket->connectToHost(QString::fromStdString(m_leader.strHost), m_leader.nPort);
}

void CSyncFollower::OnConnected()
{
    m_pSocket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_pSocket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    // The clock lives at the address that answered.
    m_strClockAddress = m_pSocket->peerAddress().toString().toStdString();
    m_bEverLocked = false;
}

void CSyncFollower::OnDisconnected()
{
    if (m_retryTimer.isActive())
        return;
    if (m_bListAgreed || m_eState == State::Locked || m_eState == State::Following) {
        // Plays on at the leader's last rate, on the clock's last calibration.
        if (m_timeline.bValid && !m_timeline.bPaused)
            m_player.SetRate(m_timeline.dRate);
        m_timeline.bValid = false;
        m_pending.clear();
        m_bAligning = false;
        m_lastError.reset();
        SetState(State::Lost);
    }
    m_bGreeted = m_bListAgreed = false;
    m_retryTimer.start();
}

void CSyncFollower::OnReadyRead()
{
    const QByteArray bytes = m_pSocket->readAll();
    QTcpSocket* pSocket = m_pSocket;
    m_reader.Feed(
        std::string_view(bytes.constData(), size_t(bytes.size())),
        [this, pSocket](std::string_view line) {
            if (pSocket == m_pSocket && !m_retryTimer.isActive())
                OnLine(line);
        },
        [this] { BadLine("a line longer than " + std::to_string(kMaxSyncLine) + " bytes"); });
}

void CSyncFollower::BadLine(const std::string& strWhy)
{
    ++m_nBadLines;
    if (m_nBadLinesLogged < kBadLinesLogged) {
        ++m_nBadLinesLogged;
        LogEvent(LogLevel::Warning, "synchronised playback: a bad line from the leader at " + LeaderName() + " ("
                                        + strWhy + ") was ignored"
                                        + (m_nBadLinesLogged == kBadLinesLogged ? "; further ones are not logged" : ""));
    }
}

void CSyncFollower::Refuse(const std::string& strWhy)
{
    SetState(State::Refused, strWhy);
    m_timeline.bValid = false;
    m_pending.clear();
    m_bGreeted = m_bListAgreed = false;
    if (m_pSocket != nullptr)
        m_pSocket->disconnect(this);
    if (m_pSocket != nullptr)
        m_pSocket->abort();
    // A leader restarted with the right version or list is taken then.
    m_retryTimer.start(2 * kRetryMs);
}

void CSyncFollower::OnLine(std::string_view text)
{
    std::string strError;
    const std::optional<SyncLine> line = ParseSyncLine(text, &strError);
    if (!m_bGreeted) {
        if (!line || line->eKind != SyncLineKind::Hello) {
            Refuse("its first line is no greeting of this channel ("
                   + (line ? std::string("\"") + std::string(text.substr(0, 40)) + "\"" : strError) + ")");
            return;
        }
        if (line->nVersion != kSyncVersion) {
            Refuse("it speaks version " + std::to_string(line->nVersion) + " of the channel, this client version "
                   + std::to_string(kSyncVersion));
            return;
        }
        m_bGreeted = true;
        m_nOfferedClockPort = line->nClockPort;
        m_handshake.emplace(m_pKey, MayFollowWithoutKey(m_pSocket->peerAddress()));
        return;
    }
    if (m_handshake) {
        OnHandshakeLine(line, strError);
        return;
    }
    if (!line) {
        BadLine(strError);
        return;
    }
    OnEvent(*line);
}

void CSyncFollower::OnHandshakeLine(const std::optional<SyncLine>& line, const std::string& strError)
{
    std::optional<SyncLine> reply;
    std::string strWhy;
    const SyncHandshakeStep eStep = m_handshake->OnLine(line, strError, &reply, &strWhy);
    if (reply) {
        const std::string strReply = FormatSyncLine(*reply);
        m_pSocket->write(strReply.data(), qint64(strReply.size()));
        // Handed to the system before a refusal closes the channel, so that
        // the leader learns why too.
        m_pSocket->flush();
    }
    if (eStep == SyncHandshakeStep::Refused) {
        Refuse(strWhy);
    } else if (eStep == SyncHandshakeStep::Done) {
        m_handshake.reset();
        // Nothing of an unchecked leader is used, its clock included.
        UseClockAt(m_nOfferedClockPort);
    }
}

bool CSyncFollower::CheckList(std::string* pstrWhy) const
{
    const std::vector<std::string> own = m_player.FileList();
    if (own.size() != m_leaderList.size()) {
        *pstrWhy = "its file list has " + std::to_string(m_leaderList.size()) + " files, this one "
                 + std::to_string(own.size());
        return false;
    }
    for (size_t i = 0; i < own.size(); ++i) {
        if (SyncFileName(own[i]) != m_leaderList[i]) {
            *pstrWhy = "file " + std::to_string(i + 1) + " is " + m_leaderList[i] + " there but "
                     + SyncFileName(own[i]) + " here";
            return false;
        }
    }
    return true;
}

void CSyncFollower::OnEvent(const SyncLine& line)
{
    switch (line.eKind) {
    case SyncLineKind::Hello:
        BadLine("a second greeting");
        return;
    case SyncLineKind::Files:
        m_nListCount = line.nCount;
        m_leaderList.clear();
        m_bListAgreed = false;
        break;
    case SyncLineKind::Entry:
        if (m_nListCount < 0 || line.nIndex != int(m_leaderList.size()) + 1 || line.nIndex > m_nListCount) {
            BadLine("entry " + std::to_string(line.nIndex) + " out of turn");
            return;
        }
        m_leaderList.push_back(line.strName);
        break;
    default:
        if (!m_bListAgreed) {
            BadLine("an event before the file list");
            return;
        }
        if (line.eKind == SyncLineKind::File && line.nIndex > int(m_leaderList.size())) {
            BadLine("file " + std::to_string(line.nIndex) + " is beyond the list of "
                    + std::to_string(m_leaderList.size()));
            return;
        }
        break;
    }
    if ((line.eKind == SyncLineKind::Files || line.eKind == SyncLineKind::Entry)
        && int(m_leaderList.size()) == m_nListCount) {
        std::string strWhy;
        if (!CheckList(&strWhy)) {
            Refuse(strWhy);
            return;
        }
        m_bListAgreed = true;
        if (m_eState != State::Locked)
            SetState(State::Following);
        return;
    }
    if (line.eKind == SyncLineKind::Files || line.eKind == SyncLineKind::Entry)
        return;

    // A rate change announced ahead takes effect at its time, here as on the
    // leader; one that comes late is applied at once, and the trim takes out
    // the lag.
    if (line.eKind == SyncLineKind::Rate && m_timeline.bValid && !m_timeline.bPaused && m_bClockInUse
        && !m_bNeedAlign && line.nClock > int64_t(gst_clock_get_time(m_pClock))) {
        std::erase_if(m_pending, [&](const Timeline& p) { return p.nClock >= line.nClock; });
        m_pending.push_back(Timeline{true, false, line.nClock, line.nPosition, line.dRate});
        m_player.SetRateAt(line.dRate * (1.0 - m_dTrimFraction), GstClockTime(line.nClock));
        return;
    }
    if (line.eKind == SyncLineKind::Position)
        std::erase_if(m_pending, [&](const Timeline& p) { return p.nClock <= line.nClock; });
    else
        m_pending.clear();
    const Timeline previous = m_timeline;
    m_timeline.bValid = true;
    m_timeline.nClock = line.nClock;
    switch (line.eKind) {
    case SyncLineKind::File:
        m_nLeaderFile = line.nIndex - 1;
        m_timeline.bPaused = false;
        m_timeline.nPosition = 0;
        m_timeline.dRate = 1.0;
        m_bNeedAlign = true;
        break;
    case SyncLineKind::Pause:
        m_timeline.bPaused = true;
        m_timeline.nPosition = line.nPosition;
        m_bPausing = false;
        break;
    default:
        m_timeline.bPaused = false;
        m_timeline.nPosition = line.nPosition;
        m_timeline.dRate = line.dRate;
        if (previous.bPaused)
            m_bNeedAlign = true;
        break;
    }
    Correct();
}

void CSyncFollower::UseClockAt(int nClockPort)
{
    if (m_pClock != nullptr && m_nClockPort == nClockPort)
        return;
    if (m_pClock != nullptr)
        gst_object_unref(m_pClock);
    m_nClockPort = nClockPort;
    m_pClock = gst_net_client_clock_new("veltrane-sync", m_strClockAddress.c_str(), nClockPort, 0);
    if (m_pClock != nullptr) {
        gst_object_ref_sink(m_pClock);
        SteadyCalibration(m_pClock);
    }
    m_bClockInUse = false;
}

void CSyncFollower::Correct()
{
    if (!m_bListAgreed || !m_timeline.bValid || m_pClock == nullptr || !gst_clock_is_synced(m_pClock))
        return;
    if (!m_bClockInUse) {
        m_player.UseClock(m_pClock);
        m_bClockInUse = true;
        m_bNeedAlign = true;
    }
    if (m_player.CurrentFile() != m_nLeaderFile) {
        if (m_nStartedFile == m_nLeaderFile)
            return;  // asked for; not there (yet)
        // Started and timed at once: the frames show first at the leader's time.
        m_player.StartFile(m_nLeaderFile);
        m_nStartedFile = m_nLeaderFile;
        m_bNeedAlign = true;
        m_bAligning = false;
    }
    Promote(int64_t(gst_clock_get_time(m_pClock)));
    const Timeline& t = m_timeline;
    if (t.bPaused) {
        m_bAligning = false;
        m_bNeedAlign = true;  // playing again starts at the leader's clock time
        m_lastError.reset();
        const std::optional<int64_t> position = m_player.Position();
        if (m_player.IsPausedSettled() && position && std::llabs(*position - t.nPosition) <= kLockNs) {
            SetState(State::Locked);
        } else if (!m_bPausing) {
            m_player.PauseAt(t.nPosition);
            m_bPausing = true;
            SetState(State::Following);
        }
        return;
    }
    if (m_bNeedAlign) {
        Align(int64_t(gst_clock_get_time(m_pClock)));
        return;
    }
    if (!m_player.IsReady())
        return;
    const int64_t nNow = int64_t(gst_clock_get_time(m_pClock));
    if (m_bAligning) {
        if (!m_player.IsPlaying())
            return;
        if (m_nReadyAt < 0)
            m_nReadyAt = nNow;
        if (nNow < m_nAlignClock)
            return;
        m_bAligning = false;
        // Ready this long after it was asked: the next start leaves twice that.
        m_nLeadNs = std::clamp<int64_t>(2 * (m_nReadyAt - m_nAlignAsked), kMinLeadNs, kMaxLeadNs);
    }
    if (!m_player.IsPlaying()) {
        Align(nNow);
        return;
    }
    const std::optional<TimedPosition> position = PositionNow(m_player, m_pClock);
    if (!position)
        return;
    const int64_t nAt = position->nClock;
    Promote(nAt);
    const double dWanted = double(t.nPosition) + t.dRate * double(nAt - t.nClock);
    const double dError = double(position->nPosition) - dWanted;
    m_lastError = int64_t(dError);
    if (std::fabs(dError) > double(kJumpNs)) {
        Align(nAt);
        return;
    }
    double dRate = t.dRate;
    m_dTrimFraction = 0;
    if (std::fabs(dError) > double(kDeadBandNs)) {
        const double dTrim = std::clamp(dError / (kTrimSeconds * double(GST_SECOND)), -kMaxTrim * std::fabs(t.dRate),
                                        kMaxTrim * std::fabs(t.dRate));
        dRate = t.dRate - dTrim;
        m_dTrimFraction = dTrim / t.dRate;
    }
    if (dRate != m_player.Rate())
        m_player.SetRate(dRate);
    if (std::fabs(dError) <= double(kLockNs))
        SetState(State::Locked);
    else if (std::fabs(dError) > double(2 * kLockNs))
        SetState(State::Following);
}

void CSyncFollower::Promote(int64_t nNow)
{
    while (!m_pending.empty() && m_pending.front().nClock <= nNow) {
        m_timeline = m_pending.front();
        m_pending.erase(m_pending.begin());
    }
}

void CSyncFollower::Align(int64_t nNow)
{
    const int64_t nAt = nNow + m_nLeadNs;
    // The start takes every change announced up to it; the later ones are
    // timed again, as the start drops those the player was given.
    Promote(nAt);
    m_dTrimFraction = 0;
    const Timeline& t = m_timeline;
    m_nAlignAsked = nNow;
    m_nReadyAt = -1;
    const double dPosition = double(t.nPosition) + t.dRate * double(nAt - t.nClock);
    m_player.PlayAt(std::max<int64_t>(0, int64_t(dPosition)), t.dRate, GstClockTime(nAt));
    for (const Timeline& p : m_pending)
        m_player.SetRateAt(p.dRate, GstClockTime(p.nClock));
    m_bNeedAlign = false;
    m_bAligning = true;
    m_nAlignClock = nAt;
    m_lastError.reset();
    if (m_eState == State::Locked)
        SetState(State::Following);
}
