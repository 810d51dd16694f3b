#include "ReportHub.h"

#include <QTcpSocket>

#include <algorithm>

namespace {
// A small kernel buffer keeps what a slow client receives fresh: the
// reports it misses are replaced by newer ones here, not queued there.
constexpr int kSendBuffer = 64 * 1024;
}

CReportHub::CReportHub(QObject* pParent) : CReportServer(pParent)
{
    connect(this, &CReportServer::Connected, this, [](QTcpSocket* pClient) {
        // Reports are small and each is wanted at once.
        pClient->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        pClient->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, kSendBuffer);
    });
    connect(this, &CReportServer::Written, this, &CReportHub::OnClientWritten);
    connect(this, &CReportServer::ClientGone, this, [this](QTcpSocket* pClient) { m_held.remove(pClient); });
}

qint64 CReportHub::LargestBacklog() const
{
    // Only a streaming client is ever sent anything.
    qint64 nLargest = 0;
    ForEachStreaming([&nLargest](QTcpSocket* pClient) { nLargest = std::max(nLargest, pClient->bytesToWrite()); });
    return nLargest;
}

int CReportHub::HeldReports() const
{
    int nHeld = 0;
    for (const Held& held : m_held)
        nHeld += static_cast<int>(std::count_if(held.begin(), held.end(), [](const std::string& s) { return !s.empty(); }));
    return nHeld;
}

void CReportHub::Publish(const std::vector<TrackerReport>& reports)
{
    if (reports.empty())
        return;
    QByteArray text;
    for (const TrackerReport& report : reports)
        text.append(report.strText.data(), static_cast<qsizetype>(report.strText.size()));
    ForEachStreaming([&](QTcpSocket* pClient) {
        if (pClient->bytesToWrite() <= kMaxBacklog && !m_held.contains(pClient)) {
            Send(pClient, text);
            return;
        }
        Held& held = m_held[pClient];
        for (const TrackerReport& report : reports) {
            std::string& strHeld = held[static_cast<size_t>(report.nTracker)];
            m_nDropped += strHeld.empty() ? 0 : 1;
            strHeld = report.strText;
        }
    });
}

void CReportHub::Send(QTcpSocket* pClient, const QByteArray& data)
{
    pClient->write(data);
    // Hands the bytes to the kernel now rather than on the next loop pass.
    pClient->flush();
}

void CReportHub::OnClientWritten(QTcpSocket* pClient)
{
    auto it = m_held.find(pClient);
    if (it == m_held.end() || pClient->bytesToWrite() > kMaxBacklog)
        return;
    QByteArray text;
    for (const std::string& strHeld : *it)
        text.append(strHeld.data(), static_cast<qsizetype>(strHeld.size()));
    m_held.erase(it);
    Send(pClient, text);
}
