// Saves killed at random moments: a child process saves two versions of a
// large settings file by turns until SIGKILL ends it; after every kill the
// file must read as one version whole (or, written in place, as the start
// of one), and the next save must leave no temp file behind.
#include "PrivateProfile.h"
#include "ProfileTestFiles.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <poll.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
using namespace profiletest;
using Clock = std::chrono::steady_clock;

// Few long lines: building the text takes little time beside writing it
// (also in a sanitizer build), so most kills land in the write.
constexpr int kKeys = 40;
constexpr size_t kValueLength = 25000;

// The profile of the file at strPath (missing) with every key set to a run of c.
void FillProfile(CPrivateProfile& profile, const std::string& strPath, char c)
{
    ASSERT_TRUE(profile.Read(strPath.c_str()));
    for (int i = 0; i < kKeys; ++i)
        ASSERT_TRUE(profile.SetString("s", "k" + std::to_string(i), std::string(kValueLength, c)));
}

class ProfileKill : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_strPath = m_dir.filePath("test.ini").toStdString();
        FillProfile(m_a, m_strPath, 'a');
        FillProfile(m_b, m_strPath, 'b');
        m_strA = m_a.Text();
        m_strB = m_b.Text();
        ASSERT_EQ(m_strA.size(), m_strB.size());
        std::random_device device;
        m_nSeed = device();
    }
    void TearDown() override { chmod(m_dir.path().toLocal8Bit().constData(), 0700); }

    // Starts a child that saves A and B by turns, as an ordinary user when
    // bDropRoot, and waits until its first save is done; then kills it at a
    // random moment up to two save times later.
    void KillASavingChild(bool bDropRoot, Clock::duration saveTime, std::mt19937& random)
    {
        int aReady[2];
        ASSERT_EQ(pipe(aReady), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(aReady[0]);
            if (bDropRoot && !DropRoot())
                _exit(1);
            for (unsigned n = 0;; ++n) {
                if (!(n % 2 ? m_a : m_b).Commit())
                    _exit(2);
                if (n == 0 && write(aReady[1], "r", 1) != 1)
                    _exit(3);
            }
        }
        close(aReady[1]);
        pollfd ready{aReady[0], POLLIN, 0};
        const bool bReady = poll(&ready, 1, 30000) == 1 && (ready.revents & POLLIN);
        if (bReady) {
            const auto nMax = std::chrono::duration_cast<std::chrono::microseconds>(saveTime).count() * 2;
            usleep(static_cast<useconds_t>(std::uniform_int_distribution<long long>(0, nMax)(random)));
        }
        kill(pid, SIGKILL);
        close(aReady[0]);
        int nStatus = 0;
        ASSERT_EQ(waitpid(pid, &nStatus, 0), pid);
        ASSERT_TRUE(bReady) << "the saving child did not get through its first save";
        ASSERT_TRUE(WIFSIGNALED(nStatus)) << "the child ended by itself with " << WEXITSTATUS(nStatus);
    }

    // Whether the loop goes on: up to 100 kills within 3 s, and on, within
    // 20 s, until there were at least 10 and nSeen of them landed in the
    // middle of a save (a slow build on a loaded machine has fewer of those).
    static bool GoOn(int nKills, int nSeen, Clock::time_point start)
    {
        const auto elapsed = Clock::now() - start;
        if (elapsed > std::chrono::seconds(20))
            return false;
        return nKills < 10 || nSeen < 3 || (nKills < 100 && elapsed < std::chrono::seconds(3));
    }

    int TempFiles() const { return static_cast<int>(FolderEntries(m_dir.path()).size()) - 1; }

    QTemporaryDir m_dir;
    std::string m_strPath;
    CPrivateProfile m_a, m_b;
    std::string m_strA, m_strB;
    unsigned m_nSeed = 0;
};

TEST_F(ProfileKill, KilledAtomicSaveLeavesOneVersionWholeAndTheNextSaveCleansUp)
{
    SCOPED_TRACE("seed " + std::to_string(m_nSeed));
    std::mt19937 random(m_nSeed);
    const auto t0 = Clock::now();
    ASSERT_TRUE(m_a.Commit());
    const auto saveTime = Clock::now() - t0;

    int nKills = 0, nTempsSeen = 0;
    for (const auto start = Clock::now(); GoOn(nKills, nTempsSeen, start); ++nKills) {
        SCOPED_TRACE("kill " + std::to_string(nKills));
        KillASavingChild(false, saveTime, random);
        const std::string bytes = ReadBytes(m_strPath);
        ASSERT_TRUE(bytes == m_strA || bytes == m_strB) << "a mix of " << bytes.size() << " bytes";
        CPrivateProfile loaded;
        ASSERT_TRUE(loaded.Read(m_strPath.c_str()));
        const char c = loaded.GetString("s", "k0", "").front();
        EXPECT_EQ(loaded.GetString("s", "k" + std::to_string(kKeys - 1), ""), std::string(kValueLength, c));

        nTempsSeen += TempFiles() > 0;
        ASSERT_TRUE((c == 'a' ? m_b : m_a).Commit());
        ASSERT_EQ(FolderEntries(m_dir.path()), QStringList{"test.ini"});
    }
    // Kills that found no save under way would prove nothing about temp files.
    EXPECT_GT(nTempsSeen, 0) << "of " << nKills << " kills";
    RecordProperty("Kills", nKills);
    RecordProperty("TempFilesLeft", nTempsSeen);
}

TEST_F(ProfileKill, KilledSaveInPlaceLeavesTheStartOfOneVersionNeverAMix)
{
    SCOPED_TRACE("seed " + std::to_string(m_nSeed));
    std::mt19937 random(m_nSeed);
    WriteBytes(m_strPath, m_strA);
    ASSERT_EQ(chmod(m_strPath.c_str(), 0666), 0);
    ASSERT_EQ(chmod(m_dir.path().toLocal8Bit().constData(), 0555), 0);
    const auto t0 = Clock::now();
    ASSERT_EQ(RunAsOrdinaryUser([this] { return m_b.Commit() ? 0 : 1; }), 0);
    const auto saveTime = Clock::now() - t0;
    ASSERT_EQ(ReadBytes(m_strPath), m_strB);

    int nKills = 0, nCutShort = 0;
    for (const auto start = Clock::now(); GoOn(nKills, nCutShort, start); ++nKills) {
        SCOPED_TRACE("kill " + std::to_string(nKills));
        KillASavingChild(true, saveTime, random);
        const std::string bytes = ReadBytes(m_strPath);
        const bool bWhole = bytes == m_strA || bytes == m_strB;
        ASSERT_TRUE(bWhole || m_strA.starts_with(bytes) || m_strB.starts_with(bytes))
            << "a mix of " << bytes.size() << " bytes";
        nCutShort += !bWhole;
        CPrivateProfile loaded;
        EXPECT_TRUE(loaded.Read(m_strPath.c_str()));
        ASSERT_EQ(FolderEntries(m_dir.path()), QStringList{"test.ini"});
    }
    // Kills that never cut the file short would prove nothing about mixes.
    EXPECT_GT(nCutShort, 0) << "of " << nKills << " kills";
    // The next save makes it whole again.
    ASSERT_EQ(RunAsOrdinaryUser([this] { return m_a.Commit() ? 0 : 1; }), 0);
    EXPECT_EQ(ReadBytes(m_strPath), m_strA);
    RecordProperty("Kills", nKills);
    RecordProperty("CutShort", nCutShort);
}
}  // namespace
