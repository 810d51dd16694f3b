/*
 * Edits one axis's mapping in a checkable group box and keeps a readout and a plot in step with
 * the fields. The widgets are the only store of the mapping: ShowMap writes an AxisMap into them
 * and FieldMap reads one back. Changes to the fields lead to Refresh, which redraws with the
 * latest input, kept in m_now. Learning is a round trip: the button only emits LearnToggled, and
 * the state changes when the owner calls BeginLearning or EndLearning, with TakeInput collecting
 * values in between.
 */
#include "AxisMapPanel.h"

#include "MapPlot.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace {
// 97 points make 96 equal steps over 1.5 input ranges, so samples land on both ends of the range.
// For 0 to 10 the plot runs from -2.5 to 12.5 in steps of 0.15625: sample 16 is at 0, sample 80 at
// 10.
constexpr int kPlotPoints = 97;
constexpr double kPlotMargin = 0.25;  // of the input range, each side

QString NumberText(double d)
{
    return QString::fromStdString(MapNumberText(d));
}

// A range edit's number; the reason names the field when it does not read.
std::optional<double> FieldNumber(const QLineEdit* pEdit, const char* pszField, QString* pstrReason)
{
    // The reason is written only on failure; after a success the caller's string keeps what it
    // held.
    const std::optional<double> d = ReadMapNumber(pEdit->text().toStdString());
    if (!d && pstrReason != nullptr)
        *pstrReason = QStringLiteral("%1 needs a decimal number").arg(QLatin1String(pszField));
    return d;
}
}

CAxisMapPanel::CAxisMapPanel(int nAxis, QWidget* pParent) : QGroupBox(pParent), m_nAxis(nAxis)
{
    const QString strAxis = QString::fromLatin1(AxisName(nAxis));
    setTitle(QStringLiteral("Map &%1").arg(strAxis));
    setCheckable(true);
    setChecked(false);
    auto* pLayout = new QVBoxLayout(this);
    auto* pGrid = new QGridLayout;
    const auto rangeLine = [&](int nLine, const QString& strLabel, QLineEdit*& pFrom, QLineEdit*& pTo) {
        pFrom = new QLineEdit;
        pTo = new QLineEdit;
        // Room for "-1234.567"; a line edit would ask for far more.
        for (QLineEdit* pEdit : {pFrom, pTo})
            pEdit->setMaximumWidth(pEdit->fontMetrics().horizontalAdvance(QStringLiteral("-00000.0000")));
        auto* pLabel = new QLabel(strLabel);
        pLabel->setBuddy(pFrom);
        pGrid->addWidget(pLabel, nLine, 0);
        pGrid->addWidget(pFrom, nLine, 1);
        pGrid->addWidget(new QLabel(QStringLiteral("to")), nLine, 2);
        pGrid->addWidget(pTo, nLine, 3);
    };
    rangeLine(0, QStringLiteral("In:"), m_pIn0, m_pIn1);
    rangeLine(1, QStringLiteral("Out:"), m_pOut0, m_pOut1);

    m_pCurve = new QComboBox;
    m_pCurve->addItems({QStringLiteral("Linear"), QStringLiteral("Gamma"), QStringLiteral("Smoothstep")});
    m_pGamma = new QDoubleSpinBox;
    m_pGamma->setRange(0.01, 100.0);
    m_pGamma->setDecimals(2);
    m_pGamma->setSingleStep(0.1);
    m_pGamma->setValue(2.0);
    // Matches the combo's first entry, Linear; the handler connected below runs only when the
    // index changes.
    m_pGamma->setEnabled(false);
    auto* pCurveLabel = new QLabel(QStringLiteral("Curve:"));
    pCurveLabel->setBuddy(m_pCurve);
    auto* pCurveLine = new QHBoxLayout;
    pCurveLine->addWidget(m_pCurve, 1);
    pCurveLine->addWidget(m_pGamma);
    pGrid->addWidget(pCurveLabel, 2, 0);
    pGrid->addLayout(pCurveLine, 2, 1, 1, 3);
    m_pClamp = new QCheckBox(QStringLiteral("Clamp to the output range"));
    pGrid->addWidget(m_pClamp, 3, 1, 1, 3);
    pGrid->setColumnStretch(1, 1);
    pGrid->setColumnStretch(3, 1);
    pLayout->addLayout(pGrid);

    auto* pLearnLine = new QHBoxLayout;
    m_pLearn = new QPushButton;
    m_pLearn->setCheckable(true);
    // In a dialog, Enter in a field could otherwise press this button.
    m_pLearn->setAutoDefault(false);
    m_pReadout = new QLabel;
    m_pReadout->setTextFormat(Qt::PlainText);
    m_pReadout->setWordWrap(true);
    pLearnLine->addWidget(m_pLearn);
    pLearnLine->addWidget(m_pReadout, 1);
    pLayout->addLayout(pLearnLine);
    m_pPlot = new CMapPlot;
    pLayout->addWidget(m_pPlot, 1);
    UpdateLearnButton();

    connect(m_pLearn, &QPushButton::toggled, this, [this](bool bOn) {
        // The dialog starts and ends Learn, so that it first takes in what arrived.
        const QSignalBlocker blocker(m_pLearn);
        // The press has already flipped the button, so it goes back to the real state until the
        // owner answers. Without the blocker this would raise toggled again and emit a second,
        // opposite request.
        m_pLearn->setChecked(m_bLearning);
        Q_EMIT LearnToggled(m_nAxis, bOn);
    });
    connect(m_pCurve, &QComboBox::currentIndexChanged, this,
            [this](int nIndex) { m_pGamma->setEnabled(nIndex == int(MapCurve::Gamma)); });
    // The plot follows the fields as they are typed.
    const auto refresh = [this] { Refresh(m_now); };
    for (QLineEdit* pEdit : {m_pIn0, m_pIn1, m_pOut0, m_pOut1})
        connect(pEdit, &QLineEdit::textChanged, this, refresh);
    connect(m_pCurve, &QComboBox::currentIndexChanged, this, refresh);
    connect(m_pGamma, &QDoubleSpinBox::valueChanged, this, refresh);
    connect(m_pClamp, &QCheckBox::toggled, this, refresh);
    // An axis no longer mapped learns no more.
    connect(this, &QGroupBox::toggled, this, [this](bool bOn) {
        if (!bOn && m_bLearning)
            Q_EMIT LearnToggled(m_nAxis, false);
    });
}

void CAxisMapPanel::ShowMap(const std::optional<AxisMap>& map, const AxisMap& fallback)
{
    const AxisMap& shown = map ? *map : fallback;
    m_pIn0->setText(NumberText(shown.dIn0));
    m_pIn1->setText(NumberText(shown.dIn1));
    m_pOut0->setText(NumberText(shown.dOut0));
    m_pOut1->setText(NumberText(shown.dOut1));
    m_pCurve->setCurrentIndex(int(shown.eCurve));
    // For the other curves the spin box keeps its last value, ready for a switch back to Gamma.
    if (shown.eCurve == MapCurve::Gamma)
        m_pGamma->setValue(shown.dGamma);
    m_pClamp->setChecked(shown.bClamp);
    setChecked(map.has_value());
    Refresh(m_now);
}

// The group box's check is not consulted: an unmapped axis still yields the mapping its fields
// describe.
std::optional<AxisMap> CAxisMapPanel::FieldMap(QString* pstrReason) const
{
    AxisMap map;
    const std::optional<double> dIn0 = FieldNumber(m_pIn0, "the input's start", pstrReason);
    // Each field is read only when the one before it did, so the reason names the first bad field,
    // and a value in dOut1 proves that all four are there.
    const std::optional<double> dIn1 = dIn0 ? FieldNumber(m_pIn1, "the input's end", pstrReason) : std::nullopt;
    const std::optional<double> dOut0 = dIn1 ? FieldNumber(m_pOut0, "the output's start", pstrReason) : std::nullopt;
    const std::optional<double> dOut1 = dOut0 ? FieldNumber(m_pOut1, "the output's end", pstrReason) : std::nullopt;
    if (!dOut1)
        return std::nullopt;
    map.dIn0 = *dIn0;
    map.dIn1 = *dIn1;
    map.dOut0 = *dOut0;
    map.dOut1 = *dOut1;
    map.bClamp = m_pClamp->isChecked();
    // A combo without a selection reports -1, which becomes 0 here.
    map.eCurve = static_cast<MapCurve>(std::clamp(m_pCurve->currentIndex(), 0, 2));
    if (map.eCurve == MapCurve::Gamma)
        map.dGamma = m_pGamma->value();
    return map;
}

void CAxisMapPanel::BeginLearning()
{
    m_bLearning = true;
    m_bLearnedAny = false;
    UpdateLearnButton();
    Refresh(m_now);
}

void CAxisMapPanel::EndLearning()
{
    // m_bLearnedAny outlives the learning, so without this return a stray call would overwrite a
    // range typed since with the old extremes.
    if (!m_bLearning)
        return;
    m_bLearning = false;
    if (m_bLearnedAny) {
        // The lowest value always becomes the start: inputs 3, -1 and 5 give -1 to 5. When no
        // value arrived, the fields stay as they were.
        m_pIn0->setText(NumberText(m_dLearnedMin));
        m_pIn1->setText(NumberText(m_dLearnedMax));
    }
    UpdateLearnButton();
    Refresh(m_now);
}

void CAxisMapPanel::TakeInput(double dValue)
{
    if (!m_bLearning || !std::isfinite(dValue))
        return;
    // The first value sets both extremes, so leftovers of an earlier run don't count; that is why
    // m_bLearnedAny is set only after both lines.
    m_dLearnedMin = m_bLearnedAny ? std::min(m_dLearnedMin, dValue) : dValue;
    m_dLearnedMax = m_bLearnedAny ? std::max(m_dLearnedMax, dValue) : dValue;
    m_bLearnedAny = true;
}

void CAxisMapPanel::Refresh(std::optional<double> now)
{
    m_now = now;
    QString strReadout = now ? QStringLiteral("now %1").arg(NumberText(*now)) : QStringLiteral("no updates yet");
    if (m_bLearnedAny)
        strReadout += QStringLiteral("\nmin %1  max %2").arg(NumberText(m_dLearnedMin), NumberText(m_dLearnedMax));
    m_pReadout->setText(strReadout);

    const std::optional<AxisMap> map = FieldMap();
    if (!map) {
        m_pPlot->SetCurve({}, 0.0, 1.0, std::nullopt);
        return;
    }
    double dLow = std::min(map->dIn0, map->dIn1), dHigh = std::max(map->dIn0, map->dIn1);
    // A range of no width still needs a span to plot: 5 to 5 shows 0 to 10, and 0 to 0 shows -1 to
    // 1.
    const double dMargin = dHigh > dLow ? kPlotMargin * (dHigh - dLow) : std::max(1.0, std::abs(dLow));
    dLow -= dMargin;
    dHigh += dMargin;
    std::vector<QPointF> curve;
    curve.reserve(kPlotPoints);
    for (int i = 0; i < kPlotPoints; ++i) {
        const double dIn = dLow + (dHigh - dLow) * i / (kPlotPoints - 1);
        const double dOut = map->Map(dIn);
        // Points without a finite output are dropped, so the curve can hold fewer than
        // kPlotPoints.
        if (std::isfinite(dOut))
            curve.emplace_back(dIn, dOut);
    }
    std::optional<QPointF> point;
    if (now)
        point = QPointF(*now, map->Map(*now));
    // The input ends go over as typed, not sorted, so a range of 10 to 0 arrives in that order.
    m_pPlot->SetCurve(std::move(curve), map->dIn0, map->dIn1, point);
}

void CAxisMapPanel::UpdateLearnButton()
{
    // Without the blocker, setChecked would raise toggled and send the owner a request nobody
    // made.
    const QSignalBlocker blocker(m_pLearn);
    m_pLearn->setChecked(m_bLearning);
    m_pLearn->setText(m_bLearning ? QStringLiteral("Stop") : QStringLiteral("Learn"));
}
