#include "MediaControlView.h"

#include "AsyncSocket.h"
#include "ControlViewSink.h"
#include "CrtNumbers.h"
#include "DialogUnits.h"
#include "EventLog.h"
#include "MediaAppState.h"
#include "MessageBox.h"
#include "ReportSocket.h"
#include "StringTable.h"
#include "TextFormat.h"

#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <qdrawutil.h>
#include <algorithm>
#include <vector>

namespace {
enum class Kind { Static, Button, Edit, Group };

struct ControlTemplate {
    int nID;
    Kind eKind;
    const char* pszText;
    int x, y, cx, cy;  // dialog units
    int nBuddyID = 0;  // a label's control: what assistive technologies name with it
};

constexpr int kFormWidth = 147;
constexpr int kFormHeight = 92;

// Form 101 in template order.
constexpr ControlTemplate kControls[] = {
    {-1, Kind::Static, "Port", 15, 30, 25, 8, CMediaControlView::IDC_PORT},
    {CMediaControlView::IDC_ATTACHED, Kind::Static, "", 45, 44, 80, 8},
    {CMediaControlView::IDC_CONNECT, Kind::Button, "Connect", 45, 60, 50, 14},
    {-1, Kind::Static, "Server", 15, 15, 21, 10, CMediaControlView::IDC_SERVER},
    {CMediaControlView::IDC_SERVER, Kind::Edit, "", 45, 13, 85, 12},
    {-1, Kind::Group, "Connection", 5, 5, 130, 75},
    {-1, Kind::Static, "Attached", 15, 44, 30, 8},
    {CMediaControlView::IDC_PORT, Kind::Edit, "", 45, 26, 40, 12},
};

// A dialog's group box: its title stands on the frame's top line, so the
// frame clears the controls laid out inside it. (Qt styles put the title
// above the frame, which then crosses the first line of controls.)
class CDialogGroupBox final : public QGroupBox {
public:
    using QGroupBox::QGroupBox;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QFontMetrics fm(font());
        // An etched line, as dialogs draw group boxes; styles' own group
        // frames leave room above for a title of their own placing.
        qDrawShadeRect(&painter, rect().adjusted(0, fm.height() / 2, 0, 0), palette(), true, 1, 0);
        const int nPad = fm.horizontalAdvance(QLatin1Char(' ')) / 2 + 1;
        const QRect rcTitle(fm.averageCharWidth() + 1, 0, fm.horizontalAdvance(title()) + 2 * nPad, fm.height());
        painter.fillRect(rcTitle, palette().window());
        style()->drawItemText(&painter, rcTitle, Qt::AlignCenter | Qt::TextShowMnemonic, palette(), isEnabled(),
                              title(), QPalette::WindowText);
    }
};

const char kConnect[] = "Connect";
const char kDisconnect[] = "Disconnect";
const char kReportRequest[] = "[RPT=On]";
constexpr int kReportRequestLength = 8;
}

CMediaControlView::CMediaControlView() : m_pSink(std::make_unique<CControlViewSink>(this))
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(false);
    // Tab moves between the controls, never onto the panel itself.
    setFocusPolicy(Qt::NoFocus);
}

CMediaControlView::~CMediaControlView()
{
    m_pSink->m_pView = nullptr;
    // A refused panel never was the current one, made no socket and leaves
    // the pointers alone.
    if (m_pRecordedIn == nullptr)
        return;
    // The connection goes with its panel (File, Close): a socket left up
    // would read reports that no one applies. Nothing is notified; the
    // matrix panel's server name for it empties, as on a disconnect.
    CReportSocket*& rpSocket = m_pRecordedIn->m_pSocket;
    if (rpSocket != nullptr && rpSocket->m_pSink == m_pSink.get()) {
        rpSocket->m_pSink = nullptr;
        rpSocket->CloseConnection();
        CAsyncSocket::Delete(rpSocket);
        rpSocket = nullptr;
        if (m_pRecordedIn->m_pMatrixView != nullptr && m_bConnected)
            m_pRecordedIn->m_pMatrixView->SetServerName(1, "");
    }
    if (m_pRecordedIn->m_pControlView == this)
        m_pRecordedIn->m_pControlView = nullptr;
}

bool CMediaControlView::Create(QWidget* pParent)
{
    CMediaAppState& app = CMediaAppState::Current();
    if (app.m_pControlView != nullptr)
        return false;
    if (pParent != nullptr)
        setParent(pParent);
    BuildForm();
    app.m_pControlView = this;
    m_pRecordedIn = &app;
    return true;
}

QSize CMediaControlView::sizeHint() const
{
    if (m_pForm == nullptr)
        return QScrollArea::sizeHint();
    return m_pForm->size() + QSize(2 * frameWidth(), 2 * frameWidth());
}

void CMediaControlView::BuildForm()
{
    m_pForm = new QWidget;
    m_pForm->setFont(DialogFont());
    const CDialogUnits du(m_pForm->font());
    m_pForm->setFixedSize(du.Size(kFormWidth, kFormHeight));

    QWidget* pGroup = nullptr;
    std::vector<std::pair<QLabel*, int>> buddies;
    for (const ControlTemplate& c : kControls) {
        QWidget* pControl = nullptr;
        const QString strText = QString::fromLatin1(c.pszText);
        switch (c.eKind) {
        case Kind::Static: {
            auto* pLabel = new QLabel(strText, m_pForm);
            pLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            pLabel->setTextFormat(Qt::PlainText);
            if (c.nBuddyID != 0)
                buddies.emplace_back(pLabel, c.nBuddyID);
            pControl = pLabel;
            break;
        }
        case Kind::Button:
            pControl = new QPushButton(strText, m_pForm);
            pControl->setFocusPolicy(Qt::StrongFocus);
            break;
        case Kind::Edit:
            pControl = new QLineEdit(strText, m_pForm);
            break;
        case Kind::Group:
            pControl = pGroup = new CDialogGroupBox(strText, m_pForm);
            break;
        }
        pControl->setGeometry(du.Rect(c.x, c.y, c.cx, c.cy));
        if (c.nID != -1)
            pControl->setObjectName(QString::number(c.nID));
    }
    for (const auto& [pLabel, nID] : buddies)
        pLabel->setBuddy(GetDlgItem(nID));
    // The group box only frames the controls: it stays behind them and lets
    // their clicks through, as a dialog's group box does.
    pGroup->lower();
    pGroup->setAttribute(Qt::WA_TransparentForMouseEvents);
    QWidget::setTabOrder(GetDlgItem(IDC_CONNECT), GetDlgItem(IDC_SERVER));
    QWidget::setTabOrder(GetDlgItem(IDC_SERVER), GetDlgItem(IDC_PORT));

    connect(static_cast<QPushButton*>(GetDlgItem(IDC_CONNECT)), &QPushButton::clicked, this,
            [this] { OnConnectButton(); });
    setWidget(m_pForm);
}

QWidget* CMediaControlView::GetDlgItem(int nID) const
{
    if (m_pForm == nullptr)
        return nullptr;
    return m_pForm->findChild<QWidget*>(QString::number(nID), Qt::FindDirectChildrenOnly);
}

QString CMediaControlView::GetDlgItemText(int nID) const
{
    QWidget* pControl = GetDlgItem(nID);
    if (auto* pEdit = qobject_cast<QLineEdit*>(pControl))
        return pEdit->text();
    if (auto* pButton = qobject_cast<QAbstractButton*>(pControl))
        return pButton->text();
    if (auto* pLabel = qobject_cast<QLabel*>(pControl))
        return pLabel->text();
    return QString();
}

void CMediaControlView::SetDlgItemText(int nID, const QString& strText)
{
    QWidget* pControl = GetDlgItem(nID);
    if (auto* pEdit = qobject_cast<QLineEdit*>(pControl))
        pEdit->setText(strText);
    else if (auto* pButton = qobject_cast<QAbstractButton*>(pControl))
        pButton->setText(strText);
    else if (auto* pLabel = qobject_cast<QLabel*>(pControl))
        pLabel->setText(strText);
}

void CMediaControlView::OnInitialUpdate()
{
    if (m_pRecordedIn == nullptr)
        return;
    CMediaSettings& settings = CMediaAppState::Current().m_settings;

    std::string strServer = "localhost";
    if (settings.m_nServerCount != 0 && !settings.m_ppszServers.empty())
        strServer = settings.m_ppszServers.front();

    // Valid ports are 1 to 65535; anything else (negative included, taken as
    // unsigned) becomes the default, also in the settings written at exit.
    unsigned nPort = static_cast<unsigned>(settings.m_nSocketPort);
    if (nPort == 0 || nPort > 65535) {
        settings.m_nSocketPort = kDefaultPort;
        nPort = kDefaultPort;
    }

    SetDlgItemText(IDC_SERVER, QString::fromStdString(strServer));
    SetDlgItemText(IDC_PORT, QString::number(nPort));
    SetDlgItemText(IDC_CONNECT, QString::fromLatin1(kConnect));
    // The frame fits itself to sizeHint() after this, shrinking to the form.

    if (settings.m_bAutoConnect && !m_bConnected)
        OnConnectButton();
}

void CMediaControlView::DropSocket()
{
    CMediaAppState& app = CMediaAppState::Current();
    CReportSocket* pSocket = app.m_pSocket;
    if (pSocket == nullptr)
        return;
    pSocket->CloseConnection();
    // The socket's own handler may be further up the stack (the peer's close
    // reaches us through it); Delete waits for it to return.
    CAsyncSocket::Delete(pSocket);
    app.m_pSocket = nullptr;
}

void CMediaControlView::OnConnectButton()
{
    // A kept-up connection counts as connected for the button, also while it
    // waits for its next attempt.
    const bool bWasDisconnected = !m_bConnected && !m_reconnector.IsWanted();
    const bool bWasKeptUp = m_reconnector.IsWanted();
    CMediaAppState& app = CMediaAppState::Current();
    m_reconnector.GiveUp();

    if (app.m_pSocket != nullptr) {
        DropSocket();
        m_bInButton = true;
        OnConnectionStatus(std::string(), false, nullptr);
        m_bInButton = false;
    }
    UpdateButton();
    if (bWasKeptUp)
        SetStatusMessage(QString());
    if (!bWasDisconnected) {
        LogEvent(LogLevel::Info, "Disconnected from " + AttemptAddress());
        m_nReconnectAttempt = 0;
        SetLinkState(LinkState::Idle);
        return;
    }

    if (app.m_settings.m_bAutoReconnect) {
        m_reconnector.Want();
        m_strLastError.clear();
        UpdateButton();
        SetStatusMessage(QStringLiteral("Connecting to %1").arg(ServerAddressText()));
    }
    m_nReconnectAttempt = 0;
    SetLinkState(LinkState::Connecting);
    OpenNewConnection();
}

void CMediaControlView::OpenNewConnection()
{
    CMediaAppState& app = CMediaAppState::Current();
    auto* pSocket = new CReportSocket(m_pSink.get());
    pSocket->m_pCounters = &app.m_counters;
    app.m_pSocket = pSocket;
    if (m_reconnector.IsWanted()) {
        pSocket->SetErrorReporter([pView = QPointer<CMediaControlView>(this)](const std::string& strMessage) {
            if (pView)
                pView->m_strLastError = strMessage;
        });
    }
    m_bAttemptOpen = true;
    m_strAttemptServer = GetDlgItemText(IDC_SERVER);
    m_strAttemptPort = GetDlgItemText(IDC_PORT);
    pSocket->OpenConnection(m_strAttemptServer.toStdString(), m_strAttemptPort.toStdString());
}

void CMediaControlView::OnReconnectTime()
{
    if (m_bConnected || CMediaAppState::Current().m_pControlView != this)
        return;
    // The failed attempt's socket, if any, goes silently; every attempt gets a new one.
    DropSocket();
    m_strLastError.clear();
    OpenNewConnection();
}

void CMediaControlView::UpdateButton()
{
    const bool bShowDisconnect = m_bConnected || m_reconnector.IsWanted();
    SetDlgItemText(IDC_CONNECT, QString::fromLatin1(bShowDisconnect ? kDisconnect : kConnect));
}

void CMediaControlView::ReportError(const std::string& strMessage)
{
    if (!m_reconnector.IsWanted()) {
        AfxMessageBox(strMessage, "connection error");
        return;
    }
    // A connection already lost says so and is being tried again.
    if (m_bConnected)
        SetStatusMessage(QStringLiteral("Connected to %1 (%2)").arg(ServerAddressText(), QString::fromStdString(strMessage)));
}

void CMediaControlView::SetStatusMessage(const QString& strText)
{
    m_strStatusMessage = strText;
    Q_EMIT StatusMessage(strText);
}

QString CMediaControlView::ServerAddressText() const
{
    return QString::fromStdString(ServerAddress(GetDlgItemText(IDC_SERVER).trimmed().toStdString(),
                                                GetDlgItemText(IDC_PORT).trimmed().toStdString()));
}

std::string CMediaControlView::AttemptAddress() const
{
    if (m_strAttemptServer.isEmpty())
        return ServerAddressText().toStdString();
    return ServerAddress(m_strAttemptServer.trimmed().toStdString(), m_strAttemptPort.trimmed().toStdString());
}

void CMediaControlView::SetLinkState(LinkState eState)
{
    if (eState == m_eLinkState)
        return;
    m_eLinkState = eState;
    Q_EMIT LinkStateChanged();
}

void CMediaControlView::FollowLinkStatus(bool bConnected, const std::string& strStatus)
{
    if (m_bInButton)
        return;
    if (bConnected) {
        if (m_eLinkState != LinkState::Connected)
            LogEvent(LogLevel::Notice, "Connected to " + AttemptAddress() + ", local end " + strStatus);
        m_nReconnectAttempt = 0;
        m_strLossReason.clear();
        SetLinkState(LinkState::Connected);
        return;
    }
    const bool bWasConnected = m_eLinkState == LinkState::Connected;
    if (bWasConnected)
        LogEvent(LogLevel::Warning, "Connection to " + AttemptAddress() + " lost"
                                        + (m_strLossReason.empty() ? std::string() : " (" + m_strLossReason + ")"));
    m_strLossReason.clear();
    if (m_reconnector.IsWanted()) {
        // The attempt awaited next: the first after the loss, or one more
        // when the one under way failed.
        if (m_eLinkState != LinkState::Reconnecting)
            m_nReconnectAttempt = 1;
        else if (m_bAttemptOpen)
            ++m_nReconnectAttempt;
        m_bAttemptOpen = false;
        if (m_eLinkState == LinkState::Reconnecting)
            Q_EMIT LinkStateChanged();
        SetLinkState(LinkState::Reconnecting);
    } else if (bWasConnected)
        SetLinkState(LinkState::Lost);
    else if (m_eLinkState == LinkState::Connecting)
        SetLinkState(LinkState::Failed);
}

void CMediaControlView::OnConnectionStatus(const std::string& strStatus, bool bConnected, CReportSocket* pSocket)
{
    CMediaAppState& app = CMediaAppState::Current();
    if (app.m_pControlView != this)
        return;

    SetDlgItemText(IDC_ATTACHED, QString::fromStdString(strStatus));
    m_bConnected = bConnected;
    m_reconnector.OnStatus(bConnected);
    UpdateButton();
    FollowLinkStatus(bConnected, strStatus);

    if (app.m_pMatrixView != nullptr)
        app.m_pMatrixView->SetServerName(1, strStatus.c_str());
    Q_EMIT ConnectionChanged(bConnected, QString::fromStdString(strStatus));

    if (m_reconnector.IsWanted()) {
        if (bConnected) {
            m_strLastError.clear();
            SetStatusMessage(QStringLiteral("Connected to %1").arg(ServerAddressText()));
        } else {
            QString strText = QStringLiteral("Reconnecting to %1").arg(ServerAddressText());
            if (!m_strLastError.empty())
                strText += QStringLiteral(" (%1)").arg(QString::fromStdString(m_strLastError));
            SetStatusMessage(strText);
        }
    }

    if (!bConnected)
        return;
    Q_EMIT ConnectionMade(m_strAttemptServer, CrtAtoi(m_strAttemptPort.toStdString().c_str()));
    if (pSocket == nullptr) {
        const std::string strMessage = LoadResString(IDS_NO_SOCKET).toStdString() + ", " + AttemptAddress();
        LogEvent(LogLevel::Error, strMessage);
        AfxMessageBox(strMessage);
        return;
    }
    const int nSent = pSocket->Send(kReportRequest, kReportRequestLength, 0);
    if (nSent != SOCKET_ERROR)
        return;  // sent, or partly sent with the rest queued
    const int nError = WSAGetLastError();
    // A request queued because the network would block goes out with the next
    // send notification: that is no error.
    if (nError == WSAEWOULDBLOCK)
        return;
    const std::string strMessage = FormatText(LoadResString(IDS_SOCKET_SEND_ERROR).toStdString().c_str(),
                                              static_cast<unsigned long>(static_cast<unsigned>(nError)),
                                              WSAErrorText(nError).c_str())
                                   + ", " + AttemptAddress();
    LogEvent(LogLevel::Error, strMessage);
    ReportError(strMessage);
}

void CMediaControlView::OnConnectionClosed()
{
    CMediaAppState& app = CMediaAppState::Current();
    if (app.m_pControlView == this && app.m_pSocket != nullptr)
        DropSocket();
    if (m_reconnector.IsWanted())
        m_strLastError = "closed by the server";
    m_strLossReason = "closed by the server";
    OnConnectionStatus(std::string(), false, nullptr);
}

bool CMediaControlView::OnPreparePrinting(QPrinter& printer)
{
    QPrintDialog dialog(&printer, this);
    return dialog.exec() == QDialog::Accepted;
}

void CMediaControlView::OnFilePrint()
{
    QPrinter printer(QPrinter::HighResolution);
    if (OnPreparePrinting(printer))
        PrintForm(printer);
}

void CMediaControlView::OnFilePrintDirect()
{
    // Without a default printer there is nothing to print to directly; the
    // print dialog still offers printing to a file.
    if (QPrinterInfo::defaultPrinter().isNull()) {
        OnFilePrint();
        return;
    }
    QPrinter printer(QPrinter::HighResolution);
    PrintForm(printer);
}

void CMediaControlView::OnFilePrintPreview()
{
    auto* pDialog = new QPrintPreviewDialog(this);
    pDialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(pDialog, &QPrintPreviewDialog::paintRequested, this, [this](QPrinter* pPrinter) { PrintForm(*pPrinter); });
    // On its own the dialog opens as a strip with the whole page at a few per
    // cent. Over the main window, at least 800 x 600 and within the screen,
    // and the page as wide as the dialog, the panel at its top reads as on screen.
    QRect rcDialog = window()->geometry();
    rcDialog.setSize(rcDialog.size().expandedTo(QSize(800, 600)));
    if (const QScreen* pScreen = window()->screen()) {
        const QRect rcScreen = pScreen->availableGeometry();
        rcDialog.setSize(rcDialog.size().boundedTo(rcScreen.size()));
        rcDialog.moveLeft(std::clamp(rcDialog.left(), rcScreen.left(), rcScreen.right() + 1 - rcDialog.width()));
        rcDialog.moveTop(std::clamp(rcDialog.top(), rcScreen.top(), rcScreen.bottom() + 1 - rcDialog.height()));
    }
    pDialog->setGeometry(rcDialog);
    // Through the dialog's own action, so that its toolbar shows the choice.
    if (auto* pFitWidth = pDialog->findChild<QAction*>(QStringLiteral("fitWidthAction")))
        pFitWidth->trigger();
    else if (auto* pPreview = pDialog->findChild<QPrintPreviewWidget*>())
        pPreview->fitToWidth();
    pDialog->open();
}

void CMediaControlView::PrintForm(QPrinter& printer)
{
    if (m_pForm == nullptr)
        return;
    QPainter painter;
    if (!painter.begin(&printer))
        return;
    const QRect rcPage = painter.viewport();
    const QSize form = m_pForm->size();
    // The size it has on screen, unless the page is smaller.
    double dScale = std::min(static_cast<double>(printer.logicalDpiX()) / m_pForm->logicalDpiX(),
                             static_cast<double>(printer.logicalDpiY()) / m_pForm->logicalDpiY());
    dScale = std::min({dScale, static_cast<double>(rcPage.width()) / form.width(),
                       static_cast<double>(rcPage.height()) / form.height()});
    const QRect rcTarget(rcPage.topLeft(), QSize(qRound(form.width() * dScale), qRound(form.height() * dScale)));
    RenderForm(painter, rcTarget);
    painter.end();
}

void CMediaControlView::RenderForm(QPainter& painter, const QRect& rcTarget)
{
    if (m_pForm == nullptr || m_pForm->width() == 0 || m_pForm->height() == 0)
        return;
    painter.save();
    painter.translate(rcTarget.topLeft());
    painter.scale(static_cast<double>(rcTarget.width()) / m_pForm->width(),
                  static_cast<double>(rcTarget.height()) / m_pForm->height());
    m_pForm->render(&painter, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    painter.restore();
}
