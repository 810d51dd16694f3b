// The Map dialog: Offset and Scale from ranges, Learn, the smoothing it
// applies, and how the panel opens it.
#include "ApplyReport.h"
#include "MapDialog.h"
#include "MatrixPanelFixture.h"
#include "MotionClock.h"
#include "ShapePlot.h"

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <cmath>
#include <string>

namespace {

// Drives the Map dialog of one row with made-up tracker reports. Each report goes through
// ApplyReport(), as a real one would, and what the row makes of it lands in the fake player, where
// LastX() reads it. Time comes from m_dNow and not from the system, so ages and filter steps come
// out the same in each run.
class MapDialogTest : public MatrixPanelTest {
protected:
    static constexpr int kPosition = int(MediaProperty::Position);

    void SetUp() override
    {
        // LastX() depends on this: the row's values reach m_player only through the application
        // state.
        m_state.m_pPlayerDlg = &m_player;
        // The lambda reads m_dNow at each call, so Report() moves time just by adding to it.
        SetMotionClock([this] { return m_dNow; });
        // Position follows tracker 2 (device 3) on x.
        Row(kPosition).m_nServerIndex = 1;
        // The stored index is one above the number in the report: 3 here goes with R "2" and with
        // m_aTrackers[2].
        Row(kPosition).m_nDeviceIndex = 3;
        Row(kPosition).m_bUseX = true;
        // Comes last, because the panel fills its controls from the rows as they stand when it is
        // built.
        OpenPanel();
    }
    void TearDown() override
    {
        m_pView.reset();  // the dialogs go with the panel
        // The clock's lambda holds this fixture's pointer, so it must be taken out before the
        // fixture is destroyed.
        SetMotionClock({});
    }

    // One report of tracker 2 through the report interpreter, 10 ms after the last.
    void Report(int32_t lDevice, double x, double y = 0.0)
    {
        // Time moves before the report goes out, so the first one is stamped 50.01 and no two
        // share a time.
        m_dNow += 0.01;
        // The strings are named locals because the pairs are given their c_str() pointers, which
        // must stay valid until ApplyReport() returns. std::to_string keeps six decimals, enough
        // for the values used here.
        const std::string strD = std::to_string(lDevice), strX = std::to_string(x), strY = std::to_string(y);
        // The chain is built from its tail, since each pair takes a pointer to the next one. Read
        // from the head it is R, D, X, Y.
        CReportPair pairY("Y", strY.c_str(), nullptr), pairX("X", strX.c_str(), &pairY),
            pairD("D", strD.c_str(), &pairX), pairR("R", "2", &pairD);
        ApplyReport(&pairR);
    }
    // Needs a report that has reached the player: back() on an empty vector is undefined.
    double LastX() const { return m_player.calls.back().vValue.x; }

    double m_dNow = 50.0;
};

TEST_F(MapDialogTest, FillsOffsetAndScaleThatTakeTheInputRangeToTheOutputRange)
{
    // The row computes D * input * scale + offset, so the scale is the slope of the two ranges
    // divided by D. For D 2 and 0.2..0.7 to 900..100 the slope is -800 / 0.5 = -1600, the scale
    // -800 and the offset 900 + 1600 * 0.2 = 1220.
    struct {
        const char* pszName;
        int32_t lDevice;  // last reported; 0: no report yet
        const char *pszInFrom, *pszInTo, *pszOutFrom, *pszOutTo;
        double dOffset, dScale;
    } const cases[] = {
        {"no report yet counts as D 1", 0, "-1", "1", "100", "900", 500.0, 400.0},
        {"D 1", 1, "-1", "1", "100", "900", 500.0, 400.0},
        {"D 2 halves the scale", 2, "-1", "1", "100", "900", 500.0, 200.0},
        {"D 2, falling output", 2, "0.2", "0.7", "900", "100", 1220.0, -800.0},
        {"D -1 flips the scale", -1, "0", "4", "0", "2", 0.0, -0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Set directly, so that Fill finds a last device value without a report having to move the
        // row first.
        m_state.m_aTrackers[2].m_lDeviceValue = c.lDevice;
        CMapDialog* pDialog = m_pView->OpenMapDialog(kPosition);
        ASSERT_NE(pDialog, nullptr);
        pDialog->m_pInFrom->setText(QString::fromLatin1(c.pszInFrom));
        pDialog->m_pInTo->setText(QString::fromLatin1(c.pszInTo));
        pDialog->m_pOutFrom->setText(QString::fromLatin1(c.pszOutFrom));
        pDialog->m_pOutTo->setText(QString::fromLatin1(c.pszOutTo));
        pDialog->m_pFill->click();
        EXPECT_NEAR(Control<QLineEdit>(IDC_ROW_OFFSET + kPosition)->text().toDouble(), c.dOffset, 1e-9);
        EXPECT_NEAR(Control<QLineEdit>(IDC_ROW_SCALE + kPosition)->text().toDouble(), c.dScale, 1e-9);
        EXPECT_EQ(Row(kPosition).m_dScale, 1.0) << "only the row's Apply takes the edits";

        // Applied, the row takes both ends of the input range where they were meant to go.
        Control<QPushButton>(IDC_ROW_APPLY + kPosition)->click();
        // Fill took a missing report as D 1, so the check has to report 1 as well.
        const int32_t lDevice = c.lDevice != 0 ? c.lDevice : 1;
        // With D 2 and falling output, 0.2 gives 2 * 0.2 * -800 + 1220 = 900, and 0.7 below gives
        // 100.
        Report(lDevice, std::atof(c.pszInFrom));
        EXPECT_NEAR(LastX(), std::atof(c.pszOutFrom), 1e-6);
        Report(lDevice, std::atof(c.pszInTo));
        EXPECT_NEAR(LastX(), std::atof(c.pszOutTo), 1e-6);
        // Back to the defaults, in the data and in the edits: the next case again expects a stored
        // scale of 1 before its Apply.
        Row(kPosition).m_dScale = 1.0;
        Row(kPosition).m_dOffset = 0.0;
        Row(kPosition).UpdateControls();
    }
}

TEST_F(MapDialogTest, RangesWithoutAMappingLeaveTheRowAsItIs)
{
    // Equal input ends would mean dividing by zero. The other cases hold a text that is not wholly
    // a number, or one too large for a double. Unlike the row's own edits, which take the leading
    // number of "12abc", the dialog refuses "1x".
    struct {
        const char *pszInFrom, *pszInTo, *pszOutFrom, *pszOutTo;
        const char* pszMessage;
    } const cases[] = {
        {"0.5", "0.5", "0", "100", "empty"},
        {"", "1", "0", "100", "two numbers"},
        {"0", "1x", "0", "100", "two numbers"},
        {"0", "1", "abc", "100", "two numbers"},
        {"0", "1", "0", "1e999", "two numbers"},
    };
    CMapDialog* pDialog = m_pView->OpenMapDialog(kPosition);
    ASSERT_NE(pDialog, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pszInFrom) + ".." + c.pszInTo + " -> " + c.pszOutFrom + ".." + c.pszOutTo);
        pDialog->m_pInFrom->setText(QString::fromLatin1(c.pszInFrom));
        pDialog->m_pInTo->setText(QString::fromLatin1(c.pszInTo));
        pDialog->m_pOutFrom->setText(QString::fromLatin1(c.pszOutFrom));
        pDialog->m_pOutTo->setText(QString::fromLatin1(c.pszOutTo));
        EXPECT_FALSE(pDialog->FillRow());
        EXPECT_TRUE(pDialog->m_pMessage->text().contains(QString::fromLatin1(c.pszMessage)))
            << pDialog->m_pMessage->text().toStdString();
        // Both edits still show the defaults, so a refused range writes neither of them, not even
        // the half that could be worked out.
        EXPECT_EQ(Control<QLineEdit>(IDC_ROW_OFFSET + kPosition)->text(), QStringLiteral("0.000000"));
        EXPECT_EQ(Control<QLineEdit>(IDC_ROW_SCALE + kPosition)->text(), QStringLiteral("1.000000"));
    }
}

TEST_F(MapDialogTest, LearnRecordsTheLiveRangeOfTheChosenAxisAndFillsTheInput)
{
    CMapDialog* pDialog = m_pView->OpenMapDialog(kPosition);
    ASSERT_NE(pDialog, nullptr);
    Report(1, -5.0, 7.0);  // before Learn: does not count
    // The row itself uses only x, so this also shows that Learn follows the dialog's axis and not
    // the row's ticks. The reports keep x at 3.0, which would show up at once if the wrong axis
    // were read.
    pDialog->m_pAxis->setCurrentIndex(1);  // y
    pDialog->m_pLearn->click();
    ASSERT_TRUE(pDialog->IsLearning());
    EXPECT_TRUE(pDialog->m_pLearn->isChecked());

    // The last value is neither the smallest nor the largest, so "now", "min" and "max" must each
    // show a different number.
    for (double y : {0.25, 0.75, -0.5, 0.1})
        Report(1, 3.0, y);
    // The readout is refreshed from the event loop, not by Report(), so the test has to let events
    // run.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pDialog->m_pReadout->text().contains(QStringLiteral("max 0.75")); }))
        << pDialog->m_pReadout->text().toStdString();
    EXPECT_TRUE(pDialog->m_pReadout->text().contains(QStringLiteral("now 0.1")));
    EXPECT_TRUE(pDialog->m_pReadout->text().contains(QStringLiteral("min -0.5")));
    EXPECT_TRUE(pDialog->m_pInFrom->text().isEmpty()) << "the input range is filled when Learn ends";

    Report(1, 3.0, 0.9);  // arrives after the last refresh: still counts when Learn ends
    pDialog->m_pLearn->click();
    EXPECT_FALSE(pDialog->IsLearning());
    EXPECT_EQ(pDialog->m_pInFrom->text(), QStringLiteral("-0.5"));
    EXPECT_EQ(pDialog->m_pInTo->text(), QStringLiteral("0.9"));

    // A second Learn starts from nothing.
    pDialog->SetLearning(true);
    // One report makes both ends equal. The old limits -0.5 and 0.9 would still be there if Learn
    // had kept its earlier range.
    Report(1, 3.0, 0.3);
    pDialog->SetLearning(false);
    EXPECT_EQ(pDialog->m_pInFrom->text(), QStringLiteral("0.3"));
    EXPECT_EQ(pDialog->m_pInTo->text(), QStringLiteral("0.3"));
}

TEST_F(MapDialogTest, SmoothingShownIsPreviewedAndAppliedToTheRow)
{
    // The three values are minimum cutoff, beta and hysteresis, in that order. They are stored
    // before the dialog opens, as it takes its first values from the row.
    Row(kPosition).m_shaping = ShapingParameters{2.0, 0.5, 0.0};
    CMapDialog* pDialog = m_pView->OpenMapDialog(kPosition);
    ASSERT_NE(pDialog, nullptr);
    EXPECT_EQ(pDialog->m_pMinCutoff->value(), 2.0);
    EXPECT_EQ(pDialog->m_pBeta->value(), 0.5);

    // Before: the row's raw zig-zag; after: what the settings shown make of it.
    pDialog->m_pMinCutoff->setValue(1.0);
    pDialog->m_pBeta->setValue(0.007);
    pDialog->m_pHysteresis->setValue(0.0);
    // Even n gives 395 and odd n gives 405, so the last of the 200 reports, n = 199, is 405.
    for (int n = 0; n < 200; ++n)
        Report(1, 400.0 + (n % 2 ? 5.0 : -5.0));
    // Called directly, so the plot holds all 200 reports without waiting for a refresh.
    pDialog->Refresh();
    const auto& before = pDialog->m_pPlot->Before();
    const auto& after = pDialog->m_pPlot->After();
    ASSERT_EQ(before.size(), 200u);
    ASSERT_EQ(after.size(), 200u);
    EXPECT_EQ(before.back().y(), 405.0);
    EXPECT_EQ(before.back().x(), 0.0) << "the last update is now";
    // x is the age in seconds: the first report is 199 steps of 0.01 older than the last.
    EXPECT_NEAR(before.front().x(), 1.99, 1e-9);
    // The raw input swings by 5 around 400; the smoothed curve must have settled to within 1 of
    // it.
    EXPECT_LT(std::abs(after.back().y() - 400.0), 1.0);

    pDialog->m_pApplyShaping->click();
    ASSERT_TRUE(Row(kPosition).m_shaping.has_value());
    EXPECT_EQ(*Row(kPosition).m_shaping, (ShapingParameters{1.0, 0.007, 0.0}));
}

TEST_F(MapDialogTest, ClosingTheDialogStopsTheRecording)
{
    CMapDialog* pDialog = m_pView->OpenMapDialog(kPosition);
    ASSERT_NE(pDialog, nullptr);
    EXPECT_EQ(m_pView->OpenMapDialog(kPosition), pDialog) << "one dialog per row";
    EXPECT_TRUE(Row(kPosition).m_history.IsRecording());
    // A QPointer turns null when its object is deleted, so it can be watched after close(), when
    // pDialog itself may no longer be used.
    QPointer<CMapDialog> pWatched(pDialog);
    pDialog->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pWatched.isNull(); }));
    EXPECT_FALSE(Row(kPosition).m_history.IsRecording());
}

TEST_F(MapDialogTest, PanelAndRowLabelMenusOpenTheRowsDialog)
{
    // A right click on a free spot (here a column title) reaches the panel's menu.
    m_pView->show();
    QWidget* pTitle = m_pView->m_header.m_aLabels[3];
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(2, 2), pTitle->mapToGlobal(QPoint(2, 2)));
    // The label gets the event first; the panel's menu opens only because the label leaves it to
    // its parent.
    QApplication::sendEvent(pTitle, &click);
    QMenu* pPanelMenu = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (pPanelMenu = qobject_cast<QMenu*>(QApplication::activePopupWidget())); }));
    QStringList texts;
    for (const QAction* pAction : pPanelMenu->actions())
        texts << pAction->text();
    EXPECT_EQ(texts, (QStringList{"Map &File...", "Map &Enable...", "Map &Rate...", "Map &Size...", "Map &Position...",
                                  "Map &Blank...", "Map &Volume...", "Map B&alance...", "Map &Mute..."}));
    // The entries stand in row order, so index 6 is Volume. Picking a row other than Position
    // shows that the entry decides which dialog opens.
    pPanelMenu->actions()[6]->trigger();
    pPanelMenu->close();
    ASSERT_TRUE(QTest::qWaitFor([] { return qobject_cast<CMapDialog*>(QApplication::activeWindow()) != nullptr; }));
    EXPECT_EQ(qobject_cast<CMapDialog*>(QApplication::activeWindow())->Row(), int(MediaProperty::Volume));
    EXPECT_EQ(QApplication::activeWindow()->windowTitle(), QStringLiteral("Map Volume"));

    // The row label's context menu holds its own row's entry.
    QLabel* pLabel = Control<QLabel>(IDC_ROW_LABEL + kPosition);
    ASSERT_EQ(pLabel->contextMenuPolicy(), Qt::CustomContextMenu);
    // With the custom policy Qt reports the right click by this signal, so emitting it stands in
    // for the click.
    Q_EMIT pLabel->customContextMenuRequested(QPoint(5, 5));
    QMenu* pMenu = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (pMenu = qobject_cast<QMenu*>(QApplication::activePopupWidget())); }));
    ASSERT_EQ(pMenu->actions().size(), 1);
    EXPECT_EQ(pMenu->actions()[0]->text(), QStringLiteral("&Map..."));
    pMenu->actions()[0]->trigger();
    pMenu->close();
    // The Volume dialog was not closed and may still be the active window, so waiting for just any
    // CMapDialog could end too early.
    ASSERT_TRUE(QTest::qWaitFor([] {
        auto* p = qobject_cast<CMapDialog*>(QApplication::activeWindow());
        return p != nullptr && p->Row() == kPosition;
    }));
}

TEST_F(MapDialogTest, ServerOneRenamedMeansANewConnectionAndStartsTheFiltersAfresh)
{
    Row(kPosition).m_shaping = ShapingParameters{1.0, 0.0, 0.0};
    // Fifty values near 100 give the filter a past to hold on to.
    for (int n = 0; n < 50; ++n)
        Report(1, 100.0 + (n % 2));
    m_pView->SetServerName(1, "127.0.0.1:40000");
    Report(1, 900.0);
    // A filter that still remembered them would give a value well below 900. Scale and offset are
    // at their defaults, so nothing else changes it.
    EXPECT_EQ(LastX(), 900.0) << "the first value after a new connection passes as it is";
}

}  // namespace
