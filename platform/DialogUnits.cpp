/*
 * Turns a font's measurements into the two base units of dialog layout and scales coordinates by
 * them.
 */
#include "DialogUnits.h"

#include "Font.h"

#include <QFontMetrics>

CDialogUnits::CDialogUnits(const QFont& font)
{
    QFontMetrics fm(font);
    // Average width of the 52 letters, rounded, as dialog base units are measured.
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // Halving after the +1 rounds the 52-letter average to nearest: a 390-pixel advance gives 15,
    // then 16 / 2 = 8, for 7.5.
    m_nBaseX = (fm.horizontalAdvance(letters) / 26 + 1) / 2;
    m_nBaseY = fm.height();
    if (m_nBaseX < 1)
        m_nBaseX = 1;
    if (m_nBaseY < 1)
        m_nBaseY = 1;
}

int CDialogUnits::X(int nDialogUnits) const
{
    // The added 2 is half the divisor, so with base 7, 50 units become 352 / 4 = 88 pixels.
    return (nDialogUnits * m_nBaseX + 2) / 4;
}

int CDialogUnits::Y(int nDialogUnits) const
{
    return (nDialogUnits * m_nBaseY + 4) / 8;
}

QRect CDialogUnits::Rect(int x, int y, int cx, int cy) const
{
    return QRect(X(x), Y(y), X(cx), Y(cy));
}

QSize CDialogUnits::Size(int cx, int cy) const
{
    return QSize(X(cx), Y(cy));
}

QFont DialogFont()
{
    QFont font(ResolveFontFamily(QStringLiteral("MS Sans Serif")));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(8);
    return font;
}
