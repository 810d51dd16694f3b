#pragma once
// A non-blocking TCP socket whose network events arrive as virtual handler
// calls on the GUI thread, driven by the Qt event loop.
//
// Error codes are the system's errno values; WSAEWOULDBLOCK stands for
// EAGAIN/EWOULDBLOCK/EINPROGRESS (a wait, never an error).
#include <cerrno>
#include <string>
#include <sys/socket.h>

inline constexpr int SOCKET_ERROR = -1;
inline constexpr int INVALID_SOCKET = -1;
inline constexpr int WSAEWOULDBLOCK = EWOULDBLOCK;

inline constexpr long FD_READ = 0x01;
inline constexpr long FD_WRITE = 0x02;
inline constexpr long FD_OOB = 0x04;
inline constexpr long FD_ACCEPT = 0x08;
inline constexpr long FD_CONNECT = 0x10;
inline constexpr long FD_CLOSE = 0x20;

// The error code of the last failed socket operation of this thread.
int WSAGetLastError();
void WSASetLastError(int nError);

class CAsyncSocket {
public:
    enum { receives = 0, sends = 1, both = 2 };

    CAsyncSocket();
    virtual ~CAsyncSocket();
    CAsyncSocket(const CAsyncSocket&) = delete;
    CAsyncSocket& operator=(const CAsyncSocket&) = delete;

    // Makes the handle, binds it to nSocketPort (0: the system's choice) and
    // selects lEvent.
    bool Create(unsigned nSocketPort = 0, int nSocketType = SOCK_STREAM,
                long lEvent = FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE,
                const char* lpszSocketAddress = nullptr);
    bool AsyncSelect(long lEvent = FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE);
    // Starts connecting to a dotted address or a host name; a pending
    // connection fails with WSAEWOULDBLOCK and ends in OnConnect.
    bool Connect(const char* lpszHostAddress, unsigned nHostPort);
    virtual int Send(const void* lpBuf, int nBufLen, int nFlags = 0);
    virtual int Receive(void* lpBuf, int nBufLen, int nFlags = 0);
    bool ShutDown(int nHow = sends);
    virtual void Close();
    // The socket's own local address text and port.
    bool GetSockName(std::string& rSocketAddress, unsigned& rSocketPort);

    int m_hSocket = INVALID_SOCKET;

protected:
    virtual void OnReceive(int nErrorCode);
    virtual void OnSend(int nErrorCode);
    virtual void OnOutOfBandData(int nErrorCode);
    virtual void OnAccept(int nErrorCode);
    virtual void OnConnect(int nErrorCode);
    virtual void OnClose(int nErrorCode);

private:
    class Private;
    Private* d = nullptr;
};
