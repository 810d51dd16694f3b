/*
 * Edits one row's axis ranges and shaping settings while following the row's live input. The
 * constructor builds both groups, starts watching the row's sample history and runs Refresh on a
 * timer. Refresh feeds new samples to the axis panels, picks up a mapping key changed elsewhere
 * and redraws the shaping plot. Edits stay in the widgets until ApplyMapping or ApplyShaping
 * writes them to the row. A serial number marks the last sample taken in, and a copy of the key
 * marks what the panels last showed.
 */
#include "MapDialog.h"

#include "AxisMapPanel.h"
#include "MediaAppState.h"
#include "MotionClock.h"
#include "MotionShaping.h"
#include "RangeMap.h"
#include "ShapePlot.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace {
constexpr int kRefreshMs = 40;

double Component(const Vector3& v, int nAxis)
{
    return nAxis == 0 ? v.x : nAxis == 1 ? v.y : v.z;
}

// The range starts at 0 because a spin box shows its special text at its minimum; with an empty
// strSpecial the number 0 itself is shown.
QDoubleSpinBox* MakeSpinBox(double dMax, int nDecimals, double dStep, const QString& strSpecial)
{
    auto* pBox = new QDoubleSpinBox;
    pBox->setRange(0.0, dMax);
    pBox->setDecimals(nDecimals);
    pBox->setSingleStep(dStep);
    pBox->setSpecialValueText(strSpecial);  // shown at 0
    return pBox;
}
}

CMapDialog::CMapDialog(int nRow, QWidget* pParent) : QDialog(pParent), m_nRow(nRow)
{
    setWindowTitle(QStringLiteral("Map %1").arg(QString::fromLatin1(MediaPropertyName(nRow))));
    auto* pLayout = new QVBoxLayout(this);
    pLayout->addWidget(CreateRangeGroup(), 3);
    pLayout->addWidget(CreateShapingGroup(), 2);
    auto* pButtons = new QDialogButtonBox(QDialogButtonBox::Close);
    connect(pButtons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    pLayout->addWidget(pButtons);

    CMediaMatrixRow& row = RowData();
    // Paired with the Unwatch in the destructor; each dialog must make both calls on the same row.
    row.m_history.Watch();
    // Only what arrives from now on is learned.
    m_nSeenSerial = row.m_history.Samples().empty() ? 0 : row.m_history.Samples().back().nSerial;
    ShowRowMap();
    m_pTimer = new QTimer(this);
    connect(m_pTimer, &QTimer::timeout, this, &CMapDialog::Refresh);
    m_pTimer->start(kRefreshMs);
    Refresh();
}

CMapDialog::~CMapDialog()
{
    RowData().m_history.Unwatch();
}

// Looks the row up in the current state on every call instead of keeping a reference. The index is
// not checked, so nRow must be a valid row number.
CMediaMatrixRow& CMapDialog::RowData() const
{
    return CMediaAppState::Current().m_settings.m_aRows[m_nRow];
}

QWidget* CMapDialog::CreateRangeGroup()
{
    auto* pGroup = new QGroupBox(QStringLiteral("Ranges"));
    auto* pLayout = new QVBoxLayout(pGroup);
    auto* pNote = new QLabel(QStringLiteral(
        "Each mapped axis takes the axis value times D from its input range to its output range; "
        "the other axes keep the row's Offset and Scale."));
    pNote->setWordWrap(true);
    pLayout->addWidget(pNote);
    auto* pAxes = new QHBoxLayout;
    for (int i = 0; i < 3; ++i) {
        m_aAxes[size_t(i)] = new CAxisMapPanel(i);
        connect(m_aAxes[size_t(i)], &CAxisMapPanel::LearnToggled, this, &CMapDialog::SetLearning);
        pAxes->addWidget(m_aAxes[size_t(i)], 1);
    }
    pLayout->addLayout(pAxes, 1);

    m_pDevice = new QLabel;
    m_pDevice->setTextFormat(Qt::PlainText);
    pLayout->addWidget(m_pDevice);

    auto* pApplyLine = new QHBoxLayout;
    m_pApplyMapping = new QPushButton(QStringLiteral("&Apply Mapping"));
    // Keeps Enter in one of the dialog's fields from pressing this button and applying a
    // half-typed range.
    m_pApplyMapping->setAutoDefault(false);
    connect(m_pApplyMapping, &QPushButton::clicked, this, &CMapDialog::ApplyMapping);
    m_pMessage = new QLabel;
    m_pMessage->setTextFormat(Qt::PlainText);
    m_pMessage->setWordWrap(true);
    pApplyLine->addWidget(m_pApplyMapping);
    pApplyLine->addWidget(m_pMessage, 1);
    pLayout->addLayout(pApplyLine);
    return pGroup;
}

QWidget* CMapDialog::CreateShapingGroup()
{
    auto* pGroup = new QGroupBox(QStringLiteral("Smoothing and hysteresis"));
    auto* pLayout = new QVBoxLayout(pGroup);
    auto* pForm = new QFormLayout;
    m_pAxis = new QComboBox;
    m_pAxis->addItems({QStringLiteral("X"), QStringLiteral("Y"), QStringLiteral("Z")});
    const CMediaMatrixRow& row = RowData();
    // Starts on the first axis the row uses, or on X when it uses none. This comes before the
    // connect below because the plot that the slot draws on does not exist yet.
    m_pAxis->setCurrentIndex(row.m_bUseX ? 0 : row.m_bUseY ? 1 : row.m_bUseZ ? 2 : 0);
    connect(m_pAxis, &QComboBox::currentIndexChanged, this, &CMapDialog::RefreshShapingPlot);
    pForm->addRow(QStringLiteral("P&lot axis:"), m_pAxis);
    m_pMinCutoff = MakeSpinBox(1000.0, 3, 0.1, QStringLiteral("off"));
    m_pBeta = MakeSpinBox(100.0, 4, 0.001, QString());
    m_pHysteresis = MakeSpinBox(1e6, 3, 0.1, QStringLiteral("off"));
    const ShapingParameters shaping = RowData().m_shaping.value_or(ShapingParameters{});
    // The initial values go in before valueChanged is connected, so they trigger no plot refresh
    // during construction. Each box rounds to its decimals: a cutoff of 0.0004 becomes 0 and reads
    // "off".
    m_pMinCutoff->setValue(shaping.dMinCutoffHz);
    m_pBeta->setValue(shaping.dBeta);
    m_pHysteresis->setValue(shaping.dHysteresis);
    m_pMinCutoff->setSuffix(QStringLiteral(" Hz"));
    pForm->addRow(QStringLiteral("&Minimum cutoff:"), m_pMinCutoff);
    pForm->addRow(QStringLiteral("&Speed coefficient:"), m_pBeta);
    pForm->addRow(QStringLiteral("&Hysteresis:"), m_pHysteresis);
    pLayout->addLayout(pForm);

    m_pPlot = new CShapePlot;
    pLayout->addWidget(m_pPlot, 1);

    auto* pApplyLine = new QHBoxLayout;
    pApplyLine->addStretch(1);
    m_pApplyShaping = new QPushButton(QStringLiteral("A&pply Smoothing"));
    m_pApplyShaping->setAutoDefault(false);
    connect(m_pApplyShaping, &QPushButton::clicked, this, &CMapDialog::ApplyShaping);
    pApplyLine->addWidget(m_pApplyShaping);
    pLayout->addLayout(pApplyLine);

    // The plot's "after" follows the values shown, applied or not.
    for (QDoubleSpinBox* pBox : {m_pMinCutoff, m_pBeta, m_pHysteresis})
        connect(pBox, &QDoubleSpinBox::valueChanged, this, &CMapDialog::RefreshShapingPlot);
    return pGroup;
}

void CMapDialog::ShowMessage(const QString& strText)
{
    m_pMessage->setText(strText);
}

// The fallback range expresses Offset and Scale as two points of a line: Offset 100 and Scale 50
// send 0 to 100 and 1 to 150. Storing the key at the end tells Refresh that the panels are up to
// date.
void CMapDialog::ShowRowMap()
{
    const CMediaMatrixRow& row = RowData();
    // An axis the key leaves shows what Offset and Scale do with it, from 0 and 1.
    const AxisMap fallback{0.0, 1.0, row.m_dOffset, row.m_dOffset + row.m_dScale};
    for (CAxisMapPanel* pPanel : m_aAxes)
        pPanel->ShowMap(row.m_map.axes[size_t(pPanel->AxisIndex())], fallback);
    m_strShownMap = row.m_strMap;
}

// Collects all the axes into a local map before touching the row, so a bad field on Z also leaves
// X and Y unapplied. An unchecked axis stays empty in the map, which takes away any range it had
// in the row.
bool CMapDialog::ApplyMapping()
{
    RowMap map;
    for (CAxisMapPanel* pPanel : m_aAxes) {
        if (!pPanel->isChecked())
            continue;
        QString strReason;
        const std::optional<AxisMap> axis = pPanel->FieldMap(&strReason);
        if (!axis) {
            ShowMessage(QStringLiteral("%1: %2.").arg(QLatin1String(AxisName(pPanel->AxisIndex())), strReason));
            return false;
        }
        map.axes[size_t(pPanel->AxisIndex())] = axis;
    }
    CMediaMatrixRow& row = RowData();
    // A false result is reported as nothing mapped, yet the method still returns true, since its
    // own false is kept for fields that do not read.
    if (!row.SetMap(map)) {
        ShowMessage(QStringLiteral("No axis is mapped: the row keeps its Offset and Scale."));
        return true;
    }
    // Without this the next Refresh would take the new key for a change from elsewhere and refill
    // the fields under the user's hands. The message below dereferences the key, relying on SetMap
    // to set one for a map that is not empty.
    m_strShownMap = row.m_strMap;
    ShowMessage(map.IsEmpty() ? QStringLiteral("No axis is mapped now: the row takes its Offset and Scale again.")
                              : QStringLiteral("Applied to the row: %1").arg(QString::fromStdString(*row.m_strMap)));
    return true;
}

void CMapDialog::SetLearning(int nAxis, bool bLearning)
{
    if (nAxis < 0 || nAxis > 2)
        return;
    CAxisMapPanel* pPanel = m_aAxes[size_t(nAxis)];
    // What arrived so far counts under the old state: before a start it does
    // not count, before an end it does.
    Refresh();
    // Learning checks the axis too, because ApplyMapping skips unchecked panels and would drop the
    // learned range.
    if (bLearning) {
        pPanel->setChecked(true);
        pPanel->BeginLearning();
    } else {
        pPanel->EndLearning();
    }
}

bool CMapDialog::IsLearning(int nAxis) const
{
    return nAxis >= 0 && nAxis < 3 && m_aAxes[size_t(nAxis)]->IsLearning();
}

// The values need no range check here: the spin boxes hold them between 0 and their maximums.
void CMapDialog::ApplyShaping()
{
    RowData().m_shaping = ShapingParameters{m_pMinCutoff->value(), m_pBeta->value(), m_pHysteresis->value()};
    ShowMessage(QStringLiteral("Smoothing applied to the row."));
}

void CMapDialog::Refresh()
{
    CMediaAppState& state = CMediaAppState::Current();
    const CMediaMatrixRow& row = RowData();
    const int32_t lDevice = MappingDeviceValue(state, row);
    const int nTracker = row.m_nDeviceIndex - 1;
    // Device position 0 stands for no tracker and position 3 means tracker 2. The bounds tests
    // must come before the array access, which the short-circuit then guards.
    const bool bReported = row.m_nServerIndex == 1 && nTracker >= 0 && nTracker < kTrackerCount &&
                           state.m_aTrackers[nTracker].m_lDeviceValue != 0;
    m_pDevice->setText(bReported ? QStringLiteral("Device value D: %1, as last reported").arg(lDevice)
                                 : QStringLiteral("Device value D: the row's tracker has reported none yet"));

    // The key changed elsewhere (over the bus): show it, unless a Learn is on.
    const bool bLearning = std::any_of(m_aAxes.begin(), m_aAxes.end(), [](const CAxisMapPanel* p) { return p->IsLearning(); });
    // While a Learn runs, m_strShownMap keeps its old value, so the difference is still there to
    // be noticed by the first Refresh after it ends.
    if (row.m_strMap != m_strShownMap && !bLearning)
        ShowRowMap();

    // Every update since the last call, as the mapping takes it: the axis value times D.
    const auto& samples = row.m_history.Samples();
    // Walks back from the newest sample and stops at the first one already seen, which needs
    // serials in rising order. With 41 seen and 40 to 44 held, it takes 44, 43 and 42. Each sample
    // is multiplied by its own device value, not the latest one.
    for (auto it = samples.rbegin(); it != samples.rend() && it->nSerial > m_nSeenSerial; ++it) {
        for (CAxisMapPanel* pPanel : m_aAxes)
            pPanel->TakeInput(Component(it->vPosition, pPanel->AxisIndex()) * double(it->lDeviceValue));
    }
    // The maximum keeps the mark from moving backwards, so no sample is learned twice.
    if (!samples.empty())
        m_nSeenSerial = std::max(m_nSeenSerial, samples.back().nSerial);
    // Every panel is refreshed on each tick, with no current input while the history is empty.
    for (CAxisMapPanel* pPanel : m_aAxes) {
        std::optional<double> now;
        if (!samples.empty())
            now = Component(samples.back().vPosition, pPanel->AxisIndex()) * double(samples.back().lDeviceValue);
        pPanel->Refresh(now);
    }
    RefreshShapingPlot();
}

// Replays the whole history through a new shaper on each call, so a changed setting shows at once
// across the plot and the row's own values stay as they are.
void CMapDialog::RefreshShapingPlot()
{
    // The row's value on the axis, and what the shown settings make of it.
    const auto& samples = RowData().m_history.Samples();
    // A combo box without a selection reports -1, which becomes X.
    const int nAxis = std::max(m_pAxis->currentIndex(), 0);
    std::vector<QPointF> before, after;
    before.reserve(samples.size());
    after.reserve(samples.size());
    const ShapingParameters shaping{m_pMinCutoff->value(), m_pBeta->value(), m_pHysteresis->value()};
    CRowShaper preview;
    const double dNow = MotionClockSeconds();
    for (const ShapeSample& sample : samples) {
        // Time is plotted as age: a sample from second 12 seen at 15.5 lies at 3.5. One clock
        // reading serves the whole loop, so the spacing between samples is kept.
        const double dAgo = dNow - sample.dTime;
        const Vector3 vShaped = preview.Shape(shaping, sample.vValue, sample.dTime, m_nRow == int(MediaProperty::File));
        before.emplace_back(dAgo, Component(sample.vValue, nAxis));
        after.emplace_back(dAgo, Component(vShaped, nAxis));
    }
    m_pPlot->SetSeries(std::move(before), std::move(after), CShapeHistory::kSpanSeconds);
}
