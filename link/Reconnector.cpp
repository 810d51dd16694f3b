/*
 * A single-shot timer turns a down status into one later attempt; it never rearms itself, so a
 * failed attempt must come back through OnStatus(false) to be retried.
 */
#include "Reconnector.h"

#include <utility>

CReconnector::CReconnector(std::function<void()> fnAttempt, int nIntervalMs, QObject* pParent)
    : QObject(pParent), m_fnAttempt(std::move(fnAttempt))
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(nIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &CReconnector::OnTimer);
}

void CReconnector::Want()
{
    m_bWanted = true;
}

void CReconnector::GiveUp()
{
    m_bWanted = false;
    m_timer.stop();
}

void CReconnector::OnStatus(bool bConnected)
{
    if (bConnected) {
        m_timer.stop();
        return;
    }
    // Starting an active timer would restart its interval, so repeated loss reports would postpone
    // the attempt.
    if (m_bWanted && !m_timer.isActive())
        m_timer.start();
}

void CReconnector::OnTimer()
{
    if (m_bWanted && m_fnAttempt)
        m_fnAttempt();
}
