#include "SimServer.h"

#include <QTcpSocket>

namespace {
const QByteArray kStartRequest = "[RPT=On]";
}

CSimServer::CSimServer(QObject* pParent) : QObject(pParent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &CSimServer::OnNewConnection);
}

CSimServer::~CSimServer()
{
    // The clients go first, while the table their handlers use still exists.
    const QList<QTcpSocket*> clients = m_clients.keys();
    m_clients.clear();
    for (QTcpSocket* pClient : clients) {
        pClient->disconnect(this);
        delete pClient;
    }
}

bool CSimServer::Listen(const QHostAddress& address, quint16 nPort, QString* pError)
{
    if (m_server.listen(address, nPort))
        return true;
    *pError = m_server.errorString();
    return false;
}

int CSimServer::StreamingCount() const
{
    int nCount = 0;
    for (const Client& client : m_clients)
        nCount += client.bStreaming ? 1 : 0;
    return nCount;
}

bool CSimServer::AnyBacklogFull() const
{
    for (auto it = m_clients.cbegin(); it != m_clients.cend(); ++it) {
        if (it->bStreaming && it.key()->bytesToWrite() > kMaxBacklog)
            return true;
    }
    return false;
}

int CSimServer::Broadcast(const QByteArray& data)
{
    int nSkipped = 0;
    for (auto it = m_clients.cbegin(); it != m_clients.cend(); ++it) {
        if (!it->bStreaming)
            continue;
        if (it.key()->bytesToWrite() > kMaxBacklog) {
            ++nSkipped;
            continue;
        }
        SendTo(it.key(), data);
    }
    return nSkipped;
}

void CSimServer::SendTo(QTcpSocket* pClient, const QByteArray& data)
{
    m_nBytesSent += pClient->write(data);
}

void CSimServer::CloseAll()
{
    const QList<QTcpSocket*> clients = m_clients.keys();
    for (QTcpSocket* pClient : clients)
        pClient->disconnectFromHost();
}

void CSimServer::OnNewConnection()
{
    while (QTcpSocket* pClient = m_server.nextPendingConnection()) {
        m_clients.insert(pClient, Client());
        connect(pClient, &QTcpSocket::readyRead, this, [this, pClient] { OnClientData(pClient); });
        connect(pClient, &QTcpSocket::bytesWritten, this, &CSimServer::Written);
        connect(pClient, &QTcpSocket::disconnected, this, [this, pClient] {
            m_clients.remove(pClient);
            Q_EMIT ClientGone(pClient);
            pClient->deleteLater();
        });
    }
}

void CSimServer::OnClientData(QTcpSocket* pClient)
{
    auto it = m_clients.find(pClient);
    if (it == m_clients.end())
        return;
    const QByteArray data = pClient->readAll();
    if (it->bStreaming)
        return;  // a client says nothing else that matters
    it->inbox.append(data);
    if (it->inbox.contains(kStartRequest)) {
        it->bStreaming = true;
        it->inbox.clear();
        Q_EMIT StreamingStarted(pClient);
        return;
    }
    // Keep only what could still begin the request.
    if (it->inbox.size() > kStartRequest.size())
        it->inbox = it->inbox.right(kStartRequest.size() - 1);
}
