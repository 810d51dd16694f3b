#pragma once
// The settings record: everything kept from one run to the next, read once
// from the INI file at start-up and written back once at shutdown.
#include "Font.h"
#include "MediaMatrixRow.h"
#include "MediaProperty.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The most files a list may hold, on every way in and in the file: a count
// beyond any real list would only exhaust memory and the disk.
inline constexpr int kMaxFileCount = 65536;

class CMediaSettings {
public:
    CMediaSettings() = default;
    virtual ~CMediaSettings() = default;
    CMediaSettings(const CMediaSettings&) = delete;
    CMediaSettings& operator=(const CMediaSettings&) = delete;

    // Makes the matrix panel's font.
    void InitFont();
    // Fills every member but the font from the file at strPath (empty:
    // "./VeltraneMedia.ini", or when that is missing the first file of that
    // name in another case) and makes that path the one of GetIniPath.
    void Load(const std::string& strPath);
    // Writes every key to the file of GetIniPath in one replacement; other
    // sections, keys and comments stay. Writes nothing before Load (true).
    // False when the file could not be written, with the reason in plain
    // words in *pstrError when given.
    bool Save(std::string* pstrError = nullptr);
    // Whether Save could write the file now, as far as can be told without
    // writing; the reason as Save would give it.
    bool CanSave(std::string* pstrError = nullptr) const;

    CFont m_font;
    std::string m_strIniPath;
    bool m_bTitleBar = false;
    int m_nServerCount = 0;
    std::vector<std::string> m_ppszServers;  // server list, m_nServerCount entries
    int m_nSocketPort = 5010;
    bool m_bAutoConnect = true;
    // For unattended installations: start playing the file list at start-up,
    // and connect again whenever the connection ends or an attempt fails.
    // Both are written back only when the file held them or they are set, so
    // a file without them stays as it was.
    bool m_bAutoPlay = false;
    bool m_bAutoReconnect = false;
    bool m_bHadAutoPlay = false;
    bool m_bHadAutoReconnect = false;
    // Show output: the player's screen (1-based, 0 the whole desktop), full
    // screen, no pointer over the picture, the main window minimized at start.
    // Each is written back only when the file held it or the user set it.
    int m_nPlayerScreen = 0;
    bool m_bPlayerFullscreen = false;
    bool m_bHideCursor = false;
    bool m_bStartMinimized = false;
    bool m_bHadPlayerScreen = false;
    bool m_bHadPlayerFullscreen = false;
    bool m_bHadHideCursor = false;
    bool m_bHadStartMinimized = false;
    // Seconds without a report after which a connection raises the alarm;
    // 0 never. Written back only when the file held it or it was set.
    static constexpr int kDefaultStaleSeconds = 5;
    int m_nStaleSeconds = kDefaultStaleSeconds;
    bool m_bHadStaleSeconds = false;
    // Synchronised playback and the picture's crop: the texts of SyncRole,
    // SyncPort, SyncLeader, SyncBind, SyncKeyFile and PlayerCrop as the file
    // held them (sync/ reads them); each is written back only when it was
    // there or is set.
    std::optional<std::string> m_strSyncRole;
    std::optional<std::string> m_strSyncPort;
    std::optional<std::string> m_strSyncLeader;
    std::optional<std::string> m_strSyncBind;
    std::optional<std::string> m_strSyncKeyFile;  // the path of the key's file, never the key
    std::optional<std::string> m_strPlayerCrop;
    int m_nFileCount = 0;
    std::vector<std::string> m_ppszFiles;    // media file list, m_nFileCount entries
    CMediaMatrixRow m_aRows[kMediaPropertyCount];
};

// Cuts files to kMaxFileCount, saying so in the event log with where the
// list came from; true when it was cut.
bool CapFileList(std::vector<std::string>& files, std::string_view where);

// The settings file path of this run (an owned copy; null until one is stored).
extern char* g_pszIniPath;
// Stores a copy of pszPath (null: "./Veltrane.ini") and returns it.
const char* SetIniPath(const char* pszPath);
// The stored path; stores "./Veltrane.ini" first when there is none.
const char* GetIniPath();
