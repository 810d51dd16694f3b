// The main frame's creation: toolbar, status bar, and what fails it.
#include "FrameFixture.h"
#include "Resources.h"

#include <QLabel>
#include <QStatusBar>
#include <QToolBar>

// Checks what loading the main frame leaves behind: its bars, its title and icons, and the size of
// a child frame opened in it. The tests on the fixture read the frame that SetUp has loaded, shown
// and made active, so its geometry is already laid out. The MainFrameCreation tests build their
// own manager and frame instead, since they need a load that fails or a window that is not shown
// yet.
class MainFrameBarsTest : public FrameFixture {};

TEST_F(MainFrameBarsTest, ToolbarHoldsTheButtonsWithTheirGaps)
{
    QToolBar* pBar = m_pFrame->GetToolBar();
    EXPECT_EQ(pBar->objectName(), "toolbar59392");
    std::vector<unsigned> buttons;
    for (QAction* pAction : pBar->actions()) {
        // A separator goes in as 0, so one list checks both the order of the buttons and the gaps
        // between them: 57603, 0, 57635 means a gap after the third button.
        buttons.push_back(pAction->isSeparator() ? 0u : pAction->data().toUInt());
        if (!pAction->isSeparator()) {
            EXPECT_FALSE(pAction->icon().isNull()) << pAction->data().toUInt();
        }
    }
    EXPECT_EQ(buttons, (std::vector<unsigned>{57600, 57601, 57603, 0, 57635, 57634, 57637, 0, 57607, 0, 57664}));
    EXPECT_EQ(pBar->iconSize(), QSize(16, 15));
    EXPECT_EQ(m_pFrame->toolBarArea(pBar), Qt::TopToolBarArea);
    EXPECT_EQ(pBar->allowedAreas(), Qt::AllToolBarAreas);
    EXPECT_TRUE(pBar->isMovable());
}

// The order of the panes is read from their positions. QRect::right() is the last column inside a
// pane: at x 0 and 100 wide it is 99, so an indicator starting at 100 passes though the two touch.
TEST_F(MainFrameBarsTest, StatusBarHasTheMessagePaneAndTheLockKeyIndicators)
{
    QStatusBar* pBar = m_pFrame->GetStatusBarWidget();
    EXPECT_EQ(pBar->objectName(), "statusbar59393");
    EXPECT_EQ(m_pFrame->GetMessagePane()->text(), "Ready");
    QLabel* pCaps = m_pFrame->GetIndicatorPane(ID_INDICATOR_CAPS);
    QLabel* pNum = m_pFrame->GetIndicatorPane(ID_INDICATOR_NUM);
    QLabel* pScrl = m_pFrame->GetIndicatorPane(ID_INDICATOR_SCRL);
    // Asserted, since the lines below dereference all three.
    ASSERT_TRUE(pCaps && pNum && pScrl);
    // Left to right after the stretched message pane.
    EXPECT_LT(m_pFrame->GetMessagePane()->geometry().right(), pCaps->x());
    EXPECT_LT(pCaps->x(), pNum->x());
    EXPECT_LT(pNum->x(), pScrl->x());
    EXPECT_GT(m_pFrame->GetMessagePane()->width(), pCaps->width() * 4);
    // Without an X display the lock keys cannot be read: shown off.
    EXPECT_EQ(pCaps->text(), "");
    EXPECT_EQ(pNum->text(), "");
    EXPECT_EQ(pScrl->text(), "");
}

// The message pane shows host names from the settings file and error texts:
// markup in them stays text, as wide as its characters.
TEST_F(MainFrameBarsTest, MessagePaneShowsMarkupAsText)
{
    QLabel* pPane = m_pFrame->GetMessagePane();
    for (const char* pszText : {"Reconnecting to <h1>x</h1>:5010", "<img src=/usr/share/pixmaps/debian-logo.png>"}) {
        SCOPED_TRACE(pszText);
        pPane->setText(QString::fromUtf8(pszText));
        // QLabel's default AutoText guesses the format from each string, so the pane must have
        // been set to plain text beforehand for this to hold.
        EXPECT_EQ(pPane->textFormat(), Qt::PlainText);
        EXPECT_GE(pPane->sizeHint().width(), pPane->fontMetrics().horizontalAdvance(QString::fromUtf8(pszText)));
    }
}

TEST_F(MainFrameBarsTest, TitleAndIconsComeFromTheResources)
{
    EXPECT_EQ(m_pFrame->windowTitle(), "VeltraneMedia");
    EXPECT_FALSE(m_pFrame->windowIcon().isNull());
    OpenBothPanels();
    EXPECT_EQ(m_pFrame->windowTitle(), "VeltraneMedia - VeltraneMedia Setup");
    Activate(m_pControlView);
    EXPECT_EQ(m_pFrame->windowTitle(), "VeltraneMedia - VeltraneMedia Control");
    // Maximized, the child's title is shown once, in the MDI area's own form.
    QWidget* pChild = m_pControlView->parentWidget();
    pChild->showMaximized();
    EXPECT_EQ(m_pFrame->windowTitle(), "VeltraneMedia - [VeltraneMedia Control]");
    pChild->showNormal();
    EXPECT_EQ(m_pFrame->windowTitle(), "VeltraneMedia - VeltraneMedia Control");
    for (QWidget* pView : {static_cast<QWidget*>(m_pControlView), static_cast<QWidget*>(m_pMatrixView)}) {
        // The icon belongs to the child frame, which is the view's parent. An icon that is not
        // null can still have no pixmap to give, hence the check at both sizes.
        const QIcon icon = pView->parentWidget()->windowIcon();
        EXPECT_FALSE(icon.isNull());
        EXPECT_FALSE(icon.pixmap(16, 16).isNull());
        EXPECT_FALSE(icon.pixmap(32, 32).isNull());
    }
}

namespace {
// A main frame one of whose bars cannot be made.
class BrokenBarFrame : public CMainFrame {
public:
    BrokenBarFrame(CDocManager& manager, bool bNoToolBar) : CMainFrame(manager), m_bNoToolBar(bNoToolBar) {}

protected:
    // Only one bar is withheld and the other comes from the base class, so each failure has a
    // single cause. The overrides take effect only if the bars are made after construction, as a
    // virtual call in the CMainFrame constructor would not reach them.
    QToolBar* CreateToolBar() override { return m_bNoToolBar ? nullptr : CMainFrame::CreateToolBar(); }
    QStatusBar* CreateStatusBar() override { return m_bNoToolBar ? CMainFrame::CreateStatusBar() : nullptr; }

private:
    bool m_bNoToolBar;
};
}

TEST(MainFrameCreation, FailsWhenABarCannotBeMade)
{
    for (bool bNoToolBar : {true, false}) {
        SCOPED_TRACE(bNoToolBar ? "no toolbar" : "no status bar");
        CDocManager manager;
        BrokenBarFrame frame(manager, bNoToolBar);
        EXPECT_FALSE(frame.LoadFrame());
        EXPECT_EQ(manager.GetMdiArea(), nullptr) << "no frames go to a window that failed";
    }
}

TEST(MainFrameCreation, ChildFramesAreFittedToTheirView)
{
    CDocManager manager;
    CMainFrame frame(manager);
    ASSERT_TRUE(frame.LoadFrame());
    CMultiDocTemplate* pTemplate = manager.AddDocTemplate(std::make_unique<CMultiDocTemplate>(
        IDR_MATRIXTYPE, [] { return std::make_unique<CMediaMatrixDoc>(); }, [] { return new CMDIChildWnd; },
        [](CDocument* pDocument, QWidget* pFrame) { return new StandInView(pDocument, nullptr, {}, pFrame); }));
    // As at start-up: the main window is not shown yet.
    CDocument* pDocument = pTemplate->OpenDocumentFile(QString());
    ASSERT_NE(pDocument, nullptr);
    frame.resize(1000, 700);
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    // The child frame is sized from the view's sizeHint() of 320 by 180, and neither the later
    // resize to 1000 by 700 nor showing the window may stretch it.
    EXPECT_EQ(pDocument->GetViews().front()->size(), QSize(320, 180));
}
