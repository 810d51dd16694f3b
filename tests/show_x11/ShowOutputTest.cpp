// The player window on a chosen screen, full screen and without a pointer, as
// the X server reports it. The program runs twice: on a server with two
// monitors side by side (1920x1080 at 0,0 and 1280x1024 at 1920,0) and on one
// with a single 1920x1080 monitor; each test says which it needs.
#include "MediaAppState.h"
#include "MediaPlayerDlg.h"
#include "PlayerTestSupport.h"
#include "XProbe.h"

#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <memory>

namespace {

// Skips the test unless the display has exactly nCount monitors.
#define NEED_SCREENS(nCount)                                                                          \
    if (QGuiApplication::screens().size() != (nCount))                                               \
    GTEST_SKIP() << "needs a display with " << (nCount) << " monitor(s)"

const QRect kLeft(0, 0, 1920, 1080);
const QRect kRight(1920, 0, 1280, 1024);

class ShowOutputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        ASSERT_TRUE(m_probe.IsOpen());
        ASSERT_TRUE(WaitUntil([&] { return m_probe.HasWindowManager(); }));
        UseFakeAudioSink();
    }


    std::unique_ptr<CMediaPlayerDlg> MakeShownPlayer(int nScreen, bool bFullscreen, bool bHideCursor = false)
    {
        m_state.m_settings.m_nPlayerScreen = nScreen;
        m_state.m_settings.m_bPlayerFullscreen = bFullscreen;
        m_state.m_settings.m_bHideCursor = bHideCursor;
        auto pDlg = std::make_unique<CMediaPlayerDlg>();
        EXPECT_TRUE(pDlg->Create());
        pDlg->ShowFirst();
        const uint64_t uWindow = pDlg->winId();
        EXPECT_TRUE(WaitUntil([&] { return m_probe.IsMapped(uWindow); }));
        return pDlg;
    }

    bool Apply(CMediaPlayerDlg& dlg, MediaProperty e, double x, double y)
    {
        return dlg.ApplyProperty(e, true, true, false, Vector3(x, y, 0));
    }

    // Waits until the client area is rExpected; the last geometry seen otherwise.
    QRect ClientBecomes(CMediaPlayerDlg& dlg, const QRect& rExpected)
    {
        QRect rSeen;
        WaitUntil([&] { return (rSeen = m_probe.ClientGeometry(dlg.winId())) == rExpected; }, 10000);
        return rSeen;
    }

    QSize ClientSizeBecomes(CMediaPlayerDlg& dlg, const QSize& expected)
    {
        QSize seen;
        WaitUntil([&] { return (seen = m_probe.ClientGeometry(dlg.winId()).size()) == expected; }, 10000);
        return seen;
    }

    QPoint FrameCornerBecomes(CMediaPlayerDlg& dlg, const QPoint& ptExpected)
    {
        QPoint ptSeen;
        WaitUntil([&] { return (ptSeen = m_probe.FrameGeometry(dlg.winId()).topLeft()) == ptExpected; }, 10000);
        return ptSeen;
    }

    CMediaAppState m_state;
    CXProbe m_probe;
};

TEST_F(ShowOutputTest, TwoMonitorsAreNumberedLeftToRight)
{
    NEED_SCREENS(2);
    const std::vector<QScreen*> screens = OrderedScreens();
    ASSERT_EQ(screens.size(), 2u);
    EXPECT_EQ(screens[0]->geometry(), kLeft);
    EXPECT_EQ(screens[1]->geometry(), kRight);
}

// Positions count from the chosen screen's corner; sizes are unchanged.
TEST_F(ShowOutputTest, PositionsCountFromTheChosenScreen)
{
    NEED_SCREENS(2);
    auto pDlg = MakeShownPlayer(2, false);
    EXPECT_TRUE(WaitUntil([&] { return kRight.contains(m_probe.FrameGeometry(pDlg->winId()).center()); }))
        << "starts on its screen";
    ASSERT_TRUE(Apply(*pDlg, MediaProperty::Position, 100, 50));
    EXPECT_EQ(FrameCornerBecomes(*pDlg, QPoint(2020, 50)), QPoint(2020, 50));
    ASSERT_TRUE(Apply(*pDlg, MediaProperty::Size, 320, 240));
    EXPECT_EQ(ClientSizeBecomes(*pDlg, QSize(320, 240)), QSize(320, 240));
}

TEST_F(ShowOutputTest, WholeDesktopWhenNoScreenIsChosen)
{
    NEED_SCREENS(2);
    auto pDlg = MakeShownPlayer(0, false);
    ASSERT_TRUE(Apply(*pDlg, MediaProperty::Position, 2000, 30));
    EXPECT_EQ(FrameCornerBecomes(*pDlg, QPoint(2000, 30)), QPoint(2000, 30));
}

// Full screen covers the chosen screen exactly; Position and Size are kept
// and come back when full screen ends.
TEST_F(ShowOutputTest, FullscreenCoversTheChosenScreenAndRestoresTheTrackedPlace)
{
    NEED_SCREENS(2);
    auto pDlg = MakeShownPlayer(2, true);
    EXPECT_EQ(ClientBecomes(*pDlg, kRight), kRight);
    Apply(*pDlg, MediaProperty::Position, 100, 50);
    Apply(*pDlg, MediaProperty::Size, 320, 240);
    EXPECT_TRUE(WaitUntil([&] { return m_probe.IsAbove(pDlg->winId()); })) << "topmost as the rows ask";
    QTest::qWait(300);
    EXPECT_EQ(m_probe.ClientGeometry(pDlg->winId()), kRight) << "rows do not move a full screen window";

    pDlg->SetFullscreen(false);
    EXPECT_EQ(ClientSizeBecomes(*pDlg, QSize(320, 240)), QSize(320, 240));
    EXPECT_EQ(FrameCornerBecomes(*pDlg, QPoint(2020, 50)), QPoint(2020, 50));

    pDlg->SetFullscreen(true);
    EXPECT_EQ(ClientBecomes(*pDlg, kRight), kRight);
}

// Blank hides a full screen window and brings it back full screen.
TEST_F(ShowOutputTest, BlankKeepsFullscreen)
{
    NEED_SCREENS(2);
    auto pDlg = MakeShownPlayer(1, true);
    EXPECT_EQ(ClientBecomes(*pDlg, kLeft), kLeft);
    ASSERT_TRUE(Apply(*pDlg, MediaProperty::Blank, 1, 0));
    EXPECT_TRUE(WaitUntil([&] { return !m_probe.IsMapped(pDlg->winId()); }));
    ASSERT_TRUE(Apply(*pDlg, MediaProperty::Blank, 0, 0));
    EXPECT_TRUE(WaitUntil([&] { return m_probe.IsMapped(pDlg->winId()); }));
    EXPECT_EQ(ClientBecomes(*pDlg, kLeft), kLeft);
}

// A screen that is not there (an unplugged projector) gives the primary one.
TEST_F(ShowOutputTest, MissingScreenFallsBackToThePrimary)
{
    NEED_SCREENS(2);
    auto pDlg = MakeShownPlayer(3, true);
    EXPECT_EQ(pDlg->ShowOutput().Screen(), QGuiApplication::primaryScreen());
    EXPECT_EQ(ClientBecomes(*pDlg, kLeft), kLeft);
}

TEST_F(ShowOutputTest, FullscreenCoversTheOnlyMonitorExactly)
{
    NEED_SCREENS(1);
    const QRect rScreen = QGuiApplication::primaryScreen()->geometry();
    for (int nScreen : {0, 1, 2}) {
        SCOPED_TRACE(nScreen);
        auto pDlg = MakeShownPlayer(nScreen, true);
        EXPECT_EQ(ClientBecomes(*pDlg, rScreen), rScreen);
        EXPECT_EQ(m_probe.FrameGeometry(pDlg->winId()), rScreen) << "no frame";
    }
}

// The pointer over the picture: blank with HideCursor, the usual arrow without.
TEST_F(ShowOutputTest, HideCursorBlanksThePointerOverThePlayer)
{
    NEED_SCREENS(1);
    Display* pDisplay = XOpenDisplay(nullptr);
    ASSERT_NE(pDisplay, nullptr);
    int nEvent = 0, nError = 0;
    ASSERT_TRUE(XFixesQueryExtension(pDisplay, &nEvent, &nError));
    // Any pixel of the pointer's image that shows.
    const auto visiblePixels = [&] {
        XFixesCursorImage* pImage = XFixesGetCursorImage(pDisplay);
        int nVisible = 0;
        if (pImage != nullptr) {
            for (int i = 0; i < pImage->width * pImage->height; ++i)
                nVisible += (pImage->pixels[i] >> 24) != 0;
            XFree(pImage);
        }
        return nVisible;
    };
    for (bool bHide : {true, false}) {
        SCOPED_TRACE(bHide ? "hidden" : "shown");
        auto pDlg = MakeShownPlayer(0, true, bHide);
        ASSERT_EQ(ClientBecomes(*pDlg, QGuiApplication::primaryScreen()->geometry()),
                  QGuiApplication::primaryScreen()->geometry());
        XWarpPointer(pDisplay, None, DefaultRootWindow(pDisplay), 0, 0, 0, 0, 500, 400);
        XSync(pDisplay, False);
        if (bHide)
            EXPECT_TRUE(WaitUntil([&] { return visiblePixels() == 0; }, 5000));
        else
            EXPECT_TRUE(WaitUntil([&] { return visiblePixels() > 0; }, 5000));
    }
    XCloseDisplay(pDisplay);
}

// Last, since it changes the monitors: the chosen one switched off and on again while playing: the window goes
// to the primary screen and comes back.
TEST_F(ShowOutputTest, FollowsItsScreenBeingRemovedAndAdded)
{
    NEED_SCREENS(2);
    const QStringList outputs = qEnvironmentVariable("VELTRANE_XRANDR_OUTPUTS").split(QLatin1Char(' '));
    ASSERT_EQ(outputs.size(), 2);
    auto pDlg = MakeShownPlayer(2, true);
    ASSERT_EQ(ClientBecomes(*pDlg, kRight), kRight);

    ASSERT_EQ(QProcess::execute(QStringLiteral("xrandr"), {"--output", outputs[1], "--off"}), 0);
    EXPECT_TRUE(WaitUntil([] { return QGuiApplication::screens().size() == 1; }));
    EXPECT_EQ(ClientBecomes(*pDlg, kLeft), kLeft);

    const QString strMode = QStringLiteral("%1x%2_veltrane").arg(kRight.width()).arg(kRight.height());
    ASSERT_EQ(QProcess::execute(QStringLiteral("xrandr"),
                                {"--output", outputs[1], "--mode", strMode, "--pos", "1920x0"}),
              0);
    EXPECT_TRUE(WaitUntil([] { return QGuiApplication::screens().size() == 2; }));
    EXPECT_EQ(ClientBecomes(*pDlg, kRight), kRight);
}

}  // namespace
