#pragma once
// A non-blocking TCP socket whose network events arrive as virtual handler
// calls on the GUI thread, driven by the Qt event loop.
//
// Error codes are the system's errno values; WSAEWOULDBLOCK stands for
// EAGAIN/EWOULDBLOCK/EINPROGRESS (a wait, never an error).
//
// Events, each delivered only when selected with Create or AsyncSelect:
// - OnConnect(code): a connection attempt ended; 0 on success.
// - OnReceive(0): data is waiting. One Receive per call is enough: data still
//   waiting brings a further call (so does a call that read nothing).
// - OnSend(0): the network takes data again after a send would have blocked
//   or took only part of its buffer; also once right after a connection is
//   established.
// - OnClose(code): the peer ended the stream (0) or reset it, or it stopped
//   answering (ETIMEDOUT: every connection has TCP keepalive, so a vanished
//   peer is noticed within about 13 seconds); all data that came before has
//   been offered through OnReceive first.
// - OnOutOfBandData, OnAccept: urgent data (discarded afterwards unless the
//   handler read it) and incoming connections; both do nothing here.
//
// Deleting: a handler may run a nested event loop (a message box), in which
// the owner may decide to delete the socket. Delete() makes that safe; a
// plain delete while one of the socket's handlers runs is a fatal error.
#include <cerrno>
#include <string>
#include <sys/socket.h>

inline constexpr int SOCKET_ERROR = -1;
inline constexpr int INVALID_SOCKET = -1;
inline constexpr int WSAEWOULDBLOCK = EWOULDBLOCK;
// Outcomes of a host name lookup that found no address, told through
// OnConnect. They lie outside the range of errno values, so a name that does
// not resolve is never mistaken for a host that does not answer.
inline constexpr int WSAHOST_NOT_FOUND = 11001;  // no such name
inline constexpr int WSATRY_AGAIN = 11002;       // the resolver failed or gave no answer
inline constexpr int WSANO_DATA = 11004;         // the name has no address we can connect to
bool IsResolverError(int nError);

inline constexpr long FD_READ = 0x01;
inline constexpr long FD_WRITE = 0x02;
inline constexpr long FD_OOB = 0x04;
inline constexpr long FD_ACCEPT = 0x08;
inline constexpr long FD_CONNECT = 0x10;
inline constexpr long FD_CLOSE = 0x20;

// The error code of the last failed socket operation of this thread.
int WSAGetLastError();
void WSASetLastError(int nError);
// The system's words for error code nError, such as "Connection refused".
std::string WSAErrorText(int nError);

class CAsyncSocket {
public:
    enum { receives = 0, sends = 1, both = 2 };

    CAsyncSocket();
    virtual ~CAsyncSocket();
    CAsyncSocket(const CAsyncSocket&) = delete;
    CAsyncSocket& operator=(const CAsyncSocket&) = delete;

    // Deletes pSocket now or, while one of its handlers runs (further up the
    // stack, around a nested event loop), stops it at once through
    // PrepareDelete and deletes it when the outermost handler has returned.
    // The socket raises no event after this call. Null is ignored.
    static void Delete(CAsyncSocket* pSocket);

    // Makes the handle, binds it to nSocketPort (0: the system's choice) and
    // selects lEvent. Without a local address the handle is dual-stack, so it
    // connects to IPv4 and IPv6 hosts alike.
    bool Create(unsigned nSocketPort = 0, int nSocketType = SOCK_STREAM,
                long lEvent = FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE,
                const char* lpszSocketAddress = nullptr);
    bool AsyncSelect(long lEvent = FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE);
    // Starts connecting to a dotted IPv4 or IPv6 address or a host name.
    // Returns false with WSAEWOULDBLOCK when the attempt is under way (always,
    // once started): the outcome, also a refusal or a name that does not
    // resolve, comes through OnConnect. When a name has several addresses they
    // are tried in turn. Any other error (no handle, port 0 or above 65535, an
    // attempt already running) fails at once.
    bool Connect(const char* lpszHostAddress, unsigned nHostPort);
    // Never raises SIGPIPE. Returns the bytes accepted or SOCKET_ERROR;
    // while a connection attempt runs it fails with WSAEWOULDBLOCK.
    virtual int Send(const void* lpBuf, int nBufLen, int nFlags = 0);
    virtual int Receive(void* lpBuf, int nBufLen, int nFlags = 0);
    // Reads into nChunks buffers of nChunkLen bytes each, the first at pBuffer
    // and each nStride bytes after the one before, in one call: the bytes, and
    // the places where one buffer ends and the next begins, are what nChunks
    // Receive calls of nChunkLen bytes in a row would take of what is waiting.
    // Returns the bytes read in all, like Receive.
    virtual int ReceiveChunks(char* pBuffer, int nChunks, int nChunkLen, int nStride);
    // Asks for one more OnReceive on a later pass of the event loop, also
    // when no new data arrives: a handler that stopped reading to let the
    // loop run continues there. Ignored when the socket is not connected.
    void RequestReceive();
    bool ShutDown(int nHow = sends);
    virtual void Close();
    // The socket's own local address text (IPv4 dotted, IPv6 as such) and port.
    bool GetSockName(std::string& rSocketAddress, unsigned& rSocketPort);

    int m_hSocket = INVALID_SOCKET;

protected:
    virtual void OnReceive(int nErrorCode);
    virtual void OnSend(int nErrorCode);
    virtual void OnOutOfBandData(int nErrorCode);
    virtual void OnAccept(int nErrorCode);
    virtual void OnConnect(int nErrorCode);
    virtual void OnClose(int nErrorCode);

    // Stops all activity of a socket whose deletion waits for a running
    // handler. The base closes the handle.
    virtual void PrepareDelete();
    // True once Delete was called while a handler ran: the object is still
    // valid memory, but every handler must return without further work.
    bool IsDeletePending() const;

    // Marks a handler as running for its lifetime; the deferred deletion
    // happens when the last one ends. Declare it first in any member function
    // that can run a nested event loop (a message box, a sink call) and is
    // not itself called from a handler.
    class CHandlerScope {
    public:
        explicit CHandlerScope(CAsyncSocket* pSocket);
        ~CHandlerScope();
        CHandlerScope(const CHandlerScope&) = delete;
        CHandlerScope& operator=(const CHandlerScope&) = delete;

    private:
        CAsyncSocket* m_pSocket;
    };

private:
    // What Receive and ReceiveChunks return for a read that gave n (from
    // recv or readv); bAsked: bytes were asked for.
    int ReceiveResult(long n, bool bAsked);

    class Private;
    Private* d = nullptr;
};
