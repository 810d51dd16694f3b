#pragma once
// The leader of synchronised playback: exports the clock its pipelines run
// on (the system clock) with a network time provider, and tells every
// follower that connects to its channel which file plays and how its stream
// time maps to clock time, each time that changes and once a second, and
// its rows' rate changes ahead of the clock time they take effect. A
// follower hears the list only once it has passed the handshake: it proved
// the shared key, or, without a key, it is on this machine. It never waits
// on a follower: one that does not read is dropped.
#include "SyncAuth.h"
#include "SyncProtocol.h"
#include "SyncedPlayer.h"

#include <QObject>
#include <QTimer>

#include <map>
#include <optional>
#include <string>
#include <vector>

class QTcpServer;
class QTcpSocket;
struct _GstNetTimeProvider;

class CSyncLeader : public QObject {
    Q_OBJECT
public:
    CSyncLeader(CSyncedPlayer& player, QObject* pParent = nullptr);
    ~CSyncLeader() override;

    // Listens on nPort (0: a free one) of strBind (an address; empty: all
    // of them) and exports the clock there; followers must prove pKey, or
    // without one be on this machine. False, with the reason in *pstrError,
    // when the address or the port cannot be had.
    bool Start(uint16_t nPort, const std::string& strBind = {}, SyncKeyPtr pKey = nullptr,
               std::string* pstrError = nullptr);
    uint16_t Port() const { return m_nPort; }
    uint16_t ClockPort() const { return m_nClockPort; }
    // Followers that passed the handshake; those still in it are no followers yet.
    int FollowerCount() const { return int(m_followers.size()); }
    QString StatusText() const;

    // The player's timeline may have changed; told on the next pass.
    void OnTimelineChanged();
    // A rate the leader's own rows ask for. While playing it is announced
    // to the followers with the clock time it takes effect, kRateLeadNs
    // ahead, and the stream position there, and takes effect here at that
    // time too; at most one a display frame, the latest winning.
    void OnRateAsked(double dRate);
    // Longer than a show network takes to deliver a line (a LAN well under
    // a millisecond, the bench's 5 +- 2 ms links at most 7) plus a busy
    // follower's wait for its event loop, and too short for anyone to see.
    static constexpr int64_t kRateLeadNs = 30 * GST_MSECOND;

Q_SIGNALS:
    void StatusChanged(const QString& strText);

private:
    // What a follower was last told.
    struct Told {
        int nFile = -1;
        bool bPaused = false;
        double dRate = 0.0;
        int64_t nPausedAt = -1;
    };

    // The player as measured at one instant; nFile -1 when there is nothing to tell.
    struct Now {
        int nFile = -1;
        bool bPaused = false;
        double dRate = 1.0;
        int64_t nClock = 0;
        int64_t nPosition = 0;
    };
    struct Follower {
        QTcpSocket* pSocket = nullptr;
        Told told;
    };
    // A peer in the handshake: it hears nothing of the show until it joins.
    struct Peer {
        QTcpSocket* pSocket = nullptr;
        CSyncLeaderHandshake handshake;
        CSyncLineReader reader;
    };

    void OnNewConnection();
    std::vector<Peer>::iterator FindPeer(const QTcpSocket* pSocket);
    void OnPeerData(QTcpSocket* pSocket);
    // The handshake is through: the peer becomes a follower and hears the
    // list and the state, after reply if there is one.
    void Join(QTcpSocket* pSocket, const std::optional<SyncLine>& reply);
    // Tells the peer why (as far as it hears it), closes, and logs it unless
    // the same peer was refused for the same reason last time.
    void RefusePeer(QTcpSocket* pSocket, const std::string& strWhy);
    void Drop(QTcpSocket* pSocket, const char* pszWhy);
    Now Measure() const;
    // The lines that take a follower told so far from there to now.
    static std::vector<SyncLine> Describe(const Now& now, Told& told);
    // False when the follower was dropped.
    bool Send(QTcpSocket* pSocket, const std::vector<SyncLine>& lines);
    void Broadcast() { BroadcastState(false); }
    // bTick: the once-a-second position, sent whatever was told.
    void BroadcastState(bool bTick);
    void AnnounceRate();
    // Where the announced rate changes put the stream at clock time nClock; nothing when they do not reach back so far.
    std::optional<double> Announced(int64_t nClock) const;
    // The list as the channel names it, and its lines.
    std::vector<std::string> ListNames() const;
    std::vector<SyncLine> ListLines() const;

    CSyncedPlayer& m_player;
    QTcpServer* m_pServer = nullptr;
    SyncKeyPtr m_pKey;
    _GstNetTimeProvider* m_pProvider = nullptr;
    GstClock* m_pClock = nullptr;
    uint16_t m_nPort = 0;
    uint16_t m_nClockPort = 0;
    std::vector<Follower> m_followers;
    std::vector<Peer> m_peers;
    std::vector<std::string> m_announced;  // the list the followers were told
    // The last refusal of each peer address, so that a follower that asks
    // again and again is logged once; and the last one of all, for the status.
    std::map<std::string, std::string> m_refusals;
    std::string m_strLastRefusal;
    QTimer m_changeTimer;  // coalesces the changes of one pass
    QTimer m_tickTimer;    // the position once a second
    // Timed rate changes: each from its clock time, where the stream is at
    // its position, at its rate; the one in force first, then those to come.
    struct Segment {
        int64_t nClock = 0;
        double dPosition = 0;
        double dRate = 1.0;
    };
    std::vector<Segment> m_rateChanges;
    double m_dAsked = 0;        // the latest rate asked, not yet announced
    int64_t m_nLastAnnounced = -1;  // clock time of the last announcement
    QTimer m_rateTimer;         // spaces announcements a display frame apart
};
