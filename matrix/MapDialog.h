#pragma once
// The Map dialog of a matrix row: per-axis ranges (typed, or learned while
// someone walks the space) with curve and clamp, applied to the row's
// "<Property>Map" key at once, and the row's smoothing and hysteresis with a
// live plot of the row's value before and after them.
#include <QDialog>
#include <array>
#include <cstdint>
#include <optional>
#include <string>

class CAxisMapPanel;
class CMediaMatrixRow;
class CShapePlot;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QTimer;

class CMapDialog : public QDialog {
    Q_OBJECT
public:
    // For row nRow (0 to 8) of the current application state's settings.
    CMapDialog(int nRow, QWidget* pParent);
    ~CMapDialog() override;

    int Row() const { return m_nRow; }

    // Makes the mapped axes' ranges the row's own: the next update is routed
    // with them. False, with the reason shown and the row unchanged, when a
    // mapped axis' fields do not read.
    bool ApplyMapping();
    // Starts or ends Learn on axis nAxis (0 to 2); ending puts the lowest
    // and highest input into the axis' input range.
    void SetLearning(int nAxis, bool bLearning);
    bool IsLearning(int nAxis) const;
    // Makes the smoothing and hysteresis shown the row's own.
    void ApplyShaping();
    // Reads what arrived since the last call: readouts, learned ranges, plots.
    void Refresh();

    CAxisMapPanel* AxisPanel(int nAxis) const { return m_aAxes[size_t(nAxis)]; }

    std::array<CAxisMapPanel*, 3> m_aAxes = {};
    QLabel* m_pDevice = nullptr;
    QPushButton* m_pApplyMapping = nullptr;
    QLabel* m_pMessage = nullptr;
    QComboBox* m_pAxis = nullptr;  // the axis the smoothing plot shows
    QDoubleSpinBox* m_pMinCutoff = nullptr;
    QDoubleSpinBox* m_pBeta = nullptr;
    QDoubleSpinBox* m_pHysteresis = nullptr;
    QPushButton* m_pApplyShaping = nullptr;
    CShapePlot* m_pPlot = nullptr;

private:
    CMediaMatrixRow& RowData() const;
    QWidget* CreateRangeGroup();
    QWidget* CreateShapingGroup();
    // Shows the row's mapping in the axis panels.
    void ShowRowMap();
    void ShowMessage(const QString& strText);
    void RefreshShapingPlot();

    int m_nRow;
    QTimer* m_pTimer = nullptr;
    uint64_t m_nSeenSerial = 0;  // the last sample taken in
    std::optional<std::string> m_strShownMap;  // the row's key as the panels last showed it
};
