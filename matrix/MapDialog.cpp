/*
 * Works out a matrix row's Offset and Scale from two ranges and edits the row's smoothing and
 * hysteresis. A timer runs Refresh, which reads the row's sample history, widens the learned range
 * while Learn is on and replots the values with the settings shown. The row is looked up anew
 * through the current application state, so the dialog holds no copy of it. FillRow writes to the
 * row's edits, where the row's own Apply must still read them, while ApplyShaping stores its
 * values in the row directly.
 */
#include "MapDialog.h"

#include "CrtNumbers.h"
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
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <optional>

namespace {
constexpr int kRefreshMs = 40;

// Axis 0 is x and 1 is y; every other value gives z.
double Component(const Vector3& v, int nAxis)
{
    return nAxis == 0 ? v.x : nAxis == 1 ? v.y : v.z;
}

// The shortest text that reads back as d, so that nothing is lost between
// the dialog and the row's edit.
QString NumberText(double d)
{
    return QString::fromStdString(ShortestText(d));
}

// The whole text as a number, read as the row's edits are; nothing otherwise.
std::optional<double> ReadNumber(const QLineEdit* pEdit)
{
    // Characters outside Latin-1 become question marks here, which stop the parse and so reject
    // the text.
    const QByteArray text = pEdit->text().trimmed().toLatin1();
    const char* pEnd = text.constData();
    const double d = CrtStrtod(text.constData(), &pEnd);
    // The parse must end at the end of the text: "1.5" is taken, while "1.5x" leaves pEnd before
    // the x and gives nothing. Empty text needs its own test, because there the start and the end
    // are the same place.
    if (text.isEmpty() || pEnd != text.constData() + text.size() || !std::isfinite(d))
        return std::nullopt;
    return d;
}

// The range starts at 0 because Qt shows the special text at a box's minimum. With an empty
// strSpecial the box shows the number itself.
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
    // Both groups must exist before the first Refresh, which uses the axis box, the labels, the
    // spin boxes and the plot without testing them for null.
    pLayout->addWidget(CreateRangeGroup());
    pLayout->addWidget(CreateShapingGroup(), 1);
    auto* pButtons = new QDialogButtonBox(QDialogButtonBox::Close);
    // Close has the reject role, so pressing it arrives as rejected.
    connect(pButtons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    pLayout->addWidget(pButtons);

    // Paired with Unwatch in the destructor.
    RowData().m_history.Watch();
    m_pTimer = new QTimer(this);
    connect(m_pTimer, &QTimer::timeout, this, &CMapDialog::Refresh);
    m_pTimer->start(kRefreshMs);
    Refresh();
}

CMapDialog::~CMapDialog()
{
    // The row is found through the current state again, so the pairing relies on that state still
    // being the one the constructor used.
    RowData().m_history.Unwatch();
}

CMediaMatrixRow& CMapDialog::RowData() const
{
    // The index is not checked here; m_nRow must be a valid row, which OpenMapDialog tests before
    // it creates the dialog.
    return CMediaAppState::Current().m_settings.m_aRows[m_nRow];
}

QWidget* CMapDialog::CreateRangeGroup()
{
    auto* pGroup = new QGroupBox(QStringLiteral("Range"));
    auto* pForm = new QFormLayout(pGroup);

    m_pAxis = new QComboBox;
    m_pAxis->addItems({QStringLiteral("X"), QStringLiteral("Y"), QStringLiteral("Z")});
    const CMediaMatrixRow& row = RowData();
    // The first axis in use wins: a row that uses Y and Z opens on Y, and one that uses none opens
    // on X. The signal is connected only afterwards, because Refresh needs labels that are created
    // further down.
    m_pAxis->setCurrentIndex(row.m_bUseX ? 0 : row.m_bUseY ? 1 : row.m_bUseZ ? 2 : 0);
    connect(m_pAxis, &QComboBox::currentIndexChanged, this, [this] {
        if (m_bLearning)
            SetLearning(true);  // starts again on the new axis
        Refresh();
    });
    pForm->addRow(QStringLiteral("&Axis:"), m_pAxis);

    // The parameters are references to the member pointers, so the new edits land in the members.
    // They get their parent when the line is added to the form.
    const auto pair = [](QLineEdit*& pFrom, QLineEdit*& pTo) {
        auto* pLine = new QHBoxLayout;
        pFrom = new QLineEdit;
        pTo = new QLineEdit;
        pLine->addWidget(pFrom);
        pLine->addWidget(new QLabel(QStringLiteral("to")));
        pLine->addWidget(pTo);
        return pLine;
    };
    // A label in front of a layout has no buddy of its own: give it the first edit.
    const auto rangeRow = [&](const QString& strLabel, QLineEdit*& pFrom, QLineEdit*& pTo) {
        QHBoxLayout* pLine = pair(pFrom, pTo);
        auto* pLabel = new QLabel(strLabel);
        pLabel->setBuddy(pFrom);
        pForm->addRow(pLabel, pLine);
    };
    rangeRow(QStringLiteral("&Input from:"), m_pInFrom, m_pInTo);
    rangeRow(QStringLiteral("&Output from:"), m_pOutFrom, m_pOutTo);

    auto* pLearnLine = new QHBoxLayout;
    m_pLearn = new QPushButton(QStringLiteral("&Learn"));
    m_pLearn->setCheckable(true);
    // Buttons in a dialog are auto-default unless told otherwise, and Enter in one of the edits
    // could then press this one.
    m_pLearn->setAutoDefault(false);
    // Emitted for a click and for setChecked alike, which is why SetLearning blocks the button's
    // signals when it sets the state itself.
    connect(m_pLearn, &QPushButton::toggled, this, &CMapDialog::SetLearning);
    m_pReadout = new QLabel;
    m_pReadout->setTextFormat(Qt::PlainText);
    // Keeps room for three numbers of this length, so that the line does not change width with
    // every update.
    m_pReadout->setMinimumWidth(m_pReadout->fontMetrics().horizontalAdvance(QStringLiteral("now -0000.0000  min -0000.0000  max -0000.0000")));
    pLearnLine->addWidget(m_pLearn);
    pLearnLine->addWidget(m_pReadout, 1);
    pForm->addRow(QString(), pLearnLine);

    m_pDevice = new QLabel;
    m_pDevice->setTextFormat(Qt::PlainText);
    pForm->addRow(QStringLiteral("Device value D:"), m_pDevice);

    auto* pFillLine = new QHBoxLayout;
    m_pFill = new QPushButton(QStringLiteral("&Fill Offset and Scale"));
    m_pFill->setAutoDefault(false);
    connect(m_pFill, &QPushButton::clicked, this, &CMapDialog::FillRow);
    m_pMessage = new QLabel;
    m_pMessage->setTextFormat(Qt::PlainText);
    m_pMessage->setWordWrap(true);
    pFillLine->addWidget(m_pFill);
    pFillLine->addWidget(m_pMessage, 1);
    pForm->addRow(QString(), pFillLine);
    return pGroup;
}

QWidget* CMapDialog::CreateShapingGroup()
{
    auto* pGroup = new QGroupBox(QStringLiteral("Smoothing and hysteresis"));
    auto* pLayout = new QVBoxLayout(pGroup);
    auto* pForm = new QFormLayout;
    m_pMinCutoff = MakeSpinBox(1000.0, 3, 0.1, QStringLiteral("off"));
    m_pBeta = MakeSpinBox(100.0, 4, 0.001, QString());
    m_pHysteresis = MakeSpinBox(1e6, 3, 0.1, QStringLiteral("off"));
    // A row without shaping shows the default parameters; it gets shaping of its own only through
    // ApplyShaping.
    const ShapingParameters shaping = RowData().m_shaping.value_or(ShapingParameters{});
    // The boxes clamp to their range and round to their decimals: a stored cutoff of 1500 shows as
    // 1000. These calls come before valueChanged is connected, since Refresh would otherwise run
    // while m_pPlot is still null.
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
        connect(pBox, &QDoubleSpinBox::valueChanged, this, &CMapDialog::Refresh);
    return pGroup;
}

int CMapDialog::Axis() const
{
    // A box without a selection reports -1, which counts as X.
    return std::max(m_pAxis->currentIndex(), 0);
}

void CMapDialog::ShowMessage(const QString& strText)
{
    m_pMessage->setText(strText);
}

bool CMapDialog::FillRow()
{
    // All four numbers are read and tested before anything is written, so a failure leaves the
    // row's edits as they were.
    const std::optional<double> inFrom = ReadNumber(m_pInFrom), inTo = ReadNumber(m_pInTo),
                                outFrom = ReadNumber(m_pOutFrom), outTo = ReadNumber(m_pOutTo);
    if (!inFrom || !inTo || !outFrom || !outTo) {
        ShowMessage(QStringLiteral("Every range needs two numbers."));
        return false;
    }
    // The same device value that Refresh works out for the label, read again at the moment of
    // filling.
    const int32_t lDevice = MappingDeviceValue(CMediaAppState::Current(), RowData());
    const std::optional<RowMapping> mapping = MapRange(*inFrom, *inTo, *outFrom, *outTo, lDevice);
    if (!mapping) {
        ShowMessage(QStringLiteral("The input range must not be empty."));
        return false;
    }
    CMediaMatrixRow& row = RowData();
    // The edits belong to the matrix panel, not to the row's data, and may be missing while the
    // row still exists.
    if (!row.m_editOffset || !row.m_editScale) {
        ShowMessage(QStringLiteral("The row's edits are gone."));
        return false;
    }
    row.m_editOffset->setText(NumberText(mapping->dOffset));
    row.m_editScale->setText(NumberText(mapping->dScale));
    // Shows a long number from its start, with the sign and the leading digits in view.
    row.m_editOffset->setCursorPosition(0);
    row.m_editScale->setCursorPosition(0);
    ShowMessage(QStringLiteral("Offset %1, Scale %2: press the row's Apply to use them.")
                    .arg(NumberText(mapping->dOffset), NumberText(mapping->dScale)));
    return true;
}

void CMapDialog::SetLearning(bool bLearning)
{
    if (bLearning) {
        // Only what arrives from now on counts.
        const auto& samples = RowData().m_history.Samples();
        // Marks the newest sample as already seen. Without samples the mark is 0, so that any
        // serial above 0 counts.
        m_nLearnedSerial = samples.empty() ? 0 : samples.back().nSerial;
        m_bLearnedAny = false;
        m_bLearning = true;
    } else if (m_bLearning) {
        // Must run while m_bLearning is still true, or Refresh would skip the samples that came in
        // since the last timer tick.
        Refresh();  // takes in what arrived last
        m_bLearning = false;
        // If no finite sample arrived, the input range keeps what was typed there.
        if (m_bLearnedAny) {
            m_pInFrom->setText(NumberText(m_dLearnedMin));
            m_pInTo->setText(NumberText(m_dLearnedMax));
        }
    }
    {
        // The call may come from code rather than from the button, so the button is brought into
        // line. Unblocked, a changed state would emit toggled and enter this method again.
        const QSignalBlocker blocker(m_pLearn);
        m_pLearn->setChecked(bLearning);
    }
    m_pLearn->setText(bLearning ? QStringLiteral("Stop &Learning") : QStringLiteral("&Learn"));
    Refresh();
}

void CMapDialog::ApplyShaping()
{
    // Stores the values even when all are 0, so after this the row has shaping parameters of its
    // own.
    RowData().m_shaping = ShapingParameters{m_pMinCutoff->value(), m_pBeta->value(), m_pHysteresis->value()};
    ShowMessage(QStringLiteral("Smoothing applied to the row."));
}

void CMapDialog::Refresh()
{
    CMediaAppState& state = CMediaAppState::Current();
    const CMediaMatrixRow& row = RowData();
    const int nAxis = Axis();
    const auto& samples = row.m_history.Samples();

    const int32_t lDevice = MappingDeviceValue(state, row);
    // Device 0 is "(none)", so device 3 is tracker 2 and device 0 gives -1. The range tests in the
    // next condition come before the array access and keep such an index out of it.
    const int nTracker = row.m_nDeviceIndex - 1;
    const bool bReported = row.m_nServerIndex == 1 && nTracker >= 0 && nTracker < kTrackerCount &&
                           state.m_aTrackers[nTracker].m_lDeviceValue != 0;
    m_pDevice->setText(bReported ? QStringLiteral("%1, as last reported").arg(lDevice)
                                 : QStringLiteral("1 (the row's tracker has reported none)"));

    if (m_bLearning) {
        // Walks back from the newest sample to the last one seen: with the mark at 7 and serials 5
        // to 10, it takes 10, 9 and 8 and stops at 7. This needs serials that rise through the
        // history.
        for (auto it = samples.rbegin(); it != samples.rend() && it->nSerial > m_nLearnedSerial; ++it) {
            const double d = Component(it->vPosition, nAxis);
            if (!std::isfinite(d))
                continue;
            // The first finite value sets both ends, so the 0.0 the members start with never
            // enters the range. The values 2, -1 and 5 give -1 to 5.
            m_dLearnedMin = m_bLearnedAny ? std::min(m_dLearnedMin, d) : d;
            m_dLearnedMax = m_bLearnedAny ? std::max(m_dLearnedMax, d) : d;
            m_bLearnedAny = true;
        }
        // The mark also passes samples skipped as not finite, so they are not looked at again, and
        // max keeps it from moving back.
        if (!samples.empty())
            m_nLearnedSerial = std::max(m_nLearnedSerial, samples.back().nSerial);
    }
    QString strReadout = samples.empty() ? QStringLiteral("no updates yet")
                                         : QStringLiteral("now %1").arg(NumberText(Component(samples.back().vPosition, nAxis)));
    // Still shown after learning has ended, until the next start clears m_bLearnedAny.
    if (m_bLearnedAny)
        strReadout += QStringLiteral("  min %1  max %2").arg(NumberText(m_dLearnedMin), NumberText(m_dLearnedMax));
    m_pReadout->setText(strReadout);

    // The plot: the row's value on the axis, and what the shown settings make of it.
    std::vector<QPointF> before, after;
    before.reserve(samples.size());
    after.reserve(samples.size());
    const ShapingParameters shaping{m_pMinCutoff->value(), m_pBeta->value(), m_pHysteresis->value()};
    // A new shaper runs through the whole history on every call, so changed settings apply to all
    // points shown and the preview carries nothing over from the last call.
    CRowShaper preview;
    // Read once, so that all points are measured from the same moment: a sample taken at 10.0 s is
    // drawn at 2.5 when the clock reads 12.5.
    const double dNow = MotionClockSeconds();
    for (const ShapeSample& sample : samples) {
        const double dAgo = dNow - sample.dTime;
        const Vector3 vShaped = preview.Shape(shaping, sample.vValue, sample.dTime, m_nRow == int(MediaProperty::File));
        // The plot uses vValue, while the readout and the learned range use vPosition.
        before.emplace_back(dAgo, Component(sample.vValue, nAxis));
        after.emplace_back(dAgo, Component(vShaped, nAxis));
    }
    m_pPlot->SetSeries(std::move(before), std::move(after), CShapeHistory::kSpanSeconds);
}
