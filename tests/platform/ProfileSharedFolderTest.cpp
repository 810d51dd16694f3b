// Saving into folders other users share: links planted by another user are
// never followed, temp names cannot be taken in advance, and files too large
// for a settings file are never rewritten.
#include "PrivateProfile.h"
#include "ProfileTestFiles.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <malloc.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
using namespace profiletest;

constexpr uid_t kOtherUser = 65533;  // neither us nor root nor the ordinary user

// Runs body as uid in a child process and hands back what it returned.
std::string RunAs(uid_t uid, const std::function<std::string()>& body)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "<no pipe>";
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string result = "<could not become the user>";
        if (uid == geteuid() || (setgid(uid) == 0 && setuid(uid) == 0))
            result = body();
        const ssize_t n = write(fds[1], result.data(), result.size());
        _exit(n == static_cast<ssize_t>(result.size()) ? 0 : 1);
    }
    close(fds[1]);
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int nStatus = 0;
    waitpid(pid, &nStatus, 0);
    return out;
}

// "saved", or the reason Commit gave.
std::string Save(const std::string& strPath)
{
    CPrivateProfile profile;
    profile.Read(strPath.c_str());
    profile.SetString("Veltrane Media", "TitleBar", "true");
    std::string strError;
    return profile.Commit(&strError) ? "saved" : strError;
}

class ProfileSharedFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_EQ(chmod(m_dir.path().toLocal8Bit().constData(), 0755), 0);
    }
    std::string PathOf(const std::string& strName) const { return m_dir.filePath(QString::fromStdString(strName)).toStdString(); }

    QTemporaryDir m_dir;
};

// The shared folder holds show.ini, a link to a file elsewhere (or, for the
// folder case, sub, a link to that file's folder).
struct LinkCase {
    const char* pszName;
    uid_t nRunner;     // who runs the program
    uid_t nLinkOwner;  // who made the link
    bool bSticky;      // the shared folder is like /tmp
    bool bFolderLink;  // the link is the folder on the way, not the file
    bool bFollowed;
};

const LinkCase kLinkCases[] = {
    {"own link", 0, 0, false, false, true},
    {"own link in a sticky folder", 0, 0, true, false, true},
    {"an ordinary user's own link", kOrdinaryUser, kOrdinaryUser, true, false, true},
    {"root's link, for an ordinary user", kOrdinaryUser, 0, false, false, true},
    {"another user's link", 0, kOrdinaryUser, false, false, false},
    {"another user's link in a sticky folder", 0, kOrdinaryUser, true, false, false},
    {"another user's link, for an ordinary user", kOrdinaryUser, kOtherUser, true, false, false},
    {"another user's link to the folder", 0, kOrdinaryUser, false, true, false},
};

TEST_F(ProfileSharedFolder, OnlyLinksOfThisUserOrRootAreFollowed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: links of other users and runs as another user cannot be made otherwise";
    int nCase = 0;
    for (const LinkCase& c : kLinkCases) {
        SCOPED_TRACE(c.pszName);
        const std::string strShared = PathOf("shared" + std::to_string(nCase));
        const std::string strPrivate = PathOf("private" + std::to_string(nCase++));
        ASSERT_EQ(mkdir(strShared.c_str(), c.bSticky ? 01777 : 0777), 0);
        ASSERT_EQ(chmod(strShared.c_str(), c.bSticky ? 01777 : 0777), 0);  // past the umask
        ASSERT_EQ(mkdir(strPrivate.c_str(), 0700), 0);
        ASSERT_EQ(chown(strPrivate.c_str(), c.nRunner, c.nRunner), 0);
        const std::string strVictim = strPrivate + "/victim.txt";
        const std::string victimBytes = "the runner's own file\n";
        WriteBytes(strVictim, victimBytes);
        ASSERT_EQ(chown(strVictim.c_str(), c.nRunner, c.nRunner), 0);
        ASSERT_EQ(chmod(strVictim.c_str(), 0600), 0);

        std::string strLink, strLinkTarget, strSettings;
        if (c.bFolderLink) {
            strLink = strShared + "/sub";
            strLinkTarget = strPrivate;
            strSettings = strLink + "/victim.txt";
        } else {
            strLink = strShared + "/show.ini";
            strLinkTarget = strVictim;
            strSettings = strLink;
        }
        ASSERT_EQ(symlink(strLinkTarget.c_str(), strLink.c_str()), 0);
        ASSERT_EQ(lchown(strLink.c_str(), c.nLinkOwner, c.nLinkOwner), 0);

        const std::string strResult = RunAs(c.nRunner, [&] { return Save(strSettings); });
        char szTarget[PATH_MAX] = {};
        ASSERT_GT(readlink(strLink.c_str(), szTarget, sizeof szTarget - 1), 0) << "the link itself must stay";
        EXPECT_EQ(std::string(szTarget), strLinkTarget);
        if (c.bFollowed) {
            EXPECT_EQ(strResult, "saved");
            EXPECT_EQ(ReadBytes(strVictim), victimBytes + "[Veltrane Media]\nTitleBar=true\n");
        } else {
            EXPECT_EQ(ReadBytes(strVictim), victimBytes);
            EXPECT_NE(strResult.find(strLink + " is a symbolic link owned by "), std::string::npos) << strResult;
            EXPECT_NE(strResult.find("uid " + std::to_string(c.nLinkOwner)), std::string::npos) << strResult;
            // CanCommit foresees the refusal, with the same words.
            const std::string strForeseen = RunAs(c.nRunner, [&] {
                CPrivateProfile profile;
                profile.Read(strSettings.c_str());
                std::string strError;
                return profile.CanCommit(&strError) ? std::string("can") : strError;
            });
            EXPECT_EQ(strForeseen, strResult);
        }
    }
}

// Another user who creates every temp name this process would once have
// used (".NAME.PID.N.tmp") cannot make the save fail.
TEST_F(ProfileSharedFolder, PlantedTempNamesCannotStopASave)
{
    const std::string strPath = PathOf("test.ini");
    WriteBytes(strPath, "[Veltrane Media]\r\n");
    for (int n = 0; n < 1000; ++n)
        WriteBytes(PathOf(".test.ini." + std::to_string(getpid()) + "." + std::to_string(n) + ".tmp"), "planted");
    EXPECT_EQ(Save(strPath), "saved");
    EXPECT_EQ(ReadBytes(strPath), "[Veltrane Media]\r\nTitleBar=true\r\n");
    EXPECT_EQ(ReadBytes(PathOf(".test.ini." + std::to_string(getpid()) + ".0.tmp")), "planted");
}

// A name so long that no temp name beside it fits the file system: the file
// itself is writable, so it is rewritten where it stands.
TEST_F(ProfileSharedFolder, NoTempFileOfAnyKindFallsBackToTheRewriteInPlace)
{
    const std::string strPath = PathOf(std::string(240, 'n') + ".ini");
    WriteBytes(strPath, "[Veltrane Media]\r\nTitleBar=false\r\n");
    EXPECT_EQ(Save(strPath), "saved");
    EXPECT_EQ(ReadBytes(strPath), "[Veltrane Media]\r\nTitleBar=true\r\n");
    EXPECT_EQ(FolderEntries(m_dir.path()).size(), 1);
}

TEST_F(ProfileSharedFolder, FileLargerThanTheLimitIsNeverRewritten)
{
    const std::string strPath = PathOf("huge.ini");
    const std::string bytes = "[Veltrane Media]\nTitleBar=true\n" + std::string(kMaxProfileBytes, ';');
    WriteBytes(strPath, bytes);
    CPrivateProfile profile;
    EXPECT_FALSE(profile.Read(strPath.c_str()));
    EXPECT_FALSE(profile.Find("Veltrane Media", "TitleBar"));
    EXPECT_TRUE(profile.SetString("Veltrane Media", "TitleBar", "false"));
    std::string strError;
    EXPECT_FALSE(profile.Commit(&strError));
    EXPECT_NE(strError.find("larger than 16 MB"), std::string::npos) << strError;
    EXPECT_EQ(ReadBytes(strPath).size(), bytes.size());

    // At the limit it is still a settings file.
    WriteBytes(strPath, "[Veltrane Media]\nTitleBar=true\n" + std::string(kMaxProfileBytes - 31, ';'));
    EXPECT_TRUE(profile.Read(strPath.c_str()));
    EXPECT_EQ(profile.Find("Veltrane Media", "TitleBar"), "true");
}

// A file of a million tiny sections costs about its own size to hold and
// change, not an index entry per section.
TEST_F(ProfileSharedFolder, MemoryFollowsTheFileSizeNotItsNumberOfSections)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator does not report to mallinfo2";
#else
    const std::string strPath = PathOf("sections.ini");
    std::string bytes;
    for (int i = 0; i < 1000000; ++i)
        bytes += "[s" + std::to_string(i) + "]\n";
    bytes += "[Veltrane Media]\nTitleBar=true\n";
    WriteBytes(strPath, bytes);
    const auto held = [] { const struct mallinfo2 m = mallinfo2(); return m.uordblks + m.hblkhd; };
    const size_t nBefore = held();
    size_t nPeak = 0;
    {
        CPrivateProfile profile;
        ASSERT_TRUE(profile.Read(strPath.c_str()));
        EXPECT_EQ(profile.Find("Veltrane Media", "TitleBar"), "true");
        ASSERT_TRUE(profile.SetString("Veltrane Media", "TitleBar", "false"));
        const std::string text = profile.Text();
        EXPECT_EQ(text.size(), bytes.size() + 1);
        nPeak = held() - nBefore;
    }
    EXPECT_LT(nPeak, 3 * bytes.size()) << "bytes held: " << nPeak << " for a file of " << bytes.size();
#endif
}

}  // namespace
