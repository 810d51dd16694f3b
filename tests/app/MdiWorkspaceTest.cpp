// The MDI area scrolls to a window that lies outside its visible part.
// (MatrixPanelFrameTest shows a new window placed inside it.)
#include "FrameFixture.h"

#include <QMdiSubWindow>
#include <QScrollBar>

class MdiWorkspaceTest : public FrameFixture {
protected:
    QMdiArea* Area() const { return m_pFrame->GetMdiClient(); }
    static QMdiSubWindow* FrameOf(QWidget* pView) { return qobject_cast<QMdiSubWindow*>(pView->parentWidget()); }
    bool Inside(const QMdiSubWindow* pWindow) const { return Area()->viewport()->rect().contains(pWindow->geometry()); }
};

TEST_F(MdiWorkspaceTest, WindowOutsideTheVisiblePartCanBeScrolledTo)
{
    OpenBothPanels();
    QMdiSubWindow* pMatrix = FrameOf(m_pMatrixView);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Inside(pMatrix); }));
    // Whatever placing the new windows still has queued is done before they move.
    QCoreApplication::sendPostedEvents();
    QScrollBar* pHorizontal = Area()->horizontalScrollBar();
    QScrollBar* pVertical = Area()->verticalScrollBar();

    // Moved past the right edge: it stays there, and the area scrolls to it.
    const int nBeyond = Area()->viewport()->width() - pMatrix->width() / 2;
    pMatrix->move(nBeyond, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pHorizontal->isVisible() && pHorizontal->maximum() > 0; }));
    EXPECT_FALSE(pVertical->isVisible());
    pHorizontal->setValue(pHorizontal->maximum());
    ASSERT_TRUE(QTest::qWaitFor([&] { return Inside(pMatrix); })) << "scrolled to the end, the window shows whole";

    // A main window shorter than the windows: the area scrolls down too.
    pHorizontal->setValue(0);
    m_pFrame->resize(m_pFrame->width(), 260);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pVertical->isVisible() && pVertical->maximum() > 0; }));
}
