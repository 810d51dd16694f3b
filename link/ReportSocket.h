#pragma once
// The client end of the connection to the tracking server: connects without
// blocking, keeps a ring of outgoing texts, parses what arrives and tells its
// sink about reports, status changes and the peer's close.
//
// Deleting the socket: always through CReportSocket::Delete(pSocket), never
// with plain delete. Its handlers show message boxes and call the sink, and
// the nested event loop of a box (or the sink itself, in OnClosed) may be
// where the owner lets the socket go. Delete then clears the sink and closes
// the connection at once, so the socket raises nothing more, and frees the
// object only when the interrupted handler has returned. Outside any handler
// it deletes at once. A plain delete while a handler runs aborts the program.
// Deleting never calls the sink.
//
// Sending: Send queues a copy of the text (all its bytes, zero bytes
// included) and sends the oldest queued text. Whatever the network does not
// take now stays queued and goes out on the send notifications. A result
// short of the length, or SOCKET_ERROR, with WSAGetLastError() ==
// WSAEWOULDBLOCK means exactly that: the text waits, nothing failed.
#include "AsyncSocket.h"
#include "ReportCounters.h"
#include "ReportParser.h"
#include "ReportSink.h"

#include <chrono>
#include <functional>
#include <string>

// "HOST:PORT", or "[HOST]:PORT" for an IPv6 address: how messages name a server.
std::string ServerAddress(const std::string& strHost, const std::string& strPort);

class CReportSocket : public CAsyncSocket, public CReportParser {
public:
    static constexpr int kQueueSlots = 20;  // 19 usable
    static constexpr int kReceiveSize = 4096;  // one read, as the parser takes it
    // Reads taken in one call when that much is waiting: each its own chunk
    // with its own zero byte, exactly as that many reads in a row, for a
    // sixteenth of the system calls.
    static constexpr int kReceiveChunks = 16;

    explicit CReportSocket(CReportSink* pSink);
    ~CReportSocket() override;

    // Starts a connection attempt; the outcome reaches the sink's OnStatus.
    void OpenConnection(const std::string& strHost, const std::string& strPort);
    // Shuts the connection down and returns to the initial state, silently.
    void CloseConnection();
    int Send(const void* lpBuf, int nBufLen, int nFlags = 0) override;
    void NotifyStatus();
    void ResetState();
    // Where the socket's error messages go: a modal message box, unless the
    // owner takes them here (one that reconnects by itself reports them in
    // its status line). Called where the box would be shown, with its text;
    // the socket carries on afterwards exactly as after the box.
    // Every error message also becomes a line of the event log.
    void SetErrorReporter(std::function<void(const std::string&)> fnReport);
    // The server of the connection, as ServerAddress writes it.
    std::string ServerText() const;
    // How long one receive notification reads and delivers before the event
    // loop runs again (checked after each full read and every few reports;
    // at least one read and a few reports always go through). Tests and
    // tools change it.
    void SetReadBudget(std::chrono::nanoseconds budget) { m_readBudget = budget; }

    bool m_bConnected = false;
    bool m_bCreated = false;
    int m_nPort = 0;
    std::string m_strHost;  // as given to OpenConnection, for the messages
    int m_nQueueHead = 0;
    int m_nQueueTail = 0;
    char* m_apszQueue[kQueueSlots] = {};   // owned copies, NUL appended
    int m_anQueueLength[kQueueSlots] = {};  // bytes of each text without the NUL
    int m_nTailSent = 0;                    // bytes of the oldest text already sent
    CReportSink* m_pSink = nullptr;
    CReportCounters* m_pCounters = nullptr;  // not owned; counts the bytes received when set

protected:
    void OnReceive(int nErrorCode) override;
    void OnSend(int nErrorCode) override;
    void OnConnect(int nErrorCode) override;
    void OnClose(int nErrorCode) override;
    void OnReportParsed(CReportPair* pPairs) override;
    void OnTrackerReportParsed(const CTrackerReport& report) override;
    void PrepareDelete() override;

private:
    void ReportError(const std::string& strMessage);
    // strMessage followed by ", HOST:PORT" when the socket was opened.
    std::string WithServer(std::string strMessage) const;
    bool IsQueueEmpty() const { return m_nQueueHead == m_nQueueTail; }
    int SendOldest(int nFlags);
    void FreeQueue();
    // Parses the reads in m_achReceived from m_nUnparsedHead in place, each
    // up to its zero byte. False when the
    // socket is being deleted or a nested notification took the rest over:
    // the caller then returns at once.
    bool ParseReceived();
    // After each delivery: stops the parse when the read budget is spent.
    void CheckReadBudget();
    // Stops the parse when the budget is spent; sets when to look again.
    void ReadClock();

    // The last reads, each NUL-terminated, kChunkStride bytes apart, parsed in
    // place. m_nUnparsedHead is where the parse stands in them, m_nUnparsedTail
    // the end of the last. While a delivery runs (m_bParsing), a nested
    // notification continues from where it stands.
    static constexpr size_t kChunkStride = kReceiveSize + 1;
    char m_achReceived[kReceiveChunks * kChunkStride] = {};
    size_t m_nUnparsedHead = 0;
    size_t m_nUnparsedTail = 0;
    bool m_bParsing = false;
    unsigned m_nTakeovers = 0;
    // The read budget: until when the outermost notification may go on, and
    // whether the parse stops after the report being delivered.
    int m_nReceiveDepth = 0;
    std::chrono::steady_clock::time_point m_deadline;
    std::chrono::steady_clock::time_point m_lastClock;
    int m_nSinceClock = 0;
    int m_nClockStride = 8;
    bool m_bYield = false;
    std::function<void(const std::string&)> m_fnReportError;
    std::chrono::nanoseconds m_readBudget;
};
