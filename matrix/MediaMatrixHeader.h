#pragma once
// The line of column titles above the matrix rows.
#include <QPointer>

class CFont;
class QLabel;
class QWidget;

class CMediaMatrixHeader {
public:
    static constexpr int kLabelCount = 10;

    // Creates the ten column titles on pParent, the first at (x, y).
    void Create(QWidget* pParent, const CFont* pFont, int x, int y);

    // The titles, one per column; they belong to the parent's window.
    QPointer<QLabel> m_aLabels[kLabelCount];
};
