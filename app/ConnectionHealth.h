#pragma once
// The health of the server connection as a person across the room should see
// it: a state with its words and colour, and the stale alarm. Worked out from
// samples (the panel's link state and the report counter) taken at times the
// caller gives, so the handling of a report does nothing for it.
#include "MediaControlView.h"

#include <QColor>
#include <QString>
#include <cstdint>

class CConnectionHealth {
public:
    enum class State { Disconnected, Connecting, Fresh, Silent, Stale, Failed, Lost, Reconnecting };
    enum class Event {
        None,
        AlarmRaised,   // silent for StaleSeconds
        AlarmCleared,  // reports came back
        AlarmDropped,  // the connection went while the alarm stood
    };
    using LinkState = CMediaControlView::LinkState;

    struct Sample {
        LinkState eLink = LinkState::Idle;
        int nAttempt = 0;       // the panel's reconnect attempt
        uint64_t nReports = 0;  // reports received so far
    };

    // Reports count as fresh for this long after the last one.
    static constexpr int64_t kFreshMs = 1000;

    // Takes the sample of nNowMs (a monotonic clock); nStaleSeconds 0 never
    // raises the alarm. Returns what happened to the alarm.
    Event Update(const Sample& sample, int64_t nNowMs, int nStaleSeconds);

    State GetState() const { return m_eState; }
    // Connected: seconds since the last report, or since the connection
    // stood when none came yet. After AlarmCleared: how long the silence was.
    double SilentSeconds() const { return static_cast<double>(m_nSilentMs) / 1000.0; }
    int Attempt() const { return m_nAttempt; }
    bool IsAlarmRaised() const { return m_bAlarm; }

    // The indicator's words, e.g. "No report for 6 s".
    QString Text() const;
    static QColor Colour(State eState);
    // The state's name on the bus: "disconnected", "connecting", "fresh",
    // "silent", "stale", "failed", "lost", "reconnecting".
    static const char* StateName(State eState);

private:
    State m_eState = State::Disconnected;
    LinkState m_eLink = LinkState::Idle;
    int m_nAttempt = 0;
    bool m_bSampled = false;
    uint64_t m_nReports = 0;
    int64_t m_nLastActivityMs = 0;  // the last report seen, or the moment the connection stood
    int64_t m_nSilentMs = 0;
    bool m_bAlarm = false;
};
