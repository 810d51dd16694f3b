#include "Playback.h"

#include "SimServer.h"

#include <QTcpSocket>
#include <algorithm>
#include <cmath>

namespace {
// Fast playback writes while the client has less than this unsent.
constexpr qint64 kFastBacklog = 256 * 1024;
}

CPlayback::CPlayback(CSimServer* pServer, QTcpSocket* pClient, std::shared_ptr<const Recording> pRecording,
                     const PlaybackOptions& options, QObject* pParent)
    : QObject(pParent), m_pServer(pServer), m_pClient(pClient), m_pRecording(std::move(pRecording)),
      m_options(options)
{
    for (const RecordedChunk& chunk : *m_pRecording)
        m_nBytes += chunk.data.size();
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &CPlayback::Pump);
    if (m_options.bFast)
        connect(pClient, &QTcpSocket::bytesWritten, this, &CPlayback::Pump);
}

void CPlayback::Start()
{
    m_clock.start();
    Pump();
}

// Handles the end of one pass; true when nothing more will be sent.
bool CPlayback::AtEnd()
{
    if (m_nNext < m_pRecording->size())
        return false;
    if (m_options.bLoop && m_nBytes > 0) {
        // One pass lasts up to the last chunk plus one average gap, so the
        // first chunk of the next pass does not land on the last one.
        const size_t nCount = m_pRecording->size();
        const double dLast = m_pRecording->back().dTime;
        const double dGap = nCount > 1 ? dLast / static_cast<double>(nCount - 1) : 0.0;
        m_dBase += std::max(dLast + dGap, 0.001);
        m_nNext = 0;
        return false;
    }
    m_bDone = true;
    if (m_options.bClose)
        m_pClient->disconnectFromHost();
    return true;
}

void CPlayback::Pump()
{
    if (m_bDone || m_pClient == nullptr || m_pClient->state() != QAbstractSocket::ConnectedState)
        return;
    if (m_options.bFast) {
        while (m_pClient->bytesToWrite() < kFastBacklog) {
            if (AtEnd())
                return;
            m_pServer->SendTo(m_pClient, (*m_pRecording)[m_nNext++].data);
        }
        return;
    }
    const double dNow = static_cast<double>(m_clock.nsecsElapsed()) * 1e-9;
    while (true) {
        if (AtEnd())
            return;
        const RecordedChunk& chunk = (*m_pRecording)[m_nNext];
        const double dDue = m_dBase + chunk.dTime;
        if (dDue > dNow) {
            m_timer.start(static_cast<int>(std::ceil((dDue - dNow) * 1000)));
            return;
        }
        // Too full a client gets no more until it reads.
        if (m_pClient->bytesToWrite() > CSimServer::kMaxBacklog) {
            m_timer.start(10);
            return;
        }
        m_pServer->SendTo(m_pClient, chunk.data);
        ++m_nNext;
    }
}
