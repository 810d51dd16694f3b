#pragma once
// The report side of the bridge: any number of TCP clients, each sent
// nothing before its "[RPT=On]" and then every report. A client that reads
// too slowly is sent, once it catches up, only the latest report of each
// tracker that came meanwhile, so it costs the bridge bounded memory and
// never holds up the others.
#include "ReportMapper.h"
#include "ReportServer.h"

#include <QByteArray>
#include <QHash>

#include <array>
#include <string>
#include <vector>

class CReportHub : public CReportServer {
    Q_OBJECT
public:
    // Unsent bytes above which a client's reports are held, latest per tracker.
    static constexpr qint64 kMaxBacklog = 64 * 1024;

    explicit CReportHub(QObject* pParent = nullptr);

    // Sends the reports to every streaming client in one write each.
    void Publish(const std::vector<TrackerReport>& reports);

    // The most unsent bytes any client has, and the reports held back in all.
    qint64 LargestBacklog() const;
    int HeldReports() const;
    qint64 DroppedReports() const { return m_nDropped; }

private:
    // The latest report of each tracker not yet sent; empty: none.
    using Held = std::array<std::string, CReportMapper::kTrackerCount>;

    void OnClientWritten(QTcpSocket* pClient);
    void Send(QTcpSocket* pClient, const QByteArray& data);

    // Only the clients with reports held back.
    QHash<QTcpSocket*, Held> m_held;
    qint64 m_nDropped = 0;
};
