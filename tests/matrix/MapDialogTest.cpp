// The Map dialog: per-axis ranges applied to the row, Learn, the preview,
// the smoothing it applies, and how the panel opens it.
#include "ApplyReport.h"
#include "AxisMapPanel.h"
#include "MapDialog.h"
#include "MapPlot.h"
#include "MatrixPanelFixture.h"
#include "MotionClock.h"
#include "ShapePlot.h"

#include <QApplication>
#include <QCheckBox>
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

// Opens the Map dialog of a row on a real matrix panel, fills in its fields and applies them, then
// feeds tracker reports through the report interpreter. What the mapping made of them is read from
// the calls that a fake player recorded, and from the row's stored key, the dialog's readouts and
// its plots. The tests share a fixture in which the Position row follows one device, and a motion
// clock that moves only when a report is sent. What the dialog refreshes by itself arrives through
// the event loop, so those checks wait for it.
class MapDialogTest : public MatrixPanelTest {
protected:
    static constexpr int kPosition = int(MediaProperty::Position);

    void SetUp() override
    {
        // Routed values end in the player that the state points to, so each update of the row can
        // be read back from m_player.calls.
        m_state.m_pPlayerDlg = &m_player;
        // The lambda holds this fixture's address, which is why TearDown replaces it before the
        // fixture is destroyed.
        SetMotionClock([this] { return m_dNow; });
        // Position follows tracker 2 (device 3) on x.
        Row(kPosition).m_nServerIndex = 1;
        Row(kPosition).m_nDeviceIndex = 3;
        Row(kPosition).m_bUseX = true;
        // Opened last, because the panel builds its controls from the rows as they are at that
        // moment. A test that changes a row later has to call UpdateControls.
        OpenPanel();
    }
    void TearDown() override
    {
        m_pView.reset();  // the dialogs go with the panel
        SetMotionClock({});
    }

    // One report of tracker 2 through the report interpreter, 10 ms after the last.
    void Report(int32_t lDevice, double x, double y = 0.0)
    {
        // Moved before the report goes in, so no two updates carry the same time.
        m_dNow += 0.01;
        const std::string strD = std::to_string(lDevice), strX = std::to_string(x), strY = std::to_string(y);
        // Built back to front, since each pair takes a pointer to its successor: the interpreter
        // reads R, D, X, Y. The strings they point into are locals that outlive the call.
        CReportPair pairY("Y", strY.c_str(), nullptr), pairX("X", strX.c_str(), &pairY),
            pairD("D", strD.c_str(), &pairX), pairR("R", "2", &pairD);
        ApplyReport(&pairR);
    }
    // Needs at least one recorded call, as back() on an empty vector is undefined.
    double LastX() const { return m_player.calls.back().vValue.x; }
    // Maps axis nAxis with these fields, linear.
    static void SetAxis(CMapDialog* pDialog, int nAxis, const char* pszIn0, const char* pszIn1, const char* pszOut0,
                        const char* pszOut1, bool bClamp)
    {
        // The curve box is left alone; a test that wants another curve chooses it after this call.
        CAxisMapPanel* pPanel = pDialog->AxisPanel(nAxis);
        pPanel->setChecked(true);
        pPanel->m_pIn0->setText(QString::fromLatin1(pszIn0));
        pPanel->m_pIn1->setText(QString::fromLatin1(pszIn1));
        pPanel->m_pOut0->setText(QString::fromLatin1(pszOut0));
        pPanel->m_pOut1->setText(QString::fromLatin1(pszOut1));
        pPanel->m_pClamp->setChecked(bClamp);
    }

    // In seconds: Report adds 0.01 for its 10 ms.
    double m_dNow = 50.0;
};

TEST_F(MapDialogTest, ApplyMakesTheMappedAxesTheRowsOwnWithoutTheRowsApply)
{
    Row(kPosition).m_bUseY = true;
    Row(kPosition).m_dOffset = 5.0;
    // The panel is already open, so the controls have to be brought in line by hand. The row's
    // Apply further down reads them back, and a stale Offset there would overwrite the 5.
    Row(kPosition).UpdateControls();
    CMapDialog* pDialog = m_pView->OpenMapDialog(kPosition);
    ASSERT_NE(pDialog, nullptr);
    SetAxis(pDialog, 0, "-2", "2", "0", "1920", true);
    // The output runs downwards, which is what inverts y.
    SetAxis(pDialog, 1, "0", "3", "1080", "0", true);
    pDialog->m_pApplyMapping->click();
    // One entry per mapped axis, joined by semicolons: input start and end, output start and end,
    // then the options. Z is not ticked and has no entry.
    EXPECT_EQ(Row(kPosition).m_strMap, "X:-2,2,0,1920,clamp;Y:0,3,1080,0,clamp");
    EXPECT_TRUE(pDialog->m_pMessage->text().contains(QStringLiteral("X:-2,2,0,1920,clamp")));

    // The next update is routed with it: x in pixels, y inverted, z as Offset and Scale say.
    Report(1, 1.0, 0.75);
    // x: (1 + 2) / 4 of 1920 is 1440. y: 0.75 / 3 is a quarter of the way from 1080 to 0, so 810.
    // z has no input and gives 0 plus the Offset of 5.
    EXPECT_EQ(m_player.calls.back().vValue, Vector3(1440, 810, 5));
    Report(1, 9.0, -1.0);
    EXPECT_EQ(m_player.calls.back().vValue, Vector3(1920, 1080, 5)) << "clamped";
    // The row's own controls and Apply are no part of it.
    EXPECT_EQ(Control<QLineEdit>(IDC_ROW_OFFSET + kPosition)->text(), QStringLiteral("5.000000"));
    // This Apply copies the row's controls into the row and must leave the key alone: -2 and 3 are
    // still mapped to 0 and 0 afterwards.
    Control<QPushButton>(IDC_ROW_APPLY + kPosition)->click();
    Report(1, -2.0, 3.0);
    EXPECT_EQ(m_player.calls.back().vValue, Vector3(0, 0, 5));

    // No axis mapped any more: the key stays, empty, and Offset and Scale count again.
    for (int i = 0; i < 3; ++i)
        pDialog->AxisPanel(i)->setChecked(false);
    EXPECT_TRUE(pDialog->ApplyMapping());
    EXPECT_EQ(Row(kPosition).m_strMap, "");
    Report(1, 2.0, 3.0);
    // 2 + 5 and 3 + 5: the Offset is added again and the Scale is 1.
    EXPECT_EQ(m_player.calls.back().vValue, Vector3(7, 8, 5));
}

// The key is optional, so absent and empty are different states. A row that never had a key gets
// none here, while one that had a key keeps it as an empty string.
TEST_F(MapDialogTest, ApplyWithNothingMappedAddsNoKey)
{
    CMapDialog* pDialog = m_pView->OpenMapDialog(kPosition);
    ASSERT_NE(pDialog, nullptr);
    EXPECT_TRUE(pDialog->ApplyMapping());
    EXPECT_FALSE(Row(kPosition).m_strMap.has_value());
    EXPECT_TRUE(pDialog->m_pMessage->text().contains(QStringLiteral("keeps its Offset and Scale")));
}

TEST_F(MapDialogTest, FieldsThatDoNotReadLeaveTheRowAsItIs)
{
    // Each case has exactly one field that does not read: empty, trailing text, a decimal comma, a
    // number too large for a double, and hexadecimal. The message has to name the axis and that
    // field.
    struct {
        const char *pszIn0, *pszIn1, *pszOut0, *pszOut1;
        const char* pszMessage;
    } const cases[] = {
        {"", "1", "0", "100", "Y: the input's start needs a decimal number"},
        {"0", "1x", "0", "100", "Y: the input's end"},
        {"0", "1", "1,5", "100", "Y: the output's start"},
        {"0", "1", "0", "1e999", "Y: the output's end"},
        {"0", "0x10", "0", "100", "Y: the input's end"},
    };
    // Gives the row a key that a failed Apply could damage.
    Row(kPosition).SetMapText("X:0,1,0,10");
    CMapDialog* pDialog = m_pView->OpenMapDialog(kPosition);
    ASSERT_NE(pDialog, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pszIn0) + ".." + c.pszIn1 + " -> " + c.pszOut0 + ".." + c.pszOut1);
        SetAxis(pDialog, 1, c.pszIn0, c.pszIn1, c.pszOut0, c.pszOut1, false);
        EXPECT_FALSE(pDialog->ApplyMapping());
        EXPECT_TRUE(pDialog->m_pMessage->text().startsWith(QString::fromLatin1(c.pszMessage)))
            << pDialog->m_pMessage->text().toStdString();
        // X still reads well, yet nothing of it is written either: one bad axis holds back the
        // whole key.
        EXPECT_EQ(Row(kPosition).m_strMap, "X:0,1,0,10");
    }
    // An axis that is not mapped may hold anything.
    pDialog->AxisPanel(1)->setChecked(false);
    // Y still holds the last case's 0x10 and passes, because an axis that is not ticked is not
    // read.
    EXPECT_TRUE(pDialog->ApplyMapping());
}

TEST_F(MapDialogTest, LearnPerAxisTakesTheInputAsRoutedAndTheRangeIsKeptForTheNextOpening)
{
    m_state.m_aTrackers[2].m_lDeviceValue = 2;
    CMapDialog* pDialog = m_pView->OpenMapDialog(kPosition);
    ASSERT_NE(pDialog, nullptr);
    // Had this counted, the minimum of x would be -10 below.
    Report(2, -5.0, 7.0);  // before Learn: does not count
    // x is started by the method and y by its button; both ways have to end in the same state.
    pDialog->SetLearning(0, true);
    pDialog->AxisPanel(1)->setChecked(true);
    pDialog->AxisPanel(1)->m_pLearn->click();
    ASSERT_TRUE(pDialog->IsLearning(0) && pDialog->IsLearning(1));
    EXPECT_FALSE(pDialog->IsLearning(2));
    EXPECT_TRUE(pDialog->AxisPanel(1)->m_pLearn->isChecked());

    // D 2 doubles what the mapping takes in: the readout and the range are in those units.
    for (const auto& [x, y] : {std::pair{0.5, 0.25}, {1.5, 0.75}, {-0.25, -0.5}, {0.25, 0.1}})
        Report(2, x, y);
    // The readout is refreshed while the event loop runs, so the test waits for the largest y, 2 *
    // 0.75, to show up before it compares whole texts.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pDialog->AxisPanel(1)->m_pReadout->text().contains(QStringLiteral("max 1.5")); }))
        << pDialog->AxisPanel(1)->m_pReadout->text().toStdString();
    EXPECT_EQ(pDialog->AxisPanel(1)->m_pReadout->text(), QStringLiteral("now 0.2\nmin -1  max 1.5"));
    // Doubled, x went 1, 3, -0.5, 0.5: the last is now, the others give the ends.
    EXPECT_EQ(pDialog->AxisPanel(0)->m_pReadout->text(), QStringLiteral("now 0.5\nmin -0.5  max 3"));

    pDialog->SetLearning(1, false);  // y stops; x learns on
    EXPECT_EQ(pDialog->AxisPanel(1)->m_pIn0->text(), QStringLiteral("-1"));
    EXPECT_EQ(pDialog->AxisPanel(1)->m_pIn1->text(), QStringLiteral("1.5"));
    // x becomes 2 * 2.5 = 5, the new end of its range. y would be 18, but its Learn has already
    // ended.
    Report(2, 2.5, 9.0);  // after the last refresh: still counts when Learn ends
    pDialog->AxisPanel(0)->m_pLearn->click();
    EXPECT_FALSE(pDialog->IsLearning(0));
    EXPECT_EQ(pDialog->AxisPanel(0)->m_pIn0->text(), QStringLiteral("-0.5"));
    EXPECT_EQ(pDialog->AxisPanel(0)->m_pIn1->text(), QStringLiteral("5"));
    EXPECT_EQ(pDialog->AxisPanel(1)->m_pIn1->text(), QStringLiteral("1.5")) << "y learned nothing more";

    pDialog->AxisPanel(0)->m_pOut0->setText(QStringLiteral("100"));
    pDialog->AxisPanel(0)->m_pOut1->setText(QStringLiteral("900"));
    ASSERT_TRUE(pDialog->ApplyMapping());
    // The dialog is deleted some time after close(), from the event loop. The QPointer turns null
    // then, and pDialog must not be used until it is assigned again.
    QPointer<CMapDialog> pWatched(pDialog);
    pDialog->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pWatched.isNull(); }));

    // Reopened, the dialog shows the row's key: both learned ranges.
    pDialog = m_pView->OpenMapDialog(kPosition);
    ASSERT_NE(pDialog, nullptr);
    EXPECT_TRUE(pDialog->AxisPanel(0)->isChecked());
    EXPECT_EQ(pDialog->AxisPanel(0)->m_pIn0->text(), QStringLiteral("-0.5"));
    EXPECT_EQ(pDialog->AxisPanel(0)->m_pIn1->text(), QStringLiteral("5"));
    EXPECT_EQ(pDialog->AxisPanel(0)->m_pOut1->text(), QStringLiteral("900"));
    EXPECT_TRUE(pDialog->AxisPanel(1)->isChecked());
    EXPECT_EQ(pDialog->AxisPanel(1)->m_pIn0->text(), QStringLiteral("-1"));
    // The axis the key leaves shows what Offset and Scale do from 0 to 1.
    EXPECT_FALSE(pDialog->AxisPanel(2)->isChecked());
    // With Offset 0 and Scale 1, an input of 1 gives 1.
    EXPECT_EQ(pDialog->AxisPanel(2)->m_pOut1->text(), QStringLiteral("1"));

    // A second Learn starts from nothing.
    pDialog->SetLearning(0, true);
    Report(2, 0.3, 0.0);
    pDialog->SetLearning(0, false);
    // One report of 0.3 doubles to 0.6 and is both ends. Nothing of the earlier -0.5 to 5 is left.
    EXPECT_EQ(pDialog->AxisPanel(0)->m_pIn0->text(), QStringLiteral("0.6"));
    EXPECT_EQ(pDialog->AxisPanel(0)->m_pIn1->text(), QStringLiteral("0.6"));
}

TEST_F(MapDialogTest, PreviewPlotsTheFieldsMappingAndTheLatestInput)
{
    CMapDialog* pDialog = m_pView->OpenMapDialog(kPosition);
    ASSERT_NE(pDialog, nullptr);
    CAxisMapPanel* pX = pDialog->AxisPanel(0);
    SetAxis(pDialog, 0, "0", "4", "100", "0", true);
    pX->m_pCurve->setCurrentIndex(int(MapCurve::Smoothstep));
    Report(1, 3.0);
    // Called directly, so the plot holds the report without waiting for the event loop.
    pDialog->Refresh();
    const std::vector<QPointF>& curve = pX->m_pPlot->Curve();
    // Guards front() and back() below, and asks for a sampled curve rather than just its end
    // points.
    ASSERT_GE(curve.size(), 10u);
    // A quarter of the range beyond each end, flat there with the clamp.
    EXPECT_DOUBLE_EQ(curve.front().x(), -1.0);
    EXPECT_DOUBLE_EQ(curve.back().x(), 5.0);
    EXPECT_EQ(curve.front().y(), 100.0);
    EXPECT_EQ(curve.back().y(), 0.0);
    for (const QPointF& p : curve)
        EXPECT_DOUBLE_EQ(p.y(), pX->FieldMap()->Map(p.x()));
    ASSERT_TRUE(pX->m_pPlot->Now().has_value());
    // 3 is t = 0.75 of the range, and smoothstep gives t * t * (3 - 2t) = 0.84375. From 100 down
    // to 0 that leaves 100 - 84.375 = 15.625.
    EXPECT_EQ(*pX->m_pPlot->Now(), QPointF(3.0, 15.625));

    // Fields that give no mapping plot nothing.
    pX->m_pOut1->setText(QStringLiteral("x"));
    // Editing a field redraws at once; no Refresh is needed for the curve to go.
    EXPECT_TRUE(pX->m_pPlot->Curve().empty());
    EXPECT_FALSE(pX->m_pGamma->isEnabled());
    pX->m_pCurve->setCurrentIndex(int(MapCurve::Gamma));
    // The gamma box depends on the chosen curve alone: it opens although the output's end still
    // does not read.
    EXPECT_TRUE(pX->m_pGamma->isEnabled());
}

TEST_F(MapDialogTest, KeyChangedElsewhereIsShown)
{
    CMapDialog* pDialog = m_pView->OpenMapDialog(kPosition);
    ASSERT_NE(pDialog, nullptr);
    EXPECT_FALSE(pDialog->AxisPanel(2)->isChecked());
    // Written to the row directly, past the dialog, which notices the new key while the event loop
    // runs.
    Row(kPosition).SetMapText("Z:1,2,3,4,gamma:2.5");
    ASSERT_TRUE(QTest::qWaitFor([&] { return pDialog->AxisPanel(2)->isChecked(); }));
    EXPECT_EQ(pDialog->AxisPanel(2)->m_pOut1->text(), QStringLiteral("4"));
    EXPECT_EQ(pDialog->AxisPanel(2)->m_pCurve->currentIndex(), int(MapCurve::Gamma));
    EXPECT_EQ(pDialog->AxisPanel(2)->m_pGamma->value(), 2.5);
}

TEST_F(MapDialogTest, SmoothingShownIsPreviewedAndAppliedToTheRow)
{
    // Set before the dialog opens, which takes its starting values from the row.
    Row(kPosition).m_shaping = ShapingParameters{2.0, 0.5, 0.0};
    CMapDialog* pDialog = m_pView->OpenMapDialog(kPosition);
    ASSERT_NE(pDialog, nullptr);
    EXPECT_EQ(pDialog->m_pMinCutoff->value(), 2.0);
    EXPECT_EQ(pDialog->m_pBeta->value(), 0.5);

    // Before: the row's raw zig-zag; after: what the settings shown make of it.
    pDialog->m_pMinCutoff->setValue(1.0);
    pDialog->m_pBeta->setValue(0.007);
    pDialog->m_pHysteresis->setValue(0.0);
    // Alternates between 395 and 405 and ends on 405, as n = 199 is odd.
    for (int n = 0; n < 200; ++n)
        Report(1, 400.0 + (n % 2 ? 5.0 : -5.0));
    pDialog->Refresh();
    const auto& before = pDialog->m_pPlot->Before();
    const auto& after = pDialog->m_pPlot->After();
    ASSERT_EQ(before.size(), 200u);
    ASSERT_EQ(after.size(), 200u);
    EXPECT_EQ(before.back().y(), 405.0);
    EXPECT_EQ(before.back().x(), 0.0) << "the last update is now";
    // x is the age in seconds: 200 updates have 199 gaps of 10 ms. The tolerance takes up the
    // rounding of the summed clock.
    EXPECT_NEAR(before.front().x(), 1.99, 1e-9);
    // The filtered value settles near the middle of the zig-zag, while the raw one is 5 away from
    // it.
    EXPECT_LT(std::abs(after.back().y() - 400.0), 1.0);

    pDialog->m_pApplyShaping->click();
    ASSERT_TRUE(Row(kPosition).m_shaping.has_value());
    // The extra parentheses keep the macro from splitting the braces at their commas.
    EXPECT_EQ(*Row(kPosition).m_shaping, (ShapingParameters{1.0, 0.007, 0.0}));
}

TEST_F(MapDialogTest, ClosingTheDialogStopsTheRecording)
{
    CMapDialog* pDialog = m_pView->OpenMapDialog(kPosition);
    ASSERT_NE(pDialog, nullptr);
    EXPECT_EQ(m_pView->OpenMapDialog(kPosition), pDialog) << "one dialog per row";
    EXPECT_TRUE(Row(kPosition).m_history.IsRecording());
    QPointer<CMapDialog> pWatched(pDialog);
    pDialog->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pWatched.isNull(); }));
    // The row outlives its dialog, so the recording has to end with the dialog and not with the
    // row.
    EXPECT_FALSE(Row(kPosition).m_history.IsRecording());
}

TEST_F(MapDialogTest, PanelAndRowLabelMenusOpenTheRowsDialog)
{
    // A right click on a free spot (here a column title) reaches the panel's menu.
    m_pView->show();
    QWidget* pTitle = m_pView->m_header.m_aLabels[3];
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(2, 2), pTitle->mapToGlobal(QPoint(2, 2)));
    // The label does not take the event, so Qt hands it up to its parents until the panel answers
    // it.
    QApplication::sendEvent(pTitle, &click);
    QMenu* pPanelMenu = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (pPanelMenu = qobject_cast<QMenu*>(QApplication::activePopupWidget())); }));
    QStringList texts;
    for (const QAction* pAction : pPanelMenu->actions())
        texts << pAction->text();
    // The entries stand in row order, so index 6 below is Volume. Each has its own shortcut
    // letter; Balance uses its a because Blank has the B.
    EXPECT_EQ(texts, (QStringList{"Map &File...", "Map &Enable...", "Map &Rate...", "Map &Size...", "Map &Position...",
                                  "Map &Blank...", "Map &Volume...", "Map B&alance...", "Map &Mute..."}));
    pPanelMenu->actions()[6]->trigger();
    pPanelMenu->close();
    ASSERT_TRUE(QTest::qWaitFor([] { return qobject_cast<CMapDialog*>(QApplication::activeWindow()) != nullptr; }));
    EXPECT_EQ(qobject_cast<CMapDialog*>(QApplication::activeWindow())->Row(), int(MediaProperty::Volume));
    EXPECT_EQ(QApplication::activeWindow()->windowTitle(), QStringLiteral("Map Volume"));

    // The row label's context menu holds its own row's entry.
    QLabel* pLabel = Control<QLabel>(IDC_ROW_LABEL + kPosition);
    ASSERT_EQ(pLabel->contextMenuPolicy(), Qt::CustomContextMenu);
    // With this policy Qt turns a right click into the signal, so emitting it stands in for the
    // click.
    Q_EMIT pLabel->customContextMenuRequested(QPoint(5, 5));
    QMenu* pMenu = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (pMenu = qobject_cast<QMenu*>(QApplication::activePopupWidget())); }));
    ASSERT_EQ(pMenu->actions().size(), 1);
    EXPECT_EQ(pMenu->actions()[0]->text(), QStringLiteral("&Map..."));
    pMenu->actions()[0]->trigger();
    pMenu->close();
    // The Volume dialog was opened earlier and may still be the active window, so the wait checks
    // the row as well as the type.
    ASSERT_TRUE(QTest::qWaitFor([] {
        auto* p = qobject_cast<CMapDialog*>(QApplication::activeWindow());
        return p != nullptr && p->Row() == kPosition;
    }));
}

TEST_F(MapDialogTest, ServerOneRenamedMeansANewConnectionAndStartsTheFiltersAfresh)
{
    // With a beta of 0 the cutoff stays low however fast the value moves, so a filter that kept
    // its state would hold 900 back near 100.
    Row(kPosition).m_shaping = ShapingParameters{1.0, 0.0, 0.0};
    for (int n = 0; n < 50; ++n)
        Report(1, 100.0 + (n % 2));
    m_pView->SetServerName(1, "127.0.0.1:40000");
    Report(1, 900.0);
    EXPECT_EQ(LastX(), 900.0) << "the first value after a new connection passes as it is";
}

}  // namespace
