// Start-up and shutdown of the whole program on the offscreen platform: which
// settings file is read and written, what is created and shown, the embedded
// start, a main window or player window that cannot be made, the one-panel
// rules with the real panels, and the ways the program ends.
#include "ChildFrame.h"
#include "CommandIds.h"
#include "DocTemplate.h"
#include "Document.h"
#include "MainFrame.h"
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

#include <csignal>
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
    const QByteArray original = "[Veltrane Media]\nSocketPort=7000\nAutoConnect=false\n; keep me\n";
    WriteFile(m_strSettings, original);
    m_pApp->bFailMainFrame = true;
    EXPECT_FALSE(m_pApp->InitInstance({m_strSettings}));
    EXPECT_EQ(m_pApp->GetMainWnd(), nullptr);
    EXPECT_EQ(m_pApp->m_pControlView, nullptr);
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
    auto activate = [&](QWidget* pView) {
        Mdi()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(pView->parentWidget()));
        pFrame->UpdateCommandUI();
    };
    activate(ControlView());
    for (unsigned nID : {ID_FILE_PRINT, ID_FILE_PRINT_DIRECT, ID_FILE_PRINT_PREVIEW})
        EXPECT_TRUE(pFrame->IsCommandEnabled(nID)) << nID;
    activate(dynamic_cast<QWidget*>(m_pApp->m_pMatrixView));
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

TEST_F(MediaApp, EveryWayOfEndingGoesThroughExitInstance)
{
    struct Case {
        const char* pszName;
        std::function<void(TestApp&)> end;
    };
    const Case kCases[] = {
        {"SIGTERM", [](TestApp&) { raise(SIGTERM); }},
        {"SIGINT", [](TestApp&) { raise(SIGINT); }},
        {"main window closed", [](TestApp& app) { app.GetMainWnd()->close(); }},
        {"File Exit", [](TestApp& app) { app.GetMainWnd()->OnCmdMsg(ID_APP_EXIT); }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        QFile::remove(m_strSettings);
        TestApp app(m_dir.path());
        QTimer::singleShot(0, [&] { c.end(app); });
        // A program that does not end fails the test by its timeout.
        EXPECT_EQ(app.Run({m_strSettings}), 0);
        EXPECT_TRUE(QFile::exists(m_strSettings));
    }
}
}
