#pragma once
// The report side of the bridge: any number of TCP clients, each sent
// nothing before its "[RPT=On]" and then every report. A client that reads
// too slowly is sent, once it catches up, only the latest report of each
// tracker that came meanwhile, so it costs the bridge bounded memory and
// never holds up the others.
#include "ReportMapper.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>

#include <array>
#include <string>
#include <vector>

class QTcpSocket;

class CReportHub : public QObject {
    Q_OBJECT
public:
    // Unsent bytes above which a client's reports are held, latest per tracker.
    static constexpr qint64 kMaxBacklog = 64 * 1024;

    explicit CReportHub(QObject* pParent = nullptr);
    ~CReportHub() override;

    bool Listen(const QHostAddress& address, quint16 nPort, QString* pError);
    quint16 Port() const { return m_server.serverPort(); }
    QHostAddress Address() const { return m_server.serverAddress(); }

    // Sends the reports to every streaming client in one write each.
    void Publish(const std::vector<TrackerReport>& reports);

    int ClientCount() const { return static_cast<int>(m_clients.size()); }
    int StreamingCount() const;
    // The most unsent bytes any client has, and the reports held back in all.
    qint64 LargestBacklog() const;
    int HeldReports() const;
    qint64 DroppedReports() const { return m_nDropped; }

Q_SIGNALS:
    void StreamingStarted();

private:
    struct Client {
        QByteArray inbox;  // what came before "[RPT=On]"
        bool bStreaming = false;
        std::array<std::string, CReportMapper::kTrackerCount> held;  // empty: none
    };

    void OnNewConnection();
    void OnClientData(QTcpSocket* pSocket);
    void OnClientWritten(QTcpSocket* pSocket);
    void Send(QTcpSocket* pSocket, const QByteArray& data);

    QTcpServer m_server;
    QHash<QTcpSocket*, Client> m_clients;
    qint64 m_nDropped = 0;
};
