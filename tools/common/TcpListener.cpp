/*
 * Accepts TCP connections on a raw non-blocking socket and hands each on as a QTcpSocket. Listen
 * opens the socket, a spare descriptor and a notifier; the notifier then calls OnReadable, which
 * accepts until the queue is empty. When descriptors run out, the spare is given up for a moment
 * to turn one connection away, and without a spare the notifier rests until the retry timer wakes
 * it.
 */
#include "TcpListener.h"

#include <QSocketNotifier>
#include <QTcpSocket>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Long enough not to spin while nothing frees, short beside a client's patience.
constexpr int kRetryMs = 100;
// Connections left in the queue keep the socket readable, so the notifier fires again for them.
constexpr int kMaxAcceptsPerWakeup = 64;  // then other events get their turn
constexpr int kBacklog = 128;

QAbstractSocket::SocketError ErrorOf(int nErrno)
{
    switch (nErrno) {
    case EADDRINUSE: return QAbstractSocket::AddressInUseError;
    case EACCES:
    case EPERM: return QAbstractSocket::SocketAccessError;
    case EADDRNOTAVAIL: return QAbstractSocket::SocketAddressNotAvailableError;
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM: return QAbstractSocket::SocketResourceError;
    default: return QAbstractSocket::UnknownSocketError;
    }
}

// The same four errors that ErrorOf maps to SocketResourceError; keep the two lists in step.
bool OutOfDescriptors(int nErrno)
{
    return nErrno == EMFILE || nErrno == ENFILE || nErrno == ENOBUFS || nErrno == ENOMEM;
}
}

CTcpListener::CTcpListener(QObject* pParent) : QObject(pParent)
{
    m_retry.setSingleShot(true);
    m_retry.setInterval(kRetryMs);
    connect(&m_retry, &QTimer::timeout, this, [this] {
        // The spare is tried first, so that the next OnReadable can already refuse a connection if
        // descriptors are still short.
        if (m_nSpare < 0)
            OpenSpare();
        if (m_pNotifier != nullptr)
            m_pNotifier->setEnabled(true);
    });
}

CTcpListener::~CTcpListener()
{
    Close();
}

void CTcpListener::Close()
{
    // The notifier goes before its descriptor is closed, so it never watches a closed or reused
    // number. Resetting the members to -1 makes a second Close harmless.
    delete m_pNotifier;
    m_pNotifier = nullptr;
    m_retry.stop();
    if (m_nFd >= 0)
        ::close(m_nFd);
    if (m_nSpare >= 0)
        ::close(m_nSpare);
    m_nFd = m_nSpare = -1;
}

bool CTcpListener::Listen(const QHostAddress& address, quint16 nPort)
{
    Close();
    const bool bAny = address == QHostAddress(QHostAddress::Any);
    sockaddr_storage storage{};
    socklen_t nLength = 0;
    // Fills storage and nLength for the chosen family and returns a new socket, or -1 with errno
    // set. It may run twice, so it clears storage first.
    const auto prepare = [&](bool bIpv6) {
        storage = {};
        if (bIpv6) {
            auto* p = reinterpret_cast<sockaddr_in6*>(&storage);
            p->sin6_family = AF_INET6;
            p->sin6_port = htons(nPort);
            if (!bAny) {
                const Q_IPV6ADDR ip = address.toIPv6Address();
                std::memcpy(&p->sin6_addr, &ip, sizeof ip);
                p->sin6_scope_id = static_cast<uint32_t>(address.scopeId().toUInt());
            }
            nLength = sizeof(sockaddr_in6);
        } else {
            auto* p = reinterpret_cast<sockaddr_in*>(&storage);
            p->sin_family = AF_INET;
            p->sin_port = htons(nPort);
            p->sin_addr.s_addr = bAny ? htonl(INADDR_ANY) : htonl(address.toIPv4Address());
            nLength = sizeof(sockaddr_in);
        }
        return ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    };
    bool bIpv6 = bAny || address.protocol() == QAbstractSocket::IPv6Protocol;
    int nFd = prepare(bIpv6);
    if (nFd < 0 && bAny) {  // a system without IPv6
        bIpv6 = false;
        nFd = prepare(false);
    }
    // errno is saved first, since close may change it. nFd is captured by reference, so the socket
    // of the last attempt is the one closed.
    const auto fail = [&] {
        const int nErrno = errno;
        m_error = ErrorOf(nErrno);
        m_strError = QString::fromLocal8Bit(std::strerror(nErrno));
        if (nFd >= 0)
            ::close(nFd);
        return false;
    };
    if (nFd < 0)
        return fail();
    // As every server does: a restart may bind while old connections linger.
    const int nOne = 1, nZero = 0;
    ::setsockopt(nFd, SOL_SOCKET, SO_REUSEADDR, &nOne, sizeof nOne);
    // Lets the one IPv6 socket take IPv4 connections too, whatever the system's default is.
    if (bIpv6 && bAny)
        ::setsockopt(nFd, IPPROTO_IPV6, IPV6_V6ONLY, &nZero, sizeof nZero);
    if (::bind(nFd, reinterpret_cast<sockaddr*>(&storage), nLength) != 0 || ::listen(nFd, kBacklog) != 0)
        return fail();
    // bind chose the port if nPort was 0, so it is read back. getsockname takes the buffer's size
    // in nLength and overwrites it.
    nLength = sizeof storage;
    if (::getsockname(nFd, reinterpret_cast<sockaddr*>(&storage), &nLength) != 0)
        return fail();
    m_nPort = ntohs(storage.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                                                  : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    m_address = address;
    // Set only after every call that can fail Listen, so IsListening stays false after a failure.
    m_nFd = nFd;
    OpenSpare();
    m_pNotifier = new QSocketNotifier(m_nFd, QSocketNotifier::Read, this);
    connect(m_pNotifier, &QSocketNotifier::activated, this, &CTcpListener::OnReadable);
    return true;
}

void CTcpListener::OpenSpare()
{
    m_nSpare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

void CTcpListener::OnReadable()
{
    // A receiver of Accepted or Refused may call Close, so the descriptor is tested again on each
    // turn.
    for (int i = 0; i < kMaxAcceptsPerWakeup && m_nFd >= 0; ++i) {
        const int nFd = ::accept4(m_nFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (nFd >= 0 && !m_bTaking) {
            ::close(nFd);
            ++m_nRefused;
            Q_EMIT Refused();
            continue;
        }
        if (nFd >= 0) {
            auto* pSocket = new QTcpSocket;
            // The socket object did not take the descriptor, so it is closed here; otherwise it
            // would leak.
            if (!pSocket->setSocketDescriptor(nFd)) {
                ::close(nFd);
                delete pSocket;
                continue;
            }
            Q_EMIT Accepted(pSocket);
            continue;
        }
        // Saved at once, before another call can overwrite it.
        const int nErrno = errno;
        if (nErrno == EAGAIN || nErrno == EWOULDBLOCK)
            return;
        if (nErrno == EINTR || nErrno == ECONNABORTED || nErrno == EPROTO)
            continue;  // that connection is gone; others may wait
        if (OutOfDescriptors(nErrno) && m_nSpare >= 0) {
            RefuseOne();
            continue;
        }
        // Nothing to free now: wait without spinning.
        m_pNotifier->setEnabled(false);
        m_retry.start();
        return;
    }
}

// Needs an open spare. Closing it frees one descriptor for accept4, and closing the accepted
// connection frees it again for the new spare. If reopening fails, m_nSpare stays -1 and the retry
// timer tries later.
void CTcpListener::RefuseOne()
{
    ::close(m_nSpare);
    m_nSpare = -1;
    const int nFd = ::accept4(m_nFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (nFd >= 0) {
        ::close(nFd);
        ++m_nRefused;
        Q_EMIT Refused();
    }
    OpenSpare();
}
