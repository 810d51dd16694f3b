#pragma once
// One axis of the Map dialog: whether the axis is mapped (the box's check),
// its input and output ranges, curve and clamp, Learn with its live
// readout, and a plot of the mapping the fields give.
#include "RangeMap.h"

#include <QGroupBox>
#include <optional>

class CMapPlot;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;

class CAxisMapPanel : public QGroupBox {
    Q_OBJECT
public:
    CAxisMapPanel(int nAxis, QWidget* pParent = nullptr);

    int AxisIndex() const { return m_nAxis; }
    // Shows map and checks the box; without one, shows fallback (what the
    // row's Offset and Scale do) with the box cleared.
    void ShowMap(const std::optional<AxisMap>& map, const AxisMap& fallback);
    // The mapping the fields give; nothing, with the reason, when they do not read.
    std::optional<AxisMap> FieldMap(QString* pstrReason = nullptr) const;

    // Learn: from Begin on, every input value taken counts; End puts the
    // lowest and highest into the input range.
    void BeginLearning();
    void EndLearning();
    bool IsLearning() const { return m_bLearning; }
    // One input value (the axis value times D) that arrived.
    void TakeInput(double dValue);
    // Redraws the readout and the plot; the latest input when there is one.
    void Refresh(std::optional<double> now);

    QLineEdit* m_pIn0 = nullptr;
    QLineEdit* m_pIn1 = nullptr;
    QLineEdit* m_pOut0 = nullptr;
    QLineEdit* m_pOut1 = nullptr;
    QComboBox* m_pCurve = nullptr;  // Linear, Gamma, Smoothstep: MapCurve's order
    QDoubleSpinBox* m_pGamma = nullptr;
    QCheckBox* m_pClamp = nullptr;
    QPushButton* m_pLearn = nullptr;
    QLabel* m_pReadout = nullptr;
    CMapPlot* m_pPlot = nullptr;

Q_SIGNALS:
    // The user pressed Learn or Stop.
    void LearnToggled(int nAxis, bool bLearning);

private:
    void UpdateLearnButton();

    int m_nAxis;
    bool m_bLearning = false;
    bool m_bLearnedAny = false;
    double m_dLearnedMin = 0.0;
    double m_dLearnedMax = 0.0;
    std::optional<double> m_now;
};
