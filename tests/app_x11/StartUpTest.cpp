// The whole program's start on a real display, with the player window and
// its first file made before the main window: the first file's picture shows
// in the player window, the player stays above, the keyboard goes to the
// main window with the panels, and the player leaves the menus in view.
#include "MainFrame.h"
#include "MediaApp.h"
#include "MediaPlayerDlg.h"
#include "ScreenColourBars.h"
#include "TestMedia.h"

#include <QDBusConnection>
#include <QFile>
#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>
#include <QToolBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// The colour bars fill the control (an empty player is black).
bool BarsShowIn(const QWidget& control)
{
    return ColourBarsFill(QRect(control.mapToGlobal(QPoint(0, 0)), control.size()));
}

TEST(StartUp, FirstFileShowsInThePlayerWindowAndTheKeyboardGoesToThePanels)
{
    if (QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "needs an X display";
    std::string strError;
    const std::string strClip = TestClip(ClipFormat::WebM, 10, &strError);
    ASSERT_FALSE(strClip.empty()) << strError;
    setenv("VELTRANE_AUDIOSINK", "fakesink sync=true", 0);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.filePath(QStringLiteral("config")));
    const QString strSettings = dir.filePath(QStringLiteral("show.ini"));
    {
        QFile file(strSettings);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // A File row and no connection: nothing but the settings starts the file.
        file.write("[Veltrane Media]\nTitleBar=true\nAutoConnect=false\nAutoPlay=true\nFileCount=1\nFile1="
                   + QByteArray::fromStdString(strClip) + "\nFile=1,1,1,0,0,0.000000,1.000000\n");
    }
    // Automation kept off the session bus that other tests share.
    CMediaApp app(QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("no-bus")));
    app.m_strServiceDirectory = dir.filePath(QStringLiteral("services"));
    ASSERT_TRUE(app.InitInstance({strSettings}));

    auto* pPlayer = dynamic_cast<CMediaPlayerDlg*>(app.m_pPlayerDlg);
    ASSERT_NE(pPlayer, nullptr);
    CMainFrame* pMain = app.GetMainWnd();
    ASSERT_NE(pMain, nullptr);
    EXPECT_EQ(pPlayer->m_strCurrentFile, strClip);
    EXPECT_TRUE(pMain->isVisible());
    EXPECT_TRUE(pPlayer->isVisible());
    EXPECT_TRUE(pPlayer->windowFlags().testFlag(Qt::WindowStaysOnTopHint));

    ASSERT_TRUE(QTest::qWaitFor([&] { return pPlayer->m_player.Engine().IsVideoVisible(); }, 20000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return BarsShowIn(pPlayer->m_player); }, 10000))
        << "no picture in the player window";
    EXPECT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == pMain->windowHandle(); }, 10000));
    EXPECT_FALSE(pPlayer->isActiveWindow());

    // On one screen the player, placed before any report, leaves the main
    // window's menu bar and toolbar in view: once the window manager has
    // framed and placed both.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return pMain->frameGeometry() != pMain->geometry() && pPlayer->frameGeometry() != pPlayer->geometry(); },
        10000));
    const auto globalRect = [](const QWidget* pWidget) { return QRect(pWidget->mapToGlobal(QPoint(0, 0)), pWidget->size()); };
    const QRect rcBars = globalRect(pMain->menuBar()) | globalRect(pMain->GetToolBar());
    const QRect rcPlayer = pPlayer->frameGeometry();
    EXPECT_FALSE(rcPlayer.intersects(rcBars)) << "player " << rcPlayer.x() << "," << rcPlayer.y() << " "
                                              << rcPlayer.width() << "x" << rcPlayer.height() << ", bars " << rcBars.x()
                                              << "," << rcBars.y() << " " << rcBars.width() << "x" << rcBars.height();
    EXPECT_TRUE(pPlayer->screen()->availableGeometry().contains(rcPlayer));
    app.ExitInstance();
}

}  // namespace
