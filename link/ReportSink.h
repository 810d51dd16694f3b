#pragma once
// The connection socket's listener: finished reports, status changes, the
// peer's close.
#include <string>

class CReportSocket;
class CReportPair;
struct CTrackerReport;

class CReportSink {
public:
    // A finished report; pFirst (null for an empty report) is valid during the call only.
    virtual void OnReport(CReportSocket* pSocket, CReportPair* pFirst) = 0;
    // Whether the usual report may come through OnTrackerReport instead,
    // read without a pair list (see ReadTrackerReport); asked before each
    // read. By default every report comes through OnReport.
    virtual bool TakesTrackerReports() const { return false; }
    virtual void OnTrackerReport(CReportSocket*, const CTrackerReport&) {}
    // The connection state may have changed; strStatus names the local end, or is empty.
    virtual void OnStatus(CReportSocket* pSocket, const std::string& strStatus, bool bConnected) = 0;
    // The peer closed the connection. The sink may delete the socket here.
    virtual void OnClosed(CReportSocket* pSocket) = 0;

protected:
    ~CReportSink() = default;
};
