#pragma once
// The listening side of the simulator: accepts any number of clients and
// marks a client as streaming once it has sent "[RPT=On]". Nothing is sent
// to a client before that.
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>


class CSimServer : public QObject {
    Q_OBJECT
public:
    // A client whose unsent backlog is above this gets no further broadcasts.
    static constexpr qint64 kMaxBacklog = 1 << 20;

    explicit CSimServer(QObject* pParent = nullptr);
    ~CSimServer() override;

    bool Listen(const QHostAddress& address, quint16 nPort, QString* pError);
    quint16 Port() const { return m_server.serverPort(); }
    QHostAddress Address() const { return m_server.serverAddress(); }

    int ClientCount() const { return static_cast<int>(m_clients.size()); }
    int StreamingCount() const;
    // True when some streaming client has more than kMaxBacklog unsent.
    bool AnyBacklogFull() const;
    qint64 BytesSent() const { return m_nBytesSent; }

    // Sends to each streaming client with room; returns how many were skipped.
    int Broadcast(const QByteArray& data);
    // Sends to one client (which must be streaming).
    void SendTo(QTcpSocket* pClient, const QByteArray& data);
    // Closes every client once its backlog is written.
    void CloseAll();

Q_SIGNALS:
    void StreamingStarted(QTcpSocket* pClient);
    void ClientGone(QTcpSocket* pClient);
    // A client's backlog shrank.
    void Written();

private:
    void OnNewConnection();
    void OnClientData(QTcpSocket* pClient);

    struct Client {
        QByteArray inbox;  // what came before "[RPT=On]"
        bool bStreaming = false;
    };
    QTcpServer m_server;
    QHash<QTcpSocket*, Client> m_clients;
    qint64 m_nBytesSent = 0;
};
