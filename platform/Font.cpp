/*
 * Maps a requested face to a family Qt can offer and builds the optional font of a CFont from it.
 */
#include "Font.h"

#include <QFontDatabase>
#include <QGuiApplication>

QString ResolveFontFamily(const QString& strFace)
{
    // The font database needs a QGuiApplication; without one the face is returned unchecked.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr)
        return strFace;
    const QStringList families = QFontDatabase::families();
    if (families.contains(strFace, Qt::CaseInsensitive))
        return strFace;
    // Substitutes with the widths of the Windows dialog faces, so forms laid
    // out for them keep their texts inside their controls.
    static const char* const substitutes[] = {"Microsoft Sans Serif", "Liberation Sans", "Arimo", "Arial"};
    // Tried in order, so the first installed entry wins.
    for (const char* pszFamily : substitutes) {
        if (families.contains(QLatin1String(pszFamily), Qt::CaseInsensitive))
            return QLatin1String(pszFamily);
    }
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

bool CFont::CreatePointFont(int nPointSize, const char* pszFace)
{
    // A size of zero or less also drops the font held before.
    if (nPointSize <= 0) {
        m_font.reset();
        return false;
    }
    QFont font(ResolveFontFamily(QString::fromLatin1(pszFace ? pszFace : "")));
    font.setStyleHint(QFont::SansSerif);
    // Dividing by 10.0 keeps fractions: 85 gives 8.5 points.
    font.setPointSizeF(nPointSize / 10.0);
    m_font = font;
    return true;
}
