#include "ReportHub.h"

#include <QTcpSocket>

#include <algorithm>

namespace {
const QByteArray kStartRequest = "[RPT=On]";
// A small kernel buffer keeps what a slow client receives fresh: the
// reports it misses are replaced by newer ones here, not queued there.
constexpr int kSendBuffer = 64 * 1024;

bool IsHolding(const std::array<std::string, CReportMapper::kTrackerCount>& held)
{
    return std::any_of(held.begin(), held.end(), [](const std::string& s) { return !s.empty(); });
}
}

CReportHub::CReportHub(QObject* pParent) : QObject(pParent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &CReportHub::OnNewConnection);
}

CReportHub::~CReportHub()
{
    // The sockets go first, while the table their handlers use still exists.
    const QList<QTcpSocket*> sockets = m_clients.keys();
    m_clients.clear();
    for (QTcpSocket* pSocket : sockets) {
        pSocket->disconnect(this);
        delete pSocket;
    }
}

bool CReportHub::Listen(const QHostAddress& address, quint16 nPort, QString* pError)
{
    if (m_server.listen(address, nPort))
        return true;
    *pError = m_server.errorString();
    return false;
}

int CReportHub::StreamingCount() const
{
    return static_cast<int>(std::count_if(m_clients.cbegin(), m_clients.cend(),
                                          [](const Client& client) { return client.bStreaming; }));
}

qint64 CReportHub::LargestBacklog() const
{
    qint64 nLargest = 0;
    for (auto it = m_clients.cbegin(); it != m_clients.cend(); ++it)
        nLargest = std::max(nLargest, it.key()->bytesToWrite());
    return nLargest;
}

int CReportHub::HeldReports() const
{
    int nHeld = 0;
    for (const Client& client : m_clients)
        nHeld += static_cast<int>(std::count_if(client.held.begin(), client.held.end(),
                                                [](const std::string& s) { return !s.empty(); }));
    return nHeld;
}

void CReportHub::Publish(const std::vector<TrackerReport>& reports)
{
    if (reports.empty())
        return;
    QByteArray text;
    for (const TrackerReport& report : reports)
        text.append(report.strText.data(), static_cast<qsizetype>(report.strText.size()));
    for (auto it = m_clients.begin(); it != m_clients.end(); ++it) {
        Client& client = it.value();
        if (!client.bStreaming)
            continue;
        if (it.key()->bytesToWrite() <= kMaxBacklog && !IsHolding(client.held)) {
            Send(it.key(), text);
            continue;
        }
        for (const TrackerReport& report : reports) {
            std::string& held = client.held[static_cast<size_t>(report.nTracker)];
            m_nDropped += held.empty() ? 0 : 1;
            held = report.strText;
        }
    }
}

void CReportHub::Send(QTcpSocket* pSocket, const QByteArray& data)
{
    pSocket->write(data);
    // Hands the bytes to the kernel now rather than on the next loop pass.
    pSocket->flush();
}

void CReportHub::OnNewConnection()
{
    while (QTcpSocket* pSocket = m_server.nextPendingConnection()) {
        // Reports are small and each is wanted at once.
        pSocket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        pSocket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, kSendBuffer);
        m_clients.insert(pSocket, Client());
        connect(pSocket, &QTcpSocket::readyRead, this, [this, pSocket] { OnClientData(pSocket); });
        connect(pSocket, &QTcpSocket::bytesWritten, this, [this, pSocket] { OnClientWritten(pSocket); });
        connect(pSocket, &QTcpSocket::disconnected, this, [this, pSocket] {
            m_clients.remove(pSocket);
            pSocket->deleteLater();
        });
    }
}

void CReportHub::OnClientData(QTcpSocket* pSocket)
{
    auto it = m_clients.find(pSocket);
    if (it == m_clients.end())
        return;
    const QByteArray data = pSocket->readAll();
    if (it->bStreaming)
        return;  // a client says nothing else that matters
    it->inbox.append(data);
    if (it->inbox.contains(kStartRequest)) {
        it->bStreaming = true;
        it->inbox.clear();
        Q_EMIT StreamingStarted();
        return;
    }
    // Keep only what could still begin the request.
    if (it->inbox.size() >= kStartRequest.size())
        it->inbox = it->inbox.right(kStartRequest.size() - 1);
}

void CReportHub::OnClientWritten(QTcpSocket* pSocket)
{
    auto it = m_clients.find(pSocket);
    if (it == m_clients.end() || pSocket->bytesToWrite() > kMaxBacklog || !IsHolding(it->held))
        return;
    QByteArray text;
    for (std::string& held : it->held) {
        text.append(held.data(), static_cast<qsizetype>(held.size()));
        held.clear();
    }
    Send(pSocket, text);
}
