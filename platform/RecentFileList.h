#pragma once
// The most recently used files, newest first, kept in the application's own
// settings (not the settings file): group "Recent File List", keys File1..FileN.
#include <QString>
#include <QStringList>

class CRecentFileList {
public:
    explicit CRecentFileList(int nMaxCount = 9);

    // Reads the list from the settings; entries beyond the maximum are dropped.
    void ReadList();
    // Writes the list to the settings, removing keys of entries no longer there.
    void WriteList() const;

    // Puts strPathName (made absolute) first; an entry for the same file moves up.
    void Add(const QString& strPathName);
    void Remove(int nIndex);

    int GetSize() const { return static_cast<int>(m_files.size()); }
    int GetMaxSize() const { return m_nMaxCount; }
    const QString& operator[](int nIndex) const { return m_files[nIndex]; }

    // The menu text of entry nIndex: "&1 " and the path, shortened in the middle when long.
    QString GetDisplayName(int nIndex) const;

private:
    int m_nMaxCount;
    QStringList m_files;
};

// Where the application keeps its own settings, such as the recent-file list.
inline constexpr const char* kRegistryKey = "Local AppWizard-Generated Applications";
inline constexpr const char* kProfileName = "VeltraneMedia";
