#pragma once
// A follower of synchronised playback: slaves its pipelines to the leader's
// clock over the network, plays the leader's file and rate instead of its
// own File and Rate rows, and keeps on the leader's frame: a start at a
// clock time the leader's timeline gives, each rate change at the clock time
// the leader announced for it, then small rate trims against the drift that
// remains. A lost leader leaves it playing on its last
// calibration until the leader is back; a leader whose version or file list
// differs is refused, never played wrong. Nothing here waits on the network
// or a pipeline.
#include "SyncAuth.h"
#include "SyncConfig.h"
#include "SyncProtocol.h"
#include "SyncedPlayer.h"

#include <QObject>
#include <QTimer>

#include <optional>
#include <string>
#include <vector>

class QTcpSocket;

class CSyncFollower : public QObject {
    Q_OBJECT
public:
    enum class State { Connecting, Following, Locked, Lost, Refused };

    CSyncFollower(CSyncedPlayer& player, SyncAddress leader, QObject* pParent = nullptr);
    ~CSyncFollower() override;

    // The key to prove to the leader, which must prove it back. Null: none;
    // then only a leader on this machine that asks for no key is followed.
    // Before Start.
    void UseKey(SyncKeyPtr pKey) { m_pKey = std::move(pKey); }
    // Connects, and keeps connecting whenever the channel ends.
    void Start();
    State GetState() const { return m_eState; }
    QString StatusText() const;
    // The last measured distance of the stream from the leader's timeline
    // (positive: ahead), while playing.
    std::optional<int64_t> LastError() const { return m_lastError; }
    // Lines refused since the start.
    int BadLines() const { return m_nBadLines; }
    // The clock the pipelines are slaved to, once the leader has named it.
    GstClock* Clock() const { return m_pClock; }

    // Beyond this distance the follower starts again at a clock time ahead;
    // within it, it trims the rate.
    static constexpr int64_t kJumpNs = 100 * GST_MSECOND;
    // Locked within this distance; no longer beyond twice it.
    static constexpr int64_t kLockNs = 20 * GST_MSECOND;

Q_SIGNALS:
    void StatusChanged(const QString& strText);

private:
    struct Timeline {
        bool bValid = false;
        bool bPaused = false;
        int64_t nClock = 0;     // at this clock time...
        int64_t nPosition = 0;  // ...the stream was here...
        double dRate = 1.0;     // ...and moves at this rate
    };

    void Connect();
    void OnConnected();
    void OnReadyRead();
    void OnDisconnected();
    void OnLine(std::string_view text);
    // A line of the handshake, between the greeting and the leader's lines.
    void OnHandshakeLine(const std::optional<SyncLine>& line, const std::string& strError);
    void OnEvent(const SyncLine& line);
    void BadLine(const std::string& strWhy);
    // Ends the channel and shows why; tries again later.
    void Refuse(const std::string& strWhy);
    bool CheckList(std::string* pstrWhy) const;
    void UseClockAt(int nClockPort);
    void Correct();
    void Align(int64_t nNow);
    // Rate changes announced ahead whose time has come by nNow become the timeline.
    void Promote(int64_t nNow);
    void SetState(State eState, const std::string& strWhy = {});
    std::string LeaderName() const;

    CSyncedPlayer& m_player;
    const SyncAddress m_leader;
    QTcpSocket* m_pSocket = nullptr;
    CSyncLineReader m_reader;
    QTimer m_retryTimer;
    QTimer m_correctTimer;
    State m_eState = State::Connecting;
    std::string m_strWhy;
    bool m_bEverLocked = false;  // since the channel was last made

    GstClock* m_pClock = nullptr;  // the network client clock; owned
    std::string m_strClockAddress;
    int m_nClockPort = 0;
    bool m_bClockInUse = false;

    SyncKeyPtr m_pKey;
    // The channel now.
    std::optional<CSyncFollowerHandshake> m_handshake;  // under way: after the greeting, before the leader's proof
    int m_nOfferedClockPort = 0;  // the greeting's: used once the leader passed the handshake
    bool m_bGreeted = false;
    bool m_bListAgreed = false;
    int m_nListCount = -1;
    std::vector<std::string> m_leaderList;
    int m_nBadLines = 0;
    int m_nBadLinesLogged = 0;

    // The leader's timeline and what the player was asked for it.
    Timeline m_timeline;
    std::vector<Timeline> m_pending;  // announced ahead, by clock time
    double m_dTrimFraction = 0;       // of the rate, taken off by the last trim
    int m_nLeaderFile = -1;
    int m_nStartedFile = -1;
    bool m_bNeedAlign = true;
    bool m_bAligning = false;
    int64_t m_nAlignClock = 0;    // the clock time the last start is timed for
    int64_t m_nAlignAsked = 0;    // when it was asked
    int64_t m_nReadyAt = -1;      // when the player was seen playing since
    int64_t m_nLeadNs = 300 * GST_MSECOND;
    bool m_bPausing = false;
    std::optional<int64_t> m_lastError;
};
