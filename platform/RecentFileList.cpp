/*
 * Keeps a bounded, duplicate-free list of paths in memory and mirrors it to QSettings. ReadList
 * replaces the list in memory; Add and Remove change only that copy, so changes persist only once
 * WriteList runs. GetDisplayName derives menu text without altering the stored path.
 */
#include "RecentFileList.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace {
const QString kSection = QStringLiteral("Recent File List");
constexpr int kDisplayLength = 60;

QString EntryKey(int nIndex)
{
    return QStringLiteral("File%1").arg(nIndex + 1);
}
}

CRecentFileList::CRecentFileList(int nMaxCount)
    : m_nMaxCount(nMaxCount < 0 ? 0 : nMaxCount)
{
}

void CRecentFileList::ReadList()
{
    m_files.clear();
    QSettings settings(QString::fromLatin1(kRegistryKey), QString::fromLatin1(kProfileName));
    settings.beginGroup(kSection);
    for (int i = 0; i < m_nMaxCount; ++i) {
        // A missing key reads as an empty string and is skipped, so gaps close up: File1 and File3
        // become entries 0 and 1.
        const QString strFile = settings.value(EntryKey(i)).toString();
        if (!strFile.isEmpty() && !m_files.contains(strFile))
            m_files.append(strFile);
    }
}

void CRecentFileList::WriteList() const
{
    QSettings settings(QString::fromLatin1(kRegistryKey), QString::fromLatin1(kProfileName));
    // Must precede beginGroup, since inside the group the name would be taken relative to it and
    // old keys would survive.
    settings.remove(kSection);
    settings.beginGroup(kSection);
    for (int i = 0; i < GetSize(); ++i)
        settings.setValue(EntryKey(i), m_files[i]);
}

void CRecentFileList::Add(const QString& strPathName)
{
    if (m_nMaxCount == 0 || strPathName.isEmpty())
        return;
    // Equal spellings are needed for removeAll to match: "/a/./b" and "/a/b" both become "/a/b".
    const QString strFile = QDir::cleanPath(QFileInfo(strPathName).absoluteFilePath());
    m_files.removeAll(strFile);
    m_files.prepend(strFile);
    while (GetSize() > m_nMaxCount)
        m_files.removeLast();
}

void CRecentFileList::Remove(int nIndex)
{
    if (nIndex >= 0 && nIndex < GetSize())
        m_files.removeAt(nIndex);
}

QString CRecentFileList::GetDisplayName(int nIndex) const
{
    // Unlike Remove, this does no range check; nIndex must be below GetSize().
    QString strName = QDir::toNativeSeparators(m_files[nIndex]);
    if (strName.size() > kDisplayLength) {
        // Keep the file name and the start of the path.
        const int nTail = kDisplayLength * 2 / 3;
        // 17 leading characters, 3 dots and 40 trailing ones make exactly 60; doubling '&'
        // afterwards may lengthen that, but no pair gets cut.
        strName = strName.left(kDisplayLength - nTail - 3) + QStringLiteral("...") + strName.right(nTail);
    }
    // A literal '&' in a path must not become a mnemonic.
    strName.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return QStringLiteral("&%1 %2").arg(nIndex + 1).arg(strName);
}
