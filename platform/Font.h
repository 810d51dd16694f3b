#pragma once
// A font object that may hold no font, as the settings' matrix font may.
#include <QFont>
#include <optional>

class CFont {
public:
    // Makes a font of nPointSize tenths of a point in the face pszFace.
    bool CreatePointFont(int nPointSize, const char* pszFace);
    void DeleteObject() { m_font.reset(); }
    // Null when the object holds no font.
    const QFont* GetSafeHandle() const { return m_font ? &*m_font : nullptr; }

private:
    std::optional<QFont> m_font;
};

// The family to use for a face that the files and forms name: the face itself
// when installed, else a metric-compatible substitute for the Windows sans
// faces, else the desktop's general font.
QString ResolveFontFamily(const QString& strFace);
