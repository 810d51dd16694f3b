/*
 * Each callback tests m_pView first, because the panel's destructor clears it before closing the
 * socket, and a late callback must not reach a half-destroyed panel.
 */
#include "ControlViewSink.h"

#include "ApplyReport.h"
#include "MediaControlView.h"

void CControlViewSink::OnReport(CReportSocket*, CReportPair* pFirst)
{
    if (m_pView == nullptr)
        return;
    ApplyReport(pFirst);
}

void CControlViewSink::OnTrackerReport(CReportSocket*, const CTrackerReport& report)
{
    if (m_pView == nullptr)
        return;
    ApplyTrackerReport(report);
}

void CControlViewSink::OnStatus(CReportSocket* pSocket, const std::string& strStatus, bool bConnected)
{
    if (m_pView == nullptr)
        return;
    // The panel sends its report request on pSocket once connected.
    m_pView->OnConnectionStatus(strStatus, bConnected, pSocket);
}

void CControlViewSink::OnClosed(CReportSocket*)
{
    if (m_pView == nullptr)
        return;
    m_pView->OnConnectionClosed();
}
