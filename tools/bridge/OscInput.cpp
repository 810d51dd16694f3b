#include "OscInput.h"

#include "ToolCommandLine.h"

#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>

namespace {
constexpr int kMaxPacketsPerWakeup = 256;  // then other events get their turn
}

// Cuts one TCP connection's bytes into packets. Qt's read buffer is capped
// at the largest packet with its length, so that buffer is all a connection
// holds; a length that no packet may have ends the connection, since the
// stream cannot be resynchronised.
class COscInput::CStream : public QObject {
public:
    CStream(QTcpSocket* pSocket, COscInput* pInput) : QObject(pSocket), m_pSocket(pSocket), m_pInput(pInput)
    {
        pSocket->setReadBufferSize(pInput->m_options.nMaxPacket + 4);
        connect(pSocket, &QTcpSocket::readyRead, this, &CStream::OnReadyRead);
        connect(pSocket, &QTcpSocket::disconnected, this, [this] {
            --m_pInput->m_nConnections;
            m_pInput->m_tcp.SetTaking(true);
            m_pSocket->deleteLater();
        });
        if (pInput->m_options.nIdleMs > 0) {
            m_idle.setSingleShot(true);
            m_idle.setInterval(pInput->m_options.nIdleMs);
            connect(&m_idle, &QTimer::timeout, this, [this] { m_pInput->Drop(this); });
            m_idle.start();
        }
    }

    void Close() { m_pSocket->abort(); }

private:
    void OnReadyRead()
    {
        while (m_pSocket->bytesAvailable() >= 4) {
            char length[4];
            m_pSocket->peek(length, 4);
            const auto nLength = static_cast<qint64>(qFromBigEndian<quint32>(length));
            if (nLength == 0 || nLength > m_pInput->m_options.nMaxPacket) {
                m_pInput->Drop(this);
                return;
            }
            if (m_pSocket->bytesAvailable() < 4 + nLength)
                return;
            m_pSocket->skip(4);
            // A buffer of its own, at an allocation's alignment, for liblo.
            const QByteArray packet = m_pSocket->read(nLength);
            m_pInput->DispatchPacket(packet.constData(), packet.size());
            if (m_idle.interval() > 0)
                m_idle.start();
        }
    }

    QTcpSocket* m_pSocket;
    COscInput* m_pInput;
    QTimer m_idle;
};

COscInput::COscInput(COscRouter& router, Sink sink, QObject* pParent)
    : QObject(pParent), m_router(router), m_sink(std::move(sink)), m_datagram(OscInputOptions::kMaxPacket + 1, '\0')
{
    connect(&m_udp, &QUdpSocket::readyRead, this, &COscInput::OnUdpReadable);
    connect(&m_tcp, &CTcpListener::Accepted, this, &COscInput::OnTcpConnection);
    connect(&m_tcp, &CTcpListener::Refused, this, &COscInput::ConnectionRefused);
}

COscInput::~COscInput()
{
    // The connections go first, while what their handlers use still exists.
    for (QTcpSocket* pSocket : findChildren<QTcpSocket*>(Qt::FindDirectChildrenOnly)) {
        pSocket->disconnect();
        delete pSocket;
    }
}

bool COscInput::Open(const OscInputOptions& options, QString* pError)
{
    m_options = options;
    // A free UDP port may be taken for TCP: then another one, when any will do.
    for (int nTry = 0;; ++nTry) {
        // Not shared: SO_REUSEADDR would let a second program take the same UDP port.
        if (!m_udp.bind(options.address, options.nPort, QAbstractSocket::DontShareAddress)) {
            *pError = QStringLiteral("cannot receive OSC on UDP at ") +
                      ListenFailure(options.address, options.nPort, m_udp.error(), m_udp.errorString(),
                                    QStringLiteral("--osc-port"), QStringLiteral("--osc-bind"));
            return false;
        }
        m_nPort = m_udp.localPort();
        if (!options.bTcp || m_tcp.Listen(options.address, m_nPort))
            break;
        *pError = QStringLiteral("cannot receive OSC on TCP at ") +
                  ListenFailure(options.address, m_nPort, m_tcp.Error(), m_tcp.ErrorString(),
                                QStringLiteral("--osc-port"), QStringLiteral("--osc-bind"));
        m_udp.close();
        if (options.nPort != 0 || nTry == 20)
            return false;
    }
    return true;
}

void COscInput::DispatchPacket(const char* pData, qsizetype nSize)
{
    m_router.Dispatch(pData, static_cast<size_t>(nSize), m_batch);
    if (m_batch.empty())
        return;
    m_sink(m_batch);
    m_batch.clear();
}

void COscInput::OnUdpReadable()
{
    // Reads at least once, even when the datagrams Qt tells of were taken by
    // an earlier pass: it tells of no more until a read. What is left beyond
    // the bound keeps the socket readable, so the next pass takes it.
    for (int i = 0; i < kMaxPacketsPerWakeup; ++i) {
        const qint64 nSize = m_udp.readDatagram(m_datagram.data(), m_datagram.size());
        if (nSize < 0)
            return;
        DispatchPacket(m_datagram.constData(), nSize);
    }
}

void COscInput::OnTcpConnection(QTcpSocket* pSocket)
{
    pSocket->setParent(this);
    ++m_nConnections;
    new CStream(pSocket, this);
    // At the cap, further connections are refused before Qt sees them.
    m_tcp.SetTaking(m_nConnections < m_options.nMaxConnections);
}

void COscInput::Drop(CStream* pStream)
{
    ++m_nDropped;
    Q_EMIT ConnectionDropped();
    pStream->Close();
}
