// One matrix panel at a time, recorded in the application state while it exists.
#include "MatrixPanelFixture.h"

#include <QLineEdit>
#include <QPushButton>

TEST_F(MatrixPanelTest, OnlyOnePanelAtATime)
{
    QWidget frame1, frame2;
    auto pFirst = std::make_unique<CMediaMatrixView>();
    ASSERT_TRUE(pFirst->Create(&frame1));
    EXPECT_EQ(pFirst->parentWidget(), &frame1);
    EXPECT_EQ(m_state.m_pMatrixView, pFirst.get());
    pFirst->OnInitialUpdate();
    QComboBox* pFirstBox = Row(0).m_serverBox;
    ASSERT_NE(pFirstBox, nullptr);

    {
        CMediaMatrixView second;
        EXPECT_FALSE(second.Create(&frame2));
        EXPECT_EQ(second.parentWidget(), nullptr);
        second.OnInitialUpdate();  // a refused panel builds nothing
        EXPECT_EQ(FindControl(&second, IDC_ROW_SERVER), nullptr);
        EXPECT_EQ(Row(0).m_serverBox, pFirstBox);
    }
    EXPECT_EQ(m_state.m_pMatrixView, pFirst.get());

    // Apply a change, then close the panel: the data stays with the rows.
    pFirst->OnInitialUpdate();  // once per panel: nothing is built twice
    EXPECT_EQ(Row(0).m_serverBox, pFirstBox);
    Row(0).m_editOffset->setText(QStringLiteral("7"));
    pFirst->OnApply(IDC_ROW_APPLY);
    pFirst.reset();
    EXPECT_EQ(m_state.m_pMatrixView, nullptr);
    EXPECT_EQ(Row(0).m_serverBox, nullptr);
    Row(0).Apply();  // without controls there is nothing to read
    EXPECT_EQ(Row(0).m_dOffset, 7.0);

    // A later panel can open and shows the stored data.
    CMediaMatrixView& next = OpenPanel();
    EXPECT_EQ(m_state.m_pMatrixView, &next);
    EXPECT_EQ(Control<QLineEdit>(IDC_ROW_OFFSET)->text(), u"7.000000");
    EXPECT_EQ(Items(Row(0).m_serverBox), QStringList({"(none)", kServer}));
}

TEST_F(MatrixPanelTest, PanelClosedWithItsFrame)
{
    auto* pFrame = new QWidget;
    auto* pView = new CMediaMatrixView;
    ASSERT_TRUE(pView->Create(pFrame));
    pView->OnInitialUpdate();
    delete pFrame;
    EXPECT_EQ(m_state.m_pMatrixView, nullptr);
    EXPECT_EQ(Row(8).m_buttonApply, nullptr);
}
