/*
 * Broadcast leaves out a whole piece for a client that is too far behind instead of queuing it;
 * AnyBacklogFull lets a feeder pause before that happens.
 */
#include "SimServer.h"

bool CSimServer::AnyBacklogFull() const
{
    bool bFull = false;
    ForEachStreaming([&bFull](QTcpSocket* pClient) { bFull = bFull || pClient->bytesToWrite() > kMaxBacklog; });
    return bFull;
}

int CSimServer::Broadcast(const QByteArray& data)
{
    int nSkipped = 0;
    ForEachStreaming([&](QTcpSocket* pClient) {
        if (pClient->bytesToWrite() > kMaxBacklog)
            ++nSkipped;
        else
            SendTo(pClient, data);
    });
    return nSkipped;
}

void CSimServer::SendTo(QTcpSocket* pClient, const QByteArray& data)
{
    m_nBytesSent += pClient->write(data);
}
