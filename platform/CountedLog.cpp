/*
 * Throttles log lines through one single-shot timer: while it runs, Log only counts, and
 * OnInterval writes the summary and restarts it.
 */
#include "CountedLog.h"

CCountedLog::CCountedLog(LogLevel level, std::string strWhat, QObject* pParent)
    : QObject(pParent), m_level(level), m_strWhat(std::move(strWhat))
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(kIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &CCountedLog::OnInterval);
}

void CCountedLog::Log(const std::string& strText)
{
    if (m_timer.isActive()) {
        ++m_nHeld;
        m_strLast = strText;
        return;
    }
    LogEvent(m_level, strText);
    m_timer.start();
}

void CCountedLog::OnInterval()
{
    // Nothing was held, so the timer stays stopped and the next Log call writes immediately.
    if (m_nHeld == 0)
        return;
    // Calls at 0, 300 and 600 ms give "2 more" here, at about 1000 ms.
    LogEvent(m_level, std::to_string(m_nHeld) + " more " + m_strWhat + " in the last second; the last: " + m_strLast);
    m_nHeld = 0;
    m_strLast.clear();
    m_timer.start();  // the next line a second after this one at the earliest
}
