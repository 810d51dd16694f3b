#include "PrivateProfile.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
constexpr std::string_view kUtf16BeBom = "\xFE\xFF";
constexpr std::string_view kTempSuffix = ".tmp";

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

std::string Lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool HasLineBreak(std::string_view s)
{
    return s.find_first_of("\r\n") != std::string_view::npos;
}

bool HasEnclosingQuotes(std::string_view s)
{
    return s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front();
}

std::string_view Unquoted(std::string_view s)
{
    return HasEnclosingQuotes(s) ? s.substr(1, s.size() - 2) : s;
}

// The section name of a header line ("[name]", text after ']' ignored), or
// nullopt for any other line.
std::optional<std::string_view> HeaderName(std::string_view line)
{
    line = Trim(line);
    if (line.empty() || line.front() != '[')
        return std::nullopt;
    line.remove_prefix(1);
    return Trim(line.substr(0, line.find(']')));
}

// Splits a "key=value" line; false for comments, headers and lines without '='.
bool SplitKeyLine(std::string_view line, std::string_view& key, std::string_view& value)
{
    std::string_view trimmed = Trim(line);
    if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '[')
        return false;
    size_t nEquals = trimmed.find('=');
    if (nEquals == std::string_view::npos)
        return false;
    key = Trim(trimmed.substr(0, nEquals));
    value = Trim(trimmed.substr(nEquals + 1));
    return true;
}

unsigned int ParseInt(std::string_view s)
{
    size_t i = 0;
    while (i < s.size() && IsBlank(s[i]))
        ++i;
    bool bNegative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        bNegative = s[i++] == '-';
    unsigned int n = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
        n = n * 10u + static_cast<unsigned int>(s[i] - '0');
    return bNegative ? 0u - n : n;
}

std::string DefaultText(const char* pszDefault)
{
    std::string_view s = pszDefault ? pszDefault : "";
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return std::string(s);
}

enum class ReadResult { Ok, Missing, Unreadable };

ReadResult ReadWholeFile(const char* pszPath, std::string& out)
{
    out.clear();
    // Non-blocking, so that a FIFO at the path cannot stall the open.
    int fd = open(pszPath, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? ReadResult::Missing : ReadResult::Unreadable;
    // Only a regular file is a settings file: a folder, FIFO or device is not read.
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return ReadResult::Unreadable;
    }
    char buf[16384];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            close(fd);
            out.clear();
            return ReadResult::Unreadable;
        }
        if (n == 0)
            break;
        out.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return ReadResult::Ok;
}

bool WriteAll(int fd, const std::string& text)
{
    const char* p = text.data();
    size_t nLeft = text.size();
    while (nLeft > 0) {
        ssize_t n = write(fd, p, nLeft);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        p += n;
        nLeft -= static_cast<size_t>(n);
    }
    return true;
}

// The reason of a failed write for the user.
std::string Reason(int nErrno)
{
    return std::strerror(nErrno);
}

// "." + base + "." + digits + "." + digits + ".tmp": the name of one of our
// temp files for the file base; the pid in it, or -1 for any other name.
long TempFilePid(std::string_view name, std::string_view base)
{
    if (name.size() <= base.size() + 2 || name[0] != '.' || name.substr(1, base.size()) != base ||
        name[base.size() + 1] != '.' || !name.ends_with(kTempSuffix))
        return -1;
    std::string_view numbers = name.substr(base.size() + 2, name.size() - base.size() - 2 - kTempSuffix.size());
    size_t nDot = numbers.find('.');
    if (nDot == std::string_view::npos || nDot == 0 || nDot + 1 == numbers.size() || numbers.size() > 40)
        return -1;
    long nPid = 0;
    for (size_t i = 0; i < numbers.size(); ++i) {
        const char c = numbers[i];
        if (i == nDot)
            continue;
        if (c < '0' || c > '9')
            return -1;
        if (i < nDot && nPid < INT_MAX)
            nPid = nPid * 10 + (c - '0');
    }
    return nPid;
}

// Removes the temp files that earlier saves of the file strBase in strDir
// left behind when they were killed: only names of our pattern for this
// file, and only when the process that made one no longer runs.
void RemoveStaleTempFiles(const std::string& strDir, const std::string& strBase)
{
    DIR* pDir = opendir(strDir.empty() ? "." : strDir.c_str());
    if (pDir == nullptr)
        return;
    while (const dirent* pEntry = readdir(pDir)) {
        const long nPid = TempFilePid(pEntry->d_name, strBase);
        if (nPid <= 0 || nPid > INT_MAX)
            continue;
        if (kill(static_cast<pid_t>(nPid), 0) == 0 || errno != ESRCH)
            continue;  // its saver still runs (or is another user's)
        unlinkat(dirfd(pDir), pEntry->d_name, 0);
    }
    closedir(pDir);
}

// Rewrites the file where it stands, for a folder in which no temp file can
// be made. The file is cut to nothing first, so that a crash leaves the old
// content or a prefix of the new one, never new bytes followed by old ones.
int RewriteInPlace(const std::string& strTarget, const std::string& text)
{
    int fd = open(strTarget.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return errno;
    struct stat st {};
    int nError = 0;
    if (fstat(fd, &st) != 0)
        nError = errno;
    else if (!S_ISREG(st.st_mode))
        nError = EINVAL;
    else if (ftruncate(fd, 0) != 0 || !WriteAll(fd, text) || fsync(fd) != 0)
        nError = errno;
    else if (ftruncate(fd, static_cast<off_t>(text.size())) != 0)
        nError = errno;
    if (close(fd) != 0 && nError == 0)
        nError = errno;
    return nError;
}

// Failures of the temp file or of the rename that mean "not in this folder"
// rather than "not on this disk": the file itself may still be writable.
bool FolderRefuses(int nError)
{
    return nError == EACCES || nError == EPERM || nError == EROFS || nError == EBUSY;
}

// Replaces the file at strPath with text through a temp file in the same
// folder, so that readers see the old file or the new one, never a part.
// When the folder allows no temp file or rename but the file is writable,
// the file is rewritten in place. 0, or the errno of the failure.
// Where a write of strPath goes: the file a symbolic link names (the link
// is kept), split into its folder (with the slash, or empty) and name.
struct WriteTarget {
    std::string strPath, strDir, strBase;
    struct stat st {};
    bool bExists = false;
};

// The target of strPath and 0, or the errno that rules a write out before
// one is tried.
int FindWriteTarget(const std::string& strPath, WriteTarget& target)
{
    target.strPath = strPath;
    if (char* pszReal = realpath(strPath.c_str(), nullptr)) {
        target.strPath = pszReal;
        free(pszReal);
    }
    target.bExists = stat(target.strPath.c_str(), &target.st) == 0;
    if (target.bExists && !S_ISREG(target.st.st_mode))
        return EISDIR;
    if (target.bExists && access(target.strPath.c_str(), W_OK) != 0)
        return errno;
    size_t nSlash = target.strPath.rfind('/');
    target.strDir = nSlash == std::string::npos ? std::string() : target.strPath.substr(0, nSlash + 1);
    target.strBase = target.strPath.substr(target.strDir.size());
    return target.strBase.empty() ? EISDIR : 0;
}

int ReplaceFile(const std::string& strPath, const std::string& text)
{
    WriteTarget target;
    if (int nError = FindWriteTarget(strPath, target))
        return nError;
    const std::string& strTarget = target.strPath;
    const std::string& strDir = target.strDir;
    const std::string& strBase = target.strBase;
    const bool bExists = target.bExists;
    const struct stat& st = target.st;
    RemoveStaleTempFiles(strDir, strBase);

    static std::atomic<unsigned> s_nCounter{0};
    std::string strTemp;
    int fd = -1;
    int nError = 0;
    for (int nTry = 0; nTry < 100 && fd < 0; ++nTry) {
        strTemp = strDir + "." + strBase + "." + std::to_string(getpid()) + "." + std::to_string(s_nCounter++) +
                  std::string(kTempSuffix);
        // 0666 under the umask: what a newly created file gets.
        fd = open(strTemp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        nError = fd < 0 ? errno : 0;
        if (fd < 0 && nError != EEXIST)
            break;
    }
    if (fd < 0)
        return bExists && FolderRefuses(nError) ? RewriteInPlace(strTarget, text) : nError;

    bool bOk = true;
    if (bExists) {
        // Only a privileged process can give the file back to another owner.
        if (fchown(fd, st.st_uid, st.st_gid) != 0) {
            // not permitted: the file keeps our owner
        }
        // After the owner: a change of owner clears the set-id bits.
        bOk = fchmod(fd, st.st_mode & 07777) == 0;
    }
    bOk = bOk && WriteAll(fd, text) && fsync(fd) == 0;
    nError = bOk ? 0 : errno;
    if (close(fd) != 0 && bOk) {
        bOk = false;
        nError = errno;
    }
    if (bOk && rename(strTemp.c_str(), strTarget.c_str()) != 0) {
        bOk = false;
        nError = errno;
        unlink(strTemp.c_str());
        // A folder whose sticky bit keeps us from replacing another's file,
        // or a file that is a mount point of its own.
        if (bExists && FolderRefuses(nError))
            return RewriteInPlace(strTarget, text);
        return nError;
    }
    if (!bOk)
        unlink(strTemp.c_str());
    return bOk ? 0 : nError;
}

std::string Utf8ToUtf16(std::string_view text, QStringConverter::Encoding encoding)
{
    QStringEncoder encoder(encoding, QStringConverter::Flag::Stateless);
    const QByteArray bytes =
        encoder.encode(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    return bytes.toStdString();
}

// The text of a UTF-16 file after its byte order mark, as UTF-8; nullopt
// when it does not convert back to the same bytes (an odd length, a lone
// surrogate), as it could not be written back unchanged.
std::optional<std::string> Utf16ToUtf8(std::string_view bytes, QStringConverter::Encoding encoding)
{
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
    const QString text = decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (decoder.hasError())
        return std::nullopt;
    std::string utf8 = text.toStdString();
    if (Utf8ToUtf16(utf8, encoding) != bytes)
        return std::nullopt;
    return utf8;
}
}

bool CPrivateProfile::Read(const char* pszPath)
{
    *this = CPrivateProfile();
    if (pszPath == nullptr || *pszPath == '\0')
        return false;
    m_strPath = pszPath;
    std::string text;
    ReadResult result = ReadWholeFile(pszPath, text);
    if (result == ReadResult::Unreadable)
        return false;
    std::string_view view = text;
    std::optional<std::string> decoded;
    if (view.starts_with(kUtf16LeBom) || view.starts_with(kUtf16BeBom)) {
        m_eEncoding = view.starts_with(kUtf16LeBom) ? Encoding::Utf16Le : Encoding::Utf16Be;
        decoded = Utf16ToUtf8(view.substr(2), m_eEncoding == Encoding::Utf16Le ? QStringConverter::Utf16LE
                                                                                : QStringConverter::Utf16BE);
        // Not ours to rewrite byte by byte: read as unreadable.
        if (!decoded) {
            m_eEncoding = Encoding::Utf8;
            return false;
        }
        view = *decoded;
    } else if (view.starts_with(kUtf8Bom)) {
        m_eEncoding = Encoding::Utf8Bom;
        view.remove_prefix(kUtf8Bom.size());
    }
    m_bWritable = true;
    Parse(view);
    return true;
}

void CPrivateProfile::Parse(std::string_view text)
{
    bool bEndSeen = false;
    while (!text.empty()) {
        size_t nBreak = text.find('\n');
        Line line;
        std::string_view content = text.substr(0, nBreak);
        if (nBreak == std::string_view::npos) {
            text = {};
        } else {
            text.remove_prefix(nBreak + 1);
            line.eEnd = LineEnd::Lf;
            if (!content.empty() && content.back() == '\r') {
                content.remove_suffix(1);
                line.eEnd = LineEnd::CrLf;
            }
            if (!bEndSeen) {
                m_eNewLineEnd = line.eEnd;
                bEndSeen = true;
            }
        }
        line.strText = content;
        m_lines.push_back(std::move(line));
    }

    Section* pCurrent = nullptr;
    for (size_t i = 0; i < m_lines.size(); ++i) {
        std::string_view text = m_lines[i].strText;
        if (auto name = HeaderName(text)) {
            auto [it, bNew] = m_sectionIndex.emplace(Lower(*name), m_sections.size());
            if (bNew) {
                m_sections.push_back(Section{std::string(*name), false, i, {}, {}});
                pCurrent = &m_sections.back();
            } else {
                pCurrent = nullptr;  // a later duplicate is never read or written
            }
            continue;
        }
        std::string_view key, value;
        if (pCurrent && SplitKeyLine(text, key, value)) {
            pCurrent->keys.emplace(Lower(key), KeyRef{false, i});
            pCurrent->nLastLine = i;
        }
    }
}

const CPrivateProfile::Section* CPrivateProfile::FindSection(std::string_view section) const
{
    auto it = m_sectionIndex.find(Lower(section));
    return it == m_sectionIndex.end() ? nullptr : &m_sections[it->second];
}

std::optional<std::string_view> CPrivateProfile::RawValue(std::string_view section, std::string_view key) const
{
    const Section* pSection = FindSection(section);
    if (pSection == nullptr)
        return std::nullopt;
    auto it = pSection->keys.find(Lower(key));
    if (it == pSection->keys.end())
        return std::nullopt;
    if (it->second.bAdded)
        return Trim(pSection->added[it->second.nIndex].strValue);  // as it will read from the file
    std::string_view k, v;
    SplitKeyLine(m_lines[it->second.nIndex].strText, k, v);
    return v;
}

std::optional<std::string> CPrivateProfile::Find(std::string_view section, std::string_view key) const
{
    auto raw = RawValue(section, key);
    if (!raw)
        return std::nullopt;
    return std::string(Unquoted(*raw));
}

std::string CPrivateProfile::GetString(std::string_view section, std::string_view key, const char* pszDefault) const
{
    auto value = Find(section, key);
    return value ? *value : DefaultText(pszDefault);
}

unsigned int CPrivateProfile::GetInt(std::string_view section, std::string_view key, int nDefault) const
{
    auto value = Find(section, key);
    return value ? ParseInt(*value) : static_cast<unsigned int>(nDefault);
}

bool CPrivateProfile::SetString(std::string_view section, std::string_view key, std::string_view value)
{
    if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value) ||
        section.find(']') != std::string_view::npos || key.find('=') != std::string_view::npos ||
        Trim(section) != section || Trim(key) != key || key.starts_with(';') || key.starts_with('['))
        return false;

    auto [itSection, bNewSection] = m_sectionIndex.emplace(Lower(section), m_sections.size());
    if (bNewSection) {
        Section added;
        added.strName = section;
        added.bAdded = true;
        m_sections.push_back(std::move(added));
    }
    Section& s = m_sections[itSection->second];
    auto [itKey, bNewKey] = s.keys.emplace(Lower(key), KeyRef{true, s.added.size()});
    if (bNewKey) {
        s.added.push_back(AddedKey{std::string(key), std::string(value)});
        m_bModified = true;
        return true;
    }
    if (itKey->second.bAdded) {
        std::string& strValue = s.added[itKey->second.nIndex].strValue;
        if (strValue != value) {
            strValue = value;
            m_bModified = true;
        }
        return true;
    }
    // Replace the line where it stands, keeping the key as the file spells it.
    Line& line = m_lines[itKey->second.nIndex];
    std::string_view k, v;
    SplitKeyLine(line.strText, k, v);
    if (v != value) {
        line.strText = std::string(k) + "=" + std::string(value);
        m_bModified = true;
    }
    return true;
}

const char* CPrivateProfile::LineEndText() const
{
    return m_eNewLineEnd == LineEnd::Lf ? "\n" : "\r\n";
}

std::string CPrivateProfile::Text() const
{
    // Sections of the file that get new keys, by the line the keys follow.
    std::unordered_map<size_t, const Section*> insertAfter;
    for (const Section& s : m_sections)
        if (!s.bAdded && !s.added.empty())
            insertAfter.emplace(s.nLastLine, &s);

    const char* pszEnd = LineEndText();
    std::string out;
    bool bOpenLine = false;  // the last line written has no line end
    for (size_t i = 0; i < m_lines.size(); ++i) {
        const Line& line = m_lines[i];
        out += line.strText;
        out += line.eEnd == LineEnd::CrLf ? "\r\n" : line.eEnd == LineEnd::Lf ? "\n" : "";
        bOpenLine = line.eEnd == LineEnd::None;
        auto it = insertAfter.find(i);
        if (it == insertAfter.end())
            continue;
        if (bOpenLine)
            out += pszEnd;
        for (const AddedKey& key : it->second->added)
            out += key.strKey + "=" + key.strValue + pszEnd;
        bOpenLine = false;
    }
    for (const Section& s : m_sections) {
        if (!s.bAdded)
            continue;
        if (bOpenLine)
            out += pszEnd;
        bOpenLine = false;
        out += "[" + s.strName + "]" + pszEnd;
        for (const AddedKey& key : s.added)
            out += key.strKey + "=" + key.strValue + pszEnd;
    }
    switch (m_eEncoding) {
    case Encoding::Utf8:
        return out;
    case Encoding::Utf8Bom:
        return std::string(kUtf8Bom) + out;
    case Encoding::Utf16Le:
        return std::string(kUtf16LeBom) + Utf8ToUtf16(out, QStringConverter::Utf16LE);
    case Encoding::Utf16Be:
        return std::string(kUtf16BeBom) + Utf8ToUtf16(out, QStringConverter::Utf16BE);
    }
    return out;
}

bool CPrivateProfile::Commit(std::string* pstrError) const
{
    if (!m_bWritable) {
        if (pstrError)
            *pstrError = m_strPath.empty() ? "no file was named" : "the file could not be read, so it was left as it is";
        return false;
    }
    if (!m_bModified)
        return true;
    const int nError = ReplaceFile(m_strPath, Text());
    if (nError != 0 && pstrError)
        *pstrError = Reason(nError);
    return nError == 0;
}

bool CPrivateProfile::CanCommit(std::string* pstrError) const
{
    int nError = 0;
    WriteTarget target;
    if (!m_bWritable)
        return Commit(pstrError);  // refuses, with its reason
    if ((nError = FindWriteTarget(m_strPath, target)) == 0 && !target.bExists) {
        // A new file needs a folder that takes one.
        const std::string strDir = target.strDir.empty() ? "." : target.strDir;
        if (access(strDir.c_str(), W_OK | X_OK) != 0)
            nError = errno;
    }
    if (nError != 0 && pstrError)
        *pstrError = Reason(nError);
    return nError == 0;
}

std::string FindFileIgnoringCase(const std::string& strPath)
{
    struct stat st {};
    if (strPath.empty() || lstat(strPath.c_str(), &st) == 0)
        return strPath;
    const size_t nSlash = strPath.rfind('/');
    const std::string strDir = nSlash == std::string::npos ? std::string() : strPath.substr(0, nSlash + 1);
    const std::string strLowerName = Lower(std::string_view(strPath).substr(strDir.size()));
    if (strLowerName.empty())
        return strPath;
    DIR* pDir = opendir(strDir.empty() ? "." : strDir.c_str());
    if (pDir == nullptr)
        return strPath;
    std::vector<std::string> matches;
    while (const dirent* pEntry = readdir(pDir)) {
        if (Lower(pEntry->d_name) == strLowerName)
            matches.emplace_back(pEntry->d_name);
    }
    closedir(pDir);
    // The folder's order is the file system's: sorted, the choice is the same every time.
    std::sort(matches.begin(), matches.end());
    for (const std::string& strName : matches) {
        if (stat((strDir + strName).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            return strDir + strName;
    }
    return strPath;
}

std::string CPrivateProfile::Quoted(std::string_view value)
{
    if (Trim(value) != value || HasEnclosingQuotes(value))
        return "\"" + std::string(value) + "\"";
    return std::string(value);
}

uint32_t GetPrivateProfileStringA(const char* pszSection, const char* pszKey, const char* pszDefault,
                                  char* pszBuffer, uint32_t nSize, const char* pszPath)
{
    if (pszBuffer == nullptr || nSize == 0)
        return 0;
    std::string value = ReadProfileString(pszSection, pszKey, pszDefault, pszPath);
    size_t n = std::min<size_t>(value.size(), nSize - 1);
    std::memcpy(pszBuffer, value.data(), n);
    pszBuffer[n] = '\0';
    return static_cast<uint32_t>(n);
}

std::string ReadProfileString(const char* pszSection, const char* pszKey, const char* pszDefault,
                              const char* pszPath)
{
    if (pszSection == nullptr || pszKey == nullptr)
        return DefaultText(pszDefault);
    CPrivateProfile profile;
    profile.Read(pszPath);
    return profile.GetString(pszSection, pszKey, pszDefault);
}

unsigned int GetPrivateProfileIntA(const char* pszSection, const char* pszKey, int nDefault, const char* pszPath)
{
    if (pszSection == nullptr || pszKey == nullptr)
        return static_cast<unsigned int>(nDefault);
    CPrivateProfile profile;
    profile.Read(pszPath);
    return profile.GetInt(pszSection, pszKey, nDefault);
}

bool WritePrivateProfileStringA(const char* pszSection, const char* pszKey, const char* pszValue,
                                const char* pszPath)
{
    if (pszSection == nullptr || pszKey == nullptr || pszValue == nullptr)
        return false;
    CPrivateProfile profile;
    return profile.Read(pszPath) && profile.SetString(pszSection, pszKey, pszValue) && profile.Commit();
}
