#pragma once
// The Map dialog of a matrix row: works out the row's Offset and Scale from
// an input range (typed, or learned while someone walks the space) and a
// wanted output range, and edits the row's smoothing and hysteresis with a
// live plot of the row's value before and after them.
#include <QDialog>
#include <QPointer>
#include <cstdint>

class CMediaMatrixRow;
class CShapePlot;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

class CMapDialog : public QDialog {
    Q_OBJECT
public:
    // For row nRow (0 to 8) of the current application state's settings.
    CMapDialog(int nRow, QWidget* pParent);
    ~CMapDialog() override;

    int Row() const { return m_nRow; }

    // Fills the row's Offset and Scale edits from the ranges; the row's own
    // Apply makes them count. False, with the reason shown, when the ranges
    // give no mapping.
    bool FillRow();
    // Starts or ends recording the chosen axis' minimum and maximum; ending
    // puts them into the input range.
    void SetLearning(bool bLearning);
    bool IsLearning() const { return m_bLearning; }
    // Makes the smoothing and hysteresis shown the row's own.
    void ApplyShaping();
    // Reads what arrived since the last call: readout, learned range, plot.
    void Refresh();

    QComboBox* m_pAxis = nullptr;
    QLineEdit* m_pInFrom = nullptr;
    QLineEdit* m_pInTo = nullptr;
    QLineEdit* m_pOutFrom = nullptr;
    QLineEdit* m_pOutTo = nullptr;
    QPushButton* m_pLearn = nullptr;
    QLabel* m_pReadout = nullptr;
    QLabel* m_pDevice = nullptr;
    QPushButton* m_pFill = nullptr;
    QLabel* m_pMessage = nullptr;
    QDoubleSpinBox* m_pMinCutoff = nullptr;
    QDoubleSpinBox* m_pBeta = nullptr;
    QDoubleSpinBox* m_pHysteresis = nullptr;
    QPushButton* m_pApplyShaping = nullptr;
    CShapePlot* m_pPlot = nullptr;

private:
    CMediaMatrixRow& RowData() const;
    QWidget* CreateRangeGroup();
    QWidget* CreateShapingGroup();
    int Axis() const;
    void ShowMessage(const QString& strText);

    int m_nRow;
    QTimer* m_pTimer = nullptr;
    bool m_bLearning = false;
    uint64_t m_nLearnedSerial = 0;  // the last sample Learn has seen
    double m_dLearnedMin = 0.0;
    double m_dLearnedMax = 0.0;
    bool m_bLearnedAny = false;
};
