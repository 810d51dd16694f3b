// The controls of a matrix row: built on the matrix panel, they show the row's
// mapping data and, on Apply, are read back into it.
#include "MediaMatrixRow.h"

#include "CrtNumbers.h"
#include "MatrixControls.h"
#include "StringTable.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>

namespace {
using namespace MatrixLayout;

enum Column { kLabel, kServer, kDevice, kX, kY, kZ, kOffset, kScale, kCurrent, kApply };

// Places a control in its column on the row's line, with its id and the font, and shows it.
template <typename T>
T* Place(T* pControl, int nColumn, int nID, const CFont* pFont, int x, int y)
{
    pControl->setGeometry(x + kColumns[nColumn].nLeft, y, kColumns[nColumn].nRight - kColumns[nColumn].nLeft,
                          kLineHeight);
    SetControlId(pControl, nID);
    ApplySettingsFont(pControl, pFont);
    pControl->show();
    return pControl;
}

QCheckBox* MakeCheckBox(QWidget* pParent, const char* pszCaption, int nColumn, int nID, const CFont* pFont, int x,
                        int y)
{
    auto* pBox = Place(new QCheckBox(QString::fromLatin1(pszCaption), pParent), nColumn, nID, pFont, x, y);
    // The column is narrower than the style's check indicator; let the box use
    // the gap before the next column, never more, so that no half-drawn
    // indicator shows. The caption stays for accessibility; the header titles the column.
    const int nIndicator = pBox->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, pBox);
    const int nWidth = std::clamp(nIndicator, pBox->width(), pBox->width() + kColumnGap);
    pBox->resize(nWidth, pBox->height());
    return pBox;
}

QLineEdit* MakeEdit(QWidget* pParent, int nColumn, int nID, const CFont* pFont, int x, int y)
{
    return Place(new QLineEdit(pParent), nColumn, nID, pFont, x, y);
}

void ShowNumber(QLineEdit* pEdit, double d)
{
    if (pEdit == nullptr)
        return;
    pEdit->setText(QString::fromStdString(CrtFormatLf(d)));
    pEdit->setCursorPosition(0);  // a number too long for the edit shows its sign and integer part
}

double ReadNumber(const QLineEdit* pEdit)
{
    if (pEdit == nullptr)
        return 0.0;
    const QByteArray text = pEdit->text().toUtf8();
    return CrtStrtod(text.constData());
}
}

void CMediaMatrixRow::CreateControls(QWidget* pParent, const CFont* pFont, int nRow, int x, int y)
{
    m_label = Place(new QLabel(LoadResString(IDS_MATRIX_ROW_FIRST + nRow), pParent), kLabel, IDC_ROW_LABEL + nRow,
                    pFont, x, y);
    m_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    m_serverBox = Place(new CMatrixComboBox(pParent, kRowDropHeight), kServer, IDC_ROW_SERVER + nRow, pFont, x, y);
    m_deviceBox = Place(new CMatrixComboBox(pParent, kRowDropHeight), kDevice, IDC_ROW_DEVICE + nRow, pFont, x, y);

    m_checkX = MakeCheckBox(pParent, "X", kX, IDC_ROW_X + nRow, pFont, x, y);
    m_checkY = MakeCheckBox(pParent, "Y", kY, IDC_ROW_Y + nRow, pFont, x, y);
    m_checkZ = MakeCheckBox(pParent, "Z", kZ, IDC_ROW_Z + nRow, pFont, x, y);

    m_editOffset = MakeEdit(pParent, kOffset, IDC_ROW_OFFSET + nRow, pFont, x, y);
    m_editScale = MakeEdit(pParent, kScale, IDC_ROW_SCALE + nRow, pFont, x, y);
    m_editCurrent = MakeEdit(pParent, kCurrent, IDC_ROW_CURRENT + nRow, pFont, x, y);
    m_editCurrent->setEnabled(false);

    m_buttonApply = Place(new QPushButton(LoadResString(IDS_MATRIX_HEADER_FIRST + unsigned(kApply)), pParent), kApply,
                          IDC_ROW_APPLY + nRow, pFont, x, y);
    m_buttonApply->setAutoDefault(false);

    UpdateControls();
}

void CMediaMatrixRow::UpdateControls()
{
    // A position that a box does not have leaves it with no selection.
    if (m_serverBox)
        m_serverBox->setCurrentIndex(m_nServerIndex);
    if (m_deviceBox)
        m_deviceBox->setCurrentIndex(m_nDeviceIndex);
    if (m_checkX)
        m_checkX->setChecked(m_bUseX);
    if (m_checkY)
        m_checkY->setChecked(m_bUseY);
    if (m_checkZ)
        m_checkZ->setChecked(m_bUseZ);
    ShowNumber(m_editOffset, m_dOffset);
    ShowNumber(m_editScale, m_dScale);
}

void CMediaMatrixRow::Apply()
{
    // Without its controls (no panel open) a row has nothing to read.
    if (!m_serverBox || !m_deviceBox)
        return;
    m_nServerIndex = std::max(m_serverBox->currentIndex(), 0);
    m_nDeviceIndex = m_nServerIndex == 0 ? 0 : std::max(m_deviceBox->currentIndex(), 0);
    m_bUseX = m_checkX && m_checkX->isChecked();
    m_bUseY = m_checkY && m_checkY->isChecked();
    m_bUseZ = m_checkZ && m_checkZ->isChecked();
    m_dOffset = ReadNumber(m_editOffset);
    m_dScale = ReadNumber(m_editScale);
    UpdateControls();
}
