#include "ReportSocket.h"

#include "CrtNumbers.h"
#include "EventLog.h"
#include "MessageBox.h"
#include "TextFormat.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>
#include <vector>

namespace {
// Each error's code is followed by the system's words for it in parentheses,
// and every message names the server it is about: the first by its own
// fields, the others by ", HOST:PORT" after the text (WithServer).
constexpr const char* kConnectFailed = "Socket connect error occurred: %d (%s), %s (%ud)";
constexpr const char* kConnectError = "Connect error: %d (%s)";
constexpr const char* kQueueOverrun = "Client Socket send queue overrun";
constexpr const char* kSendFailed = "Server Socket failed to send: %d (%s)";
constexpr const char* kReceiveFailed = "Socket error occurred (%s)";
constexpr const char* kSockNameFailed = "*GetSockName error %d*";
constexpr const char* kLocalPort = " (%u)";

// Event masks: the one Create selects, and the one selected right after it.
constexpr long kCreateEvents = FD_READ | FD_WRITE | FD_ACCEPT | FD_CLOSE;
constexpr long kAllEvents = FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE;

// How long one receive notification may read and deliver by default before
// the event loop runs again: well under a display frame.
constexpr auto kReadBudget = std::chrono::milliseconds(4);
// Reports between two looks at the clock: a few at the start of each
// notification, twice as many after each look that finds them cheap (the
// budget's 64th part or less for all of them), up to a limit that keeps a
// sink whose reports turn costly from overrunning the budget by much.
constexpr int kReportsPerClockRead = 8;
constexpr int kMostReportsPerClockRead = 64;

}

CReportSocket::CReportSocket(CReportSink* pSink) : m_pSink(pSink), m_readBudget(kReadBudget)
{
    ResetState();
}

CReportSocket::~CReportSocket()
{
    CReportSocket::PrepareDelete();
}

void CReportSocket::PrepareDelete()
{
    m_pSink = nullptr;
    CloseConnection();
}

void CReportSocket::SetErrorReporter(std::function<void(const std::string&)> fnReport)
{
    m_fnReportError = std::move(fnReport);
}

std::string ServerAddress(const std::string& strHost, const std::string& strPort)
{
    // An IPv6 address in brackets, so the port stands apart from its colons.
    if (strHost.find(':') != std::string::npos)
        return "[" + strHost + "]:" + strPort;
    return strHost + ":" + strPort;
}

std::string CReportSocket::ServerText() const
{
    return ServerAddress(m_strHost, std::to_string(m_nPort));
}

std::string CReportSocket::WithServer(std::string strMessage) const
{
    // A socket that was never opened has no server to name.
    if (!m_strHost.empty())
        strMessage += ", " + ServerText();
    return strMessage;
}

void CReportSocket::ReportError(const std::string& strMessage)
{
    LogEvent(LogLevel::Error, strMessage);
    if (m_fnReportError)
        m_fnReportError(strMessage);
    else
        AfxMessageBox(strMessage);
}

void CReportSocket::ResetState()
{
    ResetParser();
    m_bConnected = false;
    m_bCreated = false;
    for (int i = 0; i < kQueueSlots; ++i) {
        m_apszQueue[i] = nullptr;
        m_anQueueLength[i] = 0;
    }
    m_nQueueHead = 0;
    m_nQueueTail = 0;
    m_nTailSent = 0;
    m_nPort = 0;
    m_strHost.clear();
}

void CReportSocket::FreeQueue()
{
    for (char*& pszText : m_apszQueue) {
        delete[] pszText;
        pszText = nullptr;
    }
}

void CReportSocket::CloseConnection()
{
    if (m_bCreated) {
        ShutDown(both);
        Close();
        m_bCreated = false;
    }
    ClearPairs();
    FreeQueue();
    m_nUnparsedHead = m_nUnparsedTail = 0;
    m_bParsing = false;
    m_bYield = false;
    m_bConnected = false;
    ResetState();
}

void CReportSocket::OpenConnection(const std::string& strHost, const std::string& strPort)
{
    CHandlerScope scope(this);
    if (m_bConnected) {
        m_bConnected = false;
        CloseConnection();
        NotifyStatus();
        if (IsDeletePending())
            return;
    } else if (m_bCreated) {
        CloseConnection();  // an attempt still under way, or one that failed
    }
    m_nPort = CrtAtoi(strPort.c_str());
    m_strHost = strHost;
    m_bCreated = true;
    if (Create(0, SOCK_STREAM, kCreateEvents, nullptr) && AsyncSelect(kAllEvents)
        && Connect(strHost.c_str(), static_cast<unsigned>(m_nPort))) {
        m_bConnected = true;
        return;
    }
    m_bConnected = false;
    const int nError = WSAGetLastError();
    if (nError == WSAEWOULDBLOCK)
        return;  // OnConnect tells the outcome
    ReportError(FormatText(kConnectFailed, nError, WSAErrorText(nError).c_str(), strHost.c_str(),
                           static_cast<unsigned>(m_nPort)));
    if (IsDeletePending())
        return;
    CloseConnection();
    NotifyStatus();
}

void CReportSocket::NotifyStatus()
{
    CHandlerScope scope(this);
    std::string strStatus;
    if (m_bConnected) {
        std::string strAddress;
        unsigned nPort = 0;
        if (GetSockName(strAddress, nPort))
            strStatus = strAddress + FormatText(kLocalPort, nPort);
        else
            strStatus = FormatText(kSockNameFailed, WSAGetLastError());
    }
    if (m_pSink != nullptr)
        m_pSink->OnStatus(this, strStatus, m_bConnected);
}

int CReportSocket::Send(const void* lpBuf, int nBufLen, int nFlags)
{
    CHandlerScope scope(this);
    if (nBufLen < 0 || (lpBuf == nullptr && nBufLen > 0)) {
        WSASetLastError(EINVAL);
        return SOCKET_ERROR;
    }
    const int nNext = (m_nQueueHead + 1) % kQueueSlots;
    if (nNext == m_nQueueTail) {
        ReportError(WithServer(kQueueOverrun));
        if (IsDeletePending()) {
            WSASetLastError(ENOTCONN);
            return SOCKET_ERROR;
        }
    } else {
        auto* pszCopy = new char[static_cast<size_t>(nBufLen) + 1];
        if (nBufLen > 0)
            std::memcpy(pszCopy, lpBuf, static_cast<size_t>(nBufLen));
        pszCopy[nBufLen] = '\0';
        m_apszQueue[m_nQueueHead] = pszCopy;
        m_anQueueLength[m_nQueueHead] = nBufLen;
        m_nQueueHead = nNext;
    }
    if (IsQueueEmpty()) {
        // The connection was closed while the overrun message was open.
        WSASetLastError(ENOTCONN);
        return SOCKET_ERROR;
    }
    return SendOldest(nFlags);
}

// Sends what is left of the oldest text once. It leaves the ring only when
// all its bytes are gone.
int CReportSocket::SendOldest(int nFlags)
{
    const int nSlot = m_nQueueTail;
    const int nResult = CAsyncSocket::Send(m_apszQueue[nSlot] + m_nTailSent,
                                           m_anQueueLength[nSlot] - m_nTailSent, nFlags);
    if (nResult != SOCKET_ERROR) {
        m_nTailSent += nResult;
        if (m_nTailSent >= m_anQueueLength[nSlot]) {
            delete[] m_apszQueue[nSlot];
            m_apszQueue[nSlot] = nullptr;
            m_anQueueLength[nSlot] = 0;
            m_nQueueTail = (nSlot + 1) % kQueueSlots;
            m_nTailSent = 0;
        } else {
            WSASetLastError(WSAEWOULDBLOCK);  // the rest goes out on OnSend
        }
        return nResult;
    }
    const int nError = WSAGetLastError();
    if (nError == WSAEWOULDBLOCK)
        return SOCKET_ERROR;
    ReportError(WithServer(FormatText(kSendFailed, nError, WSAErrorText(nError).c_str())));
    if (!IsDeletePending()) {
        CloseConnection();
        NotifyStatus();
    }
    WSASetLastError(nError);
    return SOCKET_ERROR;
}

void CReportSocket::OnSend(int nErrorCode)
{
    // Everything waiting goes out, oldest first, until the network would
    // block again; the next notification continues from there.
    while (!IsQueueEmpty()) {
        const int nSlot = m_nQueueTail;
        const int nResult = SendOldest(0);
        if (IsDeletePending())
            return;
        if (nResult == SOCKET_ERROR || m_nQueueTail == nSlot)
            break;
    }
    CAsyncSocket::OnSend(nErrorCode);
}

void CReportSocket::OnConnect(int nErrorCode)
{
    if (nErrorCode != 0) {
        // A name that does not resolve names what was asked for: no host
        // was ever reached.
        if (IsResolverError(nErrorCode))
            ReportError(FormatText(kConnectFailed, nErrorCode, WSAErrorText(nErrorCode).c_str(), m_strHost.c_str(),
                                   static_cast<unsigned>(m_nPort)));
        else
            ReportError(WithServer(FormatText(kConnectError, nErrorCode, WSAErrorText(nErrorCode).c_str())));
        if (IsDeletePending())
            return;
        m_bConnected = false;
    } else {
        m_bConnected = true;
    }
    NotifyStatus();
    if (IsDeletePending())
        return;
    CAsyncSocket::OnConnect(nErrorCode);
}

void CReportSocket::OnReceive(int nErrorCode)
{
    struct Depth {
        int& n;
        explicit Depth(int& r) : n(++r) {}
        ~Depth() { --n; }
    } depth(m_nReceiveDepth);
    // A notification inside a delivery (a message box's loop) takes over the
    // bytes that the interrupted parse has not reached yet, so the stream
    // stays in order.
    if (m_bParsing) {
        m_nUnparsedHead = static_cast<size_t>(DeliveredUpTo() - m_achReceived);
        m_bParsing = false;
        ++m_nTakeovers;
        InterruptParse();
    }
    // The reports still being delivered point into the buffer that the reads
    // below overwrite.
    OwnDeliveredTexts();
    // Everything queued is read now, so the newest report is applied in
    // this pass, but for a bounded time: then the event loop has its turn,
    // and the next notification continues.
    if (m_nReceiveDepth == 1) {
        m_lastClock = std::chrono::steady_clock::now();
        m_deadline = m_lastClock + m_readBudget;
        m_nClockStride = kReportsPerClockRead;
        m_nSinceClock = 0;
    }
    for (;;) {
        if (m_nUnparsedHead < m_nUnparsedTail) {
            if (!ParseReceived())
                return;
            if (!m_bCreated)
                break;  // closed during a delivery
            if (m_nUnparsedHead < m_nUnparsedTail) {
                RequestReceive();  // the budget ran out inside the read
                break;
            }
        }
        const int nReceived = ReceiveChunks(m_achReceived, kReceiveChunks, kReceiveSize, kChunkStride);
        if (nReceived == SOCKET_ERROR) {
            if (const int nError = WSAGetLastError(); nError != WSAEWOULDBLOCK) {
                ReportError(WithServer(FormatText(kReceiveFailed, WSAErrorText(nError).c_str())));
                if (IsDeletePending())
                    return;
                CloseConnection();
                NotifyStatus();
                if (IsDeletePending())
                    return;
            }
            break;
        }
        if (nReceived == 0) {
            CloseConnection();
            NotifyStatus();
            if (IsDeletePending())
                return;
            break;
        }
        if (m_pCounters != nullptr)
            m_pCounters->m_nBytes += static_cast<uint64_t>(nReceived);
        // A zero byte ends what counts of each read.
        m_nUnparsedHead = 0;
        for (size_t nLeft = static_cast<size_t>(nReceived), nChunk = 0; nLeft > 0; ++nChunk) {
            char* const pChunk = m_achReceived + nChunk * kChunkStride;
            const size_t nLength = std::min(nLeft, static_cast<size_t>(kReceiveSize));
            const size_t nText = ::strnlen(pChunk, nLength);
            pChunk[nText] = '\0';
            m_nUnparsedTail = nChunk * kChunkStride + nText;
            nLeft -= nLength;
        }
        if (!ParseReceived())
            return;
        if (m_nUnparsedHead < m_nUnparsedTail) {
            RequestReceive();  // the budget ran out inside the read
            break;
        }
        // A short read emptied the socket; the peer's close, if it follows,
        // comes with the next notification.
        if (!m_bCreated || nReceived < kReceiveChunks * kReceiveSize
            || std::chrono::steady_clock::now() >= m_deadline)
            break;
    }
    CAsyncSocket::OnReceive(nErrorCode);
}

bool CReportSocket::ParseReceived()
{
    const unsigned nTakeovers = m_nTakeovers;
    m_bParsing = true;
    SetTrackerReports(m_pSink != nullptr && m_pSink->TakesTrackerReports());
    while (m_nUnparsedHead < m_nUnparsedTail) {
        ParseTextInPlace(m_achReceived + m_nUnparsedHead);
        if (IsDeletePending() || m_nTakeovers != nTakeovers)
            return false;  // gone, or a nested notification has read on
        if (!m_bParsing)
            return true;  // closed meanwhile: what was read went with it
        if (m_bYield) {
            // Stopped after a delivery: the rest of the reads waits in place.
            m_bParsing = false;
            m_bYield = false;
            if (m_nUnparsedTail != 0)
                m_nUnparsedHead = static_cast<size_t>(DeliveredUpTo() - m_achReceived);
            return true;
        }
        // This read is done: on to the next.
        m_nUnparsedHead = (m_nUnparsedHead / kChunkStride + 1) * kChunkStride;
    }
    m_bParsing = false;
    m_nUnparsedHead = m_nUnparsedTail = 0;
    return true;
}

inline void CReportSocket::CheckReadBudget()
{
    // A sink whose reports are costly (a window moved for each) spends the
    // budget inside one read: the parse stops after this report and the
    // event loop runs. The clock is read every few reports only, the less
    // often the cheaper they are.
    if (m_bParsing && m_nReceiveDepth == 1 && ++m_nSinceClock >= m_nClockStride)
        ReadClock();
}

void CReportSocket::ReadClock()
{
    m_nSinceClock = 0;
    const auto now = std::chrono::steady_clock::now();
    if (now >= m_deadline) {
        m_bYield = true;
        InterruptParse();
    }
    m_nClockStride = now - m_lastClock <= m_readBudget / 64 ? std::min(2 * m_nClockStride, kMostReportsPerClockRead)
                                                             : kReportsPerClockRead;
    m_lastClock = now;
}

void CReportSocket::OnReportParsed(CReportPair* pPairs)
{
    if (m_pSink != nullptr)
        m_pSink->OnReport(this, pPairs);
    CheckReadBudget();
}

void CReportSocket::OnTrackerReportParsed(const CTrackerReport& report)
{
    if (m_pSink != nullptr)
        m_pSink->OnTrackerReport(this, report);
    CheckReadBudget();
}

void CReportSocket::OnClose(int nErrorCode)
{
    CAsyncSocket::OnClose(nErrorCode);
    // The sink may delete the socket here: nothing may follow.
    if (m_pSink != nullptr)
        m_pSink->OnClosed(this);
}
