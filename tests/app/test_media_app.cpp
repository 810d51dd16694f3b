// Start-up and shutdown of the whole program on the offscreen platform: which
// settings file is read and written, what is created and shown, the embedded
// start, a main window or player window that cannot be made, the one-panel
// rules with the real panels, and the ways the program ends.
#include "ChildFrame.h"
#include "LastChanceSave.h"
#include "CommandIds.h"
#include "DocTemplate.h"
#include "HealthIndicator.h"
#include "Document.h"
#include "MainFrame.h"
#include "MapDialog.h"
#include "MediaApp.h"
#include "MediaControlDoc.h"
#include "MediaControlView.h"
#include "MediaMatrixView.h"
#include "MediaPlayerDlg.h"
#include "MessageBoxRecorder.h"
#include "ReportSocket.h"
#include "TrackerMonitor.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QDir>
#include <QFile>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>

namespace {
// A main frame whose toolbar cannot be made, so the window cannot be loaded.
class FailingMainFrame : public CMainFrame {
public:
    using CMainFrame::CMainFrame;

protected:
    QToolBar* CreateToolBar() override { return nullptr; }
};

// The program's application object with automation kept off the test's bus
// (parallel test programs would race for the name) and its files in dir.
class TestApp : public CMediaApp {
public:
    explicit TestApp(const QString& strDir)
        : CMediaApp(QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                  QStringLiteral("no-bus")))
    {
        m_strServiceDirectory = strDir + QStringLiteral("/services");
    }

    bool bFailMainFrame = false;
    bool bFailPlayerWindow = false;
    // What the session manager's request to save calls.
    using CMediaApp::OnCommitData;

protected:
    std::unique_ptr<CMainFrame> CreateMainFrame() override
    {
        if (bFailMainFrame)
            return std::make_unique<FailingMainFrame>(GetDocManager());
        return CMediaApp::CreateMainFrame();
    }
    bool CreatePlayerWindow(CMediaPlayerDlg& dialog) override
    {
        return !bFailPlayerWindow && CMediaApp::CreatePlayerWindow(dialog);
    }
};

QByteArray ReadFile(const QString& strPath)
{
    QFile file(strPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void WriteFile(const QString& strPath, const QByteArray& bytes)
{
    QFile file(strPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

class MediaApp : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The recent-file list goes to this test's own folder.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.filePath(QStringLiteral("config")));
        m_strSettings = m_dir.filePath(QStringLiteral("show.ini"));
        m_pApp = std::make_unique<TestApp>(m_dir.path());
    }
    void TearDown() override { m_pApp.reset(); }

    QString ServiceFile() const
    {
        return m_dir.filePath(QStringLiteral("services/VeltraneMedia.Document.service"));
    }
    CMediaControlView* ControlView() const { return m_pApp->m_pControlView; }
    QMdiArea* Mdi() const { return m_pApp->GetMainWnd()->GetMdiClient(); }
    // Makes the view's frame the active child, with the menus updated for it.
    void Activate(QWidget* pView) const
    {
        Mdi()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(pView->parentWidget()));
        m_pApp->GetMainWnd()->UpdateCommandUI();
    }

    QTemporaryDir m_dir;
    QString m_strSettings;
    MessageBoxRecorder m_boxes;
    std::unique_ptr<TestApp> m_pApp;
};

TEST_F(MediaApp, StartWithAFileReadsAndWritesThatFile)
{
    WriteFile(m_strSettings, "[Veltrane Media]\r\nSocketPort=6000\r\nServer1=tracker.example\r\nAutoConnect=no\r\n");
    ASSERT_TRUE(m_pApp->InitInstance({m_strSettings}));

    // Both panels and the player window, all shown.
    ASSERT_NE(ControlView(), nullptr);
    ASSERT_NE(m_pApp->m_pMatrixView, nullptr);
    ASSERT_NE(m_pApp->m_pPlayerDlg, nullptr);
    EXPECT_TRUE(m_pApp->GetMainWnd()->isVisible());
    EXPECT_TRUE(dynamic_cast<QWidget*>(m_pApp->m_pPlayerDlg)->isVisible());
    EXPECT_EQ(Mdi()->subWindowList().size(), 2);
    EXPECT_EQ(ControlView()->GetDlgItemText(CMediaControlView::IDC_SERVER), QStringLiteral("tracker.example"));
    EXPECT_EQ(ControlView()->GetDlgItemText(CMediaControlView::IDC_PORT), QStringLiteral("6000"));
    EXPECT_EQ(m_pApp->m_pSocket, nullptr);

    // The file is the settings, not a document: the panels open empty.
    for (CMultiDocTemplate* pTemplate : {m_pApp->m_pControlTemplate, m_pApp->m_pMatrixTemplate}) {
        ASSERT_EQ(pTemplate->GetDocuments().size(), 1u);
        EXPECT_TRUE(pTemplate->GetDocuments()[0]->GetPathName().isEmpty());
    }
    EXPECT_EQ(m_pApp->m_pControlTemplate->GetDocuments()[0]->GetTitle(), QStringLiteral("VeltraneMedia Control"));

    // A normal start renews the automation registration.
    EXPECT_TRUE(ReadFile(ServiceFile()).contains("Name=VeltraneMedia.Document\n"));

    m_pApp->m_settings.m_nSocketPort = 6001;
    m_pApp->ExitInstance();
    const QByteArray written = ReadFile(m_strSettings);
    EXPECT_TRUE(written.contains("SocketPort=6001\r\n")) << written.toStdString();
    EXPECT_TRUE(written.contains("Server1=tracker.example\r\n")) << written.toStdString();
    EXPECT_TRUE(m_boxes.texts.empty());
}

TEST_F(MediaApp, WithoutAnOpenCommandTheDefaultFileIsUsed)
{
    struct Case {
        const char* pszName;
        QStringList arguments;
    };
    const QString strNamed = m_dir.filePath(QStringLiteral("named.ini"));
    const Case kCases[] = {
        {"no arguments", {}},
        {"print a file", {"-p", strNamed}},
        {"print to a printer", {"/pt", strNamed, "lp0", "driver", "port"}},
    };
    const QString strPrevious = QDir::currentPath();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        QTemporaryDir cwd;
        ASSERT_TRUE(QDir::setCurrent(cwd.path()));
        {
            TestApp app(m_dir.path());
            ASSERT_TRUE(app.InitInstance(c.arguments));
            EXPECT_EQ(app.m_pControlTemplate->GetDocuments().size(), 1u);
            app.ExitInstance();
        }
        EXPECT_TRUE(QFile::exists(cwd.filePath(QStringLiteral("VeltraneMedia.ini"))));
        EXPECT_FALSE(QFile::exists(strNamed));
        QDir::setCurrent(strPrevious);
    }
}

TEST_F(MediaApp, EmbeddedOrAutomationStartShowsNothing)
{
    for (const char* pszSwitch : {"-Embedding", "/automation"}) {
        SCOPED_TRACE(pszSwitch);
        TestApp app(m_dir.path());
        ASSERT_TRUE(app.InitInstance({pszSwitch, m_strSettings}));
        EXPECT_NE(app.m_pControlView, nullptr);
        EXPECT_NE(app.m_pMatrixView, nullptr);
        ASSERT_NE(app.m_pPlayerDlg, nullptr);
        EXPECT_FALSE(app.GetMainWnd()->isVisible());
        EXPECT_FALSE(dynamic_cast<QWidget*>(app.m_pPlayerDlg)->isVisible());
        EXPECT_FALSE(QFile::exists(ServiceFile()));
        app.ExitInstance();
        // The file of the command line is still the settings file.
        EXPECT_TRUE(QFile::exists(m_strSettings));
        QFile::remove(m_strSettings);
    }
}

TEST_F(MediaApp, MainWindowThatCannotBeMadeLeavesTheSettingsAlone)
{
    // The player window and its first file come before the main window; they go with it.
    const QByteArray original =
        "[Veltrane Media]\nSocketPort=7000\nAutoConnect=false\nAutoPlay=true\nFileCount=1\nFile1=/media/a.webm\n; keep me\n";
    WriteFile(m_strSettings, original);
    m_pApp->bFailMainFrame = true;
    EXPECT_FALSE(m_pApp->InitInstance({m_strSettings}));
    EXPECT_EQ(m_pApp->GetMainWnd(), nullptr);
    EXPECT_EQ(m_pApp->m_pControlView, nullptr);
    EXPECT_EQ(m_pApp->m_pPlayerDlg, nullptr);
    m_pApp->ExitInstance();
    EXPECT_EQ(ReadFile(m_strSettings), original);
}

TEST_F(MediaApp, PlayerWindowThatCannotBeMadeIsDropped)
{
    m_pApp->bFailPlayerWindow = true;
    ASSERT_TRUE(m_pApp->InitInstance({m_strSettings}));
    EXPECT_EQ(m_pApp->m_pPlayerDlg, nullptr);
    EXPECT_TRUE(m_pApp->GetMainWnd()->isVisible());
    // Routing finds no player window and does nothing.
    ASSERT_NE(m_pApp->m_pMatrixView, nullptr);
    m_pApp->m_settings.m_aRows[0].m_nDeviceIndex = 1;
    m_pApp->m_pMatrixView->RouteTrackerUpdate(1, 1, 1, Vector3{1, 2, 3});
    m_pApp->ExitInstance();
    EXPECT_TRUE(QFile::exists(m_strSettings));
}

// AutoPlay: start-up shows the stored file list in the matrix panel and the
// player starts its first file, as after a Browse; without the key the box
// stays empty and the player has no list, as before.
TEST_F(MediaApp, AutoPlayStartsTheStoredFileList)
{
    const QByteArray strFiles = "FileCount=2\r\nFile1=" + m_dir.filePath("first.webm").toUtf8() +
                                "\r\nFile2=/media/second clip.webm\r\n";
    const struct {
        const char* pszAutoPlay;  // the key's line, or ""
        bool bPlays;
    } kCases[] = {{"AutoPlay=on\r\n", true}, {"", false}, {"AutoPlay=false\r\n", false}};
    for (const auto& [pszAutoPlay, bPlays] : kCases) {
        SCOPED_TRACE(*pszAutoPlay ? pszAutoPlay : "no AutoPlay key");
        TestApp app(m_dir.path());
        WriteFile(m_strSettings, "[Veltrane Media]\r\nAutoConnect=no\r\n" + QByteArray(pszAutoPlay) + strFiles);
        ASSERT_TRUE(app.InitInstance({m_strSettings}));

        auto* pMatrix = dynamic_cast<CMediaMatrixView*>(app.m_pMatrixView);
        auto* pPlayer = dynamic_cast<CMediaPlayerDlg*>(app.m_pPlayerDlg);
        ASSERT_NE(pMatrix, nullptr);
        ASSERT_NE(pPlayer, nullptr);
        const std::vector<std::string> stored = app.m_settings.m_ppszFiles;
        ASSERT_EQ(stored.size(), 2u);
        if (bPlays) {
            ASSERT_EQ(pMatrix->m_boxFileList->count(), 2);
            EXPECT_EQ(pMatrix->m_boxFileList->itemText(1), QStringLiteral("/media/second clip.webm"));
            EXPECT_EQ(pMatrix->m_boxFileList->currentIndex(), 0);
            EXPECT_EQ(pPlayer->m_ppszMediaFiles, stored);
            EXPECT_EQ(pPlayer->m_strCurrentFile, stored[0]);
        } else {
            EXPECT_EQ(pMatrix->m_boxFileList->count(), 0);
            EXPECT_TRUE(pPlayer->m_ppszMediaFiles.empty());
            EXPECT_TRUE(pPlayer->m_strCurrentFile.empty());
        }
        app.ExitInstance();
        // The list is written back unchanged, and the key only when it was there.
        const QByteArray written = ReadFile(m_strSettings);
        EXPECT_TRUE(written.contains(strFiles)) << written.toStdString();
        EXPECT_EQ(written.contains("AutoPlay="), *pszAutoPlay != '\0') << written.toStdString();
    }
    EXPECT_TRUE(m_boxes.texts.empty());
}

// AutoReconnect: the connection panel's account of its attempts goes to the
// main window's message pane, from the first attempt on, with no box.
TEST_F(MediaApp, ReconnectingIsShownInTheStatusBar)
{
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const QByteArray strPort = QByteArray::number(probe.serverPort());
    probe.close();
    WriteFile(m_strSettings, "[Veltrane Media]\nServer1=127.0.0.1\nSocketPort=" + strPort +
                                 "\nAutoConnect=true\nAutoReconnect=yes\n");
    ASSERT_TRUE(m_pApp->InitInstance({m_strSettings}));
    QLabel* pPane = m_pApp->GetMainWnd()->GetMessagePane();
    ASSERT_NE(pPane, nullptr);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return pPane->text().startsWith(QStringLiteral("Reconnecting to 127.0.0.1:") + QString::fromLatin1(strPort)); },
        10000))
        << pPane->text().toStdString();

    // Disconnect gives the pane back.
    ControlView()->OnConnectButton();
    EXPECT_EQ(pPane->text(), QStringLiteral("Ready"));
    EXPECT_TRUE(m_boxes.texts.empty());
}

namespace {
QStringList g_statusBarWarnings;
}

TEST_F(MediaApp, TheHealthIndicatorSitsAtTheRightEndOfTheStatusBar)
{
    // Qt says so when a pane asks for a place the bar does not have.
    g_statusBarWarnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& strText) {
        if (strText.contains(QStringLiteral("QStatusBar")))
            g_statusBarWarnings << strText;
    });
    const bool bStarted = m_pApp->InitInstance({m_strSettings});
    qInstallMessageHandler(previous);
    ASSERT_TRUE(bStarted);
    EXPECT_TRUE(g_statusBarWarnings.isEmpty()) << g_statusBarWarnings.join(QStringLiteral("; ")).toStdString();
    CMainFrame* pFrame = m_pApp->GetMainWnd();
    pFrame->show();
    auto* pIndicator = pFrame->findChild<CHealthIndicator*>();
    ASSERT_NE(pIndicator, nullptr);
    QLabel* pScrl = pFrame->GetIndicatorPane(ID_INDICATOR_SCRL);
    ASSERT_NE(pScrl, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pIndicator->isVisible() && pScrl->isVisible(); }, 10000));
    EXPECT_LT(pScrl->geometry().right(), pIndicator->x());
}

TEST_F(MediaApp, OnePanelOfEachKind)
{
    ASSERT_TRUE(m_pApp->InitInstance({m_strSettings}));
    CMediaControlView* pControl = ControlView();
    CMatrixPanelBase* pMatrix = m_pApp->m_pMatrixView;

    // File New with either type, and New Window on either panel, open nothing.
    for (int nType : {0, 1}) {
        CDocManager::Dialogs dialogs;
        dialogs.chooseType = [nType](const QStringList&) { return nType; };
        m_pApp->GetDocManager().SetDialogs(dialogs);
        m_pApp->GetDocManager().OnFileNew();
    }
    for (QMdiSubWindow* pChild : Mdi()->subWindowList()) {
        Mdi()->setActiveSubWindow(pChild);
        m_pApp->GetMainWnd()->OnCmdMsg(ID_WINDOW_NEW);
    }
    EXPECT_EQ(Mdi()->subWindowList().size(), 2);
    EXPECT_EQ(ControlView(), pControl);
    EXPECT_EQ(m_pApp->m_pMatrixView, pMatrix);
    EXPECT_EQ(m_pApp->m_pControlTemplate->GetDocuments().size(), 1u);
    EXPECT_EQ(m_pApp->m_pMatrixTemplate->GetDocuments().size(), 1u);
    // Each refused File New says so, as a document that cannot be made does.
    EXPECT_EQ(m_boxes.texts.size(), 2u);

    // The panel's own close box leaves it open; File Close closes it, and a
    // new one may then be opened.
    QMdiSubWindow* pControlFrame = qobject_cast<QMdiSubWindow*>(pControl->parentWidget());
    ASSERT_NE(pControlFrame, nullptr);
    pControlFrame->close();
    EXPECT_EQ(ControlView(), pControl);
    Mdi()->setActiveSubWindow(pControlFrame);
    ASSERT_TRUE(m_pApp->GetMainWnd()->OnCmdMsg(ID_FILE_CLOSE));
    EXPECT_EQ(ControlView(), nullptr);
    ASSERT_NE(m_pApp->m_pControlTemplate->OpenDocumentFile(QString()), nullptr);
    EXPECT_NE(ControlView(), nullptr);
}

TEST_F(MediaApp, PrintIsThePanelsCommandAndAboutTheApplications)
{
    ASSERT_TRUE(m_pApp->InitInstance({m_strSettings}));
    CMainFrame* pFrame = m_pApp->GetMainWnd();
    Activate(ControlView());
    for (unsigned nID : {ID_FILE_PRINT, ID_FILE_PRINT_DIRECT, ID_FILE_PRINT_PREVIEW})
        EXPECT_TRUE(pFrame->IsCommandEnabled(nID)) << nID;
    Activate(dynamic_cast<QWidget*>(m_pApp->m_pMatrixView));
    for (unsigned nID : {ID_FILE_PRINT, ID_FILE_PRINT_DIRECT, ID_FILE_PRINT_PREVIEW})
        EXPECT_FALSE(pFrame->IsCommandEnabled(nID)) << nID;

    QString strShown;
    QTimer::singleShot(0, [&] {
        QWidget* pModal = QApplication::activeModalWidget();
        if (pModal != nullptr) {
            strShown = pModal->windowTitle();
            pModal->close();
        }
    });
    EXPECT_TRUE(pFrame->OnCmdMsg(ID_APP_ABOUT));
    EXPECT_EQ(strShown, QStringLiteral("About VeltraneMedia"));
}

// View > Player Fullscreen: a checked toggle of the player window that the
// settings keep; StartMinimized shows the main window minimized.
TEST_F(MediaApp, PlayerFullscreenToggleAndMinimizedStart)
{
    WriteFile(m_strSettings, "[Veltrane Media]\r\nAutoConnect=no\r\nStartMinimized=yes\r\n");
    ASSERT_TRUE(m_pApp->InitInstance({m_strSettings}));
    CMainFrame* pFrame = m_pApp->GetMainWnd();
    EXPECT_TRUE(pFrame->isMinimized());
    auto* pPlayer = dynamic_cast<CMediaPlayerDlg*>(m_pApp->m_pPlayerDlg);
    ASSERT_NE(pPlayer, nullptr);
    EXPECT_TRUE(pPlayer->isVisible());
    QAction* pAction = pFrame->GetCommandAction(ID_VIEW_PLAYER_FULLSCREEN);
    ASSERT_NE(pAction, nullptr);
    pFrame->UpdateCommandUI();
    EXPECT_TRUE(pAction->isEnabled());
    EXPECT_FALSE(pAction->isChecked());

    for (bool bOn : {true, false, true}) {
        EXPECT_TRUE(pFrame->OnCmdMsg(ID_VIEW_PLAYER_FULLSCREEN));
        EXPECT_EQ(pPlayer->IsFullscreen(), bOn);
        EXPECT_EQ(pAction->isChecked(), bOn);
    }
    m_pApp->ExitInstance();
    const QByteArray written = ReadFile(m_strSettings);
    EXPECT_TRUE(written.contains("\r\nPlayerFullscreen=true\r\n")) << written.toStdString();
    EXPECT_TRUE(written.contains("\r\nStartMinimized=true\r\n")) << written.toStdString();
    EXPECT_FALSE(written.contains("PlayerScreen")) << written.toStdString();
}

TEST_F(MediaApp, MapMenuOpensTheRowsMapDialogWhileTheMatrixPanelIsActive)
{
    ASSERT_TRUE(m_pApp->InitInstance({m_strSettings}));
    CMainFrame* pFrame = m_pApp->GetMainWnd();
    Activate(ControlView());
    for (unsigned nID = ID_MAP_ROW_FIRST; nID <= ID_MAP_ROW_LAST; ++nID)
        EXPECT_FALSE(pFrame->IsCommandEnabled(nID)) << nID;

    auto* pMatrix = dynamic_cast<CMediaMatrixView*>(m_pApp->m_pMatrixView);
    ASSERT_NE(pMatrix, nullptr);
    Activate(pMatrix);
    for (unsigned nID = ID_MAP_ROW_FIRST; nID <= ID_MAP_ROW_LAST; ++nID)
        EXPECT_TRUE(pFrame->IsCommandEnabled(nID)) << nID;
    pFrame->GetCommandAction(ID_MAP_ROW_FIRST + unsigned(MediaProperty::Position))->trigger();
    const QList<CMapDialog*> dialogs = pMatrix->findChildren<CMapDialog*>();
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_EQ(dialogs[0]->Row(), int(MediaProperty::Position));
    EXPECT_TRUE(dialogs[0]->isVisible());
    EXPECT_EQ(dialogs[0]->windowTitle(), QStringLiteral("Map Position"));
}

TEST_F(MediaApp, ViewTrackersOpensOneMonitorBesideThePanels)
{
    ASSERT_TRUE(m_pApp->InitInstance({m_strSettings}));
    CMainFrame* pFrame = m_pApp->GetMainWnd();
    // From every menu: with a panel active and with none.
    EXPECT_TRUE(pFrame->IsCommandEnabled(ID_VIEW_TRACKERS));
    ASSERT_TRUE(pFrame->OnCmdMsg(ID_VIEW_TRACKERS));
    QMdiSubWindow* pMonitor = CTrackerMonitor::Find(Mdi());
    ASSERT_NE(pMonitor, nullptr);
    EXPECT_EQ(Mdi()->activeSubWindow(), pMonitor);
    EXPECT_EQ(pFrame->GetMenuResource(), unsigned(IDR_MAINFRAME));
    ASSERT_TRUE(pFrame->OnCmdMsg(ID_VIEW_TRACKERS));
    EXPECT_EQ(Mdi()->subWindowList().size(), 3) << "two panels and one monitor";
    EXPECT_NE(ControlView(), nullptr);
}

TEST_F(MediaApp, ClosingTheMainWindowWhileConnected)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    WriteFile(m_strSettings, "[Veltrane Media]\nServer1=127.0.0.1\nSocketPort=" +
                                 QByteArray::number(server.serverPort()) + "\nAutoConnect=true\n");
    ASSERT_TRUE(m_pApp->InitInstance({m_strSettings}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ControlView()->m_bConnected; }, 10000));
    QTcpSocket* pPeer = server.nextPendingConnection();
    ASSERT_NE(pPeer, nullptr);
    QFile::remove(m_strSettings);

    m_pApp->GetMainWnd()->close();
    EXPECT_EQ(ControlView(), nullptr);
    m_pApp->ExitInstance();
    EXPECT_EQ(m_pApp->m_pSocket, nullptr);
    EXPECT_TRUE(QFile::exists(m_strSettings));
    if (pPeer->state() == QAbstractSocket::ConnectedState) {
        EXPECT_TRUE(pPeer->waitForDisconnected(10000));
    }
    EXPECT_TRUE(m_boxes.texts.empty());
}

// Each way out saves once: the file, removed after that save, is not
// written again by anything that runs later (the exit hook included).
TEST_F(MediaApp, EveryWayOfEndingSavesTheSettingsOnce)
{
    struct Case {
        const char* pszName;
        std::function<void(TestApp&)> end;
    };
    const Case kCases[] = {
        {"SIGTERM", [](TestApp&) { raise(SIGTERM); }},
        {"SIGINT", [](TestApp&) { raise(SIGINT); }},
        {"SIGHUP", [](TestApp&) { raise(SIGHUP); }},
        {"main window closed", [](TestApp& app) { app.GetMainWnd()->close(); }},
        {"File Exit", [](TestApp& app) { app.GetMainWnd()->OnCmdMsg(ID_APP_EXIT); }},
        {"session end, then quit", [](TestApp& app) {
             app.OnCommitData();
             EXPECT_TRUE(QFile::exists(app.m_settings.m_strIniPath.c_str()));
             app.m_settings.m_nSocketPort = 6123;  // changed after the session's save: written at exit
             QCoreApplication::quit();
         }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        QFile::remove(m_strSettings);
        TestApp app(m_dir.path());
        QTimer::singleShot(0, [&] { c.end(app); });
        // A program that does not end fails the test by its timeout.
        EXPECT_EQ(app.Run({m_strSettings}), 0);
        const QByteArray written = ReadFile(m_strSettings);
        EXPECT_TRUE(written.contains("TitleBar=false\r\n")) << written.toStdString();
        EXPECT_EQ(written.contains("SocketPort=6123\r\n"), std::string(c.pszName).starts_with("session"));
        QFile::remove(m_strSettings);
        CLastChanceSave::RunArmed();
        app.ExitInstance();
        EXPECT_FALSE(QFile::exists(m_strSettings));
    }
}

// Qt's xcb plugin warns and then calls exit() when the display connection
// breaks: the warning saves, and nothing saves again after it.
TEST_F(MediaApp, LostDisplaySavesOnQtsWarningAndNotAgain)
{
    WriteFile(m_strSettings, "[Veltrane Media]\r\nAutoConnect=false\r\n");
    ASSERT_TRUE(m_pApp->InitInstance({m_strSettings}));
    m_pApp->m_settings.m_nSocketPort = 6200;
    qWarning("The X11 connection broke (error 1). Did the X11 server die?");
    const QByteArray written = ReadFile(m_strSettings);
    EXPECT_TRUE(written.contains("AutoConnect=false\r\nTitleBar=false\r\nSocketPort=6200\r\n")) << written.toStdString();

    QFile::remove(m_strSettings);
    qWarning("The X11 connection broke: I/O error (code 1)");
    m_pApp->ExitInstance();
    EXPECT_FALSE(QFile::exists(m_strSettings));

    // Other warnings save nothing.
    TestApp other(m_dir.path());
    ASSERT_TRUE(other.InitInstance({m_strSettings}));
    qWarning("QXcbConnection: XCB error: 3 (BadWindow)");
    EXPECT_FALSE(QFile::exists(m_strSettings));
    other.ExitInstance();
    EXPECT_TRUE(QFile::exists(m_strSettings));
}

// A settings file that cannot be written is told once, on stderr and in the
// status bar, with the file and the reason, as plain text: at start-up when
// that shows it already, otherwise at the first save that fails.
TEST_F(MediaApp, SettingsThatCannotBeSavedAreToldOnce)
{
    const QString strFolder = m_dir.filePath(QStringLiteral("<b>show</b>"));
    const QString strPath = strFolder + QStringLiteral("/show.ini");
    const QString strText = QStringLiteral("The settings cannot be saved to ") + strPath + QStringLiteral(": ") +
                            QString::fromLocal8Bit(std::strerror(ENOENT));
    for (bool bFolderAtStart : {false, true}) {
        SCOPED_TRACE(bFolderAtStart ? "folder removed while running" : "no folder at start-up");
        if (bFolderAtStart) {
            ASSERT_TRUE(QDir().mkpath(strFolder));
        }
        TestApp app(m_dir.path());
        testing::internal::CaptureStderr();
        ASSERT_TRUE(app.InitInstance({strPath}));
        QLabel* pPane = app.GetMainWnd()->GetMessagePane();
        EXPECT_EQ(pPane->text() == strText, !bFolderAtStart) << pPane->text().toStdString();
        if (bFolderAtStart) {
            ASSERT_TRUE(QDir(strFolder).removeRecursively());
        }
        app.OnCommitData();
        EXPECT_EQ(pPane->text(), strText);
        EXPECT_EQ(pPane->textFormat(), Qt::PlainText);
        app.ExitInstance();
        // Qt's own warnings may be there too; ours is there once.
        const QString strStderr = QString::fromLocal8Bit(testing::internal::GetCapturedStderr());
        EXPECT_EQ(strStderr.count(QStringLiteral("veltrane-media: ") + strText + QLatin1Char('\n')), 1)
            << strStderr.toStdString();
        EXPECT_EQ(strStderr.count(QStringLiteral("cannot be saved")), 1);
    }
    EXPECT_TRUE(m_boxes.texts.empty());
}

// The server and port of a connection made from the panel are the ones the
// next start uses; a failed attempt and texts typed later change nothing,
// and the file's other servers stay.
TEST_F(MediaApp, ServerConnectedFromThePanelIsRemembered)
{
    WriteFile(m_strSettings, "[Veltrane Media]\r\nSocketPort=5999\r\nServerCount=3\r\nServer1=old.example\r\n"
                             "Server2=second.example\r\nServer3=third.example\r\nAutoConnect=false\r\n");
    ASSERT_TRUE(m_pApp->InitInstance({m_strSettings}));
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 nClosedPort = closed.serverPort();
    closed.close();
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));

    // Refused: a message box, and the settings keep the old server.
    ControlView()->SetDlgItemText(CMediaControlView::IDC_SERVER, QStringLiteral("127.0.0.1"));
    ControlView()->SetDlgItemText(CMediaControlView::IDC_PORT, QString::number(nClosedPort));
    ControlView()->OnConnectButton();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_boxes.texts.empty(); }, 10000));
    EXPECT_EQ(m_pApp->m_settings.m_ppszServers, std::vector<std::string>{"old.example"});
    EXPECT_EQ(m_pApp->m_settings.m_nSocketPort, 5999);

    ControlView()->SetDlgItemText(CMediaControlView::IDC_PORT, QString::number(server.serverPort()));
    ControlView()->OnConnectButton();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ControlView()->m_bConnected; }, 10000));
    ControlView()->SetDlgItemText(CMediaControlView::IDC_SERVER, QStringLiteral("typed.later"));
    m_pApp->ExitInstance();

    const QByteArray expected = "[Veltrane Media]\r\nSocketPort=" + QByteArray::number(server.serverPort()) +
                                "\r\nServerCount=1\r\nServer1=127.0.0.1\r\nServer2=second.example\r\n"
                                "Server3=third.example\r\nAutoConnect=false\r\n";
    const QByteArray written = ReadFile(m_strSettings);
    EXPECT_TRUE(written.startsWith(expected)) << written.toStdString();
    EXPECT_EQ(m_boxes.texts.size(), 1u);
}
}
