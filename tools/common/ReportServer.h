#pragma once
// The serving side of the report protocol: accepts any number of TCP clients
// and marks each as streaming once it has sent "[RPT=On]"; what to send, and
// when, is the subclass's business, and a client is sent nothing before that.
#include "TcpListener.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QTcpSocket>
#include <QVarLengthArray>

class CReportServer : public QObject {
    Q_OBJECT
public:
    static constexpr quint16 kDefaultPort = 5010;

    explicit CReportServer(QObject* pParent = nullptr);
    ~CReportServer() override;

    bool Listen(const QHostAddress& address, quint16 nPort, QString* pError);
    quint16 Port() const { return m_listener.Port(); }
    QHostAddress Address() const { return m_listener.Address(); }
    // Why Listen failed.
    QAbstractSocket::SocketError ListenError() const { return m_listener.Error(); }
    // Clients closed at once because no descriptor was free for them.
    qint64 RefusedCount() const { return m_listener.RefusedCount(); }

    int ClientCount() const { return static_cast<int>(m_clients.size()); }
    int StreamingCount() const;
    // Closes every client once its backlog is written.
    void CloseAll();

Q_SIGNALS:
    // A new client, before anything it sends is read.
    void Connected(QTcpSocket* pClient);
    void StreamingStarted(QTcpSocket* pClient);
    // Some of a client's backlog was written.
    void Written(QTcpSocket* pClient);
    // A client disconnected; its socket is deleted later.
    void ClientGone(QTcpSocket* pClient);

protected:
    // Calls f(pClient) for every streaming client.
    template <typename F>
    void ForEachStreaming(F&& f) const
    {
        // A failed write can end a client's connection, and with it its entry
        // in the table, while f runs: walk a copy of the list.
        QVarLengthArray<QTcpSocket*, 16> streaming;
        for (auto it = m_clients.cbegin(); it != m_clients.cend(); ++it) {
            if (it->bStreaming)
                streaming.append(it.key());
        }
        for (QTcpSocket* pClient : streaming) {
            if (m_clients.contains(pClient))
                f(pClient);
        }
    }

private:
    void OnNewConnection(QTcpSocket* pClient);
    void OnClientData(QTcpSocket* pClient);

    struct Client {
        QByteArray inbox;  // what came before "[RPT=On]"
        bool bStreaming = false;
    };
    CTcpListener m_listener;
    QHash<QTcpSocket*, Client> m_clients;
};
