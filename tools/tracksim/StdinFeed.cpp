/*
 * Turns standard input into broadcasts, with the notifier's enabled state as the throttle. Update
 * sets that state again on each server signal and after each read; while it is off, input stays
 * unread in the descriptor.
 */
#include "StdinFeed.h"

#include "SimServer.h"

#include <QSocketNotifier>
#include <cerrno>
#include <unistd.h>

CStdinFeed::CStdinFeed(CSimServer* pServer, bool bCloseAtEnd, QObject* pParent)
    : QObject(pParent), m_pServer(pServer), m_bCloseAtEnd(bCloseAtEnd),
      m_pNotifier(std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read))
{
    connect(m_pNotifier.get(), &QSocketNotifier::activated, this, &CStdinFeed::OnReadable);
    connect(pServer, &CSimServer::StreamingStarted, this, &CStdinFeed::Update);
    connect(pServer, &CSimServer::ClientGone, this, &CStdinFeed::Update);
    connect(pServer, &CSimServer::Written, this, &CStdinFeed::Update);
    Update();
}

CStdinFeed::~CStdinFeed() = default;

void CStdinFeed::Update()
{
    // A descriptor at end of file stays readable, so the notifier must not come on again.
    if (!m_bEnded)
        m_pNotifier->setEnabled(m_pServer->StreamingCount() > 0 && !m_pServer->AnyBacklogFull());
}

void CStdinFeed::OnReadable()
{
    char buffer[16384];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    // Nothing was lost here: the notifier fires again when there is data.
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (n > 0) {
        m_nBytesRead += n;
        m_pServer->Broadcast(QByteArray(buffer, static_cast<qsizetype>(n)));
        Update();
        return;
    }
    // Set before CloseAll, so that an Update caused by a leaving client changes nothing.
    m_bEnded = true;
    m_pNotifier->setEnabled(false);
    if (m_bCloseAtEnd)
        m_pServer->CloseAll();
    Q_EMIT Finished();
}
