/*
 * Turns periodic samples of the link and the report counter into one health state, with its words
 * and colour, and at most one alarm event per sample. Update first notes activity, then derives
 * the state from the silence since, then compares it with the alarm flag, and each step relies on
 * the one before. Text and the getters read what the last Update left behind.
 */
#include "ConnectionHealth.h"

CConnectionHealth::Event CConnectionHealth::Update(const Sample& sample, int64_t nNowMs, int nStaleSeconds)
{
    // Taken before the activity time moves, since a new report resets it; AlarmCleared hands on
    // this length.
    const int64_t nSilenceBefore = nNowMs - m_nLastActivityMs;
    // The first sample only sets the baseline, so a count that is already above zero is not taken
    // for news.
    const bool bNewReports = m_bSampled && sample.nReports != m_nReports;
    if (bNewReports || (sample.eLink == LinkState::Connected && m_eLink != LinkState::Connected))
        m_nLastActivityMs = nNowMs;
    m_bSampled = true;
    m_nReports = sample.nReports;
    m_eLink = sample.eLink;
    m_nAttempt = sample.nAttempt;

    switch (sample.eLink) {
    case LinkState::Idle: m_eState = State::Disconnected; break;
    case LinkState::Connecting: m_eState = State::Connecting; break;
    case LinkState::Failed: m_eState = State::Failed; break;
    case LinkState::Lost: m_eState = State::Lost; break;
    case LinkState::Reconnecting: m_eState = State::Reconnecting; break;
    case LinkState::Connected: {
        // With nStaleSeconds 5, a silence of 999 ms is Fresh, 1000 Silent and 5000 Stale; with 1
        // the state goes from Fresh straight to Stale.
        m_nSilentMs = nNowMs - m_nLastActivityMs;
        if (m_nSilentMs < kFreshMs)
            m_eState = State::Fresh;
        else if (nStaleSeconds > 0 && m_nSilentMs >= int64_t(nStaleSeconds) * 1000)
            m_eState = State::Stale;
        else
            m_eState = State::Silent;
        break;
    }
    }
    if (m_eState != State::Fresh && m_eState != State::Silent && m_eState != State::Stale)
        m_nSilentMs = 0;

    if (m_eState == State::Stale && !m_bAlarm) {
        m_bAlarm = true;
        return Event::AlarmRaised;
    }
    if (m_bAlarm && m_eState != State::Stale) {
        m_bAlarm = false;
        // Only a new report clears the alarm. A lost link, or a limit raised or set to 0
        // meanwhile, drops it instead.
        if (bNewReports && m_eState == State::Fresh) {
            m_nSilentMs = nSilenceBefore;
            return Event::AlarmCleared;
        }
        return Event::AlarmDropped;
    }
    return Event::None;
}

QString CConnectionHealth::Text() const
{
    switch (m_eState) {
    case State::Disconnected: return QStringLiteral("Not connected");
    case State::Connecting: return QStringLiteral("Connecting");
    case State::Fresh: return QStringLiteral("Connected, reports fresh");
    case State::Silent:
    // Whole seconds, rounded down: 6900 ms reads as 6 s.
    case State::Stale: return QStringLiteral("No report for %1 s").arg(m_nSilentMs / 1000);
    case State::Failed: return QStringLiteral("Cannot connect");
    case State::Lost: return QStringLiteral("Connection lost");
    case State::Reconnecting: return QStringLiteral("Reconnecting, attempt %1").arg(m_nAttempt);
    }
    return QString();
}

QColor CConnectionHealth::Colour(State eState)
{
    switch (eState) {
    case State::Fresh: return QColor(0x2e, 0x9e, 0x3e);         // green
    case State::Silent: return QColor(0xe0, 0xa0, 0x00);        // amber
    case State::Connecting:
    case State::Reconnecting: return QColor(0xe0, 0x70, 0x10);  // orange
    case State::Stale:
    case State::Failed:
    case State::Lost: return QColor(0xd0, 0x20, 0x20);          // red
    case State::Disconnected: break;
    }
    return QColor(0x80, 0x80, 0x80);  // grey
}

const char* CConnectionHealth::StateName(State eState)
{
    switch (eState) {
    case State::Disconnected: return "disconnected";
    case State::Connecting: return "connecting";
    case State::Fresh: return "fresh";
    case State::Silent: return "silent";
    case State::Stale: return "stale";
    case State::Failed: return "failed";
    case State::Lost: return "lost";
    case State::Reconnecting: return "reconnecting";
    }
    return "disconnected";
}
