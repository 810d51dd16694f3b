/*
 * Keeps a table of connected report clients and marks each as streaming when its bytes contain the
 * start request. The listener hands over accepted sockets, which this class owns until they
 * disconnect or the server is destroyed. Signals tell the subclass of each step; nothing here
 * writes to a client.
 */
#include "ReportServer.h"

#include <algorithm>

namespace {
const QByteArray kStartRequest = "[RPT=On]";
}

CReportServer::CReportServer(QObject* pParent) : QObject(pParent)
{
    connect(&m_listener, &CTcpListener::Accepted, this, &CReportServer::OnNewConnection);
}

CReportServer::~CReportServer()
{
    // The clients go first, while the table their handlers use still exists.
    const QList<QTcpSocket*> clients = m_clients.keys();
    m_clients.clear();
    for (QTcpSocket* pClient : clients) {
        // Deleting an open socket emits disconnected, and the handler must not run on a server
        // that is being destroyed.
        pClient->disconnect(this);
        delete pClient;
    }
}

bool CReportServer::Listen(const QHostAddress& address, quint16 nPort, QString* pError)
{
    if (m_listener.Listen(address, nPort))
        return true;
    *pError = m_listener.ErrorString();
    return false;
}

int CReportServer::StreamingCount() const
{
    return static_cast<int>(std::count_if(m_clients.cbegin(), m_clients.cend(),
                                          [](const Client& client) { return client.bStreaming; }));
}

void CReportServer::CloseAll()
{
    // Works on a copy of the keys, because a socket with nothing left to write can disconnect at
    // once and remove its own entry.
    const QList<QTcpSocket*> clients = m_clients.keys();
    for (QTcpSocket* pClient : clients)
        pClient->disconnectFromHost();
}

void CReportServer::OnNewConnection(QTcpSocket* pClient)
{
    m_clients.insert(pClient, Client());
    connect(pClient, &QTcpSocket::readyRead, this, [this, pClient] { OnClientData(pClient); });
    connect(pClient, &QTcpSocket::bytesWritten, this, [this, pClient] { Q_EMIT Written(pClient); });
    connect(pClient, &QTcpSocket::disconnected, this, [this, pClient] {
        // The entry goes before ClientGone, so receivers no longer count this client. The socket
        // is still emitting, hence deleteLater.
        m_clients.remove(pClient);
        Q_EMIT ClientGone(pClient);
        pClient->deleteLater();
    });
    Q_EMIT Connected(pClient);
}

void CReportServer::OnClientData(QTcpSocket* pClient)
{
    auto it = m_clients.find(pClient);
    if (it == m_clients.end())
        return;
    // Read even from a streaming client, so that its input does not pile up in the socket's
    // buffer.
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
    if (it->inbox.size() >= kStartRequest.size())
        it->inbox = it->inbox.right(kStartRequest.size() - 1);
}
