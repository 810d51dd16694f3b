#pragma once
// INI files with the rules of the Windows private-profile functions, so that
// settings files move between the Windows program and this one unchanged.
//
// Reading: section and key names compare without regard to ASCII case; the
// first of duplicate sections or keys counts; blanks around names and values
// are ignored and one enclosing pair of double or single quotes is removed
// from a value; a line whose first non-blank character is ';' is a comment
// (';' elsewhere belongs to the value). CRLF and LF files both read; so do
// UTF-8 files with or without a byte order mark and UTF-16 files (LE or BE)
// with one, which are held as UTF-8. A file that exists but cannot be read
// reads as missing.
//
// Writing: a key's line is replaced where it stands, a missing key goes after
// the last key of its section, a missing section at the end of the file, and
// a missing file is created. Every other byte stays as it was; the file keeps
// its encoding and byte order mark, and new lines take the file's line end
// (CRLF for a new file). Each write replaces the file atomically (temp file
// beside it, then rename, mode and owner kept), so a failed write leaves the
// file exactly as it was. Where the folder allows no temp file (or no
// rename) but the file itself is writable, the file is rewritten in place:
// cut to nothing, written, synced, so that a crash leaves the old content or
// a prefix of the new, never a mix. Temp files that killed saves of the same
// file left behind are removed by the next write.
//
// Shared folders: a symbolic link at the path, or on the way to its folder,
// is followed only when this user or root owns it (the kernel's rule for
// links in sticky folders, applied everywhere); another user's link refuses
// the write and leaves the link and what it names untouched. Temp names are
// unpredictable (mkstemp). A file larger than kMaxProfileBytes is not read
// and never rewritten.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The largest settings file read: 16 MiB.
inline constexpr size_t kMaxProfileBytes = size_t(16) << 20;

// An INI file held in memory as its text, with the changes beside it.
class CPrivateProfile {
public:
    // Reads the file at pszPath. A missing file gives an empty profile that
    // Commit creates. False when the file exists but cannot be read (no
    // permission, a folder, larger than kMaxProfileBytes, a UTF-16 file that
    // does not convert back to the same bytes): the profile is empty and Commit refuses to replace what it
    // could not read.
    bool Read(const char* pszPath);

    // The value of the key, blanks and one pair of enclosing quotes removed;
    // nullopt when the section or the key is missing.
    std::optional<std::string> Find(std::string_view section, std::string_view key) const;
    // Find, or pszDefault (null: empty) without its trailing blanks.
    std::string GetString(std::string_view section, std::string_view key, const char* pszDefault) const;
    // The value's leading decimal integer (0 when there is none, wrapping
    // modulo 2^32 like the Windows function's unsigned result); nDefault only
    // when the key is missing.
    unsigned int GetInt(std::string_view section, std::string_view key, int nDefault) const;

    // Sets key=value as it stands (nothing is quoted or trimmed). False, with
    // nothing changed, for text that the file cannot hold: a line break in
    // any of the three, '=' in the key or a key starting with ';' or '[', ']'
    // in the section, blanks around a name.
    bool SetString(std::string_view section, std::string_view key, std::string_view value);

    // Writes the profile back to the file it was read from when SetString
    // changed anything. False when the file could not be written, with the
    // reason in plain words in *pstrError (when given); the file is then
    // unchanged, or, rewritten in place, cut short.
    bool Commit(std::string* pstrError = nullptr) const;
    // Whether Commit could write the file now, as far as can be told without
    // writing (a full disk shows only then); the reason as Commit gives it.
    bool CanCommit(std::string* pstrError = nullptr) const;

    // The file's bytes as Commit would write them.
    std::string Text() const;

    // value as SetString must get it to read back as value: in double quotes
    // when it has blanks around it or is itself enclosed in a pair of quotes.
    static std::string Quoted(std::string_view value);

private:
    enum class LineEnd : uint8_t { None, Lf, CrLf };
    enum class Encoding : uint8_t { Utf8, Utf8Bom, Utf16Le, Utf16Be };
    struct KeyRef {
        bool bAdded;    // in Section::added, not yet a line of the file
        size_t nIndex;  // offset of its line in m_text, or index into Section::added
    };
    struct AddedKey {
        std::string strKey;
        std::string strValue;
    };
    // A section is indexed when it is first asked for, never before: a file
    // of a million sections costs its bytes, not a million indexes.
    struct Section {
        std::string strName;
        bool bInFile = false;    // false: goes at the file's end when it gets keys
        size_t nAddOrder = 0;    // such sections are written in the order they got their first key
        size_t nLastLine = 0;    // offset of the header or last key line; new keys follow it
        std::unordered_map<std::string, KeyRef> keys;  // by lower-case name, first wins
        std::vector<AddedKey> added;
    };

    Section* FindSection(std::string_view section) const;
    Section& IndexSection(std::string_view section) const;
    std::optional<std::string_view> RawValue(std::string_view section, std::string_view key) const;
    std::string_view LineAt(size_t nOffset) const;
    const char* LineEndText() const;

    std::string m_strPath;
    std::string m_strReadError;  // why Read refused the file, for Commit
    bool m_bWritable = false;
    bool m_bModified = false;
    Encoding m_eEncoding = Encoding::Utf8;  // of the file; m_text is UTF-8
    LineEnd m_eNewLineEnd = LineEnd::CrLf;
    std::string m_text;                                    // the file's text, as read
    std::unordered_map<size_t, std::string> m_replaced;   // line offset -> its new text
    size_t m_nSectionsAdded = 0;
    mutable std::vector<std::unique_ptr<Section>> m_sections;   // in the order first asked for
    mutable std::unordered_map<std::string, Section*> m_sectionIndex;  // by lower-case name
};

// The Windows functions. A null section or key reads the default and is
// refused by the write (the enumerating and deleting forms are not provided).

// Copies the value (or the default) into pszBuffer, cut to nSize - 1
// characters and NUL-terminated; returns the number of characters copied.
uint32_t GetPrivateProfileStringA(const char* pszSection, const char* pszKey, const char* pszDefault,
                                  char* pszBuffer, uint32_t nSize, const char* pszPath);
unsigned int GetPrivateProfileIntA(const char* pszSection, const char* pszKey, int nDefault, const char* pszPath);
// True when the file now holds key=value.
bool WritePrivateProfileStringA(const char* pszSection, const char* pszKey, const char* pszValue,
                                const char* pszPath);

// strPath when something of that name exists, or when its folder holds no
// name that differs from its file name in ASCII case only; otherwise the
// first such regular file, the names sorted by their bytes (a file copied
// from Windows as "NAME.INI" is found for "Name.ini").
std::string FindFileIgnoringCase(const std::string& strPath);

// GetPrivateProfileStringA without the buffer: the whole value, however long.
std::string ReadProfileString(const char* pszSection, const char* pszKey, const char* pszDefault,
                              const char* pszPath);
