// Leaders and followers on loopback, playing generated clips on fake sinks:
// the roles the keys make, a late joiner that locks on and follows the
// leader's rate, file and pause, a leader lost and back, and leaders that
// are refused (another file list, another version) or send bad lines.
// Nothing is timed: each step waits for the state it leads to.
#include "PlayerTestSupport.h"
#include "RemoteControl.h"
#include "SyncTestSupport.h"
#include "TestMedia.h"

#include <QTcpSocket>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

constexpr int kWaitMs = 30000;
// A frame of the clips (25 per second).
constexpr int64_t kFrameNs = GST_SECOND / 25;

class SyncPlaybackTest : public CSyncClipsTest {
protected:
    void SetUp() override
    {
        CSyncClipsTest::SetUp();
        if (HasFatalFailure())
            return;
        std::string strError;
        m_strC = TestClip(ClipFormat::WebM, 10, &strError);
        ASSERT_FALSE(m_strC.empty()) << strError;
    }

    // A leader playing its first file, past its first second.
    CSyncClient PlayingLeader(uint16_t nPort = 0)
    {
        CSyncClient leader = MakeLeader(m_state, {m_strA, m_strB}, nPort);
        EXPECT_NE(leader.Leader(), nullptr);
        EXPECT_TRUE(WaitUntil([&] { return leader.Engine().IsPlaying() && leader.Engine().Position() > GST_SECOND; },
                              kWaitMs));
        return leader;
    }

    static bool Locked(CSyncClient& follower)
    {
        return follower.Follower()->GetState() == CSyncFollower::State::Locked;
    }

    std::string m_strC;
};

TEST_F(SyncPlaybackTest, RolesFromTheKeys)
{
    // Without the keys the player is as ever: its own rows choose file and rate.
    CSyncClient alone = MakeSyncClient(m_state, std::nullopt, {m_strA, m_strB});
    EXPECT_EQ(alone.pSession->Role(), SyncRole::Alone);
    QObject owner;
    CRemoteControl remote(m_state, &owner);
    QString strStatus;
    EXPECT_EQ(remote.GetSyncStatus(strStatus), QStringLiteral("alone"));
    EXPECT_TRUE(strStatus.isEmpty());
    EXPECT_TRUE(Route(*alone.pWindow, MediaProperty::File, 1));
    EXPECT_EQ(alone.Engine().FileName(), m_strB);

    CSyncClient boss = MakeSyncClient(m_state, std::string("boss"), {m_strA});
    EXPECT_EQ(boss.pSession->Role(), SyncRole::Alone);
    EXPECT_TRUE(Logged("SyncRole=boss is neither leader nor follower; playing alone"));

    // A leader without a key greets whoever connects on this machine, and
    // tells its list once the peer has said that it holds no key either.
    CSyncClient leader = MakeLeader(m_state, {m_strA, m_strB});
    ASSERT_NE(leader.Leader(), nullptr);
    ASSERT_NE(leader.Leader()->Port(), 0);
    EXPECT_TRUE(Logged("leading on TCP port " + std::to_string(leader.Leader()->Port())));
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), leader.Leader()->Port());
    QByteArray bytes;
    ASSERT_TRUE(WaitUntil([&] { return (bytes += socket.readAll()).count('\n') >= 2; }, kWaitMs));
    EXPECT_EQ(bytes, "VELTRANE-SYNC 2 " + QByteArray::number(leader.Leader()->ClockPort()) + "\nnokey\n");
    socket.write("nokey\n");
    ASSERT_TRUE(WaitUntil([&] { return (bytes += socket.readAll()).count('\n') >= 5; }, kWaitMs));
    const QList<QByteArray> lines = bytes.split('\n');
    EXPECT_EQ(lines[2], "files 2");
    EXPECT_EQ(lines[3], "entry 1 clip10s.mp4");
    EXPECT_EQ(lines[4], "entry 2 clip12s.mp4");

    // A follower's own File and Rate rows change nothing.
    CSyncClient follower = MakeFollower(m_state, leader.Leader()->Port(), {m_strA, m_strB});
    ASSERT_NE(follower.Follower(), nullptr);
    EXPECT_TRUE(follower.pWindow->IsTimelineFollowed());
    EXPECT_FALSE(Route(*follower.pWindow, MediaProperty::File, 1));
    EXPECT_FALSE(Route(*follower.pWindow, MediaProperty::Rate, 2));
    EXPECT_EQ(follower.Engine().FileName(), m_strA);
    EXPECT_EQ(follower.Engine().Rate(), 1.0);
}

TEST_F(SyncPlaybackTest, ALateJoinerLocksOnAndPausesOnTheLeadersFrame)
{
    CSyncClient leader = PlayingLeader();
    CSyncClient follower = MakeFollower(m_state, leader.Leader()->Port(), {m_strA, m_strB});
    ASSERT_TRUE(WaitUntil([&] { return Locked(follower); }, kWaitMs)) << follower.Follower()->StatusText().toStdString();
    EXPECT_EQ(follower.Engine().FileName(), m_strA);
    EXPECT_EQ(leader.Leader()->FollowerCount(), 1);
    EXPECT_TRUE(Logged("locked to 127.0.0.1:" + std::to_string(leader.Leader()->Port())));

    // Paused on the leader: both rest on the same frame.
    leader.pWindow->m_player.InvokeMethod2002();
    ASSERT_TRUE(WaitUntil([&] {
        return leader.Engine().IsPausedSettled() && follower.Engine().IsPausedSettled() && Locked(follower);
    }, kWaitMs));
    const int64_t nLeader = leader.Engine().Position().value_or(-1);
    const int64_t nFollower = follower.Engine().Position().value_or(-1);
    EXPECT_LE(std::llabs(nLeader - nFollower), kFrameNs) << nLeader << " against " << nFollower;

    // And play on together.
    leader.pWindow->m_player.Play();
    ASSERT_TRUE(WaitUntil([&] { return follower.Engine().IsPlaying() && Locked(follower); }, kWaitMs));
}

TEST_F(SyncPlaybackTest, AFollowerTakesTheLeadersRateAndFileNotItsOwnRows)
{
    CSyncClient leader = PlayingLeader();
    CSyncClient follower = MakeFollower(m_state, leader.Leader()->Port(), {m_strA, m_strB});
    ASSERT_TRUE(WaitUntil([&] { return Locked(follower); }, kWaitMs));

    ASSERT_TRUE(Route(*leader.pWindow, MediaProperty::Rate, 1.5));
    const auto onRate = [&](double dRate) {
        const double dFollower = follower.Engine().Rate();
        const auto error = follower.Follower()->LastError();
        return Locked(follower) && std::fabs(dFollower - dRate) <= 0.05 * dRate && error
            && std::llabs(*error) <= CSyncFollower::kLockNs;
    };
    ASSERT_TRUE(WaitUntil([&] { return onRate(1.5); }, kWaitMs)) << follower.Engine().Rate();

    ASSERT_TRUE(Route(*leader.pWindow, MediaProperty::File, 1));
    ASSERT_TRUE(WaitUntil([&] { return follower.Engine().FileName() == m_strB && onRate(1.5); }, kWaitMs))
        << follower.Follower()->StatusText().toStdString();
}

TEST_F(SyncPlaybackTest, ALostLeaderLeavesTheFollowerPlayingUntilItIsBack)
{
    CSyncClient leader = PlayingLeader();
    const uint16_t nPort = leader.Leader()->Port();
    CSyncClient follower = MakeFollower(m_state, nPort, {m_strA, m_strB});
    ASSERT_TRUE(WaitUntil([&] { return Locked(follower); }, kWaitMs));

    // The leader's program ends; its picture plays on here for the test's sake.
    leader.pSession.reset();
    ASSERT_TRUE(WaitUntil([&] { return follower.Follower()->GetState() == CSyncFollower::State::Lost; }, kWaitMs));
    EXPECT_EQ(follower.Follower()->StatusText().toStdString(),
              "Sync: lost the leader at 127.0.0.1:" + std::to_string(nPort) + "; playing on its last calibration");
    // The automation status says the same.
    QObject owner;
    CRemoteControl remote(m_state, &owner);
    QString strStatus;
    EXPECT_EQ(remote.GetSyncStatus(strStatus), QStringLiteral("follower"));
    EXPECT_EQ(strStatus, follower.Follower()->StatusText());
    EXPECT_TRUE(Logged("lost the leader at 127.0.0.1:" + std::to_string(nPort)));
    const int64_t nThen = follower.Engine().Position().value_or(0);
    ASSERT_TRUE(WaitUntil([&] {
        return follower.Engine().IsPlaying() && follower.Engine().Position().value_or(nThen) != nThen;
    }, kWaitMs)) << "the follower stopped with its leader";

    // Started again on the same port, the leader is picked up by itself.
    m_state.m_settings.m_strSyncRole = "leader";
    m_state.m_settings.m_strSyncPort = std::to_string(nPort);
    leader.pSession = std::make_unique<CSyncSession>(m_state, *leader.pWindow);
    ASSERT_NE(leader.Leader(), nullptr);
    ASSERT_TRUE(WaitUntil([&] { return Locked(follower); }, kWaitMs)) << follower.Follower()->StatusText().toStdString();
}

TEST_F(SyncPlaybackTest, AnotherFileListIsRefusedAndNeverPlayed)
{
    CSyncClient leader = PlayingLeader();
    ASSERT_TRUE(Route(*leader.pWindow, MediaProperty::File, 1));
    CSyncClient follower = MakeFollower(m_state, leader.Leader()->Port(), {m_strA, m_strC});
    ASSERT_TRUE(WaitUntil([&] { return follower.Follower()->GetState() == CSyncFollower::State::Refused; }, kWaitMs));
    const std::string strWhy = "file 2 is clip12s.mp4 there but clip10s.webm here";
    EXPECT_NE(follower.Follower()->StatusText().toStdString().find(strWhy), std::string::npos)
        << follower.Follower()->StatusText().toStdString();
    EXPECT_TRUE(Logged(strWhy));
    EXPECT_NE(follower.Engine().FileName(), m_strC);
    EXPECT_NE(follower.Engine().FileName(), m_strB);
}

TEST_F(SyncPlaybackTest, ALeadersNewListIsCheckedAgain)
{
    CSyncClient leader = PlayingLeader();
    CSyncClient follower = MakeFollower(m_state, leader.Leader()->Port(), {m_strA, m_strB});
    ASSERT_TRUE(WaitUntil([&] { return Locked(follower); }, kWaitMs));
    const std::string files[] = {m_strA, m_strC};
    leader.pWindow->SetFileList(files);
    ASSERT_TRUE(WaitUntil([&] { return follower.Follower()->GetState() == CSyncFollower::State::Refused; }, kWaitMs));
    EXPECT_NE(follower.Follower()->StatusText().toStdString().find("file 2 is clip10s.webm there but clip12s.mp4 here"),
              std::string::npos)
        << follower.Follower()->StatusText().toStdString();
}

TEST_F(SyncPlaybackTest, AnotherVersionIsRefusedNamingIt)
{
    const std::string strOther = std::to_string(kSyncVersion + 1);
    CScriptedLeader fake(QByteArray::fromStdString("VELTRANE-SYNC " + strOther
                                                   + " 5020\nnokey\nfiles 1\nentry 1 clip10s.mp4\nfile 1 0\n"));
    CSyncClient follower = MakeFollower(m_state, fake.Port(), {m_strA});
    ASSERT_TRUE(WaitUntil([&] { return follower.Follower()->GetState() == CSyncFollower::State::Refused; }, kWaitMs));
    EXPECT_NE(follower.Follower()->StatusText().toStdString().find(
                  "it speaks version " + strOther + " of the channel, this client version " + std::to_string(kSyncVersion)),
              std::string::npos)
        << follower.Follower()->StatusText().toStdString();
    // It is asked again later, and refused again.
    ASSERT_TRUE(WaitUntil([&] { return fake.Connections() >= 2; }, kWaitMs));
    EXPECT_EQ(follower.Follower()->GetState(), CSyncFollower::State::Refused);
}

TEST_F(SyncPlaybackTest, ABadLineIsLoggedAndChangesNothing)
{
    CScriptedLeader fake("VELTRANE-SYNC 2 9\nnokey\nfiles 1\nentry 1 clip10s.mp4\nrate abc 1 2\nfile 2 0\n");
    CSyncClient follower = MakeFollower(m_state, fake.Port(), {m_strA});
    ASSERT_TRUE(WaitUntil([&] { return follower.Follower()->BadLines() == 2; }, kWaitMs));
    EXPECT_EQ(follower.Follower()->GetState(), CSyncFollower::State::Following);
    EXPECT_TRUE(Logged("a bad line from the leader at 127.0.0.1:" + std::to_string(fake.Port())
                       + " (\"rate\": the rate \"abc\" is no decimal number) was ignored"));
    EXPECT_TRUE(Logged("(file 2 is beyond the list of 1) was ignored"));
    EXPECT_EQ(follower.Engine().FileName(), m_strA);
    EXPECT_EQ(follower.Engine().Rate(), 1.0);
}

}  // namespace
