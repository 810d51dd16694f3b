#pragma once
// The connection panel: the server and port to connect to, the local end of
// the attached socket, and one Connect/Disconnect button. It owns the socket's
// sink; the socket itself is held by the application state.
#include "Reconnector.h"

#include <QScrollArea>
#include <memory>
#include <string>

class CControlViewSink;
class CMediaAppState;
class CReportSocket;
class QPainter;
class QPrinter;

class CMediaControlView : public QScrollArea {
    Q_OBJECT
public:
    // What the panel's connection is doing, for those who show its health.
    enum class LinkState {
        Idle,          // never connected, or disconnected by the user
        Connecting,    // the user's attempt is under way
        Connected,
        Failed,        // the user's attempt failed; nothing is tried again
        Lost,          // the connection ended without the user; nothing is tried again
        Reconnecting,  // a kept-up connection is down and being tried again
    };

    // Form 101 and its controls.
    enum : int {
        IDD = 101,
        IDC_ATTACHED = 1001,
        IDC_CONNECT = 1002,
        IDC_SERVER = 1003,
        IDC_PORT = 1004,
    };
    static constexpr int kDefaultPort = 5010;

    CMediaControlView();
    ~CMediaControlView() override;

    // Builds the form inside pParent. Refused (false, nothing built) while
    // another connection panel exists.
    bool Create(QWidget* pParent);
    // Fills the form from the settings; connects at once when AutoConnect is set.
    virtual void OnInitialUpdate();

    // Button 1002: drops the current socket; when the panel was not connected,
    // opens a new connection with the texts of the form.
    //
    // With the AutoReconnect setting the connection is kept up: whenever it
    // ends (the peer's close, a send or receive failure) or an attempt fails,
    // a new attempt follows every 2 seconds, without message boxes, until one
    // stands or the user presses the button, which reads "Disconnect" all
    // that time. The status message says what happens.
    void OnConnectButton();
    // Shows a connection change; on a new connection asks the server to report.
    void OnConnectionStatus(const std::string& strStatus, bool bConnected, CReportSocket* pSocket);
    // The peer closed the connection.
    void OnConnectionClosed();

    // Print (with the print dialog), direct print (default printer) and preview.
    void OnFilePrint();
    void OnFilePrintDirect();
    void OnFilePrintPreview();
    // Asks the user for the printer; false when the user cancels.
    virtual bool OnPreparePrinting(QPrinter& printer);
    // Prints the form as it appears on screen, at its screen size where the
    // page allows, otherwise scaled down to fit.
    void PrintForm(QPrinter& printer);
    // Renders the form into rcTarget, which has the form's aspect ratio.
    void RenderForm(QPainter& painter, const QRect& rcTarget);

    // The form's control with the template id nID, null when there is none.
    QWidget* GetDlgItem(int nID) const;
    QString GetDlgItemText(int nID) const;
    void SetDlgItemText(int nID, const QString& strText);
    // The form itself; null before Create.
    QWidget* Form() const { return m_pForm; }
    // The whole form, without scrolling; the frame fits itself to it.
    QSize sizeHint() const override;

    // The last text given through StatusMessage.
    const QString& CurrentStatusMessage() const { return m_strStatusMessage; }
    // A kept-up connection waits to be tried again.
    bool IsReconnectPending() const { return m_reconnector.IsPending(); }
    LinkState GetLinkState() const { return m_eLinkState; }
    // While reconnecting: the number of the attempt under way or awaited
    // since the connection was lost, 1 the first; otherwise 0.
    int ReconnectAttempt() const { return m_nReconnectAttempt; }
    // "HOST:PORT" from the form, "[HOST]:PORT" for an IPv6 address.
    QString ServerAddressText() const;
    // The same of the server the last socket was opened with (the form's
    // while none was).
    std::string AttemptAddress() const;

    std::unique_ptr<CControlViewSink> m_pSink;
    bool m_bConnected = false;

Q_SIGNALS:
    // What the status bar's message pane should say about a kept-up
    // connection, e.g. "Reconnecting to HOST:PORT"; empty gives the pane back.
    void StatusMessage(const QString& strText);
    // A connection opened from this panel stands: the server and port (as
    // the socket reads the port text) that it was opened with.
    void ConnectionMade(const QString& strServer, int nPort);
    // The panel has shown a connection change: the connected flag and the
    // local end of the socket ("" when disconnected), as the Attached field
    // shows it. Raised on every status the socket reports, repeated ones too.
    void ConnectionChanged(bool bConnected, const QString& strStatus);
    // GetLinkState() or ReconnectAttempt() changed.
    void LinkStateChanged();

private:
    void BuildForm();
    // Closes and deletes the application's socket, if any.
    static void DropSocket();
    // A new socket for the texts of the form.
    void OpenNewConnection();
    void OnReconnectTime();
    void UpdateButton();
    // An error for the user: a message box, or the status message while the
    // connection is kept up (nobody may be there to press OK).
    void ReportError(const std::string& strMessage);
    void SetStatusMessage(const QString& strText);
    void SetLinkState(LinkState eState);
    // The link state that a status from the socket leads to; logs the
    // connection's coming and going.
    void FollowLinkStatus(bool bConnected, const std::string& strStatus);

    CReconnector m_reconnector{[this] { OnReconnectTime(); }};
    std::string m_strLastError;  // what ended the last connection or attempt
    QString m_strStatusMessage;
    QString m_strAttemptServer;  // the texts of the form that the socket was opened with
    QString m_strAttemptPort;
    LinkState m_eLinkState = LinkState::Idle;
    int m_nReconnectAttempt = 0;
    bool m_bInButton = false;        // the button's own drop of a socket is no loss
    bool m_bAttemptOpen = false;     // a socket was opened since the attempt number last moved
    std::string m_strLossReason;     // why the peer's end went, for the log

    QWidget* m_pForm = nullptr;
    CMediaAppState* m_pRecordedIn = nullptr;  // the state whose m_pControlView is this panel
};
