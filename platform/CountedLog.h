#pragma once
// An event that may come in bursts (a file switch at tracker rate) in the
// event log: the first of a burst is written at once, those within the next
// second are counted and written as one line with their count and the last
// one's text when the second is over, so the log takes at most one such line
// a second. GUI thread only.
#include "EventLog.h"

#include <QObject>
#include <QTimer>
#include <string>

class CCountedLog : public QObject {
public:
    static constexpr int kIntervalMs = 1000;

    // strWhat names the events in the summary line, e.g. "file starts".
    CCountedLog(LogLevel level, std::string strWhat, QObject* pParent = nullptr);
    void Log(const std::string& strText);

private:
    void OnInterval();

    LogLevel m_level;
    std::string m_strWhat;
    QTimer m_timer;
    int m_nHeld = 0;
    std::string m_strLast;
};
