// Where the panel puts its controls, which ids and fonts they carry, and how
// big the panel wants to be.
#include "MatrixPanelFixture.h"
#include "StringTable.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <set>

namespace {
// The id block of each column's row control, in column order.
constexpr int kColumnIds[10] = {IDC_ROW_LABEL,  IDC_ROW_SERVER, IDC_ROW_DEVICE, IDC_ROW_X,       IDC_ROW_Y,
                                IDC_ROW_Z,      IDC_ROW_OFFSET, IDC_ROW_SCALE,  IDC_ROW_CURRENT, IDC_ROW_APPLY};

// Every widget of the form that carries an id, labels without one included.
QList<QWidget*> IdentifiedControls(const QWidget* pView)
{
    // The search goes through nested children too. An id of 0 marks a widget without one, while
    // IDC_STATIC counts as an id here, so callers that want distinct ids must skip it.
    QList<QWidget*> controls;
    for (QWidget* p : pView->findChildren<QWidget*>())
        if (ControlId(p) != 0)
            controls << p;
    return controls;
}
}

TEST_F(MatrixPanelTest, RowControlsCarryDistinctIdsAndLineUpWithTheHeader)
{
    CMediaMatrixView& view = OpenPanel();

    // A set drops duplicates, so its size falls behind the plain count as soon as two controls
    // share an id.
    std::set<int> ids;
    int nNumbered = 0;
    for (QWidget* p : IdentifiedControls(&view)) {
        // Titles and other fixed labels share this one id on purpose of being plain text, so they
        // would fail the check for distinct ids.
        if (ControlId(p) == IDC_STATIC)
            continue;
        ++nNumbered;
        ids.insert(ControlId(p));
    }
    EXPECT_EQ(nNumbered, int(ids.size())) << "two controls share an id";

    for (int c = 0; c < 10; ++c) {
        const QLabel* pTitle = view.m_header.m_aLabels[c];
        ASSERT_NE(pTitle, nullptr);
        EXPECT_EQ(pTitle->text(), LoadResString(IDS_MATRIX_HEADER_FIRST + c));
        // The column table holds left and right edges without the form's margin, hence the 5 added
        // to the left edge and the width taken as a difference.
        EXPECT_EQ(pTitle->geometry(), QRect(5 + MatrixLayout::kColumns[c].nLeft, 5,
                                            MatrixLayout::kColumns[c].nRight - MatrixLayout::kColumns[c].nLeft, 20));
        EXPECT_EQ(ControlId(pTitle), IDC_STATIC);
        for (int i = 0; i < kMediaPropertyCount; ++i) {
            SCOPED_TRACE(testing::Message() << "column " << c << ", row " << i);
            // Each column has a block of consecutive ids, one per row: IDC_ROW_X + 4 is the X box
            // of the fifth row. OnApply() is given ids from such a block too.
            const QWidget* p = Control(kColumnIds[c] + i);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p->x(), pTitle->x());
            // Rows are 25 apart and 20 high, which leaves a gap of 5. The last row, i = 8, starts
            // at 230 and ends at 250.
            EXPECT_EQ(p->y(), 30 + 25 * i);
            EXPECT_EQ(p->height(), 20);
            if (qobject_cast<const QCheckBox*>(p)) {
                // A check box may take the gap after its narrow column, never the next column.
                EXPECT_GE(p->width(), pTitle->width());
                EXPECT_LE(p->x() + p->width(), pTitle->x() + pTitle->width() + MatrixLayout::kColumnGap);
            } else {
                EXPECT_EQ(p->width(), pTitle->width());
            }
        }
    }
}

TEST_F(MatrixPanelTest, LabelsCaptionsAndTheCurrentEdit)
{
    OpenPanel();
    // The order must be that of MediaProperty, because the index is used as the row number.
    const char* const labels[] = {"File", "Enable", "Rate", "Size", "Position", "Blank", "Volume", "Balance", "Mute"};
    for (int i = 0; i < kMediaPropertyCount; ++i) {
        SCOPED_TRACE(labels[i]);
        const auto* pLabel = Control<QLabel>(IDC_ROW_LABEL + i);
        EXPECT_EQ(pLabel->text(), QString::fromLatin1(labels[i]));
        EXPECT_TRUE(pLabel->alignment() & Qt::AlignRight);
        EXPECT_EQ(Control<QCheckBox>(IDC_ROW_X + i)->text(), u"X");
        EXPECT_EQ(Control<QCheckBox>(IDC_ROW_Y + i)->text(), u"Y");
        EXPECT_EQ(Control<QCheckBox>(IDC_ROW_Z + i)->text(), u"Z");
        EXPECT_EQ(Control<QPushButton>(IDC_ROW_APPLY + i)->text(), u"Apply");

        // Called with the button's id, without a click. The Current edit is checked after it,
        // since it has to stay disabled and empty even once the row has been applied.
        m_pView->OnApply(IDC_ROW_APPLY + i);
        const auto* pCurrent = Control<QLineEdit>(IDC_ROW_CURRENT + i);
        EXPECT_FALSE(pCurrent->isEnabled());
        EXPECT_TRUE(pCurrent->text().isEmpty());
    }
    // Title 0 stands over the right-aligned row labels and follows them; title 1 starts the
    // left-aligned ones.
    EXPECT_TRUE(m_pView->m_header.m_aLabels[0]->alignment() & Qt::AlignRight);
    EXPECT_TRUE(m_pView->m_header.m_aLabels[1]->alignment() & Qt::AlignLeft);
}

TEST_F(MatrixPanelTest, FileListLineAndScrollSize)
{
    CMediaMatrixView& view = OpenPanel();
    ASSERT_NE(view.m_labelFileList, nullptr);
    EXPECT_EQ(view.m_labelFileList->text(), u"File List");
    // Takes the place of a tenth row: 30 + 25 * 9 = 255.
    EXPECT_EQ(view.m_labelFileList->geometry(), QRect(5, 255, 65, 20));
    EXPECT_EQ(ControlId(view.m_labelFileList), IDC_STATIC);

    const auto* pBox = Control<QComboBox>(IDC_FILE_LIST);
    EXPECT_EQ(pBox, view.m_boxFileList.data());
    // The label ends at 70 and this box at 420, so the box starts at 75 and the button at 425,
    // with gaps of 5.
    EXPECT_EQ(pBox->geometry(), QRect(75, 255, 345, 20));
    EXPECT_TRUE(pBox->isEditable());
    EXPECT_EQ(pBox->count(), 0);

    const auto* pBrowse = Control<QPushButton>(IDC_BROWSE);
    EXPECT_EQ(pBrowse->text(), u"Browse");
    EXPECT_EQ(pBrowse->geometry(), QRect(425, 255, 80, 20));

    // At its preferred size the whole form shows, with nothing to scroll.
    EXPECT_EQ(view.FrameSizeHint(), QSize(635, 285));
    EXPECT_EQ(view.sizeHint(), view.FrameSizeHint());
    // The hint has to leave room for any frame around the viewport, as the viewport is expected to
    // get the full 635 x 285.
    view.resize(view.FrameSizeHint());
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_EQ(view.viewport()->size(), QSize(635, 285));
    EXPECT_EQ(view.horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(view.verticalScrollBar()->maximum(), 0);
    // Smaller, it scrolls over the same 635 x 285 form.
    view.resize(300, 200);
    // A scroll bar's maximum is the form's width less the visible width. It is waited for because
    // the resize may take effect only once events have run.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.horizontalScrollBar()->maximum() == 635 - view.viewport()->width(); }));
}

TEST_F(MatrixPanelTest, SettingsFontOnEveryControl)
{
    struct Case {
        const char* pszName;
        bool bMakeFont;
    } const cases[] = {
        {"settings font", true},
        {"no font: the application's font", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        // The old panel goes before its font is deleted. It also has to be gone before the next
        // one opens, since a second panel is refused while the first exists.
        m_pView.reset();
        Settings().m_font.DeleteObject();
        if (c.bMakeFont)
            Settings().m_font.CreatePointFont(230, "DejaVu Serif");
        // The handle is read only when a font was made; in the other case there is none to
        // dereference.
        const QFont expected = c.bMakeFont ? *Settings().m_font.GetSafeHandle() : QApplication::font();
        CMediaMatrixView& view = OpenPanel();
        const QList<QWidget*> controls = IdentifiedControls(&view);
        // Without this, an empty list would let the loop below pass with nothing checked.
        ASSERT_FALSE(controls.isEmpty());
        for (const QWidget* p : controls) {
            EXPECT_EQ(p->font(), expected) << "control " << ControlId(p);
            // An editable box shows its text in its line edit.
            if (auto* pBox = qobject_cast<const QComboBox*>(p); pBox != nullptr && pBox->lineEdit() != nullptr)
                EXPECT_EQ(pBox->lineEdit()->font().toString(), expected.toString())
                    << "line edit of control " << ControlId(p);
        }
    }
}

TEST_F(MatrixPanelTest, DropDownListFitsTheBoxHeight)
{
    // A row on server 0 offers just "(none)" in its device box; server 1 brings the full list,
    // long enough to need scrolling.
    Row(0).m_nServerIndex = 1;
    CMediaMatrixView& view = OpenPanel();
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    auto* pBox = Control<QComboBox>(IDC_ROW_DEVICE + 0);
    ASSERT_EQ(pBox->count(), kDeviceNameCount);
    pBox->showPopup();
    // The list lives in a popup window of its own, so its visibility and position are asked of
    // that window.
    QWidget* pList = pBox->view()->window();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pList->isVisible(); }));
    // 120 pixels, the closed box's 20 included: the list opens below the box
    // and scrolls through the twelve names rather than covering the panel.
    EXPECT_LE(pBox->view()->viewport()->height(), 100);
    // At least two entries must show, yet fewer than all twelve, or there would be nothing to
    // scroll.
    EXPECT_GE(pBox->maxVisibleItems(), 2);
    EXPECT_LT(pBox->maxVisibleItems(), kDeviceNameCount);
    // Compared in screen coordinates, since box and list are in different windows. The box's
    // lowest pixel line is height() - 1, so the list may touch it but not cover more.
    EXPECT_GE(pList->mapToGlobal(QPoint(0, 0)).y(), pBox->mapToGlobal(QPoint(0, pBox->height() - 1)).y());
    pBox->hidePopup();
}
