#pragma once
// Receives OSC on UDP and optionally on TCP (OSC 1.0 framing: each packet
// after its length as a 32-bit big-endian number), both on one address and
// port number, and hands the reports that one packet yields to the sink in
// one call. TCP is bounded so that no sender can knock the bridge over: at
// most so many connections, each holding at most one unfinished packet of a
// bounded size, each closed when no packet has come for a while, and
// accepting goes on when descriptors run out.
#include "OscRouter.h"
#include "TcpListener.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QUdpSocket>

#include <functional>
#include <vector>

struct OscInputOptions {
    // Larger packets are not OSC we understand (UDP's own limit, too).
    static constexpr qint64 kMaxPacket = 65535;

    QHostAddress address{QHostAddress::Any};
    quint16 nPort = 0;  // 0: any free port
    bool bTcp = false;  // the same port number takes TCP too
    int nMaxConnections = 64;
    qint64 nMaxPacket = kMaxPacket;  // the most an unfinished TCP packet may hold
    int nIdleMs = 60000;             // 0: never closed for being idle
};

class COscInput : public QObject {
    Q_OBJECT
public:
    using Sink = std::function<void(const std::vector<TrackerReport>&)>;

    COscInput(COscRouter& router, Sink sink, QObject* pParent = nullptr);
    ~COscInput() override;

    bool Open(const OscInputOptions& options, QString* pError);
    quint16 Port() const { return m_nPort; }

    // Hands one raw packet to the router as if it had arrived.
    void DispatchPacket(const char* pData, qsizetype nSize);

    int ConnectionCount() const { return m_nConnections; }
    // TCP connections closed at once: at the cap, or no descriptor free.
    qint64 RefusedCount() const { return m_tcp.RefusedCount(); }
    // TCP connections closed later: idle, or a length no packet may have.
    qint64 DroppedCount() const { return m_nDropped; }

Q_SIGNALS:
    void ConnectionRefused();
    void ConnectionDropped();

private:
    class CStream;

    void OnUdpReadable();
    void OnTcpConnection(QTcpSocket* pSocket);
    void Drop(CStream* pStream);

    COscRouter& m_router;
    Sink m_sink;
    OscInputOptions m_options;
    QUdpSocket m_udp;
    CTcpListener m_tcp;
    QByteArray m_datagram;
    quint16 m_nPort = 0;
    int m_nConnections = 0;
    qint64 m_nDropped = 0;
    std::vector<TrackerReport> m_batch;
};
