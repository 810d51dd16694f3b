// The real matrix panel in its frame, plugged in through CViewOf as start-up does.
#include "FrameFixture.h"
#include "MediaAppState.h"
#include "MediaMatrixView.h"

#include <QComboBox>
#include <QMdiSubWindow>

class MatrixPanelFrameTest : public FrameFixture {
protected:
    void SetUp() override
    {
        FrameFixture::SetUp();
        m_pTemplate = m_docManager.AddDocTemplate(std::make_unique<CMultiDocTemplate>(
            IDR_MATRIXTYPE, [] { return std::make_unique<CMediaMatrixDoc>(); }, [] { return new CMDIChildWnd; },
            [](CDocument*, QWidget* pFrame) -> QWidget* {
                auto* pView = new CViewOf<CMediaMatrixView>;
                if (!pView->Create(pFrame)) {
                    delete pView;
                    return nullptr;
                }
                return pView;
            }));
    }

    CMediaMatrixView* Panel() const { return static_cast<CMediaMatrixView*>(m_state.m_pMatrixView); }

    CMediaAppState m_state;
    CMultiDocTemplate* m_pTemplate = nullptr;
};

TEST_F(MatrixPanelFrameTest, OpensOncePerProgramAndCloseForgetsIt)
{
    ASSERT_NE(m_pTemplate->OpenDocumentFile(QString()), nullptr);
    CMediaMatrixView* pPanel = Panel();
    ASSERT_NE(pPanel, nullptr);
    EXPECT_NE(pPanel->m_boxFileList, nullptr) << "its initial update built the form";
    EXPECT_EQ(pPanel->size(), pPanel->sizeHint()) << "the frame fits the form";
    EXPECT_EQ(m_pFrame->GetMenuResource(), 106u);

    EXPECT_EQ(m_pTemplate->OpenDocumentFile(QString()), nullptr);
    EXPECT_EQ(Panel(), pPanel);
    EXPECT_EQ(ChildCount(), 1u);

    m_pFrame->OnCmdMsg(ID_FILE_CLOSE);
    EXPECT_EQ(Panel(), nullptr);
    EXPECT_NE(m_pTemplate->OpenDocumentFile(QString()), nullptr) << "after Close a new panel may open";
}

// The panel's frame takes its size only once it shows, after the area has
// placed it; it still ends up inside the visible part.
TEST_F(MatrixPanelFrameTest, OpensInsideTheVisiblePartBesideAnotherWindow)
{
    // No room right of or below a 320 x 180 window at the top left.
    m_pFrame->resize(760, 480);
    AddControlTemplate();
    ASSERT_NE(m_pControlTemplate->OpenDocumentFile(QString()), nullptr);
    ASSERT_NE(m_pTemplate->OpenDocumentFile(QString()), nullptr);
    auto* pFrame = qobject_cast<QMdiSubWindow*>(Panel()->parentWidget());
    ASSERT_NE(pFrame, nullptr);
    QWidget* pVisible = m_pFrame->GetMdiClient()->viewport();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pVisible->rect().contains(pFrame->geometry()); }))
        << "frame at " << pFrame->x() << "," << pFrame->y() << ", " << pFrame->width() << " x " << pFrame->height()
        << " in " << pVisible->width() << " x " << pVisible->height();
}
