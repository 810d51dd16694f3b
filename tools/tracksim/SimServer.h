#pragma once
// The listening side of the simulator: the report protocol's serving side,
// with broadcasts that pass over a client whose backlog is full.
#include "ReportServer.h"

class CSimServer : public CReportServer {
    Q_OBJECT
public:
    // A client whose unsent backlog is above this gets no further broadcasts.
    static constexpr qint64 kMaxBacklog = 1 << 20;

    using CReportServer::CReportServer;

    // True when some streaming client has more than kMaxBacklog unsent.
    bool AnyBacklogFull() const;
    qint64 BytesSent() const { return m_nBytesSent; }

    // Sends to each streaming client with room; returns how many were skipped.
    int Broadcast(const QByteArray& data);
    // Sends to one client (which must be streaming).
    void SendTo(QTcpSocket* pClient, const QByteArray& data);

private:
    qint64 m_nBytesSent = 0;
};
