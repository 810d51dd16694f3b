#pragma once
// The connection panel's listener on its socket: reports go to the tracker
// table, connection changes back to the panel.
#include "ReportSink.h"

class CMediaControlView;

class CControlViewSink final : public CReportSink {
public:
    explicit CControlViewSink(CMediaControlView* pView) : m_pView(pView) {}

    void OnReport(CReportSocket* pSocket, CReportPair* pFirst) override;
    bool TakesTrackerReports() const override { return true; }
    void OnTrackerReport(CReportSocket* pSocket, const CTrackerReport& report) override;
    void OnStatus(CReportSocket* pSocket, const std::string& strStatus, bool bConnected) override;
    void OnClosed(CReportSocket* pSocket) override;

    CMediaControlView* m_pView;  // not owned; null makes every operation a no-op
};
