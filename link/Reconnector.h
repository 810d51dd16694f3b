#pragma once
// Keeps a wanted connection up for an unattended installation: whenever the
// connection is down while it is wanted (it ended, or an attempt failed), a
// new attempt is asked for after the interval, again and again, until one
// stands or the connection is no longer wanted.
#include <QObject>
#include <QTimer>

#include <functional>

class CReconnector : public QObject {
    Q_OBJECT
public:
    static constexpr int kIntervalMs = 2000;

    // fnAttempt starts one connection attempt; its outcome comes back through OnStatus.
    explicit CReconnector(std::function<void()> fnAttempt, int nIntervalMs = kIntervalMs,
                          QObject* pParent = nullptr);

    // The connection is wanted from now on (the user connected).
    void Want();
    // Not wanted any more (the user disconnected): nothing further is attempted.
    void GiveUp();
    bool IsWanted() const { return m_bWanted; }
    // An attempt waits for its time.
    bool IsPending() const { return m_timer.isActive(); }

    // The connection's state changed: when it is down and wanted, the next
    // attempt is scheduled (once, however many reports of the same loss come).
    void OnStatus(bool bConnected);

private:
    void OnTimer();

    std::function<void()> m_fnAttempt;
    QTimer m_timer;
    bool m_bWanted = false;
};
