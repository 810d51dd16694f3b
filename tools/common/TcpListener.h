#pragma once
// A listening TCP socket that keeps accepting when descriptors run out.
// QTcpServer, on EMFILE or ENFILE, either stops accepting for good or keeps
// retrying at full speed (the waiting connection keeps the socket readable),
// depending on the Qt version; either way no client is served again. This
// one frees a spare descriptor, takes the waiting connection and closes it
// at once (its peer sees it refused instead of hanging), takes the spare
// back and goes on; with no spare to free it stops watching and tries again
// shortly, until a descriptor frees.
#include <QAbstractSocket>
#include <QHostAddress>
#include <QObject>
#include <QTimer>

class QSocketNotifier;
class QTcpSocket;

class CTcpListener : public QObject {
    Q_OBJECT
public:
    explicit CTcpListener(QObject* pParent = nullptr);
    ~CTcpListener() override;
    CTcpListener(const CTcpListener&) = delete;
    CTcpListener& operator=(const CTcpListener&) = delete;

    // QHostAddress::Any listens on every IPv6 and IPv4 address; false, with
    // Error() and ErrorString() set, when it cannot.
    bool Listen(const QHostAddress& address, quint16 nPort);
    void Close();
    bool IsListening() const { return m_nFd >= 0; }
    QHostAddress Address() const { return m_address; }
    quint16 Port() const { return m_nPort; }
    QAbstractSocket::SocketError Error() const { return m_error; }
    QString ErrorString() const { return m_strError; }

    // While not taking, each new connection is closed at once, at the cost
    // of two system calls: so a server at its limit stays cheap to knock at.
    void SetTaking(bool bTaking) { m_bTaking = bTaking; }

    // Connections closed at once: no descriptor was free, or not taking.
    qint64 RefusedCount() const { return m_nRefused; }

Q_SIGNALS:
    // A new connection; the receiver owns the socket.
    void Accepted(QTcpSocket* pSocket);
    void Refused();

private:
    void OnReadable();
    void RefuseOne();
    void OpenSpare();

    int m_nFd = -1;
    int m_nSpare = -1;
    QSocketNotifier* m_pNotifier = nullptr;
    QTimer m_retry;
    QHostAddress m_address;
    quint16 m_nPort = 0;
    QAbstractSocket::SocketError m_error = QAbstractSocket::UnknownSocketError;
    QString m_strError;
    qint64 m_nRefused = 0;
    bool m_bTaking = true;
};
