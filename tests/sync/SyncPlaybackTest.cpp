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

#include <gst/net/gstnettimeprovider.h>

#include <cmath>
#include <cstdlib>
#include <optional>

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

// The system clock's time now: the clock the leader runs on and exports.
int64_t ClockNow()
{
    GstClock* pClock = gst_system_clock_obtain();
    const int64_t nNow = int64_t(gst_clock_get_time(pClock));
    gst_object_unref(pClock);
    return nNow;
}

// The first line of socket's that starts with strPrefix, read as it comes.
std::optional<SyncLine> ReadLine(QTcpSocket& socket, QByteArray& buffer, const QByteArray& prefix)
{
    std::optional<SyncLine> found;
    EXPECT_TRUE(WaitUntil([&] {
        buffer += socket.readAll();
        for (const QByteArray& line : buffer.split('\n'))
            if (line.startsWith(prefix) && (found = ParseSyncLine(line.toStdString())))
                return true;
        return false;
    }, kWaitMs)) << "no line " << prefix.toStdString();
    return found;
}

TEST_F(SyncPlaybackTest, ALeadersRateTakesEffectAtTheAnnouncedTimeOnEveryClient)
{
    CSyncClient leader = PlayingLeader();
    CSyncClient follower = MakeFollower(m_state, leader.Leader()->Port(), {m_strA, m_strB});
    ASSERT_TRUE(WaitUntil([&] { return Locked(follower); }, kWaitMs));
    // A second follower of the test's own reads what the leader announces.
    QTcpSocket observer;
    observer.connectToHost(QStringLiteral("127.0.0.1"), leader.Leader()->Port());
    QByteArray buffer;
    // Without a key, on this machine: the handshake is a "nokey" each way.
    ASSERT_TRUE(ReadLine(observer, buffer, "nokey"));
    observer.write("nokey\n");
    ASSERT_TRUE(ReadLine(observer, buffer, "pos "));
    buffer.clear();

    const int64_t nAsked = ClockNow();
    const std::optional<int64_t> asked = leader.Engine().Position();
    const int64_t nSpan = ClockNow() - nAsked;
    ASSERT_TRUE(asked);
    ASSERT_TRUE(Route(*leader.pWindow, MediaProperty::Rate, 1.5));
    // Not taken at once, even by the leader.
    EXPECT_EQ(leader.Engine().AppliedRate(), 1.0);
    const std::optional<SyncLine> rate = ReadLine(observer, buffer, "rate ");
    ASSERT_TRUE(rate);
    EXPECT_EQ(rate->dRate, 1.5);
    EXPECT_GE(rate->nClock, nAsked + CSyncLeader::kRateLeadNs);
    // Where the stream is then, at the rate until then (the new one from
    // now on would be 15 ms further); within what reading the position takes.
    EXPECT_LE(std::fabs(double(rate->nPosition) - double(*asked + (rate->nClock - nAsked))),
              double(2 * GST_MSECOND + nSpan))
        << "announced " << rate->nPosition << " for " << rate->nClock << ", at " << *asked << " on " << nAsked;

    // Each client takes it at that clock time, not before (the follower's
    // trim keeps it within 5 % of the leader's rate).
    int64_t nLeaderAt = -1, nFollowerAt = -1;
    ASSERT_TRUE(WaitUntil([&] {
        if (nLeaderAt < 0 && leader.Engine().AppliedRate() == 1.5)
            nLeaderAt = ClockNow();
        if (nFollowerAt < 0 && std::fabs(follower.Engine().AppliedRate() - 1.5) <= 0.05 * 1.5)
            nFollowerAt = ClockNow();
        return nLeaderAt >= 0 && nFollowerAt >= 0;
    }, kWaitMs));
    EXPECT_GE(nLeaderAt, rate->nClock);
    EXPECT_GE(nFollowerAt, rate->nClock);
    // And the follower stays on the leader's frame through it.
    ASSERT_TRUE(WaitUntil([&] {
        const auto error = follower.Follower()->LastError();
        return Locked(follower) && error && std::llabs(*error) <= CSyncFollower::kLockNs;
    }, kWaitMs));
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

// The system clock exported on loopback, as a leader does.
class CExportedClock {
public:
    CExportedClock()
    {
        GstClock* pClock = gst_system_clock_obtain();
        m_pProvider = gst_net_time_provider_new(pClock, "127.0.0.1", 0);
        gst_object_unref(pClock);
    }
    ~CExportedClock()
    {
        if (m_pProvider != nullptr)
            gst_object_unref(m_pProvider);
    }
    int Port() const
    {
        gint nPort = 0;
        if (m_pProvider != nullptr)
            g_object_get(m_pProvider, "port", &nPort, nullptr);
        return nPort;
    }

private:
    GstNetTimeProvider* m_pProvider = nullptr;
};

std::string Line(SyncLineKind eKind, double dRate, int64_t nClock, int64_t nPosition, int nIndex = 1)
{
    SyncLine line;
    line.eKind = eKind;
    line.dRate = dRate;
    line.nClock = nClock;
    line.nPosition = nPosition;
    line.nIndex = nIndex;
    return FormatSyncLine(line);
}

TEST_F(SyncPlaybackTest, AFollowerTakesALateRateAtOnceAndAnAnnouncedOneAtItsTime)
{
    CExportedClock clock;
    ASSERT_GT(clock.Port(), 0);
    // File 1 has played for a second; a rate change that took effect just now arrives late.
    const int64_t nNow = ClockNow();
    CScriptedLeader fake(QByteArray::fromStdString("VELTRANE-SYNC " + std::to_string(kSyncVersion) + " "
                                                   + std::to_string(clock.Port()) + "\nnokey\nfiles 1\nentry 1 clip12s.mp4\n"
                                                   + Line(SyncLineKind::File, 1, nNow - GST_SECOND, 0)
                                                   + Line(SyncLineKind::Rate, 1.5, nNow, GST_SECOND)));
    CSyncClient follower = MakeFollower(m_state, fake.Port(), {m_strB});
    ASSERT_TRUE(WaitUntil([&] { return Locked(follower) && std::fabs(follower.Engine().AppliedRate() - 1.5) <= 0.075; },
                          kWaitMs))
        << follower.Follower()->StatusText().toStdString() << ", rate " << follower.Engine().AppliedRate();

    // One announced a second ahead waits for its time.
    const int64_t nAt = ClockNow() + GST_SECOND;
    fake.Send(Line(SyncLineKind::Rate, 0.75, nAt, GST_SECOND + int64_t(1.5 * double(nAt - nNow))));
    int64_t nTaken = -1;
    ASSERT_TRUE(WaitUntil([&] {
        if (std::fabs(follower.Engine().AppliedRate() - 0.75) <= 0.05 * 0.75)
            nTaken = ClockNow();
        return nTaken >= 0;
    }, kWaitMs));
    EXPECT_GE(nTaken, nAt);
    ASSERT_TRUE(WaitUntil([&] {
        const auto error = follower.Follower()->LastError();
        return Locked(follower) && error && std::llabs(*error) <= CSyncFollower::kLockNs;
    }, kWaitMs)) << follower.Follower()->StatusText().toStdString();
}

TEST_F(SyncPlaybackTest, ARateWaitingForItsTimeIsTheNextFilesRate)
{
    // The leader's rows asked it and its followers were told; a switch
    // before its time must not lose it.
    CSyncClient alone = MakeSyncClient(m_state, std::nullopt, {m_strA, m_strB});
    CPlaybinEngine& engine = alone.Engine();
    ASSERT_TRUE(WaitUntil([&] { return engine.IsPlaying(); }, kWaitMs));
    engine.SetRateAt(1.5, GstClockTime(ClockNow() + 60 * GST_SECOND));
    ASSERT_TRUE(Route(*alone.pWindow, MediaProperty::File, 1));
    ASSERT_TRUE(WaitUntil([&] { return engine.FileName() == m_strB && engine.IsPlaying(); }, kWaitMs));
    EXPECT_EQ(engine.AppliedRate(), 1.5);
}

TEST_F(SyncPlaybackTest, AStartAtAClockTimeDropsTheRatesTimedBeforeIt)
{
    CSyncClient alone = MakeSyncClient(m_state, std::nullopt, {m_strA});
    CPlaybinEngine& engine = alone.Engine();
    ASSERT_TRUE(WaitUntil([&] { return engine.IsPlaying(); }, kWaitMs));
    // A follower that starts again at the leader's frame has the changes
    // still to come timed again: those it had would come twice, or stale.
    engine.SetRateAt(2.0, GstClockTime(ClockNow() + 300 * GST_MSECOND));
    engine.PlayAt(GST_SECOND, 1.0, GstClockTime(ClockNow() + 100 * GST_MSECOND));
    ASSERT_TRUE(WaitUntil([&] { return engine.IsPlaying(); }, kWaitMs));
    // A change well after the dropped one's time ends the watch.
    engine.SetRateAt(1.25, GstClockTime(ClockNow() + 1500 * GST_MSECOND));
    bool bStale = false;
    ASSERT_TRUE(WaitUntil([&] {
        bStale = bStale || engine.AppliedRate() == 2.0;
        return engine.AppliedRate() == 1.25;
    }, kWaitMs));
    EXPECT_FALSE(bStale) << "a rate timed before the start came after it";
}

}  // namespace
