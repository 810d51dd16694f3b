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
// A peer that has not answered the greeting by then is dropped: a slot held
// by a connection that says nothing is a slot a follower cannot have.
constexpr int kHandshakeMs = 10000;
// A refused peer that does not close is closed after this.
constexpr int kClosingMs = 5000;
// Peers whose last refusal is remembered (so as not to log it again).
constexpr size_t kRefusalsKept = 256;

std::string PeerName(const QTcpSocket* pSocket)
{
    return PlainAddress(pSocket->peerAddress()).toString().toStdString();
}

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
    std::vector<QTcpSocket*> sockets;
    for (const Follower& follower : m_followers)
        sockets.push_back(follower.pSocket);
    for (const Peer& peer : m_peers)
        sockets.push_back(peer.pSocket);
    for (QTcpSocket* pSocket : sockets) {
        pSocket->disconnect(this);
        pSocket->abort();
        delete pSocket;
    }
    if (m_pProvider != nullptr)
        gst_object_unref(m_pProvider);
    if (m_pClock != nullptr)
        gst_object_unref(m_pClock);
}

bool CSyncLeader::Start(uint16_t nPort, const std::string& strBind, SyncKeyPtr pKey, std::string* pstrError)
{
    m_pKey = std::move(pKey);
    QHostAddress address(QHostAddress::Any);
    if (!strBind.empty() && !address.setAddress(QString::fromStdString(strBind))) {
        if (pstrError != nullptr)
            *pstrError = "cannot listen on " + strBind + ": it is no address";
        return false;
    }
    m_pServer = new QTcpServer(this);
    if (!m_pServer->listen(address, nPort)) {
        if (pstrError != nullptr)
            *pstrError = "cannot listen on " + (strBind.empty() ? std::string() : strBind + " ") + "port "
                       + std::to_string(nPort) + ": " + m_pServer->errorString().toStdString();
        return false;
    }
    m_nPort = m_pServer->serverPort();
    // The pipelines' clock, the same object in every engine of the process.
    m_pClock = gst_system_clock_obtain();
    // The clock on the same address, and on the same port number over UDP
    // where it is free, else on any.
    const char* pszBind = strBind.empty() ? nullptr : strBind.c_str();
    m_pProvider = gst_net_time_provider_new(m_pClock, pszBind, m_nPort);
    if (m_pProvider == nullptr)
        m_pProvider = gst_net_time_provider_new(m_pClock, pszBind, 0);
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
    LogEvent(LogLevel::Notice, "synchronised playback: leading on " + (strBind.empty() ? std::string() : strBind + " ")
                                   + "TCP port " + std::to_string(m_nPort) + ", clock on UDP port "
                                   + std::to_string(m_nClockPort)
                                   + (m_pKey ? ", followers prove the shared key"
                                             : ", without a shared key: followers on this machine only"));
    return true;
}

QString CSyncLeader::StatusText() const
{
    const int nFollowers = FollowerCount();
    QString strText = QStringLiteral("Sync: leading %1 follower%2 on port %3")
                          .arg(nFollowers)
                          .arg(nFollowers == 1 ? "" : "s")
                          .arg(m_nPort);
    if (!m_strLastRefusal.empty())
        strText += QStringLiteral("; refused %1").arg(QString::fromStdString(m_strLastRefusal));
    return strText;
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

std::vector<SyncLine> CSyncLeader::ListLines() const
{
    const std::vector<std::string> files = ListNames();
    std::vector<SyncLine> lines;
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
        if (m_followers.size() + m_peers.size() >= kMaxFollowers) {
            LogEvent(LogLevel::Warning, "synchronised playback: refused " + PeerName(pSocket) + ": already "
                                            + std::to_string(kMaxFollowers) + " followers");
            pSocket->abort();
            pSocket->deleteLater();
            continue;
        }
        pSocket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        pSocket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
        SyncLine hello;
        hello.eKind = SyncLineKind::Hello;
        hello.nVersion = kSyncVersion;
        hello.nClockPort = m_nClockPort;
        pSocket->write(QByteArray::fromStdString(FormatSyncLine(hello)));
        if (!m_pKey && !MayFollowWithoutKey(pSocket->peerAddress())) {
            RefusePeer(pSocket, "without a shared key the leader takes followers on its own machine only: "
                                "set SyncKeyFile on both sides");
            continue;
        }
        m_peers.push_back({pSocket, CSyncLeaderHandshake(m_pKey), {}});
        pSocket->write(QByteArray::fromStdString(FormatSyncLine(m_peers.back().handshake.Opening())));
        connect(pSocket, &QTcpSocket::readyRead, this, [this, pSocket] { OnPeerData(pSocket); });
        // Gone during the handshake: it never was a follower, which is no news.
        connect(pSocket, &QTcpSocket::disconnected, this, [this, pSocket] {
            if (const auto it = FindPeer(pSocket); it != m_peers.end()) {
                m_peers.erase(it);
                pSocket->disconnect(this);
                pSocket->deleteLater();
            }
        });
        QTimer::singleShot(kHandshakeMs, pSocket, [this, pSocket] {
            if (FindPeer(pSocket) != m_peers.end())
                RefusePeer(pSocket, "the follower did not answer the greeting within "
                                        + std::to_string(kHandshakeMs / 1000) + " seconds");
        });
    }
}

std::vector<CSyncLeader::Peer>::iterator CSyncLeader::FindPeer(const QTcpSocket* pSocket)
{
    return std::find_if(m_peers.begin(), m_peers.end(), [pSocket](const Peer& peer) { return peer.pSocket == pSocket; });
}

void CSyncLeader::OnPeerData(QTcpSocket* pSocket)
{
    const QByteArray bytes = pSocket->readAll();
    const auto it = FindPeer(pSocket);
    if (it == m_peers.end())
        return;
    std::vector<std::string> lines;
    bool bTooLong = false;
    it->reader.Feed(
        std::string_view(bytes.constData(), size_t(bytes.size())), [&](std::string_view line) { lines.emplace_back(line); },
        [&] { bTooLong = lines.empty(); });
    if (bTooLong) {
        RefusePeer(pSocket, "the follower's answer to the greeting is longer than " + std::to_string(kMaxSyncLine)
                                + " bytes");
        return;
    }
    // The first line decides; anything after it is dropped unread, as later.
    if (lines.empty())
        return;
    std::string strError;
    const std::optional<SyncLine> line = ParseSyncLine(lines.front(), &strError);
    std::optional<SyncLine> reply;
    std::string strWhy;
    if (it->handshake.OnReply(line, strError, &reply, &strWhy) == SyncHandshakeStep::Refused) {
        RefusePeer(pSocket, strWhy);
        return;
    }
    Join(pSocket, reply);
}

void CSyncLeader::Join(QTcpSocket* pSocket, const std::optional<SyncLine>& reply)
{
    m_peers.erase(FindPeer(pSocket));
    pSocket->disconnect(this);
    m_refusals.erase(PeerName(pSocket));
    m_strLastRefusal.clear();
    // Followers say nothing; whatever comes is dropped unread.
    connect(pSocket, &QTcpSocket::readyRead, pSocket, [pSocket] { pSocket->readAll(); });
    connect(pSocket, &QTcpSocket::disconnected, this, [this, pSocket] { Drop(pSocket, nullptr); });
    // Those there first hear of a new list before this one is told it.
    Broadcast();
    m_announced = ListNames();
    m_followers.push_back({pSocket, {}});
    LogEvent(LogLevel::Notice, "synchronised playback: follower " + PeerName(pSocket) + " joined"
                                   + (m_pKey ? " (it proved the shared key)" : ""));
    std::vector<SyncLine> lines;
    if (reply)
        lines.push_back(*reply);
    const std::vector<SyncLine> list = ListLines();
    lines.insert(lines.end(), list.begin(), list.end());
    const std::vector<SyncLine> state = Describe(Measure(), m_followers.back().told);
    lines.insert(lines.end(), state.begin(), state.end());
    if (Send(pSocket, lines))
        Q_EMIT StatusChanged(StatusText());
}

void CSyncLeader::RefusePeer(QTcpSocket* pSocket, const std::string& strWhy)
{
    const std::string strPeer = PeerName(pSocket);
    if (const auto it = FindPeer(pSocket); it != m_peers.end())
        m_peers.erase(it);
    pSocket->disconnect(this);
    SyncLine refused;
    refused.eKind = SyncLineKind::Refused;
    refused.strName = strWhy;
    pSocket->write(QByteArray::fromStdString(FormatSyncLine(refused)));
    // Closed once the lines are out; owned here until then.
    pSocket->setParent(this);
    connect(pSocket, &QTcpSocket::disconnected, pSocket, &QObject::deleteLater);
    QTimer::singleShot(kClosingMs, pSocket, [pSocket] {
        pSocket->abort();
        pSocket->deleteLater();
    });
    pSocket->disconnectFromHost();

    if (m_refusals.size() >= kRefusalsKept)
        m_refusals.clear();
    std::string& strLast = m_refusals[strPeer];
    if (strLast != strWhy) {
        strLast = strWhy;
        LogEvent(LogLevel::Warning, "synchronised playback: refused follower " + strPeer + ": " + strWhy);
    }
    const std::string strRefusal = strPeer + ": " + strWhy;
    if (strRefusal != m_strLastRefusal) {
        m_strLastRefusal = strRefusal;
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
             "synchronised playback: follower " + PeerName(pSocket)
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
        list = ListLines();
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
