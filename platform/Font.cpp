#include "Font.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>

bool CFont::CreatePointFont(int nPointSize, const char* pszFace)
{
    if (nPointSize <= 0) {
        m_font.reset();
        return false;
    }
    // The face the files name is a Windows one; keep the family as a request and
    // let fontconfig substitute, falling back to the desktop's general font.
    QFont font(QString::fromLatin1(pszFace ? pszFace : ""));
    font.setPointSizeF(nPointSize / 10.0);
    font.setStyleHint(QFont::SansSerif);
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) && !QFontInfo(font).exactMatch()) {
        QFont general = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        general.setPointSizeF(nPointSize / 10.0);
        font = general;
    }
    m_font = font;
    return true;
}
