/*
 * Converts classic file dialog filters to Qt's form and holds the media filter that Browse passes
 * through the conversion.
 */
#include "FileFilter.h"

#include <QStringList>

const char kMediaFileFilter[] =
    "Media Files|*.asf;*.avi;*.asx;*.wav;*.mpg;*.mpeg;*.mp2;*.aif;*.au;*.mid;*.midi;*.rmi;"
    "*.mp4;*.m4v;*.mkv;*.webm;*.mov;*.ogg;*.ogv;*.oga;*.opus;*.mp3;*.m4a;*.flac|"
    "AllFiles|*.*|";

QString QtFileFilter(std::string_view strFilter)
{
    const QStringList parts = QString::fromUtf8(strFilter.data(), qsizetype(strFilter.size())).split(u'|');
    QStringList filters;
    // Parts are taken in pairs. The media filter's closing bar gives a fifth, empty part: i = 0
    // and 2 are used, and i = 4 stops the loop.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns;
        for (const QString& pattern : parts[i + 1].split(u';', Qt::SkipEmptyParts)) {
            const QString trimmed = pattern.trimmed();
            if (!trimmed.isEmpty())
                patterns << (trimmed == u"*.*" ? QStringLiteral("*") : trimmed);
        }
        if (!patterns.isEmpty())
            filters << QStringLiteral("%1 (%2)").arg(parts[i], patterns.join(u' '));
    }
    return filters.join(QStringLiteral(";;"));
}
