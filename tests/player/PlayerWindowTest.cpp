// The player window on Qt's offscreen platform: creation from the template,
// the size handler and what the driver's window calls do to the window. The
// same on a real X server with a window manager is tested in player_x11.
#include "DialogUnits.h"
#include "MediaAppState.h"
#include "MediaPlayerDlg.h"
#include "PlayerTestSupport.h"
#include "WindowPos.h"

#include <QWindow>
#include <gtest/gtest.h>

namespace {

// The test framework builds a fresh fixture for each test, so a changed setting does not carry
// over. m_state exists before a test body makes its dialog and outlives it, which the dialog's
// registration in m_state relies on.
class PlayerWindowTest : public ::testing::Test {
protected:
    void SetUp() override { UseFakeAudioSink(); }
    CMediaAppState m_state;
};

TEST_F(PlayerWindowTest, RegistersAsTheApplicationsPlayerWindowWhileItLives)
{
    {
        // The inner scope ends the dialog's life while m_state remains, so the cleared pointer can
        // be checked.
        CMediaPlayerDlg dlg;
        EXPECT_EQ(m_state.m_pPlayerDlg, static_cast<CPlayerWindowBase*>(&dlg));
    }
    EXPECT_EQ(m_state.m_pPlayerDlg, nullptr);
}

TEST_F(PlayerWindowTest, CreateMakesTheTemplateWindowHidden)
{
    CMediaPlayerDlg dlg;
    ASSERT_TRUE(dlg.Create(nullptr, nullptr, 0, QRect(), nullptr, 0, nullptr));
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_TRUE(dlg.isWindow());
    // The template's 209 by 157 are dialog units; the pixel size depends on the dialog font, so it
    // is computed here instead of written as a number.
    const QSize expected = CDialogUnits(DialogFont()).Size(209, 157);
    EXPECT_EQ(dlg.size(), expected);
    EXPECT_EQ(dlg.m_nWidth, expected.width());
    EXPECT_EQ(dlg.m_nHeight, expected.height());
    EXPECT_EQ(dlg.m_nLeft, 0);
    EXPECT_EQ(dlg.m_nTop, 0);
    // The control is sized to the window, not left at its template size.
    EXPECT_EQ(dlg.m_player.geometry(), QRect(QPoint(0, 0), expected));
    // Inside a hidden window isVisible() is false for every child; isHidden() tells whether the
    // control itself would stay away once the window shows.
    EXPECT_FALSE(dlg.m_player.isHidden());
}

TEST_F(PlayerWindowTest, TitleBarFollowsTheSettingAndThereIsNoCloseBox)
{
    for (bool bTitleBar : {false, true}) {
        // Set before the dialog is made, and each pass makes a new one, so the flags come from a
        // creation under this setting.
        m_state.m_settings.m_bTitleBar = bTitleBar;
        CMediaPlayerDlg dlg;
        ASSERT_TRUE(dlg.Create());
        const Qt::WindowFlags flags = dlg.windowHandle()->flags();
        EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
        EXPECT_EQ(flags.testFlag(Qt::WindowTitleHint), bTitleBar);
        EXPECT_FALSE(flags.testFlag(Qt::WindowCloseButtonHint));
        EXPECT_FALSE(flags.testFlag(Qt::WindowSystemMenuHint));
        EXPECT_FALSE(flags.testFlag(Qt::FramelessWindowHint));
    }
}

TEST_F(PlayerWindowTest, RestoredAndMaximisedSizesAreStoredMinimisedAreNot)
{
    CMediaPlayerDlg dlg;
    ASSERT_TRUE(dlg.Create());
    dlg.show();
    dlg.resize(400, 300);
    EXPECT_EQ(dlg.m_nWidth, 400);
    EXPECT_EQ(dlg.m_nHeight, 300);
    EXPECT_EQ(dlg.m_player.size(), QSize(400, 300));

    dlg.showMaximized();
    // Waits for the width as well as the state, because the maximised flag can be set before the
    // new geometry arrives.
    ASSERT_TRUE(WaitUntil([&] { return dlg.isMaximized() && dlg.width() > 400; }));
    EXPECT_EQ(dlg.m_nWidth, dlg.width());
    EXPECT_EQ(dlg.m_nHeight, dlg.height());
    EXPECT_EQ(dlg.m_player.size(), dlg.size());

    dlg.showNormal();
    dlg.showMinimized();
    ASSERT_TRUE(WaitUntil([&] { return dlg.isMinimized(); }));
    const int nWidth = dlg.m_nWidth;
    // A size that arrives while minimised must leave the stored width as it was read just above.
    dlg.resize(123, 45);
    EXPECT_EQ(dlg.m_nWidth, nWidth);
}

TEST_F(PlayerWindowTest, WindowCallsMoveSizeStackAndHideTheWindow)
{
    CMediaPlayerDlg dlg;
    ASSERT_TRUE(dlg.Create());
    // Reads the native window's flags afresh at each call, so it shows the result of the latest
    // ApplyProperty.
    const auto topmost = [&] { return dlg.windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint); };
    const QWindow* pWindow = dlg.windowHandle();

    // No show() comes before this: the Size call itself must make the window visible. Calls whose
    // second flag is true leave it topmost; the Blank calls below pass false and leave it not
    // topmost, even when they show it again.
    ASSERT_TRUE(dlg.ApplyProperty(MediaProperty::Size, true, true, false, Vector3(320, 240, 0)));
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(dlg.size(), QSize(320, 240));
    EXPECT_EQ(dlg.m_player.size(), QSize(320, 240));
    EXPECT_TRUE(topmost());

    ASSERT_TRUE(dlg.ApplyProperty(MediaProperty::Position, true, true, false, Vector3(50, 60, 0)));
    // The position is that of the frame's corner, while the size checked next is the area inside
    // the frame.
    EXPECT_EQ(dlg.frameGeometry().topLeft(), QPoint(50, 60));
    EXPECT_EQ(dlg.size(), QSize(320, 240));

    ASSERT_TRUE(dlg.ApplyProperty(MediaProperty::Blank, true, false, false, Vector3(1, 0, 0)));
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_FALSE(topmost());
    ASSERT_TRUE(dlg.ApplyProperty(MediaProperty::Blank, true, false, false, Vector3(0, 0, 0)));
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_FALSE(topmost());
    ASSERT_TRUE(dlg.ApplyProperty(MediaProperty::Position, true, true, false, Vector3(70, 80, 0)));
    EXPECT_TRUE(topmost());
    // Stacking never re-creates the native window.
    EXPECT_EQ(dlg.windowHandle(), pWindow);
}

TEST_F(PlayerWindowTest, ASizeWhileBlankedReachesTheControlWhenTheWindowShowsAgain)
{
    CMediaPlayerDlg dlg;
    ASSERT_TRUE(dlg.Create());
    dlg.show();
    ASSERT_TRUE(dlg.ApplyProperty(MediaProperty::Blank, true, false, false, Vector3(1, 0, 0)));
    // This same call shows a window that is not blanked, as the test above relies on; while
    // blanked it may only change the size.
    ASSERT_TRUE(dlg.ApplyProperty(MediaProperty::Size, true, true, false, Vector3(300, 200, 0)));
    EXPECT_FALSE(dlg.isVisible());
    ASSERT_TRUE(dlg.ApplyProperty(MediaProperty::Blank, true, false, false, Vector3(0, 0, 0)));
    EXPECT_TRUE(dlg.isVisible());
    // Qt holds back the resize event of a hidden widget until it is shown, so the control's size
    // is checked only after the unblanking.
    EXPECT_EQ(dlg.m_player.size(), QSize(300, 200));
    EXPECT_TRUE(dlg.m_player.isVisible());
}

TEST_F(PlayerWindowTest, FinalReleaseFreesTheFileList)
{
    CMediaPlayerDlg dlg;
    ASSERT_TRUE(dlg.Create());
    const std::string files[] = {"/media/a.webm", "/media/b.webm"};
    dlg.SetFileList(files);
    ASSERT_EQ(dlg.m_nMediaFileCount, 2);
    // The dialog is a local variable, so the release may empty and hide it but must not delete it;
    // the checks below still use it.
    dlg.OnFinalRelease();
    EXPECT_EQ(dlg.m_nMediaFileCount, 0);
    EXPECT_TRUE(dlg.m_ppszMediaFiles.empty());
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_FALSE(dlg.ApplyProperty(MediaProperty::File, true, false, false, Vector3(1, 0, 0)));
}

TEST(WindowPosTest, ChildWidgetsArePlacedShownAndHidden)
{
    QWidget parent;
    QWidget child(&parent);
    // A child is visible only when its parent is, so the parent has to be shown first.
    parent.show();
    ASSERT_TRUE(SetWindowPos(&child, HWND_TOPMOST, 5, 6, 70, 80, SWP_NOCOPYBITS | SWP_SHOWWINDOW));
    EXPECT_EQ(child.geometry(), QRect(5, 6, 70, 80));
    EXPECT_TRUE(child.isVisible());
    // Staying on top applies to top-level windows, so HWND_TOPMOST must leave a child's flags
    // alone.
    EXPECT_FALSE(child.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // With SWP_NOMOVE and SWP_NOSIZE the 0, 0, 10, 10 are ignored, and the geometry from the first
    // call stays.
    SetWindowPos(&child, HWND_TOPMOST, 0, 0, 10, 10, SWP_NOSIZE | SWP_NOMOVE | SWP_HIDEWINDOW);
    EXPECT_EQ(child.geometry(), QRect(5, 6, 70, 80));
    EXPECT_FALSE(child.isVisible());
    EXPECT_FALSE(SetWindowPos(nullptr, HWND_TOP, 0, 0, 0, 0, 0));
}

}  // namespace
