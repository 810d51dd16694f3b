#include "MediaApp.h"

#include "AboutDlg.h"
#include "AsyncSocket.h"
#include "ChildFrame.h"
#include "CommandIds.h"
#include "DocTemplate.h"
#include "EventLog.h"
#include "HealthIndicator.h"
#include "LogWindow.h"
#include "MainFrame.h"
#include "MediaControlDoc.h"
#include "MediaControlView.h"
#include "MediaMatrixDoc.h"
#include "MediaMatrixView.h"
#include "MediaPlayerDlg.h"
#include "MprisPlayer.h"
#include "PlaybinSinks.h"
#include "RemoteControl.h"
#include "ReportSocket.h"
#include "ShowSettingsDlg.h"
#include "SyncSession.h"
#include "Trace.h"
#include "TrackerMonitor.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMenuBar>
#include <QStatusBar>
#include <QToolBar>
#include <QSessionManager>
#include <algorithm>
#include <cstdio>

namespace {
// The panel as its frame's view, or null when the panel refuses: there is
// one panel of each kind at a time.
template <class TPanel>
QWidget* CreatedOrNull(TPanel* pView, QWidget* pFrame)
{
    if (!pView->Create(pFrame)) {
        delete pView;
        return nullptr;
    }
    return pView;
}

QWidget* NewControlPanel(CDocument*, QWidget* pFrame)
{
    using Panel = CMediaControlView;
    return CreatedOrNull(new CViewOf<Panel>({{ID_FILE_PRINT, &Panel::OnFilePrint},
                                             {ID_FILE_PRINT_DIRECT, &Panel::OnFilePrintDirect},
                                             {ID_FILE_PRINT_PREVIEW, &Panel::OnFilePrintPreview}}),
                         pFrame);
}

QWidget* NewMatrixPanel(CDocument*, QWidget* pFrame)
{
    using Panel = CMediaMatrixView;
    return CreatedOrNull(new CViewOf<Panel>({{ID_MAP_ROW_FIRST + 0, &Panel::OnMapRow<0>},
                                             {ID_MAP_ROW_FIRST + 1, &Panel::OnMapRow<1>},
                                             {ID_MAP_ROW_FIRST + 2, &Panel::OnMapRow<2>},
                                             {ID_MAP_ROW_FIRST + 3, &Panel::OnMapRow<3>},
                                             {ID_MAP_ROW_FIRST + 4, &Panel::OnMapRow<4>},
                                             {ID_MAP_ROW_FIRST + 5, &Panel::OnMapRow<5>},
                                             {ID_MAP_ROW_FIRST + 6, &Panel::OnMapRow<6>},
                                             {ID_MAP_ROW_FIRST + 7, &Panel::OnMapRow<7>},
                                             {ID_MAP_ROW_FIRST + 8, &Panel::OnMapRow<8>}}),
                         pFrame);
}
}

CMediaApp::CMediaApp(QDBusConnection bus) : m_templateServer(std::move(bus))
{
    connect(&m_shutdownSignals, &CShutdownSignals::ShutdownRequested, this, [] { QCoreApplication::quit(); });
    connect(&m_docManager, &CDocManager::documentsChanged, this, &CMediaApp::PublishControlDocument);
    connect(&m_docManager, &CDocManager::documentsChanged, this, &CMediaApp::FollowControlPanel);
    // From the player's thread that found it; shown once the main window is there.
    SetSilentOutputListener([this](const std::string& strText) {
        QMetaObject::invokeMethod(
            this,
            [this, strText] {
                m_strAudioNotice = QString::fromStdString(strText);
                ShowStatusMessage(m_strAudioNotice);
            },
            Qt::QueuedConnection);
    });
}

CMediaApp::~CMediaApp()
{
    SetSilentOutputListener({});
    ExitInstance();
    // The windows go while the shared state they point into still exists.
    m_pMainWnd.reset();
    m_pMpris.reset();
    m_pSyncSession.reset();
    m_pPlayerWindow.reset();
}

int CMediaApp::Run(const QStringList& arguments)
{
    if (InitInstance(arguments))
        m_nExitCode = QCoreApplication::exec();
    else
        m_nExitCode = 1;
    return ExitInstance();
}

std::unique_ptr<CMainFrame> CMediaApp::CreateMainFrame()
{
    return std::make_unique<CMainFrame>(m_docManager);
}

bool CMediaApp::CreatePlayerWindow(CMediaPlayerDlg& dialog)
{
    return dialog.Create(nullptr, nullptr, 0, QRect(), nullptr, 0, nullptr);
}

bool CMediaApp::InitInstance(const QStringList& arguments)
{
    // Signals that arrive from here on end the program through ExitInstance
    // once the event loop runs.
    m_shutdownSignals.Install();
    if (auto* pGuiApp = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(pGuiApp, &QGuiApplication::commitDataRequest, this, &CMediaApp::OnCommitData);

    // 3. The command line: an open command names the settings file; no
    // command is ever carried out.
    std::string strError;
    ParseCommandLine(arguments, m_cmdInfo, strError);
    const std::string strSettingsPath = m_cmdInfo.SettingsPath();
    m_cmdInfo.m_nShellCommand = CCommandLineInfo::FileNothing;
    if (m_cmdInfo.m_bHasTraceFile && !SetTraceTarget(m_cmdInfo.m_strTraceFile))
        std::fprintf(stderr, "veltrane-media: cannot open the trace file %s\n", m_cmdInfo.m_strTraceFile.c_str());

    // 2. The matrix panel's font, then 4. the settings, read now: the player
    // window comes first, so that its first file prerolls while the rest of
    // the program is built. They are kept (written back) only once the main
    // window exists.
    m_settings.InitFont();
    m_settings.Load(strSettingsPath);

    // 13. The player window. One that cannot be made is dropped, so that
    // nothing drives a window that does not exist. An unattended
    // installation plays its files from the start, as if they had just been
    // chosen with Browse.
    m_pPlayerWindow = std::make_unique<CMediaPlayerDlg>();
    if (!CreatePlayerWindow(*m_pPlayerWindow))
        m_pPlayerWindow.reset();
    StartSyncSession();
    if (m_settings.m_bAutoPlay && m_pPlayerDlg != nullptr)
        m_pPlayerDlg->SetFileList(m_settings.m_ppszFiles);

    // 1. The main window, hidden. Without it nothing can run: the player
    // goes again, and the settings are not written.
    m_pMainWnd = CreateMainFrame();
    if (!m_pMainWnd || !m_pMainWnd->LoadFrame(IDR_MAINFRAME)) {
        m_pMainWnd.reset();
        m_pSyncSession.reset();
        m_pPlayerWindow.reset();
        return false;
    }
    if (m_pSyncSession)
        m_pSyncSession->ShowIn(m_pMainWnd->GetStatusBarWidget());
    m_pMainWnd->SetAppCommandTarget(this);
    connect(m_pMainWnd.get(), &CMainFrame::closed, this, [] { QCoreApplication::quit(); });
    StartHealthMonitor();

    // From here on the settings are written however the run ends, the
    // display's going away included.
    m_bSettingsLoaded = true;
    m_pLastChanceSave = std::make_unique<CLastChanceSave>([this] { FinalSave(false); });

    // 5, 6. Sockets and the session bus need no initialisation that could
    // fail here; a missing bus only means no automation.

    // 7. The recent-file list.
    m_docManager.LoadStdProfileSettings(9);

    // 8, 9. The two document types.
    AddTemplates();

    // 10. Clients may find the running program from now on.
    m_templateServer.RegisterAll();
    // The desktop's media controls find the player window beside it.
    if (m_pPlayerWindow) {
        m_pMpris = std::make_unique<CMprisPlayer>(*m_pPlayerWindow);
        m_pMpris->Publish(m_templateServer.Connection());
    }

    // 12. One connection panel (which may start connecting), one matrix panel.
    m_pControlTemplate->OpenDocumentFile(QString());
    m_pMatrixTemplate->OpenDocumentFile(QString());
    FollowControlPanel();
    if (!m_strAudioNotice.isEmpty())
        ShowStatusMessage(m_strAudioNotice);
    // Told now, while the user can still do something about it.
    std::string strReason;
    if (!m_settings.CanSave(&strReason))
        TellSaveFailure(strReason, true);
    PublishControlDocument();

    // The matrix panel lists the files the player already has.
    if (m_settings.m_bAutoPlay)
        if (auto* pMatrixView = dynamic_cast<CMediaMatrixView*>(m_pMatrixView))
            pMatrixView->ListFiles();

    // 14. Started for automation: nothing is shown and nothing registered.
    if (m_cmdInfo.m_bRunEmbedded || m_cmdInfo.m_bRunAutomation)
        return true;

    // 15. Every normal start renews the registration.
    CAutomationServer::RenewRegistration(QCoreApplication::applicationFilePath(), m_strServiceDirectory);

    // 16. The shell command is nothing now: there is nothing to carry out.

    // 17. Show the main window, then the player window.
    if (m_settings.m_bStartMinimized)
        m_pMainWnd->showMinimized();
    else
        m_pMainWnd->show();
    if (m_pPlayerWindow) {
        m_pPlayerWindow->PlaceFirst(MainBarsRect());
        m_pPlayerWindow->ShowFirst();
    }
    return true;
}

QRect CMediaApp::MainBarsRect() const
{
    const auto globalRect = [](const QWidget* pWidget) {
        return pWidget != nullptr && pWidget->isVisibleTo(pWidget->window())
                   ? QRect(pWidget->mapToGlobal(QPoint(0, 0)), pWidget->size())
                   : QRect();
    };
    QRect rcBars = globalRect(m_pMainWnd->menuBar()) | globalRect(m_pMainWnd->GetToolBar());
    if (rcBars.isEmpty())
        return rcBars;
    // The title bar above them too, which the frame adds later.
    const QRect rcFrame = m_pMainWnd->frameGeometry();
    rcBars.setTop(std::min(rcBars.top(), rcFrame.top()) - 32);
    return rcBars;
}

void CMediaApp::StartHealthMonitor()
{
    m_pHealth = std::make_unique<CHealthMonitor>(*this);
    if (QStatusBar* pBar = m_pMainWnd->GetStatusBarWidget()) {
        auto* pIndicator = new CHealthIndicator(pBar);
        // At the right end, after the lock-key panes.
        pBar->addPermanentWidget(pIndicator);
        m_pHealth->SetIndicator(pIndicator);
    }
    connect(m_pHealth.get(), &CHealthMonitor::AlarmMessage, this, &CMediaApp::ShowAlarm);
    m_pHealth->Start();
}

void CMediaApp::ShowAlarm(const QString& strText)
{
    if (!strText.isEmpty()) {
        ShowStatusMessage(strText);
        return;
    }
    ShowStatusMessage(m_pControlView != nullptr ? m_pControlView->CurrentStatusMessage() : QString());
}

void CMediaApp::FollowControlPanel()
{
    if (m_pControlView == nullptr)
        return;
    connect(m_pControlView, &CMediaControlView::StatusMessage, this, &CMediaApp::ShowStatusMessage,
            Qt::UniqueConnection);
    connect(m_pControlView, &CMediaControlView::ConnectionMade, this, &CMediaApp::RememberServer,
            Qt::UniqueConnection);
    // The panel may have started connecting before anyone listened.
    ShowStatusMessage(m_pControlView->CurrentStatusMessage());
}

void CMediaApp::ShowStatusMessage(const QString& strText)
{
    if (m_pMainWnd == nullptr || m_pMainWnd->GetMessagePane() == nullptr)
        return;
    m_pMainWnd->GetMessagePane()->setText(strText.isEmpty() ? LoadResString(IDS_IDLEMESSAGE) : strText);
}

void CMediaApp::AddTemplates()
{
    m_pControlTemplate = m_docManager.AddDocTemplate(std::make_unique<CMultiDocTemplate>(
        IDR_CONTROLTYPE, [] { return std::make_unique<CMediaControlDoc>(); }, [] { return new CChildFrame; },
        NewControlPanel));
    m_pMatrixTemplate = m_docManager.AddDocTemplate(std::make_unique<CMultiDocTemplate>(
        IDR_MATRIXTYPE, [] { return std::make_unique<CMediaMatrixDoc>(); }, [] { return new CMDIChildWnd; },
        NewMatrixPanel));
}

void CMediaApp::PublishControlDocument()
{
    if (!m_templateServer.IsRegistered() || m_pControlTemplate == nullptr)
        return;
    for (CDocument* pDocument : m_pControlTemplate->GetDocuments()) {
        auto* pControlDoc = dynamic_cast<CMediaControlDoc*>(pDocument);
        if (pControlDoc == nullptr)
            continue;
        // The remote control goes with the document it is published for.
        QObject* pAutomation = pControlDoc->GetAutomationObject();
        auto* pRemote = pAutomation->findChild<CRemoteControl*>(QString(), Qt::FindDirectChildrenOnly);
        if (pRemote == nullptr) {
            pRemote = new CRemoteControl(*this, pAutomation);
            if (m_pHealth)
                pRemote->FollowHealth(*m_pHealth);
        }
        pRemote->FollowPanel();
        m_templateServer.PublishDocument(pRemote);
    }
}

void CMediaApp::RememberServer(const QString& strServer, int nPort)
{
    // Server1 only: further servers of the file stay there as they are.
    m_settings.m_ppszServers.resize(std::max<size_t>(m_settings.m_ppszServers.size(), 1));
    m_settings.m_ppszServers[0] = strServer.toStdString();
    m_settings.m_nSocketPort = nPort;
}

void CMediaApp::StartSyncSession()
{
    // Without any of the keys nothing is made: the player is as it always was.
    const CMediaSettings& s = m_settings;
    if (m_pPlayerWindow && (s.m_strSyncRole || s.m_strPlayerCrop))
        m_pSyncSession = std::make_unique<CSyncSession>(*this, *m_pPlayerWindow);
}

void CMediaApp::OnCommitData()
{
    if (m_bSettingsLoaded && !m_bExited && !m_bFinalSaveDone)
        SaveSettings(true);
}

void CMediaApp::FinalSave(bool bWidgets)
{
    if (!m_bSettingsLoaded || m_bFinalSaveDone)
        return;
    m_bFinalSaveDone = true;
    SaveSettings(bWidgets);
}

void CMediaApp::SaveSettings(bool bWidgets)
{
    std::string strError;
    if (!m_settings.Save(&strError))
        TellSaveFailure(strError, bWidgets);
}

void CMediaApp::TellSaveFailure(const std::string& strReason, bool bWidgets)
{
    if (m_bSaveFailureTold)
        return;
    m_bSaveFailureTold = true;
    const QString strText = QStringLiteral("The settings cannot be saved to %1: %2")
                                .arg(QString::fromStdString(m_settings.m_strIniPath), QString::fromStdString(strReason));
    std::fprintf(stderr, "veltrane-media: %s\n", strText.toLocal8Bit().constData());
    std::fflush(stderr);
    if (bWidgets && m_pMainWnd != nullptr && m_pMainWnd->GetMessagePane() != nullptr)
        m_pMainWnd->GetMessagePane()->setText(strText);
}

int CMediaApp::ExitInstance()
{
    if (m_bExited)
        return m_nExitCode;
    m_bExited = true;

    // 1. The settings, unless start-up never read them.
    if (m_pLastChanceSave)
        m_pLastChanceSave->Disarm();
    FinalSave(true);

    // 2. The connection, without telling anyone.
    if (CReportSocket* pSocket = m_pSocket) {
        m_pSocket = nullptr;
        pSocket->CloseConnection();
        CAsyncSocket::Delete(pSocket);
    }

    // 3. The recent-file list is stored whenever it changes.
    return m_nExitCode;
}

void CMediaApp::OnAbout()
{
    CAboutDlg dialog;
    dialog.DoModal();
}

void CMediaApp::OnShowSettings()
{
    CShowSettingsDlg dialog(m_settings, m_pMainWnd.get());
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QStringList changed = dialog.Apply();
    if (m_pPlayerWindow)
        m_pPlayerWindow->SetShowOutput(m_settings.m_nPlayerScreen, m_settings.m_bPlayerFullscreen,
                                       m_settings.m_bHideCursor);
    if (changed.isEmpty())
        return;
    QStringList later;
    for (const QString& strKey : changed)
        if (CShowSettingsDlg::NextStartKeys().contains(strKey))
            later << strKey;
    QString strText = QStringLiteral("Show settings changed: %1").arg(changed.join(QStringLiteral(", ")));
    if (!later.isEmpty())
        strText += QStringLiteral("; %1 %2 effect at the next start")
                       .arg(later.join(QStringLiteral(", ")), later.size() == 1 ? QStringLiteral("takes")
                                                                                : QStringLiteral("take"));
    LogEvent(LogLevel::Info, strText.toStdString());
    ShowStatusMessage(strText);
}

bool CMediaApp::HandlesCommand(unsigned nID) const
{
    return nID == ID_APP_ABOUT || ((nID == ID_VIEW_TRACKERS || nID == ID_VIEW_LOG || nID == ID_VIEW_SHOW_SETTINGS)
                                   && m_pMainWnd != nullptr)
           || (nID == ID_VIEW_PLAYER_FULLSCREEN && m_pPlayerWindow != nullptr);
}

void CMediaApp::OnCommand(unsigned nID)
{
    if (nID == ID_APP_ABOUT) {
        OnAbout();
    } else if (nID == ID_VIEW_TRACKERS && m_pMainWnd != nullptr) {
        CTrackerMonitor::Show(m_pMainWnd->GetMdiClient(), *this);
    } else if (nID == ID_VIEW_LOG && m_pMainWnd != nullptr) {
        CLogWindow::Show(m_pMainWnd.get());
    } else if (nID == ID_VIEW_SHOW_SETTINGS && m_pMainWnd != nullptr) {
        OnShowSettings();
    } else if (nID == ID_VIEW_PLAYER_FULLSCREEN && m_pPlayerWindow != nullptr) {
        // The user's choice is kept in the settings from now on.
        m_settings.m_bPlayerFullscreen = !m_pPlayerWindow->IsFullscreen();
        m_settings.m_bHadPlayerFullscreen = true;
        m_pPlayerWindow->SetFullscreen(m_settings.m_bPlayerFullscreen);
    }
}

int CMediaApp::CommandCheck(unsigned nID) const
{
    if (nID == ID_VIEW_PLAYER_FULLSCREEN && m_pPlayerWindow != nullptr)
        return m_pPlayerWindow->IsFullscreen() ? 1 : 0;
    return -1;
}
