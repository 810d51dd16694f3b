/*
 * Runs a non-blocking TCP socket on the Qt event loop and reports its events through virtual
 * handlers. Create makes the handle, Connect walks through the candidate addresses, and three
 * socket notifiers lead to OnConnect, OnReceive, OnSend, OnOutOfBandData and OnClose. The state
 * and the selected event mask decide which notifiers are on, so a change to either is followed by
 * Update. Handlers run inside a CHandlerScope, which lets them ask for the socket's deletion:
 * Delete closes it at once but frees it only when the outermost handler has returned.
 */
#include "AsyncSocket.h"

#include <QHostInfo>
#include <QObject>
#include <QSocketNotifier>
#include <QtGlobal>

#include <arpa/inet.h>
#include <cstring>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

namespace {
// One value per thread, as callers on different threads must not see each other's errors.
thread_local int t_nLastError = 0;

bool Fail(int nError)
{
    t_nLastError = nError;
    return false;
}

int SocketError(int nError)
{
    t_nLastError = nError;
    return SOCKET_ERROR;
}

// An interrupted call and a connect still in progress count as "try again later" too, not as
// failures.
bool IsWouldBlock(int nError)
{
    return nError == EAGAIN || nError == EWOULDBLOCK || nError == EINPROGRESS || nError == EINTR;
}

// A peer that vanishes (power cut, cable pulled) never closes its end: after
// kKeepIdle seconds without a packet from it the kernel asks, every
// kKeepInterval seconds, and gives up after kKeepCount unanswered probes. The
// same bound applies to data it never acknowledges. The connection then ends
// with ETIMEDOUT, which OnClose reports.
constexpr int kKeepIdle = 5;
constexpr int kKeepInterval = 2;
constexpr int kKeepCount = 4;
// (5 + 2 * 4) * 1000 = 13000 ms, the time after which an idle dead connection is given up as well.
constexpr unsigned kUnacknowledgedMs = (kKeepIdle + kKeepInterval * kKeepCount) * 1000;

void SetKeepAlive(int fd)
{
    const int nOn = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &nOn, sizeof nOn);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepIdle, sizeof kKeepIdle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepInterval, sizeof kKeepInterval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepCount, sizeof kKeepCount);
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &kUnacknowledgedMs, sizeof kUnacknowledgedMs);
}

// Parses a numeric IPv4 or IPv6 address (no name lookup, never blocks).
std::vector<sockaddr_storage> NumericAddresses(const char* pszHost)
{
    std::vector<sockaddr_storage> result;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type getaddrinfo would list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* pList = nullptr;
    if (::getaddrinfo(pszHost, nullptr, &hints, &pList) != 0)
        return result;
    for (addrinfo* p = pList; p != nullptr; p = p->ai_next) {
        sockaddr_storage sa{};
        // Copied because the list is freed before the function returns.
        std::memcpy(&sa, p->ai_addr, p->ai_addrlen);
        result.push_back(sa);
    }
    ::freeaddrinfo(pList);
    return result;
}

socklen_t LengthOf(const sockaddr_storage& sa)
{
    return sa.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

// Brings an address into the family of the handle: IPv4 becomes v4-mapped
// for a dual-stack handle, v4-mapped IPv6 becomes IPv4 for an IPv4 handle.
bool ToFamily(const sockaddr_storage& in, int nFamily, unsigned nPort, sockaddr_storage& out)
{
    out = {};
    if (in.ss_family == nFamily) {
        out = in;
    } else if (nFamily == AF_INET6 && in.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(in);
        auto& v6 = reinterpret_cast<sockaddr_in6&>(out);
        v6.sin6_family = AF_INET6;
        // A mapped address is ten zero bytes, two bytes 0xFF and the four IPv4 bytes. The zeros
        // come from clearing out above.
        v6.sin6_addr.s6_addr[10] = 0xFF;
        v6.sin6_addr.s6_addr[11] = 0xFF;
        std::memcpy(&v6.sin6_addr.s6_addr[12], &v4.sin_addr, 4);
    } else if (nFamily == AF_INET && in.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(in);
        if (!IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr))
            return false;
        auto& v4 = reinterpret_cast<sockaddr_in&>(out);
        v4.sin_family = AF_INET;
        std::memcpy(&v4.sin_addr, &v6.sin6_addr.s6_addr[12], 4);
    } else {
        return false;
    }
    if (out.ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6&>(out).sin6_port = htons(static_cast<uint16_t>(nPort));
    else
        reinterpret_cast<sockaddr_in&>(out).sin_port = htons(static_cast<uint16_t>(nPort));
    return true;
}
}

// These codes come from the name lookup and share the error variable with errno values, so a
// caller needs this test to tell them apart.
bool IsResolverError(int nError)
{
    return nError == WSAHOST_NOT_FOUND || nError == WSATRY_AGAIN || nError == WSANO_DATA;
}

int WSAGetLastError()
{
    return t_nLastError;
}

void WSASetLastError(int nError)
{
    t_nLastError = nError;
}

std::string WSAErrorText(int nError)
{
    // The resolver's codes are no errno values.
    switch (nError) {
    case WSAHOST_NOT_FOUND: return "Host not found";
    case WSATRY_AGAIN: return "Temporary failure in name resolution";
    case WSANO_DATA: return "No address associated with the name";
    default: break;
    }
    char szBuffer[256];
    // The GNU strerror_r: the text may be static rather than in the buffer.
    return ::strerror_r(nError, szBuffer, sizeof szBuffer);
}

// The handle, its notifiers and the connection attempt. A QObject so that
// queued outcomes and host lookups die with it.
class CAsyncSocket::Private : public QObject {
public:
    // Pending: an attempt runs without a handle to watch (a host lookup, or
    // an outcome already known and queued).
    enum class State { NoHandle, Idle, Pending, Connecting, Connected };

    explicit Private(CAsyncSocket* pOwner) : q(pOwner) {}

    bool MakeHandle();
    void DropHandle();
    void Update();
    void Resolved(const QHostInfo& info);
    bool TryNextAddress();
    void ConnectFailed(int nError);
    void OnReadable();
    void OnWritable();
    void OnException();

    // The owner, whose handlers are called and which holds the descriptor; it deletes this object
    // in its destructor.
    CAsyncSocket* const q;
    State state = State::NoHandle;
    int nFamily = AF_INET6;
    bool bHaveBindAddress = false;
    sockaddr_storage bindAddress{};
    unsigned nBindPort = 0;
    long lEvents = 0;
    bool bWantWrite = false;   // a send would block, or took part of its buffer
    bool bPeerClosed = false;  // end of stream seen
    bool bReadPaused = false;  // data waits but FD_READ is not selected
    std::unique_ptr<QSocketNotifier> pRead, pWrite, pException;

    // The running connection attempt. nAttempt changes with every attempt and
    // every Close, so lookups and queued outcomes of an old one are ignored.
    unsigned nAttempt = 0;
    int nLookupId = -1;
    std::vector<sockaddr_storage> candidates;
    size_t nNextCandidate = 0;
    unsigned nPort = 0;
    // Set once a connect has been tried on the handle; the next candidate then needs a new one.
    bool bHandleUsed = false;
    int nConnectError = 0;

    // Number of handler scopes now open on this socket, nested ones included; the socket may be
    // freed only at 0.
    int nHandlerDepth = 0;
    bool bDeletePending = false;
    // A queued OnReceive is under way, so further requests join it.
    bool bReceiveRequested = false;
};

// Makes, binds and watches a new descriptor with the family and local address Create chose. It
// also runs in the middle of an attempt, when TryNextAddress replaces a used handle, so it leaves
// lEvents and the attempt's fields alone. On failure no handle is kept and the error is in
// t_nLastError.
bool CAsyncSocket::Private::MakeHandle()
{
    int fd = ::socket(nFamily, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // Falls back only if the caller named no local address, since a given IPv6 address could not
    // be bound on an IPv4 handle.
    if (fd < 0 && nFamily == AF_INET6 && !bHaveBindAddress && errno == EAFNOSUPPORT) {
        nFamily = AF_INET;  // no IPv6 in this kernel
        fd = ::socket(nFamily, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    }
    if (fd < 0)
        return Fail(errno);
    // Switching IPV6_V6ONLY off lets the one IPv6 handle reach IPv4 peers as well, through mapped
    // addresses.
    if (nFamily == AF_INET6 && !bHaveBindAddress) {
        const int nOff = 0;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &nOff, sizeof nOff);
    }
    SetKeepAlive(fd);
    sockaddr_storage local{};
    if (bHaveBindAddress) {
        local = bindAddress;
    } else {
        local.ss_family = static_cast<sa_family_t>(nFamily);  // the any address
    }
    if (local.ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6&>(local).sin6_port = htons(static_cast<uint16_t>(nBindPort));
    else
        reinterpret_cast<sockaddr_in&>(local).sin_port = htons(static_cast<uint16_t>(nBindPort));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), LengthOf(local)) != 0) {
        // Saved first, because close may overwrite errno.
        const int nError = errno;
        ::close(fd);
        return Fail(nError);
    }
    q->m_hSocket = fd;
    pRead = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    pWrite = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
    pException = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Exception);
    // A new notifier starts enabled; they stay off until Update has looked at the state and the
    // event mask.
    for (QSocketNotifier* p : {pRead.get(), pWrite.get(), pException.get()})
        p->setEnabled(false);
    QObject::connect(pRead.get(), &QSocketNotifier::activated, this, [this] { OnReadable(); });
    QObject::connect(pWrite.get(), &QSocketNotifier::activated, this, [this] { OnWritable(); });
    QObject::connect(pException.get(), &QSocketNotifier::activated, this, [this] { OnException(); });
    bWantWrite = bPeerClosed = bReadPaused = false;
    state = State::Idle;
    return true;
}

void CAsyncSocket::Private::DropHandle()
{
    // Deleting a notifier while its own activation runs is safe in Qt; the
    // handler that got us here returns without touching it.
    pRead.reset();
    pWrite.reset();
    pException.reset();
    if (q->m_hSocket != INVALID_SOCKET)
        ::close(q->m_hSocket);
    q->m_hSocket = INVALID_SOCKET;
    state = State::NoHandle;
}

void CAsyncSocket::Private::Update()
{
    if (state == State::NoHandle)
        return;
    const bool bConnected = state == State::Connected;
    // FD_CLOSE alone also needs the read notifier, because the end of the stream shows up as
    // readability. Once the end was seen the descriptor stays readable, so watching it further
    // would fire without pause.
    pRead->setEnabled(bConnected && !bPeerClosed && !bReadPaused && (lEvents & (FD_READ | FD_CLOSE)));
    // A running connect is always watched, so the state follows it even
    // while FD_CONNECT is not selected.
    pWrite->setEnabled(state == State::Connecting || (bConnected && bWantWrite && (lEvents & FD_WRITE)));
    pException->setEnabled(bConnected && !bPeerClosed && (lEvents & FD_OOB));
}

// Sets the error for the case that no address can be used: a failed lookup gives its own code, a
// successful one without addresses WSANO_DATA. A connect that fails later replaces it with its
// errno.
void CAsyncSocket::Private::Resolved(const QHostInfo& info)
{
    nLookupId = -1;
    if (info.error() != QHostInfo::NoError)
        nConnectError = info.error() == QHostInfo::HostNotFound ? WSAHOST_NOT_FOUND : WSATRY_AGAIN;
    else
        nConnectError = WSANO_DATA;
    for (const QHostAddress& address : info.addresses()) {
        // Going through the text form gives looked-up addresses the same path as addresses the
        // caller typed.
        std::vector<sockaddr_storage> parsed = NumericAddresses(address.toString().toUtf8().constData());
        candidates.insert(candidates.end(), parsed.begin(), parsed.end());
    }
    if (!TryNextAddress())
        ConnectFailed(nConnectError);
}

// Starts connecting to the next candidate address. False when none is left.
bool CAsyncSocket::Private::TryNextAddress()
{
    while (nNextCandidate < candidates.size()) {
        sockaddr_storage peer;
        // The index moves on before the attempt, so a failed candidate is never tried again, not
        // even when OnWritable calls back in.
        if (!ToFamily(candidates[nNextCandidate++], nFamily, nPort, peer)) {
            nConnectError = EAFNOSUPPORT;
            continue;
        }
        if (bHandleUsed) {
            // A handle whose connect failed is not reused.
            DropHandle();
            if (!MakeHandle()) {
                nConnectError = t_nLastError;
                return false;
            }
        }
        bHandleUsed = true;
        // A connect that succeeds at once is also treated as running. The write notifier then
        // finishes it, so OnConnect is never called from inside Connect.
        if (::connect(q->m_hSocket, reinterpret_cast<const sockaddr*>(&peer), LengthOf(peer)) == 0
            || IsWouldBlock(errno)) {
            state = State::Connecting;
            Update();
            return true;
        }
        nConnectError = errno;
    }
    return false;
}

void CAsyncSocket::Private::ConnectFailed(int nError)
{
    // The failed handle is kept, so the state goes back to Idle and Connect may be called again;
    // without a handle Create has to come first.
    state = q->m_hSocket != INVALID_SOCKET ? State::Idle : State::NoHandle;
    Update();
    if (lEvents & FD_CONNECT) {
        // OnConnect may delete the socket through Delete, so nothing of this object is used after
        // the scope closes.
        CHandlerScope scope(q);
        q->OnConnect(nError);
    }
}

void CAsyncSocket::Private::OnReadable()
{
    if (bDeletePending || state != State::Connected || bPeerClosed) {
        Update();
        return;
    }
    // Peek, so the handler's own Receive gets the data and an end of stream
    // is told apart from data without consuming anything.
    char c;
    const ssize_t n = ::recv(q->m_hSocket, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) {
        // The notifier is on for FD_CLOSE only. The unread data would fire it again and again, so
        // reading pauses until AsyncSelect clears the flag.
        if (!(lEvents & FD_READ)) {
            bReadPaused = true;
            Update();
            return;
        }
        CHandlerScope scope(q);
        q->OnReceive(0);
        return;
    }
    if (n < 0 && IsWouldBlock(errno))
        return;
    // Zero bytes from the peek mean an orderly end, told as error 0; a reset or a timeout passes
    // its errno.
    const int nError = n == 0 ? 0 : errno;
    // Marked and switched off before the handler runs, so OnClose comes at most once for a handle.
    bPeerClosed = true;
    Update();
    if (lEvents & FD_CLOSE) {
        CHandlerScope scope(q);
        q->OnClose(nError);
    }
}

void CAsyncSocket::Private::OnWritable()
{
    if (bDeletePending)
        return;
    if (state == State::Connecting) {
        // A writable descriptor only says that the connect has ended; SO_ERROR tells how.
        int nError = 0;
        socklen_t nLen = sizeof nError;
        if (::getsockopt(q->m_hSocket, SOL_SOCKET, SO_ERROR, &nError, &nLen) != 0)
            nError = errno;
        if (nError == 0) {
            sockaddr_storage peer;
            socklen_t nPeerLen = sizeof peer;
            // SO_ERROR is also 0 while the connect still runs. A peer name proves the connection,
            // and ENOTCONN means waiting for the next activation.
            if (::getpeername(q->m_hSocket, reinterpret_cast<sockaddr*>(&peer), &nPeerLen) != 0) {
                if (errno != ENOTCONN)
                    nError = errno;
                else
                    return;  // not finished yet
            }
        }
        if (nError != 0) {
            // Kept because the last candidate's error is the one OnConnect reports when no address
            // is left.
            nConnectError = nError;
            if (!TryNextAddress())
                ConnectFailed(nConnectError);
            return;
        }
        state = State::Connected;
        bWantWrite = false;
        Update();
        // One scope spans both handlers, so a Delete in OnConnect leaves the object alive for the
        // checks before OnSend; a Close there changes the state and suppresses OnSend.
        CHandlerScope scope(q);
        if (lEvents & FD_CONNECT)
            q->OnConnect(0);
        // Like a would-block that ended: whatever waited can go now.
        if (!bDeletePending && state == State::Connected && (lEvents & FD_WRITE))
            q->OnSend(0);
        return;
    }
    const bool bNotify = state == State::Connected && bWantWrite && (lEvents & FD_WRITE);
    // Cleared before OnSend, so a Send in the handler that blocks again can set it; clearing it
    // afterwards would lose that wish and stall the sender.
    bWantWrite = false;
    Update();
    if (bNotify) {
        CHandlerScope scope(q);
        q->OnSend(0);
    }
}

void CAsyncSocket::Private::OnException()
{
    if (bDeletePending || state != State::Connected) {
        Update();
        return;
    }
    CHandlerScope scope(q);
    q->OnOutOfBandData(0);
    // Urgent data left unread would keep the notifier firing.
    if (!bDeletePending && q->m_hSocket != INVALID_SOCKET) {
        char c;
        ::recv(q->m_hSocket, &c, 1, MSG_OOB | MSG_DONTWAIT);
    }
}

CAsyncSocket::CHandlerScope::CHandlerScope(CAsyncSocket* pSocket) : m_pSocket(pSocket)
{
    ++m_pSocket->d->nHandlerDepth;
}

CAsyncSocket::CHandlerScope::~CHandlerScope()
{
    // The last scope frees a socket whose deletion was asked for meanwhile. Code that opens a
    // scope must therefore not touch the socket after it ends.
    if (--m_pSocket->d->nHandlerDepth == 0 && m_pSocket->d->bDeletePending)
        delete m_pSocket;
}

CAsyncSocket::CAsyncSocket() : d(new Private(this)) {}

CAsyncSocket::~CAsyncSocket()
{
    // Freeing the socket here would leave the running handler and its scope with a dangling
    // pointer, so the program stops instead.
    if (d->nHandlerDepth > 0)
        qFatal("CAsyncSocket deleted while one of its handlers runs; use CAsyncSocket::Delete");
    CAsyncSocket::Close();
    delete d;
}

// Deletes at once when no handler runs. Otherwise it marks the socket and calls PrepareDelete,
// which closes it here, and the outermost scope frees it later; a repeated call does nothing.
// Callers must treat the pointer as gone in either case.
void CAsyncSocket::Delete(CAsyncSocket* pSocket)
{
    if (pSocket == nullptr)
        return;
    if (pSocket->d->nHandlerDepth == 0) {
        delete pSocket;
        return;
    }
    if (pSocket->d->bDeletePending)
        return;
    // Set before PrepareDelete, so a Delete reached from an override of it returns above instead
    // of recursing.
    pSocket->d->bDeletePending = true;
    pSocket->PrepareDelete();
}

void CAsyncSocket::PrepareDelete()
{
    Close();
}

bool CAsyncSocket::IsDeletePending() const
{
    return d->bDeletePending;
}

bool CAsyncSocket::Create(unsigned nSocketPort, int nSocketType, long lEvent, const char* lpszSocketAddress)
{
    if (d->state != Private::State::NoHandle)
        return Fail(EINVAL);
    if (nSocketType != SOCK_STREAM)
        return Fail(ESOCKTNOSUPPORT);
    if (nSocketPort > 65535)
        return Fail(EINVAL);
    // Reset on each call, as a socket closed and created again may have had another local address
    // or have fallen back to IPv4.
    d->bHaveBindAddress = false;
    d->nFamily = AF_INET6;
    if (lpszSocketAddress != nullptr && *lpszSocketAddress != '\0') {
        std::vector<sockaddr_storage> addresses = NumericAddresses(lpszSocketAddress);
        if (addresses.empty())
            return Fail(EINVAL);
        d->bindAddress = addresses.front();
        d->bHaveBindAddress = true;
        // A given local address fixes the family, and with it which peers ToFamily can accept.
        d->nFamily = d->bindAddress.ss_family;
    }
    d->nBindPort = nSocketPort;
    if (!d->MakeHandle())
        return false;
    d->lEvents = lEvent;
    d->Update();
    return true;
}

bool CAsyncSocket::AsyncSelect(long lEvent)
{
    if (d->state == Private::State::NoHandle)
        return Fail(ENOTSOCK);
    d->lEvents = lEvent;
    // Data may have been waiting while FD_READ was off. With the pause lifted, the notifier fires
    // for it again, and OnReadable pauses once more if FD_READ is still missing.
    d->bReadPaused = false;
    d->Update();
    return true;
}

// Returns false in every case. WSAEWOULDBLOCK means the attempt has started and its outcome comes
// through OnConnect if FD_CONNECT is selected; another code means that nothing was started.
bool CAsyncSocket::Connect(const char* lpszHostAddress, unsigned nHostPort)
{
    using State = Private::State;
    switch (d->state) {
    case State::NoHandle:
        return Fail(ENOTSOCK);
    case State::Pending:
    case State::Connecting:
        return Fail(EALREADY);
    case State::Connected:
        return Fail(EISCONN);
    case State::Idle:
        break;
    }
    if (nHostPort == 0)
        return Fail(EADDRNOTAVAIL);
    if (nHostPort > 65535)
        return Fail(EINVAL);
    const char* pszHost = lpszHostAddress != nullptr ? lpszHostAddress : "";
    // The number is captured by the lambdas below, so an outcome that arrives after a Close or a
    // newer Connect no longer matches and is dropped.
    const unsigned nAttempt = ++d->nAttempt;
    d->nPort = nHostPort;
    d->nNextCandidate = 0;
    d->nConnectError = WSAHOST_NOT_FOUND;
    // A numeric address is tried directly; only a text that does not parse as one goes to the
    // lookup.
    d->candidates = NumericAddresses(pszHost);
    if (!d->candidates.empty()) {
        if (!d->TryNextAddress()) {
            // Refused or unreachable at once: still an outcome, told like
            // every other one through OnConnect.
            if (d->state != State::NoHandle)
                d->state = State::Pending;
            // Queued so that the caller has returned from Connect, and seen WSAEWOULDBLOCK, before
            // OnConnect runs.
            QMetaObject::invokeMethod(
                d, [p = d, nAttempt] {
                    if (p->nAttempt == nAttempt && !p->bDeletePending)
                        p->ConnectFailed(p->nConnectError);
                },
                Qt::QueuedConnection);
        }
    } else {
        // Pending makes a second Connect fail with EALREADY while the lookup runs.
        d->state = State::Pending;
        d->nLookupId = QHostInfo::lookupHost(QString::fromUtf8(pszHost), d, [p = d, nAttempt](const QHostInfo& info) {
            if (p->nAttempt == nAttempt && p->state == State::Pending && !p->bDeletePending)
                p->Resolved(info);
        });
    }
    return Fail(WSAEWOULDBLOCK);
}

// Returns the number of bytes taken, which can be less than nBufLen. After a short count or
// WSAEWOULDBLOCK the caller keeps the rest and sends it from OnSend, which needs FD_WRITE
// selected.
int CAsyncSocket::Send(const void* lpBuf, int nBufLen, int nFlags)
{
    using State = Private::State;
    if (d->state == State::NoHandle)
        return SocketError(ENOTSOCK);
    if (d->state == State::Pending || d->state == State::Connecting) {
        d->bWantWrite = true;
        return SocketError(WSAEWOULDBLOCK);
    }
    if (d->state == State::Idle)
        return SocketError(ENOTCONN);
    if (nBufLen < 0 || (lpBuf == nullptr && nBufLen > 0))
        return SocketError(EINVAL);
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a signal
    // that would end the process.
    const ssize_t n = ::send(m_hSocket, lpBuf, static_cast<size_t>(nBufLen), nFlags | MSG_NOSIGNAL);
    if (n < 0) {
        const int nError = errno;
        if (IsWouldBlock(nError)) {
            d->bWantWrite = true;
            d->Update();
            return SocketError(WSAEWOULDBLOCK);
        }
        return SocketError(nError);
    }
    // With 1000 bytes asked and 600 taken, 600 is returned and the write notifier is armed for the
    // remaining 400.
    if (n < nBufLen) {
        d->bWantWrite = true;
        d->Update();
    }
    return static_cast<int>(n);
}

int CAsyncSocket::Receive(void* lpBuf, int nBufLen, int nFlags)
{
    if (d->state == Private::State::NoHandle)
        return SocketError(ENOTSOCK);
    if (nBufLen < 0 || (lpBuf == nullptr && nBufLen > 0))
        return SocketError(EINVAL);
    return ReceiveResult(::recv(m_hSocket, lpBuf, static_cast<size_t>(nBufLen), nFlags), nBufLen > 0);
}

// Reads errno, so it must directly follow the system call. bAsked tells whether at least one byte
// was requested, since a read of length 0 returns 0 without the stream having ended.
int CAsyncSocket::ReceiveResult(long n, bool bAsked)
{
    if (n < 0) {
        const int nError = errno;
        return SocketError(IsWouldBlock(nError) ? WSAEWOULDBLOCK : nError);
    }
    if (n == 0 && bAsked && d->state == Private::State::Connected) {
        // The caller has seen the end of the stream itself.
        d->bPeerClosed = true;
        d->Update();
    }
    return static_cast<int>(n);
}

// Fills several separated pieces with one system call. With nChunkLen 100 and nStride 128, 250
// received bytes go to offsets 0 to 99, 128 to 227 and 256 to 305; the result is 250, and the gaps
// stay untouched.
int CAsyncSocket::ReceiveChunks(char* pBuffer, int nChunks, int nChunkLen, int nStride)
{
    constexpr int kMaxChunks = 64;
    if (d->state == Private::State::NoHandle)
        return SocketError(ENOTSOCK);
    // The upper limit matches the array on the stack, and a stride below the chunk length would
    // make the pieces overlap.
    if (pBuffer == nullptr || nChunks < 1 || nChunks > kMaxChunks || nChunkLen < 1 || nStride < nChunkLen)
        return SocketError(EINVAL);
    iovec aChunks[kMaxChunks];
    for (int i = 0; i < nChunks; ++i)
        aChunks[i] = {pBuffer + static_cast<ptrdiff_t>(i) * nStride, static_cast<size_t>(nChunkLen)};
    return ReceiveResult(::readv(m_hSocket, aChunks, nChunks), true);
}

// Lets a receiver that stopped with data left come back through the event loop instead of looping
// on. The handler runs even if nothing has arrived by then, so it must cope with WSAEWOULDBLOCK.
void CAsyncSocket::RequestReceive()
{
    if (d->state != Private::State::Connected || d->bReceiveRequested)
        return;
    d->bReceiveRequested = true;
    QMetaObject::invokeMethod(
        d, [p = d] {
            // Cleared before the handler, so OnReceive can request the next round itself.
            p->bReceiveRequested = false;
            if (p->bDeletePending || p->state != Private::State::Connected || !(p->lEvents & FD_READ))
                return;
            CHandlerScope scope(p->q);
            p->q->OnReceive(0);
        },
        Qt::QueuedConnection);
}

bool CAsyncSocket::ShutDown(int nHow)
{
    if (d->state == Private::State::NoHandle)
        return Fail(ENOTSOCK);
    const int nSystemHow = nHow == receives ? SHUT_RD : nHow == sends ? SHUT_WR : nHow == both ? SHUT_RDWR : -1;
    if (nSystemHow < 0)
        return Fail(EINVAL);
    // The handle and the state stay as they are; only Close gives the descriptor back.
    if (::shutdown(m_hSocket, nSystemHow) != 0)
        return Fail(errno);
    return true;
}

void CAsyncSocket::Close()
{
    // Makes queued outcomes of the running attempt stale, even when there is no handle. Calling
    // Close on a closed socket is harmless for the same reason: each step copes with nothing to
    // do.
    ++d->nAttempt;
    if (d->nLookupId != -1) {
        QHostInfo::abortHostLookup(d->nLookupId);
        d->nLookupId = -1;
    }
    d->candidates.clear();
    d->bHandleUsed = false;
    d->DropHandle();
}

bool CAsyncSocket::GetSockName(std::string& rSocketAddress, unsigned& rSocketPort)
{
    if (d->state == Private::State::NoHandle)
        return Fail(ENOTSOCK);
    sockaddr_storage sa{};
    socklen_t nLen = sizeof sa;
    if (::getsockname(m_hSocket, reinterpret_cast<sockaddr*>(&sa), &nLen) != 0)
        return Fail(errno);
    char szText[INET6_ADDRSTRLEN] = {};
    if (sa.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(sa);
        // An IPv4 connection on the dual-stack handle has a mapped address; it is written in plain
        // IPv4 form, as on an IPv4 handle.
        if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr))
            ::inet_ntop(AF_INET, &v6.sin6_addr.s6_addr[12], szText, sizeof szText);
        else
            ::inet_ntop(AF_INET6, &v6.sin6_addr, szText, sizeof szText);
        rSocketPort = ntohs(v6.sin6_port);
    } else {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(sa);
        ::inet_ntop(AF_INET, &v4.sin_addr, szText, sizeof szText);
        rSocketPort = ntohs(v4.sin_port);
    }
    rSocketAddress = szText;
    return true;
}

// The handlers do nothing by default, so a derived class overrides just the events it selects.
void CAsyncSocket::OnReceive(int) {}
void CAsyncSocket::OnSend(int) {}
void CAsyncSocket::OnOutOfBandData(int) {}
void CAsyncSocket::OnAccept(int) {}
void CAsyncSocket::OnConnect(int) {}
void CAsyncSocket::OnClose(int) {}
