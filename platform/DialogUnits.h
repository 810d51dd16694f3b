#pragma once
// Converts dialog units to pixels from a dialog font's metrics, so forms laid
// out in dialog units keep their proportions with any font.
#include <QFont>
#include <QRect>
#include <QSize>

class CDialogUnits {
public:
    explicit CDialogUnits(const QFont& font);

    int X(int nDialogUnits) const;  // horizontal: a quarter of the average character width
    int Y(int nDialogUnits) const;  // vertical: an eighth of the character height
    QRect Rect(int x, int y, int cx, int cy) const;
    QSize Size(int cx, int cy) const;

    int BaseX() const { return m_nBaseX; }
    int BaseY() const { return m_nBaseY; }

private:
    int m_nBaseX;
    int m_nBaseY;
};

// The dialog font of the forms: the requested Windows face at 8 points, or the
// desktop's sans-serif substitute.
QFont DialogFont();
