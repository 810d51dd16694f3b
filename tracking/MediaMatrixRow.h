#pragma once
// One row of the control matrix: which server and device drive its property,
// which axes feed it, and the scale and offset applied.
//
// The mapping data is all that routing and the settings file use. The row's
// controls on the matrix panel are built by the matrix library, which defines
// CreateControls, UpdateControls and Apply (matrix/MediaMatrixRow.cpp).
#include "MotionShaping.h"
#include "RangeMap.h"

#include <QPointer>
#include <optional>
#include <string>
#include <vector>

class QWidget;
class QLabel;
class QComboBox;
class QCheckBox;
class QLineEdit;
class QPushButton;
class CFont;

class CMediaMatrixRow {
public:
    CMediaMatrixRow() = default;
    virtual ~CMediaMatrixRow();
    CMediaMatrixRow(const CMediaMatrixRow&) = delete;
    CMediaMatrixRow& operator=(const CMediaMatrixRow&) = delete;

    // Copies the mapping data only; the controls stay where they are.
    void CopyMapping(const CMediaMatrixRow& other);

    // Controls (matrix library).
    void CreateControls(QWidget* pParent, const CFont* pFont, int nRow, int x, int y);
    void UpdateControls();
    void Apply();

    int m_nServerIndex = 0;
    int m_nDeviceIndex = 0;
    bool m_bUseX = false;
    bool m_bUseY = false;
    bool m_bUseZ = false;
    double m_dOffset = 0.0;
    double m_dScale = 1.0;

    // Takes the "<Property>Map" text (none: no key) as the row's mapping;
    // the parts that do not read are left out and added to *pErrors.
    void SetMapText(std::optional<std::string> text, std::vector<RowMapError>* pErrors = nullptr);
    // Makes map the row's, the key holding its text form. A row without the
    // key that is to map nothing stays without it (false: nothing changed).
    bool SetMap(const RowMap& map);

    // Per-axis ranges: the key's text as read or set, kept as it is so that
    // an unchanged key is written back unchanged (none without the key,
    // which is then not written), and what it maps. Empty: every axis takes
    // Offset and Scale.
    std::optional<std::string> m_strMap;
    RowMap m_map;

    // Smoothing and hysteresis: none without the settings key, so the row
    // then passes its values on exactly as computed.
    std::optional<ShapingParameters> m_shaping;
    CRowShaper m_shaper;
    CShapeHistory m_history;

    // The row's controls, in creation (and tab) order; they belong to the
    // panel's window and go with it.
    QPointer<QLabel> m_label;
    QPointer<QComboBox> m_serverBox;
    QPointer<QComboBox> m_deviceBox;
    QPointer<QCheckBox> m_checkX;
    QPointer<QCheckBox> m_checkY;
    QPointer<QCheckBox> m_checkZ;
    QPointer<QLineEdit> m_editOffset;
    QPointer<QLineEdit> m_editScale;
    QPointer<QLineEdit> m_editCurrent;
    QPointer<QPushButton> m_buttonApply;
};
