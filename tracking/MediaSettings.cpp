#include "MediaSettings.h"

#include "CrtNumbers.h"
#include "EventLog.h"
#include "PrivateProfile.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string_view>
#include <utility>

// Allocated with new[] by SetIniPath, which also frees the copy it replaces.
char* g_pszIniPath = nullptr;

namespace {
constexpr const char* kSection = "Veltrane Media";
constexpr const char* kDefaultLoadPath = "./VeltraneMedia.ini";
constexpr const char* kDefaultIniPath = "./Veltrane.ini";
constexpr const char* kDefaultRow = "1,0,0,0,0,0.0,1.0";

// The whole text must match one word, with only ASCII letters folded: "ON" and "Yes" are true,
// while "10", "true " and an empty text are false.
bool IsTrueWord(std::string_view s)
{
    static constexpr std::string_view words[] = {"true", "on", "yes", "1"};
    for (std::string_view word : words) {
        if (s.size() != word.size())
            continue;
        bool bSame = true;
        for (size_t i = 0; i < s.size() && bSame; ++i) {
            char c = s[i] >= 'A' && s[i] <= 'Z' ? static_cast<char>(s[i] - 'A' + 'a') : s[i];
            bSame = c == word[i];
        }
        if (bSame)
            return true;
    }
    return false;
}

bool ReadFlag(const CPrivateProfile& profile, const char* pszKey, const char* pszDefault)
{
    return IsTrueWord(profile.GetString(kSection, pszKey, pszDefault));
}

int ReadInt(const CPrivateProfile& profile, const char* pszKey, int nDefault)
{
    return static_cast<int>(profile.GetInt(kSection, pszKey, nDefault));
}

// A failed write is left as it is: the other keys are still written.
void WriteText(CPrivateProfile& profile, const std::string& strKey, std::string_view value)
{
    profile.SetString(kSection, strKey, CPrivateProfile::Quoted(value));
}

void WriteFlag(CPrivateProfile& profile, const char* pszKey, bool bValue)
{
    WriteText(profile, pszKey, bValue ? "true" : "false");
}

// "PositionFilter": the row's smoothing and hysteresis.
std::string ShapingKey(int nRow)
{
    return std::string(MediaPropertyName(nRow)) + "Filter";
}

// "PositionMap": the row's per-axis ranges.
std::string MapKey(int nRow)
{
    return std::string(MediaPropertyName(nRow)) + "Map";
}

// Reads the row's map key. The parts left out are logged in one line that
// names the key; a file full of them gives no flood.
void LoadRowMap(const CPrivateProfile& profile, int nRow, CMediaMatrixRow& row)
{
    constexpr size_t kListed = 3, kPartShown = 60;
    std::vector<RowMapError> errors;
    row.SetMapText(profile.Find(kSection, MapKey(nRow)), &errors);
    if (errors.empty())
        return;
    std::string strLine = MapKey(nRow) + ": " +
                          (errors.size() == 1 ? std::string("part") : std::to_string(errors.size()) + " parts") +
                          " ignored: ";
    for (size_t i = 0; i < std::min(errors.size(), kListed); ++i) {
        std::string strPart = errors[i].strPart;
        if (strPart.size() > kPartShown) {
            // Cut at a character's start, so the line stays UTF-8.
            size_t n = kPartShown;
            while (n > 0 && (static_cast<unsigned char>(strPart[n]) & 0xC0) == 0x80)
                --n;
            strPart = strPart.substr(0, n) + "...";
        }
        strLine += (i > 0 ? "; \"" : "\"") + strPart + "\" (" + errors[i].strReason + ")";
    }
    if (errors.size() > kListed)
        strLine += "; and " + std::to_string(errors.size() - kListed) + " more";
    LogEvent(LogLevel::Warning, strLine);
}

std::string NumberedKey(const char* pszPrefix, int n)
{
    return pszPrefix + std::to_string(n);
}

bool IsSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Reads "%d,%d,%d,%d,%d,%lf,%lf" as sscanf does in the "C" locale: every
// conversion skips leading white space, a comma must follow a field at once,
// and the first field that does not match ends the scan.
class CRowScanner {
public:
    explicit CRowScanner(const char* psz) : m_p(psz) {}

    CRowScanner& Int(int& nOut)
    {
        if (!m_bOk)
            return *this;
        const char* p = SkipSpace(m_p);
        bool bNegative = *p == '-';
        if (*p == '+' || *p == '-')
            ++p;
        if (*p < '0' || *p > '9') {
            m_bOk = false;
            return *this;
        }
        // Out-of-range values clamp, as strtol's do.
        long long n = 0;
        // Capping at 2147483648 in each round keeps n * 10 from overflowing however many digits
        // follow. Negated, the cap is exactly INT_MIN; without a minus sign the clamp below brings
        // it to INT_MAX.
        for (; *p >= '0' && *p <= '9'; ++p)
            n = std::min<long long>(n * 10 + (*p - '0'), 1LL + INT_MAX);
        n = bNegative ? -n : n;
        nOut = static_cast<int>(std::clamp<long long>(n, INT_MIN, INT_MAX));
        m_p = p;
        return *this;
    }

    CRowScanner& Double(double& dOut)
    {
        if (!m_bOk)
            return *this;
        const char* p = SkipSpace(m_p);
        const char* pEnd = p;
        double d = CrtStrtod(p, &pEnd);
        // An unmoved end pointer means that no number was there; dOut then keeps its value.
        if (pEnd == p) {
            m_bOk = false;
            return *this;
        }
        dOut = d;
        m_p = pEnd;
        return *this;
    }

    CRowScanner& Comma()
    {
        // No blanks are skipped before the comma: "1 ,2" ends the scan after the 1, while "1, 2"
        // reads both numbers.
        if (m_bOk && *m_p == ',')
            ++m_p;
        else
            m_bOk = false;
        return *this;
    }

private:
    static const char* SkipSpace(const char* p)
    {
        while (IsSpace(*p))
            ++p;
        return p;
    }

    // Borrowed: the scanned text must outlive the scanner and end in a NUL, which stops the loops
    // over blanks and digits.
    const char* m_p;
    // Once false it stays false, and later calls change neither the position nor their output, so
    // a chain can run to its end without checks.
    bool m_bOk = true;
};

// Fields the scan does not reach become 0, not the values of kDefaultRow: "2,3" gives server 2,
// device 3, no axis in use, offset 0 and scale 0.
void ScanRow(const std::string& strText, CMediaMatrixRow& row)
{
    int nServer = 0, nDevice = 0, nUseX = 0, nUseY = 0, nUseZ = 0;
    double dOffset = 0.0, dScale = 0.0;
    CRowScanner(strText.c_str())
        .Int(nServer).Comma().Int(nDevice).Comma()
        .Int(nUseX).Comma().Int(nUseY).Comma().Int(nUseZ).Comma()
        .Double(dOffset).Comma().Double(dScale);
    row.m_nServerIndex = nServer;
    row.m_nDeviceIndex = nDevice;
    row.m_bUseX = nUseX != 0;
    row.m_bUseY = nUseY != 0;
    row.m_bUseZ = nUseZ != 0;
    row.m_dOffset = dOffset;
    row.m_dScale = dScale;
}

// The counterpart of ScanRow: a row with server 1, device 2 and only X in use starts with
// "1,2,1,0,0,", then offset and scale follow.
std::string FormatRow(const CMediaMatrixRow& row)
{
    return std::to_string(row.m_nServerIndex) + "," + std::to_string(row.m_nDeviceIndex) + "," +
           (row.m_bUseX ? "1," : "0,") + (row.m_bUseY ? "1," : "0,") + (row.m_bUseZ ? "1," : "0,") +
           CrtFormatLf(row.m_dOffset) + "," + CrtFormatLf(row.m_dScale);
}
}

void CMediaSettings::InitFont()
{
    // 80 tenths: an 8-point font (a size value of 8 would be 0.8 points).
    m_font.CreatePointFont(80, "MS Sans Serif");
}

void CMediaSettings::Load(const std::string& strPath)
{
    // A default file copied from Windows may be spelled in another case.
    m_strIniPath = strPath.empty() ? FindFileIgnoringCase(kDefaultLoadPath) : strPath;
    SetIniPath(m_strIniPath.c_str());
    // One reading of the file serves every key; values are taken whole.
    CPrivateProfile profile;
    profile.Read(GetIniPath());

    m_bTitleBar = ReadFlag(profile, "TitleBar", "false");
    m_nSocketPort = ReadInt(profile, "SocketPort", 5010);
    // Only the first server is kept, whatever the count says.
    m_nServerCount = 1;
    m_ppszServers.assign(1, profile.GetString(kSection, "Server1", "localhost"));
    m_bAutoConnect = ReadFlag(profile, "AutoConnect", "true");
    m_bHadAutoPlay = profile.Find(kSection, "AutoPlay").has_value();
    m_bAutoPlay = ReadFlag(profile, "AutoPlay", "false");
    m_bHadAutoReconnect = profile.Find(kSection, "AutoReconnect").has_value();
    m_bAutoReconnect = ReadFlag(profile, "AutoReconnect", "false");
    m_bHadPlayerScreen = profile.Find(kSection, "PlayerScreen").has_value();
    m_nPlayerScreen = std::max(0, ReadInt(profile, "PlayerScreen", 0));
    m_bHadPlayerFullscreen = profile.Find(kSection, "PlayerFullscreen").has_value();
    m_bPlayerFullscreen = ReadFlag(profile, "PlayerFullscreen", "false");
    m_bHadHideCursor = profile.Find(kSection, "HideCursor").has_value();
    m_bHideCursor = ReadFlag(profile, "HideCursor", "false");
    m_bHadStartMinimized = profile.Find(kSection, "StartMinimized").has_value();
    m_bStartMinimized = ReadFlag(profile, "StartMinimized", "false");
    m_bHadStaleSeconds = profile.Find(kSection, "StaleSeconds").has_value();
    m_nStaleSeconds = std::max(0, ReadInt(profile, "StaleSeconds", kDefaultStaleSeconds));
    m_strSyncRole = profile.Find(kSection, "SyncRole");
    m_strSyncPort = profile.Find(kSection, "SyncPort");
    m_strSyncLeader = profile.Find(kSection, "SyncLeader");
    m_strSyncBind = profile.Find(kSection, "SyncBind");
    m_strSyncKeyFile = profile.Find(kSection, "SyncKeyFile");
    m_strPlayerCrop = profile.Find(kSection, "PlayerCrop");

    m_nFileCount = ReadInt(profile, "FileCount", 0);
    m_ppszFiles.clear();
    if (m_nFileCount < 1)
        m_nFileCount = 0;
    if (m_nFileCount > kMaxFileCount) {
        LogEvent(LogLevel::Warning, "FileCount=" + std::to_string(m_nFileCount) + " in " + m_strIniPath +
                                        " is more than a file list may hold; only File1 to File" +
                                        std::to_string(kMaxFileCount) + " are read");
        m_nFileCount = kMaxFileCount;
    }
    // A missing key inside the list is an empty entry, kept in its place; a
    // count beyond the last key present invents nothing.
    size_t nPresent = 0;
    for (int n = 1; n <= m_nFileCount; ++n) {
        std::optional<std::string> file = profile.Find(kSection, NumberedKey("File", n));
        if (file)
            nPresent = static_cast<size_t>(n);
        m_ppszFiles.push_back(file ? std::move(*file) : std::string());
    }
    m_ppszFiles.resize(nPresent);
    m_nFileCount = static_cast<int>(nPresent);

    for (int i = 0; i < kMediaPropertyCount; ++i) {
        ScanRow(profile.GetString(kSection, MediaPropertyName(i), kDefaultRow), m_aRows[i]);
        const std::optional<std::string> shaping = profile.Find(kSection, ShapingKey(i));
        m_aRows[i].m_shaping.reset();
        if (shaping)
            m_aRows[i].m_shaping = ParseShaping(shaping->c_str());
        LoadRowMap(profile, i, m_aRows[i]);
    }
}

bool CMediaSettings::Save(std::string* pstrError)
{
    // Without Load there is nothing read that could be written back, and
    // writing defaults would overwrite the user's file.
    if (m_ppszServers.empty())
        return true;
    CPrivateProfile profile;
    // A file that could not be read is refused, with the reason.
    if (!profile.Read(GetIniPath()))
        return profile.Commit(pstrError);

    WriteFlag(profile, "TitleBar", m_bTitleBar);
    WriteText(profile, "SocketPort", std::to_string(static_cast<unsigned int>(m_nSocketPort)));
    WriteText(profile, "ServerCount", std::to_string(m_nServerCount));
    WriteText(profile, "Server1", m_ppszServers[0]);
    WriteFlag(profile, "AutoConnect", m_bAutoConnect);
    if (m_bHadAutoPlay || m_bAutoPlay)
        WriteFlag(profile, "AutoPlay", m_bAutoPlay);
    if (m_bHadAutoReconnect || m_bAutoReconnect)
        WriteFlag(profile, "AutoReconnect", m_bAutoReconnect);
    if (m_bHadPlayerScreen || m_nPlayerScreen != 0)
        WriteText(profile, "PlayerScreen", std::to_string(m_nPlayerScreen));
    if (m_bHadPlayerFullscreen || m_bPlayerFullscreen)
        WriteFlag(profile, "PlayerFullscreen", m_bPlayerFullscreen);
    if (m_bHadHideCursor || m_bHideCursor)
        WriteFlag(profile, "HideCursor", m_bHideCursor);
    if (m_bHadStartMinimized || m_bStartMinimized)
        WriteFlag(profile, "StartMinimized", m_bStartMinimized);
    if (m_bHadStaleSeconds || m_nStaleSeconds != kDefaultStaleSeconds)
        WriteText(profile, "StaleSeconds", std::to_string(m_nStaleSeconds));
    for (const auto& [pszKey, value] : {std::pair{"SyncRole", &m_strSyncRole}, std::pair{"SyncPort", &m_strSyncPort},
                                        std::pair{"SyncLeader", &m_strSyncLeader}, std::pair{"SyncBind", &m_strSyncBind},
                                        std::pair{"SyncKeyFile", &m_strSyncKeyFile},
                                        std::pair{"PlayerCrop", &m_strPlayerCrop}})
        if (*value)
            WriteText(profile, pszKey, **value);

    // What is written is what the next start reads: never more entries than
    // the list holds, nor more than a list may hold.
    CapFileList(m_ppszFiles, "the list being saved");
    m_nFileCount = std::clamp(m_nFileCount, 0, static_cast<int>(m_ppszFiles.size()));
    WriteText(profile, "FileCount", std::to_string(m_nFileCount));
    for (int n = 1; n <= m_nFileCount; ++n)
        WriteText(profile, NumberedKey("File", n), m_ppszFiles[static_cast<size_t>(n - 1)]);

    for (int i = 0; i < kMediaPropertyCount; ++i) {
        WriteText(profile, MediaPropertyName(i), FormatRow(m_aRows[i]));
        if (m_aRows[i].m_shaping)
            WriteText(profile, ShapingKey(i), FormatShaping(*m_aRows[i].m_shaping));
        if (m_aRows[i].m_strMap)
            WriteText(profile, MapKey(i), *m_aRows[i].m_strMap);
    }

    // All keys reach the file in one replacement: a failure leaves it as it was.
    return profile.Commit(pstrError);
}

// Follows Save as far as the fresh read, with the same guard before it, then asks CanCommit
// instead of setting keys and committing.
bool CMediaSettings::CanSave(std::string* pstrError) const
{
    if (m_ppszServers.empty())
        return true;
    CPrivateProfile profile;
    profile.Read(GetIniPath());
    return profile.CanCommit(pstrError);
}

bool CapFileList(std::vector<std::string>& files, std::string_view where)
{
    if (files.size() <= static_cast<size_t>(kMaxFileCount))
        return false;
    LogEvent(LogLevel::Warning, std::string(where) + " holds " + std::to_string(files.size()) +
                                    " files; only the first " + std::to_string(kMaxFileCount) + " are kept");
    files.resize(static_cast<size_t>(kMaxFileCount));
    return true;
}

// Each call frees the former copy, so a pointer got earlier from here or from GetIniPath must not
// be used afterwards.
const char* SetIniPath(const char* pszPath)
{
    if (pszPath == nullptr)
        pszPath = kDefaultIniPath;
    // Copy before releasing: pszPath may be the stored path itself.
    size_t nLength = std::strlen(pszPath);
    // One more character for the NUL, which memcpy copies along with the text.
    char* pszCopy = new char[nLength + 1];
    std::memcpy(pszCopy, pszPath, nLength + 1);
    delete[] g_pszIniPath;
    g_pszIniPath = pszCopy;
    return g_pszIniPath;
}

const char* GetIniPath()
{
    // The default is stored only when no path is there yet, so a path set by Load stays in force.
    if (g_pszIniPath == nullptr)
        SetIniPath(nullptr);
    return g_pszIniPath;
}
