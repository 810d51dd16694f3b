// The private-profile functions against real files in a temporary folder.
#include "PrivateProfile.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs the private-profile functions and CPrivateProfile on real files and compares return values,
// file bytes and folder entries. Two tables cover reading and in-place writing; each row writes
// its whole file first, so no row depends on the one before. The remaining tests cover buffer
// sizes, number parsing, refused text, file modes and links, and writes that fail. After a refused
// or failed write the old bytes must still be there, and where the folder is listed too, no extra
// file may remain. The last test separates changes held in memory from the Commit that writes
// them.
class PrivateProfileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    std::string PathOf(const char* pszName) const { return m_dir.filePath(pszName).toStdString(); }
    std::string Path() const { return PathOf("test.ini"); }

    // Binary mode keeps CR and LF as given, and truncation removes the previous case's text. A
    // failed ASSERT here returns from this helper only; the calling test goes on.
    static void WriteBytes(const std::string& strPath, const std::string& bytes)
    {
        std::ofstream out(strPath, std::ios::binary | std::ios::trunc);
        out << bytes;
        ASSERT_TRUE(out.good());
    }
    // A file that cannot be opened reads as an empty string, the same as an empty file.
    static std::string ReadBytes(const std::string& strPath)
    {
        std::ifstream in(strPath, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Hidden entries are included so that a leftover temporary file shows even if its name starts
    // with a dot. QDir sorts by name, which the expected lists rely on.
    QStringList FolderEntries() const
    {
        return QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    QTemporaryDir m_dir;
};

// UTF-16 LE "[s]\nk=" and a high surrogate with no low one after it: it
// cannot be converted and written back as it was.
const std::string kBrokenUtf16("\xFF\xFE[\0s\0]\0\n\0k\0=\0\x3D\xD8", 16);

// One lookup: the bytes of the file, the section and key asked for, and the value expected.
struct ReadCase {
    const char* pszName;
    std::string file;
    const char* pszSection;
    const char* pszKey;
    std::optional<std::string> value;  // nullopt: the default is read
};

// Names match without regard to case and the first match wins, for sections too: in "[s] a=1 [S]
// key=2" only the first section is searched, so key is missing. Blanks around a value go first,
// then one matching pair of quotes, so blanks inside the quotes stay and ""x"" reads as "x" with
// its inner pair.
const ReadCase kReadCases[] = {
    {"names compare without case", "[Veltrane Media]\nTitleBar=yes\n", "veltrane MEDIA", "TITLEBAR", "yes"},
    {"blanks around key and value", "[s]\n  key \t=  some value \t\n", "s", "key", "some value"},
    {"blanks inside the header", "[ s ] trailing text\nkey=v\n", "s", "key", "v"},
    {"double quotes removed", "[s]\nkey=\"  a b  \"\n", "s", "key", "  a b  "},
    {"single quotes removed", "[s]\nkey='x'\n", "s", "key", "x"},
    {"only one pair removed", "[s]\nkey=\"\"x\"\"\n", "s", "key", "\"x\""},
    {"mismatched quotes kept", "[s]\nkey=\"x'\n", "s", "key", "\"x'"},
    {"lone quote kept", "[s]\nkey=\"\n", "s", "key", "\""},
    {"semicolon inside a value", "[s]\nkey=a;b ; c\n", "s", "key", "a;b ; c"},
    {"equals sign inside a value", "[s]\nkey=a=b\n", "s", "key", "a=b"},
    {"commented key", "[s]\n;key=x\n", "s", "key", std::nullopt},
    {"indented comment", "[s]\n  ; key=x\n", "s", "key", std::nullopt},
    {"first duplicate key wins", "[s]\nkey=1\nKEY=2\n", "s", "key", "1"},
    {"first duplicate section wins", "[s]\na=1\n[S]\nkey=2\n", "s", "key", std::nullopt},
    {"key of another section", "[t]\nkey=x\n[s]\n", "s", "key", std::nullopt},
    {"key before any section", "key=x\n[s]\n", "s", "key", std::nullopt},
    {"line without equals sign", "[s]\nkey\n", "s", "key", std::nullopt},
    {"missing section", "[t]\nkey=x\n", "s", "key", std::nullopt},
    {"empty value is not the default", "[s]\nkey=\n", "s", "key", ""},
    {"CRLF line ends", "[s]\r\nkey=v\r\nnext=w\r\n", "s", "key", "v"},
    {"no line end at the end", "[s]\nkey=v", "s", "key", "v"},
    {"UTF-8 byte order mark", "\xEF\xBB\xBF[s]\r\nkey=v\r\n", "s", "key", "v"},
    {"empty file", "", "s", "key", std::nullopt},
};

TEST_F(PrivateProfileTest, ReadsValuesAsTheWindowsFunctionsDo)
{
    for (const ReadCase& c : kReadCases) {
        SCOPED_TRACE(c.pszName);
        WriteBytes(Path(), c.file);
        // A missing key reads as DEF, which no row stores, so a key with an empty value cannot be
        // mistaken for a missing one.
        std::string expected = c.value.value_or("DEF");
        char buf[256];
        // The count leaves out the terminating null: "yes" gives 3. The buffer function and
        // ReadProfileString must agree on every row.
        uint32_t n = GetPrivateProfileStringA(c.pszSection, c.pszKey, "DEF", buf, sizeof buf, Path().c_str());
        EXPECT_EQ(std::string(buf), expected);
        EXPECT_EQ(n, expected.size());
        EXPECT_EQ(ReadProfileString(c.pszSection, c.pszKey, "DEF", Path().c_str()), expected);
    }
}

TEST_F(PrivateProfileTest, FileThatCannotBeReadReadsAsMissing)
{
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("folder.ini"));
    // Opening a FIFO for reading waits for a writer, and none ever comes here, so a blocking open
    // would hang the test instead of failing it.
    ASSERT_EQ(mkfifo(PathOf("fifo.ini").c_str(), 0600), 0);  // would block a plain open
    WriteBytes(PathOf("utf16.ini"), kBrokenUtf16);
    for (const char* pszName : {"missing.ini", "folder.ini", "fifo.ini", "utf16.ini"}) {
        SCOPED_TRACE(pszName);
        EXPECT_EQ(ReadProfileString("s", "key", "DEF", PathOf(pszName).c_str()), "DEF");
        EXPECT_EQ(GetPrivateProfileIntA("s", "key", 42, PathOf(pszName).c_str()), 42u);
    }
}

TEST_F(PrivateProfileTest, DefaultLosesTrailingBlanksAndNullIsEmpty)
{
    // No file exists at this path, so the default itself comes back: its leading blanks stay, its
    // trailing spaces and tabs go.
    EXPECT_EQ(ReadProfileString("s", "key", "  abc \t ", Path().c_str()), "  abc");
    EXPECT_EQ(ReadProfileString("s", "key", nullptr, Path().c_str()), "");
    EXPECT_EQ(ReadProfileString(nullptr, "key", "d", Path().c_str()), "d");
}

TEST_F(PrivateProfileTest, BufferCutsToSizeButTheStringReadIsWhole)
{
    // The value is 5003 characters long, and its different last three show that the tail arrived
    // and not just a long run of x.
    std::string longValue(5000, 'x');
    longValue += "end";
    WriteBytes(Path(), "[s]\nshort=abcdef\nlong=" + longValue + "\n");

    char buf[8] = "zzzzzzz";
    // The size counts the terminating null: 4 leaves room for "abc" and returns 3, and 1 leaves
    // room for the null alone and returns 0.
    EXPECT_EQ(GetPrivateProfileStringA("s", "short", "", buf, 4, Path().c_str()), 3u);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(GetPrivateProfileStringA("s", "short", "", buf, 1, Path().c_str()), 0u);
    EXPECT_STREQ(buf, "");
    // With size 0 not even the null fits, so the buffer must stay untouched; the q shows that it
    // did.
    buf[0] = 'q';
    EXPECT_EQ(GetPrivateProfileStringA("s", "short", "", buf, 0, Path().c_str()), 0u);
    EXPECT_EQ(buf[0], 'q');
    EXPECT_EQ(ReadProfileString("s", "long", "", Path().c_str()), longValue);
}

TEST_F(PrivateProfileTest, IntReadsLeadingDigitsAndDefaultsOnlyWhenMissing)
{
    // Reading takes an optional sign and the digits up to the first other character, so 102abc
    // gives 102 and 0x10 stops at the x with 0. Quotes are removed before that, so "12" in quotes
    // gives 12. 4294967295 is 2^32 - 1, which wraps to -1 in 32 bits.
    struct {
        const char* pszValue;
        int nExpected;
    } const cases[] = {
        {"102abc", 102}, {"", 0},   {"abc", 0},      {"  -5", -5},
        {"+7", 7},       {"\"12\"", 12}, {"0x10", 0}, {"4294967295", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszValue);
        WriteBytes(Path(), std::string("[s]\nkey=") + c.pszValue + "\n");
        // The default 77 is no row's result, so a present key with an empty or non-numeric value
        // must give 0 and not the default. The function returns an unsigned number; the cast
        // brings negative values back.
        EXPECT_EQ(static_cast<int>(GetPrivateProfileIntA("s", "key", 77, Path().c_str())), c.nExpected);
    }
    EXPECT_EQ(static_cast<int>(GetPrivateProfileIntA("s", "other", -3, Path().c_str())), -3);
}

// One write: the file before, the call's arguments, and the whole file after, so a change to any
// other byte fails the case.
struct WriteCase {
    const char* pszName;
    std::string before;
    const char* pszSection;
    const char* pszKey;
    const char* pszValue;
    std::string after;
};

// One LF file with a comment, blank lines and several sections.
const std::string kLfFile = "; head\n[a]\nx=1\n\n[S]\n  Key = old  \n; note\ny=2\n\n[b]\nz=3";

// A replaced line keeps the file's spelling of the key but loses its blanks: "  Key = old  "
// becomes "Key=new", unless the value is the same, when the line stays as it was. A new key goes
// after the section's last key, before the blank lines that follow, or right below the header if
// the section has no keys. An open last line is ended first. Line ends follow the file, and an
// empty file gets CRLF.
const WriteCase kWriteCases[] = {
    {"key replaced in place, spelled as in the file", kLfFile, "s", "KEY", "new",
     "; head\n[a]\nx=1\n\n[S]\nKey=new\n; note\ny=2\n\n[b]\nz=3"},
    {"missing key after the section's last key", kLfFile, "s", "w", "4",
     "; head\n[a]\nx=1\n\n[S]\n  Key = old  \n; note\ny=2\nw=4\n\n[b]\nz=3"},
    {"missing section at the end, after the open last line", kLfFile, "c", "q", "5", kLfFile + "\n[c]\nq=5\n"},
    {"new key in the last section, after the open last line", kLfFile, "B", "n", "6", kLfFile + "\nn=6\n"},
    {"unchanged value leaves the line as it was", kLfFile, "s", "key", "old", kLfFile},
    {"CRLF file keeps CRLF", "[s]\r\na=1\r\n", "s", "b", "2", "[s]\r\na=1\r\nb=2\r\n"},
    {"first duplicate key and section written", "[s]\nk=1\nk=2\n[s]\nk=3\n", "s", "k", "9",
     "[s]\nk=9\nk=2\n[s]\nk=3\n"},
    {"header without keys", "[s]\n; only a comment\n", "s", "k", "v", "[s]\nk=v\n; only a comment\n"},
    {"byte order mark kept", "\xEF\xBB\xBF[s]\r\nk=1\r\n", "s", "k", "2", "\xEF\xBB\xBF[s]\r\nk=2\r\n"},
    {"empty file gets CRLF", "", "s", "k", "v", "[s]\r\nk=v\r\n"},
    {"value written as it stands", "[s]\r\n", "s", "k", " \"v\" ", "[s]\r\nk= \"v\" \r\n"},
};

TEST_F(PrivateProfileTest, WriteChangesOnlyItsLine)
{
    for (const WriteCase& c : kWriteCases) {
        SCOPED_TRACE(c.pszName);
        WriteBytes(Path(), c.before);
        EXPECT_TRUE(WritePrivateProfileStringA(c.pszSection, c.pszKey, c.pszValue, Path().c_str()));
        EXPECT_EQ(ReadBytes(Path()), c.after);
    }
}

TEST_F(PrivateProfileTest, WriteCreatesAMissingFileWithCrlf)
{
    ASSERT_TRUE(WritePrivateProfileStringA("Veltrane Media", "TitleBar", "false", Path().c_str()));
    // This call must find the section that the first one created; a second header would show in
    // the bytes below.
    ASSERT_TRUE(WritePrivateProfileStringA("Veltrane Media", "SocketPort", "5010", Path().c_str()));
    EXPECT_EQ(ReadBytes(Path()), "[Veltrane Media]\r\nTitleBar=false\r\nSocketPort=5010\r\n");
    EXPECT_EQ(FolderEntries(), QStringList{"test.ini"});  // no temp file left behind
}

TEST_F(PrivateProfileTest, TextTheFileCannotHoldIsRefused)
{
    const std::string before = "[s]\r\nk=1\r\n";
    // Each row would read back as something else. A line break starts a new line, so
    // "a\nk2=injected" would add a key k2; a=b would read as key a; a ] ends the header early; a
    // leading ; makes a comment; a leading blank is trimmed. Null arguments are refused too,
    // although in Windows a null value deletes the key.
    struct {
        const char* pszSection;
        const char* pszKey;
        const char* pszValue;
    } const cases[] = {
        {"s", "k", "two\r\nlines"}, {"s", "k", "a\nk2=injected"}, {"s", "a=b", "v"}, {"a]b", "k", "v"},
        {"s", ";k", "v"},           {"s", " k", "v"},             {"s", "k", nullptr}, {nullptr, "k", "v"},
    };
    WriteBytes(Path(), before);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszValue ? c.pszValue : "(null)");
        EXPECT_FALSE(WritePrivateProfileStringA(c.pszSection, c.pszKey, c.pszValue, Path().c_str()));
        EXPECT_EQ(ReadBytes(Path()), before);
    }
}

TEST_F(PrivateProfileTest, QuotedValuesReadBackWhole)
{
    // These are mostly values that reading would change if they were stored bare: " lead" would
    // lose its blank and 'single' its quotes. Quoted has to add what reading takes off, which is
    // one pair of quotes at most.
    for (const char* pszValue : {" lead", "trail\t", "\"quoted\"", "'single'", "\"", "", "a \"b\" c", "x"}) {
        SCOPED_TRACE(pszValue);
        ASSERT_TRUE(WritePrivateProfileStringA("s", "k", CPrivateProfile::Quoted(pszValue).c_str(), Path().c_str()));
        EXPECT_EQ(ReadProfileString("s", "k", "DEF", Path().c_str()), pszValue);
    }
    // Text that reading leaves alone gets no quotes, so ordinary lines stay plain.
    EXPECT_EQ(CPrivateProfile::Quoted("plain text"), "plain text");
}

TEST_F(PrivateProfileTest, WriteKeepsModeAndSymbolicLinks)
{
    WriteBytes(Path(), "[s]\nk=1\n");
    // 0640 differs from the 0644 that a new file gets under the common mask 022, so a replacement
    // that did not copy the mode would show.
    ASSERT_EQ(chmod(Path().c_str(), 0640), 0);
    // Only root can hand the file to another owner, and only root can keep that owner.
    const bool bRoot = geteuid() == 0;
    if (bRoot) {
        ASSERT_EQ(chown(Path().c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(symlink(Path().c_str(), PathOf("link.ini").c_str()), 0);

    // The write goes through the link and must change the file behind it. A rename onto the link's
    // own name would leave a regular file there, which lstat would report because it does not
    // follow links; stat does follow them.
    ASSERT_TRUE(WritePrivateProfileStringA("s", "k", "2", PathOf("link.ini").c_str()));
    struct stat st {};
    ASSERT_EQ(lstat(PathOf("link.ini").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (bRoot) {
        EXPECT_EQ(st.st_uid, 65534u);
    }
    EXPECT_EQ(ReadBytes(Path()), "[s]\nk=2\n");

    // A new file gets 0666 without the mask's bits: 0666 & ~022 = 0644. The mask is set here so
    // that the result does not depend on the user's own, and put back at once because it holds for
    // the whole process.
    mode_t oldMask = umask(022);
    EXPECT_TRUE(WritePrivateProfileStringA("s", "k", "1", PathOf("new.ini").c_str()));
    umask(oldMask);
    ASSERT_EQ(stat(PathOf("new.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(PrivateProfileTest, FailedWriteChangesNothing)
{
    // A file size limit stands for a full disk: the new text cannot be written.
    const std::string before = "[s]\r\nk=1\r\n";
    WriteBytes(Path(), before);
    struct rlimit oldLimit {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &oldLimit), 0);
    struct rlimit limit = oldLimit;
    // The old text is 10 bytes and fits in 64; the new one, with a value of 200 characters, does
    // not. Only the soft limit is lowered, so an ordinary user can raise it again.
    limit.rlim_cur = 64;
    // Writing past the limit raises SIGXFSZ, which ends the process by default. When it is
    // ignored, the write returns an error instead.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    bool bWritten = WritePrivateProfileStringA("s", "k", std::string(200, 'v').c_str(), Path().c_str());
    // The limit holds for every file this process writes, so it is lifted before the checks, which
    // may print.
    setrlimit(RLIMIT_FSIZE, &oldLimit);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(bWritten);
    EXPECT_EQ(ReadBytes(Path()), before);
    // A temporary file begun before the failure must be gone as well.
    EXPECT_EQ(FolderEntries(), QStringList{"test.ini"});
}

TEST_F(PrivateProfileTest, WriteRefusesWhatItCannotReplace)
{
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("folder.ini"));
    const std::string utf16 = kBrokenUtf16;
    WriteBytes(PathOf("utf16.ini"), utf16);

    EXPECT_FALSE(WritePrivateProfileStringA("s", "k", "v", PathOf("folder.ini").c_str()));
    // Missing folders are not created for a write; the listing below would show them.
    EXPECT_FALSE(WritePrivateProfileStringA("s", "k", "v", PathOf("no/such/folder.ini").c_str()));
    EXPECT_FALSE(WritePrivateProfileStringA("s", "k", "v", PathOf("utf16.ini").c_str()));
    EXPECT_EQ(ReadBytes(PathOf("utf16.ini")), utf16);
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(FolderEntries(), (QStringList{"folder.ini", "utf16.ini"}));
}

TEST_F(PrivateProfileTest, ReadOnlyFileIsNotReplaced)
{
    // The folder is writable, so only the file's own mode can stop the rename.
    WriteBytes(Path(), "[s]\nk=1\n");
    ASSERT_EQ(chmod(Path().c_str(), 0444), 0);
    // QTemporaryDir makes its folder for the owner alone. The child below runs as another user and
    // needs access, or the folder and not the file's mode would stop the write.
    ASSERT_EQ(chmod(m_dir.path().toLocal8Bit().constData(), 0777), 0);
    bool bWritten = true;
    if (geteuid() != 0) {
        bWritten = WritePrivateProfileStringA("s", "k", "2", Path().c_str());
    } else {
        // Root may write any file: try as an ordinary user.
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The group must change first: once setuid has given up root, setgid would no longer
            // be allowed.
            if (setgid(65534) != 0 || setuid(65534) != 0)
                _exit(2);
            // Exit code 1 means written, 0 refused and 2 that the user could not be changed. _exit
            // ends the child here, so it neither returns into the test framework nor runs the
            // parent's exit handlers.
            _exit(WritePrivateProfileStringA("s", "k", "2", Path().c_str()) ? 1 : 0);
        }
        int nStatus = 0;
        ASSERT_EQ(waitpid(pid, &nStatus, 0), pid);
        ASSERT_TRUE(WIFEXITED(nStatus));
        ASSERT_NE(WEXITSTATUS(nStatus), 2) << "could not become an ordinary user";
        bWritten = WEXITSTATUS(nStatus) == 1;
    }
    EXPECT_FALSE(bWritten);
    EXPECT_EQ(ReadBytes(Path()), "[s]\nk=1\n");
}

TEST_F(PrivateProfileTest, ProfileCommitsSeveralWritesAtOnce)
{
    WriteBytes(Path(), "[s]\nk=1\n[t]\n");
    CPrivateProfile profile;
    ASSERT_TRUE(profile.Read(Path().c_str()));
    EXPECT_TRUE(profile.SetString("s", "new", "a"));
    EXPECT_TRUE(profile.SetString("s", "NEW", "b"));  // the added key, not a second one
    EXPECT_TRUE(profile.SetString("u", "x", "c"));
    EXPECT_TRUE(profile.SetString("t", "y", "d"));
    // Find already sees the changes held in memory, before they reach the file.
    EXPECT_EQ(profile.Find("s", "new"), "b");
    EXPECT_EQ(ReadBytes(Path()), "[s]\nk=1\n[t]\n");  // nothing written before Commit
    ASSERT_TRUE(profile.Commit());
    // The added key keeps its first spelling, new, with the later value b. Section u was added
    // before y, yet y goes under the existing [t] and [u] comes at the end.
    EXPECT_EQ(ReadBytes(Path()), "[s]\nk=1\nnew=b\n[t]\ny=d\n[u]\nx=c\n");
}

}  // namespace
