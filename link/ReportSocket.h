#pragma once
// The client end of the connection to the tracking server: connects without
// blocking, keeps a ring of outgoing texts, parses what arrives and tells its
// sink about reports, status changes and the peer's close.
#include "AsyncSocket.h"
#include "ReportParser.h"
#include "ReportSink.h"

#include <string>

class CReportSocket : public CAsyncSocket, public CReportParser {
public:
    static constexpr int kQueueSlots = 20;  // 19 usable
    static constexpr int kReceiveSize = 4096;

    explicit CReportSocket(CReportSink* pSink);
    ~CReportSocket() override;

    void OpenConnection(const std::string& strHost, const std::string& strPort);
    void CloseConnection();
    int Send(const void* lpBuf, int nBufLen, int nFlags = 0) override;
    void NotifyStatus();
    void ResetState();

    bool m_bConnected = false;
    bool m_bCreated = false;
    int m_nPort = 0;
    int m_nQueueHead = 0;
    int m_nQueueTail = 0;
    char* m_apszQueue[kQueueSlots] = {};
    CReportSink* m_pSink = nullptr;

protected:
    void OnReceive(int nErrorCode) override;
    void OnSend(int nErrorCode) override;
    void OnConnect(int nErrorCode) override;
    void OnClose(int nErrorCode) override;
    void OnReportParsed(CReportPair* pPairs) override;
};
