/*
 * Builds the matrix panel's title labels from consecutive string resources and places each by the
 * column table that the rows also use.
 */
#include "MediaMatrixHeader.h"

#include "MatrixControls.h"
#include "StringTable.h"

#include <QLabel>

void CMediaMatrixHeader::Create(QWidget* pParent, const CFont* pFont, int x, int y)
{
    using namespace MatrixLayout;
    for (int i = 0; i < kLabelCount; ++i) {
        auto* pLabel = new QLabel(LoadResString(IDS_MATRIX_HEADER_FIRST + i), pParent);
        // The first column titles the right-aligned row labels below it.
        pLabel->setAlignment((i == 0 ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
        // With x = 5, column 1 runs from 75 and is 205 - 70 = 135 pixels wide.
        pLabel->setGeometry(x + kColumns[i].nLeft, y, kColumns[i].nRight - kColumns[i].nLeft, kLineHeight);
        SetControlId(pLabel, IDC_STATIC);
        ApplySettingsFont(pLabel, pFont);
        pLabel->show();
        m_aLabels[i] = pLabel;
    }
}
