// The channel's peers checked, on loopback between clients made from their
// settings: a shared key lets a follower join, another key or a key on one
// side only is refused by the side that finds it out and changes nothing,
// an impostor leader is not followed, a peer that never answers is closed,
// without a key a follower from another address is refused and follows no
// leader at another address, SyncBind is where the leader listens, and key
// files and bind addresses that cannot be used stop the role with a message.
#include "PlayerTestSupport.h"
#include "RemoteControl.h"
#include "SyncTestSupport.h"

#include <QLabel>
#include <QNetworkInterface>
#include <QStatusBar>
#include <QTcpSocket>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Each test builds a leader and a follower in one process, both from the same m_state, and waits
// until the state it expects is reached. Leader() and Follower() write the key and bind settings
// into m_state and then create the client, so the settings in force are those of the call made
// last. A leader plays the second file while a follower starts on its first, which makes the file
// name show whether the follower obeyed. Scripted leaders and a bare socket stand in where a peer
// has to misbehave. Refusals are read from the status text and from the log.
constexpr int kWaitMs = 30000;
// The first test searches the log for the last part of this text, the characters after the colon.
// Change both together, or that search passes without looking for the real key.
constexpr const char* kKey = "the key of the hall show: 0f9a3c71e2b4";

class SyncPeersTest : public CSyncClipsTest {
protected:
    void SetUp() override
    {
        CSyncClipsTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone, so the failure has
        // to be asked for here before its clips are used.
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(m_folder.isValid());
        // Both members hold the paths of the files, not the keys; the paths go into the
        // SyncKeyFile setting. The files disappear with m_folder at the end of the test.
        m_strKey = WriteKeyFile(m_folder, "show.key", std::string(kKey) + "\n");
        m_strOtherKey = WriteKeyFile(m_folder, "other.key", "the key of another show: 77c1d0e5");
    }

    // A leader of this key file (none: null) playing the second file.
    CSyncClient Leader(const char* pszKeyFile, const char* pszBind = nullptr)
    {
        // Set before the client is made, as the session is built from m_state. Follower() later
        // overwrites these fields while the leader still runs, so the tests rely on a running
        // leader keeping the key it started with.
        m_state.m_settings.m_strSyncKeyFile = Optional(pszKeyFile);
        m_state.m_settings.m_strSyncBind = Optional(pszBind);
        CSyncClient leader = MakeLeader(m_state, {m_strA, m_strB});
        // The role can fail to start, for instance when the address cannot be bound. That is left
        // to the caller, who has to check Leader() for null before using it.
        if (leader.Leader() != nullptr) {
            // The row index counts from 0, so 1 selects m_strB. On the channel the same file is
            // number 2.
            EXPECT_TRUE(Route(*leader.pWindow, MediaProperty::File, 1));
        }
        return leader;
    }

    // strLeader is "address:port", with an IPv6 address in brackets. Create the leader first,
    // because its port is known once it listens.
    CSyncClient Follower(const std::string& strLeader, const char* pszKeyFile)
    {
        m_state.m_settings.m_strSyncKeyFile = Optional(pszKeyFile);
        // Clears what an earlier Leader() call may have left, such as the non-loopback address, so
        // that the follower is not set up with a bind address.
        m_state.m_settings.m_strSyncBind.reset();
        return MakeSyncClient(m_state, std::string("follower"), {m_strA, m_strB}, strLeader);
    }

    static std::string Loopback(const CSyncClient& leader)
    {
        // Needs a client whose Leader() is not null.
        return "127.0.0.1:" + std::to_string(leader.pSession->Leader()->Port());
    }

    static std::optional<std::string> Optional(const char* psz)
    {
        // The null test comes first because a std::string must not be built from a null pointer.
        // An empty string would still count as a set value.
        return psz != nullptr ? std::optional<std::string>(psz) : std::nullopt;
    }

    static bool Refused(CSyncClient& follower, const std::string& strWhy)
    {
        // The state alone would accept a refusal for the wrong reason. The text is searched rather
        // than compared, so strWhy may be a part of the status.
        return follower.Follower()->GetState() == CSyncFollower::State::Refused
            && follower.Follower()->StatusText().toStdString().find(strWhy) != std::string::npos;
    }

    // Nothing of the leader's was taken: not its clock, not its file.
    void ExpectUntouched(CSyncClient& follower)
    {
        // Both checks are negative and would also pass before anything has arrived. Call this
        // after the refusal has been waited for.
        EXPECT_EQ(follower.Follower()->Clock(), nullptr);
        EXPECT_NE(follower.Engine().FileName(), m_strB);
    }

    QTemporaryDir m_folder;
    std::string m_strKey, m_strOtherKey;
};

TEST_F(SyncPeersTest, TheSameKeyOnBothSidesLetsTheFollowerIn)
{
    // The leader names its key file relative to its settings file's folder.
    m_state.m_settings.m_strIniPath = m_folder.filePath("hall-1.ini").toStdString();
    CSyncClient leader = Leader("show.key");
    ASSERT_NE(leader.Leader(), nullptr) << m_state.m_strSyncStatus;
    EXPECT_TRUE(Logged("followers prove the shared key"));
    // The follower gets the full path where the leader got a bare file name; both lead to the same
    // file.
    CSyncClient follower = Follower(Loopback(leader), m_strKey.c_str());
    ASSERT_NE(follower.Follower(), nullptr) << m_state.m_strSyncStatus;
    // File and clock are awaited together, since seeing one of them does not show that the other
    // has been taken.
    ASSERT_TRUE(WaitUntil([&] { return follower.Engine().FileName() == m_strB && follower.Follower()->Clock() != nullptr; },
                          kWaitMs))
        << follower.Follower()->StatusText().toStdString();
    EXPECT_EQ(leader.Leader()->FollowerCount(), 1);
    EXPECT_TRUE(Logged("follower 127.0.0.1 joined (it proved the shared key)"));
    for (const LogEntry& entry : LogSnapshot())
        EXPECT_EQ(entry.text.find("0f9a3c71e2b4"), std::string::npos) << "the key is logged: " << entry.text;
}

TEST_F(SyncPeersTest, AnotherKeyIsRefusedByTheLeaderAndChangesNothing)
{
    CSyncClient leader = Leader(m_strKey.c_str());
    ASSERT_NE(leader.Leader(), nullptr);
    CSyncClient follower = Follower(Loopback(leader), m_strOtherKey.c_str());
    // The same reason is looked for in three places: the follower's status after "it refused this
    // follower: ", the leader's log, and the leader's own status.
    const std::string strWhy = "the follower did not prove the shared key (is it the same key file?)";
    ASSERT_TRUE(WaitUntil([&] { return Refused(follower, "it refused this follower: " + strWhy); }, kWaitMs))
        << follower.Follower()->StatusText().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return Logged("refused follower 127.0.0.1: " + strWhy); }, kWaitMs));
    EXPECT_EQ(leader.Leader()->FollowerCount(), 0);
    EXPECT_NE(leader.Leader()->StatusText().toStdString().find("; refused 127.0.0.1: " + strWhy), std::string::npos)
        << leader.Leader()->StatusText().toStdString();
    ExpectUntouched(follower);
    // The automation status is the follower's (the last session made).
    QObject owner;
    CRemoteControl remote(m_state, &owner);
    QString strStatus;
    EXPECT_EQ(remote.GetSyncStatus(strStatus), QStringLiteral("follower"));
    EXPECT_EQ(strStatus, follower.Follower()->StatusText());
}

TEST_F(SyncPeersTest, AnImpostorLeaderIsNotFollowed)
{
    // It greets and challenges as a leader does, but cannot prove the key.
    CScriptedLeader impostor("VELTRANE-SYNC 2 9\nchallenge " + QByteArray(64, '1') + "\nproof " + QByteArray(64, '2')
                             + "\nfiles 2\nentry 1 clip10s.mp4\nentry 2 clip12s.mp4\nfile 2 0\npos 1 1 1\n");
    // The script's "file 2" names clip12s.mp4, which is m_strB. Had the follower acted on the
    // lines behind the bad proof, ExpectUntouched would see that file.
    CSyncClient follower = Follower("127.0.0.1:" + std::to_string(impostor.Port()), m_strKey.c_str());
    ASSERT_TRUE(WaitUntil([&] { return Refused(follower, "it did not prove the shared key (is it the same key file?)"); },
                          kWaitMs))
        << follower.Follower()->StatusText().toStdString();
    // The follower proved itself first: its answer is its nonce and its proof.
    ASSERT_TRUE(WaitUntil([&] { return impostor.Heard().endsWith('\n'); }, kWaitMs));
    // The wait above ends at a newline, so the answer is complete. Trimming removes that newline,
    // which would otherwise make the last word 65 characters long. Any further line sent would
    // make the word count or the last length wrong.
    const QList<QByteArray> words = impostor.Heard().trimmed().split(' ');
    ASSERT_EQ(words.size(), 3) << impostor.Heard().toStdString();
    EXPECT_EQ(words[0], "answer");
    EXPECT_EQ(words[1].size(), 64);
    EXPECT_EQ(words[2].size(), 64);
    EXPECT_EQ(follower.Follower()->BadLines(), 0) << "the lines after the refusal were read";
    ExpectUntouched(follower);
}

TEST_F(SyncPeersTest, AKeyOnOneSideOnlyIsRefusedByBoth)
{
    // One row per side that holds the key; the other side gets none. The two reasons differ
    // because each side words the mismatch from its own view.
    struct Case {
        bool bLeaderKey;
        const char* pszFollowerWhy;
        const char* pszLeaderWhy;
    };
    const Case cases[] = {
        {true, "it asks for a shared key and this follower holds none: set SyncKeyFile on both sides",
         "the follower holds no shared key and the leader does: set SyncKeyFile on both sides"},
        {false, "it holds no shared key and this follower does: set the same SyncKeyFile on both sides",
         "the follower holds a shared key and the leader none: set the same SyncKeyFile on both sides"},
    };
    for (const Case& c : cases) {
        // Both clients are local to the pass, so the second row starts with a new leader and a new
        // follower.
        CSyncClient leader = Leader(c.bLeaderKey ? m_strKey.c_str() : nullptr);
        ASSERT_NE(leader.Leader(), nullptr);
        CSyncClient follower = Follower(Loopback(leader), c.bLeaderKey ? nullptr : m_strKey.c_str());
        ASSERT_TRUE(WaitUntil([&] { return Refused(follower, c.pszFollowerWhy); }, kWaitMs))
            << follower.Follower()->StatusText().toStdString();
        // The log still holds the first row's refusal during the second. The two leader texts
        // differ, so the old entry cannot satisfy this wait.
        ASSERT_TRUE(WaitUntil([&] { return Logged("refused follower 127.0.0.1: " + std::string(c.pszLeaderWhy)); }, kWaitMs))
            << c.pszLeaderWhy;
        EXPECT_EQ(leader.Leader()->FollowerCount(), 0);
        ExpectUntouched(follower);
    }
}

TEST_F(SyncPeersTest, APeerThatNeverAnswersTheGreetingIsClosed)
{
    CSyncClient leader = Leader(nullptr);
    ASSERT_NE(leader.Leader(), nullptr);
    QTcpSocket silent;
    silent.connectToHost(QStringLiteral("127.0.0.1"), leader.Leader()->Port());
    QByteArray heard;
    // readAll() empties the socket, so the pieces are collected in heard. Seeing the greeting also
    // proves that the connection was made, so an unconnected state later means that it was closed.
    ASSERT_TRUE(WaitUntil([&] { return (heard += silent.readAll()).endsWith("nokey\n"); }, kWaitMs));
    // It says nothing; the leader gives up on it after 10 seconds.
    ASSERT_TRUE(WaitUntil([&] {
        // The 30 seconds of kWaitMs leave 20 beyond the leader's limit of 10.
        heard += silent.readAll();
        return silent.state() == QAbstractSocket::UnconnectedState;
    }, kWaitMs));
    // Bytes may arrive between the last read and the state check; the socket still hands them out
    // after closing.
    heard += silent.readAll();
    EXPECT_TRUE(heard.endsWith("refused the follower did not answer the greeting within 10 seconds\n"))
        << heard.toStdString();
    EXPECT_TRUE(Logged("refused follower 127.0.0.1: the follower did not answer the greeting within 10 seconds"));
    EXPECT_EQ(leader.Leader()->FollowerCount(), 0);
}

// An IPv4 address of this machine other than loopback; empty when it has none.
std::string OtherLocalAddress()
{
    // Takes the first match. Link-local addresses are passed over along with loopback.
    for (const QHostAddress& address : QNetworkInterface::allAddresses())
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback() && !address.isLinkLocal())
            return address.toString().toStdString();
    return {};
}

TEST_F(SyncPeersTest, WithoutAKeyAFollowerFromAnotherAddressIsRefused)
{
    const std::string strAddress = OtherLocalAddress();
    if (strAddress.empty())
        GTEST_SKIP() << "this machine has no address but loopback (the rule itself is tested in SyncAuthTest)";
    // Bound to that address, the leader sees this machine's follower come from it.
    {
        // The braces end this leader and its follower before the impostor listens on the same
        // address.
        CSyncClient leader = Leader(nullptr, strAddress.c_str());
        ASSERT_NE(leader.Leader(), nullptr) << m_state.m_strSyncStatus;
        CSyncClient follower = Follower(strAddress + ":" + std::to_string(leader.Leader()->Port()), nullptr);
        const std::string strWhy =
            "without a shared key the leader takes followers on its own machine only: set SyncKeyFile on both sides";
        ASSERT_TRUE(WaitUntil([&] { return Refused(follower, "it refused this follower: " + strWhy); }, kWaitMs))
            << follower.Follower()->StatusText().toStdString();
        EXPECT_TRUE(Logged("refused follower " + strAddress + ": " + strWhy));
        ExpectUntouched(follower);
    }
    // Nor does a follower without a key follow a leader there: a leader
    // would refuse it, so only an impostor could lead it.
    {
        CScriptedLeader impostor("VELTRANE-SYNC 2 9\nnokey\nfiles 2\nentry 1 clip10s.mp4\nentry 2 clip12s.mp4\nfile 2 0\n",
                                 QHostAddress(QString::fromStdString(strAddress)));
        CSyncClient follower = Follower(strAddress + ":" + std::to_string(impostor.Port()), nullptr);
        ASSERT_TRUE(WaitUntil([&] {
            // This reason lacks the words "it refused this follower", as here the follower itself
            // turns the leader down.
            return Refused(follower, "without a shared key this follower follows a leader on its own machine only");
        }, kWaitMs)) << follower.Follower()->StatusText().toStdString();
        ExpectUntouched(follower);
    }
    // With the key on both sides it may follow from anywhere.
    CSyncClient leader = Leader(m_strKey.c_str(), strAddress.c_str());
    ASSERT_NE(leader.Leader(), nullptr);
    CSyncClient follower = Follower(strAddress + ":" + std::to_string(leader.Leader()->Port()), m_strKey.c_str());
    // The follower's own list starts with m_strA, so reaching m_strB shows that it obeys the
    // leader.
    ASSERT_TRUE(WaitUntil([&] { return follower.Engine().FileName() == m_strB; }, kWaitMs))
        << follower.Follower()->StatusText().toStdString();
    EXPECT_EQ(leader.Leader()->FollowerCount(), 1);
}

TEST_F(SyncPeersTest, TheLeaderListensOnItsBindAddressOnly)
{
    CSyncClient leader = Leader(nullptr, "::1");
    if (leader.Leader() == nullptr)
        GTEST_SKIP() << "no IPv6 loopback here: " << m_state.m_strSyncStatus;
    const uint16_t nPort = leader.Leader()->Port();
    EXPECT_TRUE(Logged("leading on ::1 TCP port " + std::to_string(nPort)));
    QTcpSocket v4;
    bool bRefused = false;
    // Connected before connectToHost() so that no error is missed. Other errors, such as a
    // timeout, leave bRefused false and the wait fails.
    QObject::connect(&v4, &QTcpSocket::errorOccurred,
                     [&](QAbstractSocket::SocketError eError) { bRefused = eError == QAbstractSocket::ConnectionRefusedError; });
    v4.connectToHost(QStringLiteral("127.0.0.1"), nPort);
    ASSERT_TRUE(WaitUntil([&] { return bRefused; }, kWaitMs)) << "127.0.0.1 answered on the leader's port";
    // The brackets keep the colons of the address apart from the one before the port.
    CSyncClient follower = Follower("[::1]:" + std::to_string(nPort), nullptr);
    ASSERT_TRUE(WaitUntil([&] { return follower.Engine().FileName() == m_strB && follower.Follower()->Clock() != nullptr; },
                          kWaitMs))
        << follower.Follower()->StatusText().toStdString();
}

TEST_F(SyncPeersTest, AKeyFileOrBindAddressThatCannotBeUsedStopsTheRole)
{
    // The content is the valid key, so the file's mode is the one thing that can be objected to.
    const std::string strOpen = WriteKeyFile(m_folder, "open.key", kKey, 0640);
    struct Case {
        const char* pszName;
        const char* pszRole;
        const char* pszKeyFile;
        const char* pszBind;
        std::string strStatus;  // its start
    };
    // The last status stops after the colon because the system's own error text follows, and its
    // wording may vary. The address in that row is from a range reserved for documentation.
    const Case cases[] = {
        {"group-readable key", "follower", strOpen.c_str(), nullptr,
         "Sync: cannot follow: the key file " + strOpen + " has mode 0640: a key file must be open to its owner only"},
        {"missing key", "leader", "/nonexistent/show.key", nullptr,
         "Sync: cannot lead: cannot open the key file /nonexistent/show.key: No such file or directory"},
        {"a host name to bind", "leader", nullptr, "localhost",
         "Sync: cannot lead: SyncBind=localhost is no IPv4 or IPv6 address"},
        {"an address of another machine", "leader", nullptr, "203.0.113.9",
         "Sync: cannot lead: cannot listen on 203.0.113.9 port 0: "},
    };
    for (const Case& c : cases) {
        // Both settings are written in each pass, null included, so nothing of the previous row
        // remains.
        m_state.m_settings.m_strSyncKeyFile = Optional(c.pszKeyFile);
        m_state.m_settings.m_strSyncBind = Optional(c.pszBind);
        CSyncClient client = MakeSyncClient(m_state, std::string(c.pszRole), {m_strA, m_strB}, "127.0.0.1:5020");
        EXPECT_EQ(client.pSession->Role(), SyncRole::Alone) << c.pszName;
        EXPECT_EQ(client.Leader(), nullptr) << c.pszName;
        EXPECT_EQ(client.Follower(), nullptr) << c.pszName;
        // Compares the start of the status. A status shorter than expected gives a shorter string
        // and fails instead of throwing.
        EXPECT_EQ(m_state.m_strSyncStatus.substr(0, c.strStatus.size()), c.strStatus) << c.pszName;
        // The status bar says it too.
        QStatusBar bar;
        client.pSession->ShowIn(&bar);
        const QLabel* pPane = bar.findChild<QLabel*>();
        ASSERT_NE(pPane, nullptr) << c.pszName;
        // Here the whole text has to match, including the system's part that the comparison above
        // leaves out.
        EXPECT_EQ(pPane->text().toStdString(), m_state.m_strSyncStatus) << c.pszName;
    }
}

}  // namespace
