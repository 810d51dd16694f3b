#include "SyncLeader.h"

#include "EventLog.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <gst/net/gstnettimeprovider.h>

#include <algorithm>
#include <cmath>

namespace {

// A follower that leaves this much unread has stopped reading.
constexpr qint64 kMaxUnsent = 256 * 1024;
constexpr int kTickMs = 1000;
// Announced rate changes at most this often (a display frame), as the
// player sends rate changes to GStreamer.
constexpr int64_t kAnnounceNs = GST_SECOND / 60;
// A measured timeline within this of the announced one is no news.
constexpr double kRestateNs = 1e6;
// A wall has a handful of screens; more connections than this are refused,
// so that a flood of them cannot take the leader's memory.
constexpr size_t kMaxFollowers = 64;

}  // namespace

CSyncLeader::CSyncLeader(CSyncedPlayer& player, QObject* pParent) : QObject(pParent), m_player(player)
{
    m_changeTimer.setSingleShot(true);
    m_changeTimer.setInterval(0);
    connect(&m_changeTimer, &QTimer::timeout, this, &CSyncLeader::Broadcast);
    m_tickTimer.setInterval(kTickMs);
    connect(&m_tickTimer, &QTimer::timeout, this, [this] { BroadcastState(true); });
    m_rateTimer.setSingleShot(true);
    m_rateTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_rateTimer, &QTimer::timeout, this, &CSyncLeader::AnnounceRate);
}

CSyncLeader::~CSyncLeader()
{
    for (Follower& follower : m_followers) {
        follower.pSocket->disconnect(this);
        follower.pSocket->abort();
        delete follower.pSocket;
    }
    if (m_pProvider != nullptr)
        gst_object_unref(m_pProvider);
    if (m_pClock != nullptr)
        gst_object_unref(m_pClock);
}

bool CSyncLeader::Start(uint16_t nPort, std::string* pstrError)
{
    m_pServer = new QTcpServer(this);
    if (!m_pServer->listen(QHostAddress::Any, nPort)) {
        if (pstrError != nullptr)
            *pstrError = "cannot listen on port " + std::to_string(nPort) + ": "
                       + m_pServer->errorString().toStdString();
        return false;
    }
    m_nPort = m_pServer->serverPort();
    // The pipelines' clock, the same object in every engine of the process.
    m_pClock = gst_system_clock_obtain();
    // The clock on the same port number over UDP where it is free, else on any.
    m_pProvider = gst_net_time_provider_new(m_pClock, nullptr, m_nPort);
    if (m_pProvider == nullptr)
        m_pProvider = gst_net_time_provider_new(m_pClock, nullptr, 0);
    if (m_pProvider == nullptr) {
        if (pstrError != nullptr)
            *pstrError = "cannot export the clock over UDP";
        return false;
    }
    gint nClockPort = 0;
    g_object_get(m_pProvider, "port", &nClockPort, nullptr);
    m_nClockPort = uint16_t(nClockPort);
    connect(m_pServer, &QTcpServer::newConnection, this, &CSyncLeader::OnNewConnection);
    m_tickTimer.start();
    LogEvent(LogLevel::Notice, "synchronised playback: leading on TCP port " + std::to_string(m_nPort)
                                   + ", clock on UDP port " + std::to_string(m_nClockPort));
    return true;
}

QString CSyncLeader::StatusText() const
{
    return QStringLiteral("Sync: leading %1 follower%2 on port %3")
        .arg(m_followers.size())
        .arg(m_followers.size() == 1 ? "" : "s")
        .arg(m_nPort);
}

void CSyncLeader::OnTimelineChanged()
{
    if (!m_changeTimer.isActive())
        m_changeTimer.start();
}

std::vector<std::string> CSyncLeader::ListNames() const
{
    std::vector<std::string> names;
    for (const std::string& strPath : m_player.FileList())
        names.push_back(SyncFileName(strPath));
    return names;
}

std::vector<SyncLine> CSyncLeader::ListLines(bool bGreeting) const
{
    const std::vector<std::string> files = ListNames();
    std::vector<SyncLine> lines;
    SyncLine hello;
    hello.eKind = SyncLineKind::Hello;
    hello.nVersion = kSyncVersion;
    hello.nClockPort = m_nClockPort;
    if (bGreeting)
        lines.push_back(hello);
    SyncLine count;
    count.eKind = SyncLineKind::Files;
    count.nCount = int(std::min<size_t>(files.size(), kMaxSyncFiles));
    lines.push_back(count);
    for (int i = 0; i < count.nCount; ++i) {
        SyncLine entry;
        entry.eKind = SyncLineKind::Entry;
        entry.nIndex = i + 1;
        entry.strName = files[size_t(i)];
        lines.push_back(entry);
    }
    return lines;
}

void CSyncLeader::OnNewConnection()
{
    while (QTcpSocket* pSocket = m_pServer->nextPendingConnection()) {
        pSocket->setParent(nullptr);
        if (m_followers.size() >= kMaxFollowers) {
            LogEvent(LogLevel::Warning, "synchronised playback: refused " + pSocket->peerAddress().toString().toStdString()
                                            + ": already " + std::to_string(kMaxFollowers) + " followers");
            pSocket->abort();
            pSocket->deleteLater();
            continue;
        }
        pSocket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        pSocket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
        // Followers say nothing; whatever comes is dropped unread.
        connect(pSocket, &QTcpSocket::readyRead, pSocket, [pSocket] { pSocket->readAll(); });
        connect(pSocket, &QTcpSocket::disconnected, this, [this, pSocket] { Drop(pSocket, nullptr); });
        // Those there first hear of a new list before this one is told it.
        Broadcast();
        m_announced = ListNames();
        m_followers.push_back({pSocket, {}});
        LogEvent(LogLevel::Notice, "synchronised playback: follower " + pSocket->peerAddress().toString().toStdString()
                                       + " joined");
        std::vector<SyncLine> lines = ListLines(true);
        const std::vector<SyncLine> state = Describe(Measure(), m_followers.back().told);
        lines.insert(lines.end(), state.begin(), state.end());
        if (Send(pSocket, lines))
            Q_EMIT StatusChanged(StatusText());
    }
}

void CSyncLeader::Drop(QTcpSocket* pSocket, const char* pszWhy)
{
    const auto it = std::find_if(m_followers.begin(), m_followers.end(),
                                 [pSocket](const Follower& f) { return f.pSocket == pSocket; });
    if (it == m_followers.end())
        return;
    m_followers.erase(it);
    LogEvent(pszWhy != nullptr ? LogLevel::Warning : LogLevel::Notice,
             "synchronised playback: follower " + pSocket->peerAddress().toString().toStdString()
                 + (pszWhy != nullptr ? std::string(" dropped: ") + pszWhy : std::string(" left")));
    pSocket->disconnect(this);
    pSocket->abort();
    pSocket->deleteLater();
    Q_EMIT StatusChanged(StatusText());
}

bool CSyncLeader::Send(QTcpSocket* pSocket, const std::vector<SyncLine>& lines)
{
    std::string strBytes;
    for (const SyncLine& line : lines)
        strBytes += FormatSyncLine(line);
    if (!strBytes.empty())
        pSocket->write(strBytes.data(), qint64(strBytes.size()));
    if (pSocket->bytesToWrite() > kMaxUnsent) {
        Drop(pSocket, "it stopped reading");
        return false;
    }
    return true;
}

CSyncLeader::Now CSyncLeader::Measure() const
{
    Now now;
    const int nFile = m_player.CurrentFile();
    const bool bPaused = m_player.IsPausedSettled();
    if (nFile < 0 || !m_player.IsReady() || (!bPaused && !m_player.IsPlaying()))
        return now;  // between two states: told once it has settled
    const std::optional<TimedPosition> position = PositionNow(m_player, m_pClock);
    if (!position)
        return now;
    now.nClock = position->nClock;
    now.nPosition = position->nPosition;
    now.nFile = nFile;
    now.bPaused = bPaused;
    now.dRate = m_player.Rate();
    return now;
}

std::vector<SyncLine> CSyncLeader::Describe(const Now& now, Told& told)
{
    std::vector<SyncLine> lines;
    if (now.nFile < 0)
        return lines;
    SyncLine line;
    line.nClock = now.nClock;
    line.nPosition = now.nPosition;
    line.dRate = now.dRate;
    if (told.nFile != now.nFile) {
        SyncLine file;
        file.eKind = SyncLineKind::File;
        file.nIndex = now.nFile + 1;
        // Where stream time 0 was on the clock, at the rate now.
        const double dSince = now.dRate > 0 ? double(now.nPosition) / now.dRate : 0.0;
        file.nClock = std::max<int64_t>(0, now.nClock - int64_t(dSince));
        lines.push_back(file);
        // The state below follows: a pause, or the position at the rate now.
        told = Told{now.nFile, false, now.dRate, -1};
    }
    if (now.bPaused) {
        if (told.bPaused && told.nPausedAt == now.nPosition)
            return lines;
        line.eKind = SyncLineKind::Pause;
        told.bPaused = true;
        told.nPausedAt = now.nPosition;
    } else {
        line.eKind = told.bPaused ? SyncLineKind::Play : told.dRate != now.dRate ? SyncLineKind::Rate
                                                                                : SyncLineKind::Position;
        told.bPaused = false;
        told.dRate = now.dRate;
        told.nPausedAt = -1;
    }
    lines.push_back(line);
    return lines;
}

void CSyncLeader::OnRateAsked(double dRate)
{
    m_dAsked = dRate;
    if (m_rateTimer.isActive())
        return;
    const int64_t nNow = int64_t(gst_clock_get_time(m_pClock));
    const int64_t nWait = m_nLastAnnounced < 0 ? 0 : m_nLastAnnounced + kAnnounceNs - nNow;
    // Asks of one pass of the event loop are one announcement.
    m_rateTimer.start(int(std::clamp<int64_t>(nWait, 0, kAnnounceNs) / GST_MSECOND));
}

std::optional<double> CSyncLeader::Announced(int64_t nClock) const
{
    for (auto it = m_rateChanges.rbegin(); it != m_rateChanges.rend(); ++it)
        if (it->nClock <= nClock)
            return it->dPosition + it->dRate * double(nClock - it->nClock);
    return std::nullopt;
}

void CSyncLeader::AnnounceRate()
{
    const double dRate = m_dAsked;
    const Now now = Measure();
    if (now.nFile < 0 || now.bPaused) {
        // Nothing plays to time it against: the player applies it when it can.
        m_rateChanges.clear();
        m_player.SetRate(dRate);
        return;
    }
    // From where the stream is now, through the changes still to come: the
    // player takes each a little after its time, and the stream would stray
    // from the announced times by the rate's step times that wait, change
    // after change.
    std::vector<Segment> changes{Segment{now.nClock, double(now.nPosition), now.dRate}};
    for (const Segment& change : m_rateChanges) {
        if (change.nClock <= now.nClock)
            continue;
        const Segment& before = changes.back();
        changes.push_back(Segment{change.nClock, before.dPosition + before.dRate * double(change.nClock - before.nClock),
                                  change.dRate});
    }
    m_rateChanges = std::move(changes);
    if (m_rateChanges.back().dRate == dRate)
        return;
    const Segment& last = m_rateChanges.back();
    const int64_t nAt = now.nClock + kRateLeadNs;
    const double dPosition = last.dPosition + last.dRate * double(nAt - last.nClock);
    m_rateChanges.push_back(Segment{nAt, dPosition, dRate});
    m_nLastAnnounced = now.nClock;
    m_player.SetRateAt(dRate, GstClockTime(nAt));

    SyncLine line;
    line.eKind = SyncLineKind::Rate;
    line.dRate = dRate;
    line.nClock = nAt;
    line.nPosition = std::max<int64_t>(0, int64_t(dPosition));
    std::vector<QTcpSocket*> told;
    for (Follower& follower : m_followers) {
        // Those not yet told this file hear of it, and of the rate, in turn.
        if (follower.told.nFile != now.nFile || follower.told.bPaused)
            continue;
        follower.told.dRate = dRate;
        told.push_back(follower.pSocket);
    }
    for (QTcpSocket* pSocket : told)
        Send(pSocket, {line});
}

void CSyncLeader::BroadcastState(bool bTick)
{
    if (m_followers.empty())
        return;
    const Now now = Measure();
    // Playing on as announced: nothing to tell but the position once a second.
    if (!bTick && now.nFile >= 0 && !now.bPaused) {
        const std::optional<double> announced = Announced(now.nClock);
        if (announced && std::fabs(*announced - double(now.nPosition)) <= kRestateNs
            && std::all_of(m_followers.begin(), m_followers.end(), [&](const Follower& f) {
                   return f.told.nFile == now.nFile && !f.told.bPaused && f.told.dRate == m_rateChanges.back().dRate;
               }))
            return;
    }
    // A new list is told before anything that refers to it, and the file again after it.
    std::vector<SyncLine> list;
    if (std::vector<std::string> names = ListNames(); names != m_announced) {
        m_announced = std::move(names);
        list = ListLines(false);
        for (Follower& follower : m_followers)
            follower.told = Told{};
    }
    // Send may drop a follower: go over a copy of the sockets.
    std::vector<QTcpSocket*> sockets;
    for (const Follower& follower : m_followers)
        sockets.push_back(follower.pSocket);
    for (QTcpSocket* pSocket : sockets) {
        const auto it = std::find_if(m_followers.begin(), m_followers.end(),
                                     [pSocket](const Follower& f) { return f.pSocket == pSocket; });
        if (it == m_followers.end())
            continue;
        std::vector<SyncLine> lines = list;
        const std::vector<SyncLine> state = Describe(now, it->told);
        lines.insert(lines.end(), state.begin(), state.end());
        Send(pSocket, lines);
    }
}
