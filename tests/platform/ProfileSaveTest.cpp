// Saving settings files that the plain atomic replacement could not keep:
// files from Windows in other encodings, folders that allow no temp file,
// temp files of killed saves, and names that differ in case.
#include "PrivateProfile.h"
#include "ProfileTestFiles.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
using namespace profiletest;

// Bytes of a UTF-16 file: the byte order mark, then text in that byte order.
std::string Utf16(std::u16string_view text, bool bBigEndian)
{
    std::string out = bBigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t c : text) {
        const char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
        out += bBigEndian ? hi : lo;
        out += bBigEndian ? lo : hi;
    }
    return out;
}

class ProfileSave : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    void TearDown() override { chmod(Folder().c_str(), 0700); }

    std::string Folder() const { return m_dir.path().toStdString(); }
    std::string PathOf(const char* pszName) const { return m_dir.filePath(pszName).toStdString(); }
    std::string Path() const { return PathOf("test.ini"); }
    QStringList Entries() const { return FolderEntries(m_dir.path()); }

    QTemporaryDir m_dir;
};

struct EncodingCase {
    const char* pszName;
    std::string before;
    const char* pszReadKey;
    const char* pszValueRead;  // UTF-8
    std::string after;         // once k2=neu is set
};

const EncodingCase kEncodingCases[] = {
    {"UTF-16 LE with CRLF, as Notepad saves Unicode", Utf16(u"[s]\r\nk=B\u00fchne\r\n", false), "k", "B\u00fchne",
     Utf16(u"[s]\r\nk=B\u00fchne\r\nk2=neu\r\n", false)},
    {"UTF-16 BE with LF", Utf16(u"; c\n[s]\nk=x\n", true), "k", "x", Utf16(u"; c\n[s]\nk=x\nk2=neu\n", true)},
    {"UTF-16 LE, a character beyond 16 bits", Utf16(u"[s]\r\nk=\U0001F3AD\r\n", false), "k", "\U0001F3AD",
     Utf16(u"[s]\r\nk=\U0001F3AD\r\nk2=neu\r\n", false)},
    {"UTF-16 LE, last line without line end", Utf16(u"[s]\r\nk=1", false), "k", "1",
     Utf16(u"[s]\r\nk=1\r\nk2=neu\r\n", false)},
    {"UTF-8 with BOM and LF", "\xEF\xBB\xBF[s]\nk=\xC3\xA9\n", "k", "\xC3\xA9", "\xEF\xBB\xBF[s]\nk=\xC3\xA9\nk2=neu\n"},
    {"UTF-8 without BOM stays without", "[s]\r\nk=1\r\n", "k", "1", "[s]\r\nk=1\r\nk2=neu\r\n"},
};

TEST_F(ProfileSave, FilesAreWrittenBackInTheirEncodingAndLineEnd)
{
    for (const EncodingCase& c : kEncodingCases) {
        SCOPED_TRACE(c.pszName);
        WriteBytes(Path(), c.before);
        EXPECT_EQ(ReadProfileString("s", c.pszReadKey, "DEF", Path().c_str()), c.pszValueRead);
        ASSERT_TRUE(WritePrivateProfileStringA("s", "k2", "neu", Path().c_str()));
        EXPECT_EQ(ReadBytes(Path()), c.after);
        // A value changed in place keeps the rest byte for byte too.
        ASSERT_TRUE(WritePrivateProfileStringA("s", "k2", "neu", Path().c_str()));
        EXPECT_EQ(ReadBytes(Path()), c.after);
    }
}

// A UTF-16 file holds characters: bytes that are no UTF-8 cannot go into
// it unchanged, so they are refused rather than written as other text.
TEST_F(ProfileSave, Utf16FileRefusesBytesThatAreNoText)
{
    const std::string before = Utf16(u"[s]\r\nk=1\r\n", false);
    WriteBytes(Path(), before);
    CPrivateProfile profile;
    ASSERT_TRUE(profile.Read(Path().c_str()));
    EXPECT_FALSE(profile.SetString("s", "k", "\xFE\xFF" "abc"));
    EXPECT_FALSE(profile.SetString("s", "\xC3", "1"));
    EXPECT_TRUE(profile.SetString("s", "k2", "B\xC3\xBChne"));
    ASSERT_TRUE(profile.Commit());
    EXPECT_EQ(ReadBytes(Path()), Utf16(u"[s]\r\nk=1\r\nk2=B\u00fchne\r\n", false));
}

// Read-only folder, writable file: no temp file can be made beside it, so
// the file is rewritten where it stands, the same file with its own mode.
TEST_F(ProfileSave, FolderWithoutRoomForATempFileIsWrittenInPlace)
{
    const std::string before = "[s]\r\nk=" + std::string(300, 'o') + "\r\nother=kept\r\n";
    WriteBytes(Path(), before);
    ASSERT_EQ(chmod(Path().c_str(), 0666), 0);
    struct stat stBefore {};
    ASSERT_EQ(stat(Path().c_str(), &stBefore), 0);
    ASSERT_EQ(chmod(Folder().c_str(), 0555), 0);

    // Shorter than before: the end of the old content must not remain.
    const int nResult = RunAsOrdinaryUser([&] {
        CPrivateProfile profile;
        std::string strError;
        if (!profile.Read(Path().c_str()) || !profile.SetString("s", "k", "new"))
            return 2;
        return profile.Commit(&strError) ? 0 : 1;
    });
    ASSERT_EQ(nResult, 0);
    EXPECT_EQ(ReadBytes(Path()), "[s]\r\nk=new\r\nother=kept\r\n");
    struct stat stAfter {};
    ASSERT_EQ(stat(Path().c_str(), &stAfter), 0);
    EXPECT_EQ(stAfter.st_ino, stBefore.st_ino);
    EXPECT_EQ(stAfter.st_mode & 07777, 0666u);
    EXPECT_EQ(Entries(), QStringList{"test.ini"});
}

// Neither the folder nor the file writable: nothing changes, and the
// reason is there for the user in plain words.
TEST_F(ProfileSave, FileThatCannotBeWrittenAtAllGivesTheReason)
{
    WriteBytes(Path(), "[s]\r\nk=1\r\n");
    ASSERT_EQ(chmod(Path().c_str(), 0644), 0);
    ASSERT_EQ(chmod(Folder().c_str(), 0555), 0);
    // Owned by root, the file is not the ordinary user's to write; as that
    // user himself, its mode forbids it.
    if (geteuid() != 0) {
        ASSERT_EQ(chmod(Path().c_str(), 0444), 0);
    }
    const std::string strExpected = std::strerror(EACCES);
    const int nResult = RunAsOrdinaryUser([&] {
        CPrivateProfile profile;
        std::string strError;
        if (!profile.Read(Path().c_str()) || !profile.SetString("s", "k", "2"))
            return 2;
        if (profile.Commit(&strError))
            return 3;
        return strError == strExpected ? 0 : 1;
    });
    EXPECT_EQ(nResult, 0);
    EXPECT_EQ(ReadBytes(Path()), "[s]\r\nk=1\r\n");

    // A file it could not read is not written either, and says why.
    chmod(Folder().c_str(), 0700);
    WriteBytes(PathOf("broken.ini"), std::string("\xFF\xFE[\0", 3));
    CPrivateProfile broken;
    EXPECT_FALSE(broken.Read(PathOf("broken.ini").c_str()));
    std::string strError;
    EXPECT_FALSE(broken.Commit(&strError));
    EXPECT_EQ(strError, "the file could not be read, so it was left as it is");
}

// What CanCommit says before anything is written, as an ordinary user in a
// read-only folder: only what Commit would really refuse.
TEST_F(ProfileSave, CanCommitForeseesWhatCommitWouldRefuse)
{
    WriteBytes(PathOf("writable.ini"), "[s]\r\n");
    WriteBytes(PathOf("locked.ini"), "[s]\r\n");
    ASSERT_EQ(chmod(PathOf("writable.ini").c_str(), 0666), 0);
    ASSERT_EQ(chmod(PathOf("locked.ini").c_str(), 0444), 0);
    ASSERT_EQ(chmod(Folder().c_str(), 0555), 0);
    const struct {
        const char* pszName;
        const char* pszReason;  // null: can commit
    } kCases[] = {
        {"writable.ini", nullptr},  // rewritten in place
        {"locked.ini", std::strerror(EACCES)},
        {"new.ini", std::strerror(EACCES)},  // no file, and the folder takes none
        {"missing/new.ini", std::strerror(ENOENT)},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszName);
        const int nResult = RunAsOrdinaryUser([&] {
            CPrivateProfile profile;
            std::string strReason;
            profile.Read(PathOf(c.pszName).c_str());
            const bool bCan = profile.CanCommit(&strReason);
            return bCan == (c.pszReason == nullptr) && (bCan || strReason == c.pszReason) ? 0 : 1;
        });
        EXPECT_EQ(nResult, 0);
    }
    ASSERT_EQ(chmod(Folder().c_str(), 0700), 0);
    CPrivateProfile fresh;
    fresh.Read(PathOf("new.ini").c_str());
    EXPECT_TRUE(fresh.CanCommit());
}

// Names in the folder when a save starts, and whether that save removes them.
TEST_F(ProfileSave, NextSaveRemovesOnlyTempFilesOfKilledSavesOfThisFile)
{
    // A process that has ended: its temp files can belong to no save under way.
    pid_t deadPid = fork();
    ASSERT_GE(deadPid, 0);
    if (deadPid == 0)
        _exit(0);
    ASSERT_EQ(waitpid(deadPid, nullptr, 0), deadPid);
    const std::string dead = std::to_string(deadPid);
    const std::string live = std::to_string(getpid());
    const struct {
        std::string strName;
        bool bRemoved;
    } kNames[] = {
        {".test.ini." + dead + ".0.tmp", true},
        {".test.ini." + dead + ".17.tmp", true},
        {".test.ini." + live + ".9999.tmp", false},  // a save of this process may be under way
        {".other.ini." + dead + ".0.tmp", false},     // another settings file's
        {".test.ini.bak." + dead + ".0.tmp", false},
        {".test.ini." + dead + ".x.tmp", false},
        {".test.ini." + dead + ".0.tmp~", false},
        {"test.ini." + dead + ".0.tmp", false},
        {".TEST.INI." + dead + ".0.tmp", false},
    };
    WriteBytes(Path(), "[s]\r\nk=1\r\n");
    QStringList expected{"test.ini"};
    for (const auto& n : kNames) {
        WriteBytes(PathOf(n.strName.c_str()), "[s]\r\nk=0\r\n");
        if (!n.bRemoved)
            expected << QString::fromStdString(n.strName);
    }
    expected.sort();
    ASSERT_TRUE(WritePrivateProfileStringA("s", "k", "2", Path().c_str()));
    EXPECT_EQ(Entries(), expected);
    EXPECT_EQ(ReadBytes(Path()), "[s]\r\nk=2\r\n");
}

TEST_F(ProfileSave, MissingFileIsFoundWithoutRegardToCase)
{
    struct Case {
        const char* pszName;
        std::vector<const char*> files;  // in the folder
        const char* pszAsked;
        const char* pszFound;
    };
    const Case kCases[] = {
        {"exact name wins", {"Show.ini", "SHOW.INI"}, "Show.ini", "Show.ini"},
        {"name from Windows", {"SHOW.INI"}, "Show.ini", "SHOW.INI"},
        {"first in byte order", {"show.ini", "SHOW.INI", "Show.Ini"}, "sHoW.iNi", "SHOW.INI"},
        {"nothing alike: the name asked", {"Shows.ini"}, "Show.ini", "Show.ini"},
        {"a folder of that name is skipped", {"SHOW.INI/", "show.INI"}, "Show.ini", "show.INI"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        for (const char* pszFile : c.files) {
            std::string strName = pszFile;
            if (strName.ends_with('/'))
                ASSERT_TRUE(QDir(dir.path()).mkdir(QString::fromStdString(strName.substr(0, strName.size() - 1))));
            else
                WriteBytes(dir.filePath(pszFile).toStdString(), "[s]\n");
        }
        const std::string strFolder = dir.path().toStdString() + "/";
        EXPECT_EQ(FindFileIgnoringCase(strFolder + c.pszAsked), strFolder + c.pszFound);
    }
}
}  // namespace
