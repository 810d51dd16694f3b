#pragma once
// Layout, control ids and small helpers shared by the matrix panel's header,
// rows and file list line.
#include <QComboBox>

class CFont;
class QWidget;

// Control ids. The ranged ones take the row number (0 to 8) added.
enum : int {
    IDC_STATIC = 0xFFFF,  // labels that nothing addresses
    IDC_FILE_LIST = 1005,
    IDC_BROWSE = 1006,
    IDC_ROW_LABEL = 2100,
    IDC_ROW_SERVER = 2120,
    IDC_ROW_DEVICE = 2140,
    IDC_ROW_X = 2160,
    IDC_ROW_APPLY = 2180,
    IDC_ROW_Y = 2400,
    IDC_ROW_Z = 2420,
    IDC_ROW_OFFSET = 2440,
    IDC_ROW_SCALE = 2460,
    IDC_ROW_CURRENT = 2480,
};

namespace MatrixLayout {
struct Column {
    int nLeft;
    int nRight;
};
// Column ranges as offsets from the header's or row's x, shared by the header
// labels and the row controls so that they line up.
inline constexpr Column kColumns[10] = {{0, 65},    {70, 205},  {210, 305}, {310, 320}, {325, 335},
                                        {340, 350}, {355, 420}, {425, 490}, {495, 560}, {565, 620}};
inline constexpr int kColumnGap = 5;
inline constexpr int kLineHeight = 20;      // every control but an open combo box
inline constexpr int kRowDropHeight = 120;  // server and device boxes, list included
inline constexpr int kFileDropHeight = 180;  // file list box, list included
inline constexpr int kTotalWidth = 635;
inline constexpr int kTotalHeight = 285;
}

// The id a control carries as its "ctrlId" property.
void SetControlId(QWidget* pControl, int nID);
// The control's id; 0 when it has none.
int ControlId(const QWidget* pControl);
// The first descendant of pRoot that carries nID; null when there is none.
QWidget* FindControl(const QWidget* pRoot, int nID);

// Gives pWidget the settings' font; a missing font, or one that holds no font,
// leaves the widget's font as it is.
void ApplySettingsFont(QWidget* pWidget, const CFont* pFont);

// A combo box whose height, like a classic one's, includes the dropped-down
// list: it stands 20 pixels high closed, and its list shows as many entries as
// fit the rest of that height. A choice too long for the closed box ends in
// an ellipsis rather than being cut off.
class CMatrixComboBox : public QComboBox {
    Q_OBJECT
public:
    CMatrixComboBox(QWidget* pParent, int nDropHeight);

    void showPopup() override;

protected:
    void paintEvent(QPaintEvent* pEvent) override;
    void changeEvent(QEvent* pEvent) override;

private:
    int m_nDropHeight;
    bool m_bTakingStyle = false;
};
