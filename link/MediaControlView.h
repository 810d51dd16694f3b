#pragma once
// The connection panel: the server and port to connect to, the local end of
// the attached socket, and one Connect/Disconnect button. It owns the socket's
// sink; the socket itself is held by the application state.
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

    std::unique_ptr<CControlViewSink> m_pSink;
    bool m_bConnected = false;

private:
    void BuildForm();
    // Closes and deletes the application's socket, if any.
    static void DropSocket();

    QWidget* m_pForm = nullptr;
    CMediaAppState* m_pRecordedIn = nullptr;  // the state whose m_pControlView is this panel
};
