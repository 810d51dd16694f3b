#include "PrivateProfile.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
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

enum class ReadResult { Ok, Missing, Unreadable, TooLarge };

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
    if (static_cast<unsigned long long>(st.st_size) > kMaxProfileBytes) {
        close(fd);
        return ReadResult::TooLarge;
    }
    out.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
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
        if (out.size() > kMaxProfileBytes) {  // grew while being read
            close(fd);
            out.clear();
            return ReadResult::TooLarge;
        }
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

// Our temp files for the file base are "." + base + "." + pid + "." + six
// characters from mkstemp + ".tmp" (earlier versions wrote a counter in place
// of the six characters). The pid in such a name, or -1 for any other name.
long TempFilePid(std::string_view name, std::string_view base)
{
    if (name.size() <= base.size() + 2 || name[0] != '.' || name.substr(1, base.size()) != base ||
        name[base.size() + 1] != '.' || !name.ends_with(kTempSuffix))
        return -1;
    std::string_view rest = name.substr(base.size() + 2, name.size() - base.size() - 2 - kTempSuffix.size());
    const size_t nDot = rest.find('.');
    if (nDot == std::string_view::npos || nDot == 0 || nDot > 10)
        return -1;
    const std::string_view pid = rest.substr(0, nDot), tail = rest.substr(nDot + 1);
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    const auto isAlnum = [&](char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!std::all_of(pid.begin(), pid.end(), isDigit))
        return -1;
    const bool bCounter = !tail.empty() && tail.size() <= 20 && std::all_of(tail.begin(), tail.end(), isDigit);
    const bool bRandom = tail.size() == 6 && std::all_of(tail.begin(), tail.end(), isAlnum);
    if (!bCounter && !bRandom)
        return -1;
    const long nPid = std::strtol(std::string(pid).c_str(), nullptr, 10);
    return nPid > 0 && nPid <= INT_MAX ? nPid : -1;
}

// Removes the temp files that earlier saves of the file strBase in strDir
// left behind when they were killed: only names of our pattern for this
// file, only this user's own regular files, and only when the process that
// made one no longer runs.
void RemoveStaleTempFiles(const std::string& strDir, const std::string& strBase)
{
    DIR* pDir = opendir(strDir.empty() ? "." : strDir.c_str());
    if (pDir == nullptr)
        return;
    while (const dirent* pEntry = readdir(pDir)) {
        const long nPid = TempFilePid(pEntry->d_name, strBase);
        if (nPid <= 0)
            continue;
        struct stat st {};
        if (fstatat(dirfd(pDir), pEntry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != geteuid())
            continue;
        if (kill(static_cast<pid_t>(nPid), 0) == 0 || errno != ESRCH)
            continue;  // its saver still runs (or is another user's)
        unlinkat(dirfd(pDir), pEntry->d_name, 0);
    }
    closedir(pDir);
}

std::string OwnerName(uid_t uid)
{
    struct passwd pw {};
    struct passwd* pResult = nullptr;
    char buf[1024];
    if (getpwuid_r(uid, &pw, buf, sizeof buf, &pResult) == 0 && pResult != nullptr && pResult->pw_name != nullptr)
        return std::string(pResult->pw_name) + " (uid " + std::to_string(uid) + ")";
    return "uid " + std::to_string(uid);
}

// strPath with every symbolic link on it resolved, following only links that
// this user or root owns. 0, or ELOOP, or EPERM with *pstrRefusal naming the
// link and its owner. Names that do not exist (yet) are kept as they stand.
int ResolveTrustedPath(const std::string& strPath, std::string& strResolved, std::string& strRefusal)
{
    std::string strStart = strPath;
    if (strStart.empty() || strStart.front() != '/') {
        char szCwd[PATH_MAX];
        if (getcwd(szCwd, sizeof szCwd) == nullptr)
            return errno;
        strStart = std::string(szCwd) + "/" + strStart;
    }
    std::vector<std::string> todo;  // components still to walk, the next one last
    const auto push = [&todo](std::string_view path) {
        std::vector<std::string> parts;
        size_t i = 0;
        while (i <= path.size()) {
            const size_t j = std::min(path.find('/', i), path.size());
            if (j > i)
                parts.emplace_back(path.substr(i, j - i));
            i = j + 1;
        }
        todo.insert(todo.end(), parts.rbegin(), parts.rend());
    };
    push(strStart);
    std::string strDone;  // resolved so far, no links in it, "" for the root
    int nLinks = 0;
    while (!todo.empty()) {
        std::string strPart = std::move(todo.back());
        todo.pop_back();
        if (strPart == ".")
            continue;
        if (strPart == "..") {
            strDone.erase(std::min(strDone.size(), strDone.rfind('/')));
            continue;
        }
        const std::string strNext = strDone + "/" + strPart;
        struct stat st {};
        if (lstat(strNext.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            strDone = strNext;
            continue;
        }
        if (st.st_uid != geteuid() && st.st_uid != 0) {
            strRefusal = strNext + " is a symbolic link owned by " + OwnerName(st.st_uid) +
                         ", not by this user or root, so it was not followed";
            return EPERM;
        }
        if (++nLinks > 40)
            return ELOOP;
        std::string strTarget(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX), '\0');
        const ssize_t n = readlink(strNext.c_str(), strTarget.data(), strTarget.size());
        if (n < 0)
            return errno;
        strTarget.resize(static_cast<size_t>(n));
        if (!strTarget.empty() && strTarget.front() == '/')
            strDone.clear();
        push(strTarget);
    }
    strResolved = strDone.empty() ? "/" : strDone;
    return 0;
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

// The process's umask, read without changing it (umask() would, for every
// thread at once).
mode_t CurrentUmask()
{
    if (std::FILE* pFile = std::fopen("/proc/self/status", "re")) {
        char szLine[256];
        while (std::fgets(szLine, sizeof szLine, pFile) != nullptr) {
            unsigned int nMask = 0;
            if (std::sscanf(szLine, "Umask: %o", &nMask) == 1) {
                std::fclose(pFile);
                return static_cast<mode_t>(nMask & 0777);
            }
        }
        std::fclose(pFile);
    }
    return 022;
}

// Where a write of strPath goes: the file a symbolic link names (the link
// is kept), split into its folder (with the slash) and name.
struct WriteTarget {
    std::string strPath, strDir, strBase;
    struct stat st {};
    bool bExists = false;
};

// The target of strPath and 0, or the errno that rules a write out before
// one is tried (with the words for a refused link in *pstrRefusal).
int FindWriteTarget(const std::string& strPath, WriteTarget& target, std::string& strRefusal)
{
    if (int nError = ResolveTrustedPath(strPath, target.strPath, strRefusal))
        return nError;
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

// Replaces the file at strPath with text through a temp file in the same
// folder, so that readers see the old file or the new one, never a part.
// When no temp file can be made or renamed but the file is writable, the
// file is rewritten in place. 0, or the errno of the failure.
int ReplaceFile(const std::string& strPath, const std::string& text, std::string& strRefusal)
{
    WriteTarget target;
    if (int nError = FindWriteTarget(strPath, target, strRefusal))
        return nError;
    const std::string& strTarget = target.strPath;
    const bool bExists = target.bExists;
    const struct stat& st = target.st;
    RemoveStaleTempFiles(target.strDir, target.strBase);

    // The random part makes the name unguessable; O_EXCL (mkstemps) makes a
    // name planted in advance a retry, not a write into someone's file.
    std::string strTemp = target.strDir + "." + target.strBase + "." + std::to_string(getpid()) + ".XXXXXX" +
                          std::string(kTempSuffix);
    int fd = mkostemps(strTemp.data(), static_cast<int>(kTempSuffix.size()), O_CLOEXEC);
    if (fd < 0) {
        // Whatever kept the temp file from being made, the file itself may
        // still take the text; but a full disk would only leave it cut short.
        const int nError = errno;
        const bool bDiskFull = nError == ENOSPC || nError == EDQUOT;
        return bExists && !bDiskFull ? RewriteInPlace(strTarget, text) : nError;
    }
    // mkstemp makes the file 0600; a new settings file gets what the umask allows.
    const mode_t nUmask = CurrentUmask();

    bool bOk = true;
    if (bExists) {
        // Only a privileged process can give the file back to another owner.
        if (fchown(fd, st.st_uid, st.st_gid) != 0) {
            // not permitted: the file keeps our owner
        }
        // After the owner: a change of owner clears the set-id bits.
        bOk = fchmod(fd, st.st_mode & 07777) == 0;
    } else {
        bOk = fchmod(fd, 0666 & ~nUmask) == 0;
    }
    bOk = bOk && WriteAll(fd, text) && fsync(fd) == 0;
    int nError = bOk ? 0 : errno;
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
    const ReadResult result = ReadWholeFile(pszPath, text);
    if (result == ReadResult::TooLarge) {
        m_strReadError = "the file is larger than " + std::to_string(kMaxProfileBytes >> 20) +
                         " MB, the most a settings file may hold, so it was left as it is";
        return false;
    }
    if (result == ReadResult::Unreadable)
        return false;
    std::string_view view = text;
    if (view.starts_with(kUtf16LeBom) || view.starts_with(kUtf16BeBom)) {
        m_eEncoding = view.starts_with(kUtf16LeBom) ? Encoding::Utf16Le : Encoding::Utf16Be;
        std::optional<std::string> decoded = Utf16ToUtf8(
            view.substr(2), m_eEncoding == Encoding::Utf16Le ? QStringConverter::Utf16LE : QStringConverter::Utf16BE);
        // Not ours to rewrite byte by byte: read as unreadable.
        if (!decoded) {
            m_eEncoding = Encoding::Utf8;
            return false;
        }
        m_text = std::move(*decoded);
    } else if (view.starts_with(kUtf8Bom)) {
        m_eEncoding = Encoding::Utf8Bom;
        m_text = text.substr(kUtf8Bom.size());
    } else {
        m_text = std::move(text);
    }
    // New lines take the end of the file's first line.
    const size_t nBreak = m_text.find('\n');
    if (nBreak != std::string::npos)
        m_eNewLineEnd = nBreak > 0 && m_text[nBreak - 1] == '\r' ? LineEnd::CrLf : LineEnd::Lf;
    m_bWritable = true;
    return true;
}

std::string_view CPrivateProfile::LineAt(size_t nOffset) const
{
    std::string_view line = std::string_view(m_text).substr(nOffset);
    line = line.substr(0, line.find('\n'));
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

CPrivateProfile::Section& CPrivateProfile::IndexSection(std::string_view section) const
{
    auto pSection = std::make_unique<Section>();
    pSection->strName = section;
    const std::string strLower = Lower(section);
    // One pass over the text: the first header of that name, then its keys
    // up to the next header. Later duplicates are never read or written.
    bool bInside = false;
    for (size_t nOffset = 0; nOffset < m_text.size();) {
        const size_t nBreak = m_text.find('\n', nOffset);
        const size_t nNext = nBreak == std::string::npos ? m_text.size() : nBreak + 1;
        const std::string_view line = LineAt(nOffset);
        if (auto name = HeaderName(line)) {
            if (bInside)
                break;
            if (name->size() == strLower.size() && Lower(*name) == strLower) {
                bInside = true;
                pSection->strName = *name;
                pSection->bInFile = true;
                pSection->nLastLine = nOffset;
            }
        } else if (bInside) {
            std::string_view key, value;
            if (SplitKeyLine(line, key, value)) {
                pSection->keys.emplace(Lower(key), KeyRef{false, nOffset});
                pSection->nLastLine = nOffset;
            }
        }
        nOffset = nNext;
    }
    Section& s = *pSection;
    m_sections.push_back(std::move(pSection));
    m_sectionIndex.emplace(strLower, &s);
    return s;
}

CPrivateProfile::Section* CPrivateProfile::FindSection(std::string_view section) const
{
    auto it = m_sectionIndex.find(Lower(section));
    Section& s = it != m_sectionIndex.end() ? *it->second : IndexSection(section);
    return s.bInFile || !s.added.empty() ? &s : nullptr;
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
    auto itReplaced = m_replaced.find(it->second.nIndex);
    std::string_view k, v;
    SplitKeyLine(itReplaced != m_replaced.end() ? std::string_view(itReplaced->second) : LineAt(it->second.nIndex), k,
                 v);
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

    auto itSection = m_sectionIndex.find(Lower(section));
    Section& s = itSection != m_sectionIndex.end() ? *itSection->second : IndexSection(section);
    auto [itKey, bNewKey] = s.keys.emplace(Lower(key), KeyRef{true, s.added.size()});
    if (bNewKey) {
        if (!s.bInFile && s.added.empty())
            s.nAddOrder = ++m_nSectionsAdded;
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
    const size_t nLine = itKey->second.nIndex;
    auto itReplaced = m_replaced.find(nLine);
    std::string_view k, v;
    SplitKeyLine(itReplaced != m_replaced.end() ? std::string_view(itReplaced->second) : LineAt(nLine), k, v);
    if (v != value) {
        std::string strLine = std::string(k) + "=" + std::string(value);
        if (itReplaced != m_replaced.end())
            itReplaced->second = std::move(strLine);
        else
            m_replaced.emplace(nLine, std::move(strLine));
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
    for (const auto& pSection : m_sections)
        if (pSection->bInFile && !pSection->added.empty())
            insertAfter.emplace(pSection->nLastLine, pSection.get());

    const char* pszEnd = LineEndText();
    std::string out;
    out.reserve(m_text.size() + 256);
    bool bOpenLine = false;  // the last line written has no line end
    for (size_t nOffset = 0; nOffset < m_text.size();) {
        const size_t nBreak = m_text.find('\n', nOffset);
        const size_t nNext = nBreak == std::string::npos ? m_text.size() : nBreak + 1;
        auto itReplaced = m_replaced.find(nOffset);
        if (itReplaced == m_replaced.end()) {
            out.append(m_text, nOffset, nNext - nOffset);  // the line with its own end
        } else {
            out += itReplaced->second;
            if (nBreak != std::string::npos)
                out += nBreak > nOffset && m_text[nBreak - 1] == '\r' ? "\r\n" : "\n";
        }
        bOpenLine = nBreak == std::string::npos;
        auto it = insertAfter.find(nOffset);
        nOffset = nNext;
        if (it == insertAfter.end())
            continue;
        if (bOpenLine)
            out += pszEnd;
        for (const AddedKey& key : it->second->added)
            out += key.strKey + "=" + key.strValue + pszEnd;
        bOpenLine = false;
    }
    std::vector<const Section*> newSections;
    for (const auto& pSection : m_sections)
        if (!pSection->bInFile && !pSection->added.empty())
            newSections.push_back(pSection.get());
    std::sort(newSections.begin(), newSections.end(),
              [](const Section* a, const Section* b) { return a->nAddOrder < b->nAddOrder; });
    for (const Section* pSection : newSections) {
        if (bOpenLine)
            out += pszEnd;
        bOpenLine = false;
        out += "[" + pSection->strName + "]" + pszEnd;
        for (const AddedKey& key : pSection->added)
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
            *pstrError = m_strPath.empty()           ? "no file was named"
                         : !m_strReadError.empty()   ? m_strReadError
                                                     : "the file could not be read, so it was left as it is";
        return false;
    }
    if (!m_bModified)
        return true;
    std::string strRefusal;
    const int nError = ReplaceFile(m_strPath, Text(), strRefusal);
    if (nError != 0 && pstrError)
        *pstrError = strRefusal.empty() ? Reason(nError) : strRefusal;
    return nError == 0;
}

bool CPrivateProfile::CanCommit(std::string* pstrError) const
{
    int nError = 0;
    WriteTarget target;
    std::string strRefusal;
    if (!m_bWritable)
        return Commit(pstrError);  // refuses, with its reason
    if ((nError = FindWriteTarget(m_strPath, target, strRefusal)) == 0 && !target.bExists) {
        // A new file needs a folder that takes one.
        const std::string strDir = target.strDir.empty() ? "." : target.strDir;
        if (access(strDir.c_str(), W_OK | X_OK) != 0)
            nError = errno;
    }
    if (nError != 0 && pstrError)
        *pstrError = strRefusal.empty() ? Reason(nError) : strRefusal;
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
