#include "MediaApp.h"

#include "AboutDlg.h"
#include "AsyncSocket.h"
#include "ChildFrame.h"
#include "CommandIds.h"
#include "DocTemplate.h"
#include "MainFrame.h"
#include "MediaControlDoc.h"
#include "MediaControlView.h"
#include "MediaMatrixDoc.h"
#include "MediaMatrixView.h"
#include "MediaPlayerDlg.h"
#include "PlaybinSinks.h"
#include "RemoteControl.h"
#include "ReportSocket.h"
#include "Trace.h"
#include "TrackerMonitor.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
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
    if (m_settings.m_bAutoPlay && m_pPlayerDlg != nullptr)
        m_pPlayerDlg->SetFileList(m_settings.m_ppszFiles);

    // 1. The main window, hidden. Without it nothing can run: the player
    // goes again, and the settings are not written.
    m_pMainWnd = CreateMainFrame();
    if (!m_pMainWnd || !m_pMainWnd->LoadFrame(IDR_MAINFRAME)) {
        m_pMainWnd.reset();
        m_pPlayerWindow.reset();
        return false;
    }
    m_pMainWnd->SetAppCommandTarget(this);
    connect(m_pMainWnd.get(), &CMainFrame::closed, this, [] { QCoreApplication::quit(); });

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
    CAutomationServer::UpdateRegistry(QCoreApplication::applicationFilePath(), m_strServiceDirectory);

    // 16. The shell command is nothing now: there is nothing to carry out.

    // 17. Show the main window, then the player window.
    if (m_settings.m_bStartMinimized)
        m_pMainWnd->showMinimized();
    else
        m_pMainWnd->show();
    if (m_pPlayerWindow)
        m_pPlayerWindow->ShowFirst();
    return true;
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
        if (pRemote == nullptr)
            pRemote = new CRemoteControl(*this, pAutomation);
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

bool CMediaApp::HandlesCommand(unsigned nID) const
{
    return nID == ID_APP_ABOUT || (nID == ID_VIEW_TRACKERS && m_pMainWnd != nullptr)
           || (nID == ID_VIEW_PLAYER_FULLSCREEN && m_pPlayerWindow != nullptr);
}

void CMediaApp::OnCommand(unsigned nID)
{
    if (nID == ID_APP_ABOUT) {
        OnAbout();
    } else if (nID == ID_VIEW_TRACKERS && m_pMainWnd != nullptr) {
        CTrackerMonitor::Show(m_pMainWnd->GetMdiClient(), *this);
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
