#include "GeometryPacer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr int64_t kMs = 1'000'000;
constexpr int64_t kFrame = 16 * kMs;

// A window's queue driven by hand: what the server was sent, in order.
struct Driver {
    CGeometryPacer pacer{kFrame};
    int64_t nNow = 0;
    std::vector<CGeometryPacer::Geometry> sent;

    // Sends what waits if it may go now; true when something went.
    bool Pass()
    {
        if (!pacer.MayGo(nNow))
            return false;
        sent.push_back(pacer.Take(nNow));
        return true;
    }
    void Move(int x, int y) { pacer.Want(QPoint(x, y), std::nullopt); }
};

TEST(GeometryPacer, OneRequestOnItsWayAndTheLatestGoesOnTheAnswer)
{
    Driver d;
    d.Move(1, 1);
    ASSERT_TRUE(d.Pass()) << "nothing was on its way: the first request goes at once";
    // Three changes while it is unanswered: none goes, however long the pass.
    d.Move(2, 2);
    d.pacer.Want(std::nullopt, QSize(30, 20));
    d.Move(3, 3);
    d.nNow += 10 * kMs;
    EXPECT_FALSE(d.Pass());
    EXPECT_TRUE(d.pacer.InFlight());
    d.pacer.Answered();
    ASSERT_TRUE(d.Pass()) << "the answer lets the waiting one go";
    ASSERT_EQ(d.sent.size(), 2u);
    EXPECT_EQ(d.sent[1].pos, QPoint(3, 3)) << "latest position wins";
    EXPECT_EQ(d.sent[1].size, QSize(30, 20)) << "a size asked in between goes with it";
    EXPECT_FALSE(d.Pass()) << "nothing is left to send";
    EXPECT_FALSE(d.pacer.WakeAt(d.nNow).has_value());
    EXPECT_EQ(d.pacer.AnswersTaken(), 1u);
    EXPECT_EQ(d.pacer.Unanswered(), 0u);
}

TEST(GeometryPacer, AnAnswerThatNeverComesHoldsTheQueueOnlyForTheWait)
{
    Driver d;
    d.Move(5, 5);
    ASSERT_TRUE(d.Pass());
    d.Move(6, 6);
    const std::optional<int64_t> wake = d.pacer.WakeAt(d.nNow);
    ASSERT_TRUE(wake.has_value()) << "a waiting request needs a time to go without an answer";
    EXPECT_EQ(*wake, CGeometryPacer::kAnswerWaitNs);
    d.nNow = *wake - 1;
    EXPECT_FALSE(d.Pass());
    d.nNow = *wake;
    ASSERT_TRUE(d.Pass());
    EXPECT_EQ(d.sent.back().pos, QPoint(6, 6));
    EXPECT_EQ(d.pacer.Unanswered(), 1u);
    // A late answer to the first request ends the wait for the second: never
    // more than one thought to be on its way.
    d.pacer.Answered();
    EXPECT_FALSE(d.pacer.InFlight());
}

TEST(GeometryPacer, FastAnswersArePacedByTheFrameOnlyBeyondItsShare)
{
    Driver d;
    // The server answers at once: the first kPerFrame requests of a frame go
    // as they come, the next waits until the oldest of them is a frame old.
    for (int i = 0; i < CGeometryPacer::kPerFrame; ++i) {
        d.Move(i, 0);
        ASSERT_TRUE(d.Pass()) << "request " << i;
        d.pacer.Answered();
        d.nNow += kMs;
    }
    d.Move(100, 0);
    EXPECT_FALSE(d.Pass());
    const std::optional<int64_t> wake = d.pacer.WakeAt(d.nNow);
    ASSERT_TRUE(wake.has_value());
    EXPECT_EQ(*wake, kFrame) << "a frame after the first of the frame";
    d.Move(101, 0);
    d.nNow = *wake;
    ASSERT_TRUE(d.Pass());
    EXPECT_EQ(d.sent.back().pos, QPoint(101, 0));
    EXPECT_EQ(d.sent.size(), size_t(CGeometryPacer::kPerFrame + 1));
}

TEST(GeometryPacer, ASecondSizeWithinAFrameWaitsWhilePositionsGoOn)
{
    Driver d;
    d.pacer.Want(QPoint(1, 1), QSize(10, 10));
    ASSERT_TRUE(d.Pass());
    EXPECT_EQ(d.sent.back().size, QSize(10, 10)) << "the first size of a frame goes at once";
    d.pacer.Answered();
    d.nNow += kMs;
    d.pacer.Want(QPoint(2, 2), QSize(20, 20));
    ASSERT_TRUE(d.Pass()) << "the position does not wait for the size";
    EXPECT_EQ(d.sent.back().pos, QPoint(2, 2));
    EXPECT_FALSE(d.sent.back().size.has_value());
    d.pacer.Answered();
    // Only the size waits now, until a frame after the one before it.
    EXPECT_FALSE(d.Pass());
    ASSERT_EQ(d.pacer.WakeAt(d.nNow), kFrame);
    d.nNow += kMs;
    d.pacer.Want(std::nullopt, QSize(30, 30));
    d.Move(3, 3);
    ASSERT_TRUE(d.Pass());
    EXPECT_FALSE(d.sent.back().size.has_value());
    d.pacer.Answered();
    d.nNow = kFrame;
    ASSERT_TRUE(d.Pass());
    EXPECT_EQ(d.sent.back().size, QSize(30, 30)) << "the latest size goes when its frame is over";
    EXPECT_FALSE(d.sent.back().pos.has_value());
    // A caller that must send now takes the held size too.
    d.pacer.Answered();
    d.pacer.Want(std::nullopt, QSize(40, 40));
    EXPECT_FALSE(d.pacer.MayGo(d.nNow));
    EXPECT_EQ(d.pacer.Take(d.nNow, true).size, QSize(40, 40));
}

TEST(GeometryPacer, AnswersWithoutARequestChangeNothing)
{
    Driver d;
    d.pacer.Answered();  // the window manager's own configure
    EXPECT_FALSE(d.Pass());
    EXPECT_EQ(d.pacer.AnswersTaken(), 0u);
    d.Move(1, 2);
    ASSERT_TRUE(d.Pass());
    EXPECT_EQ(d.sent.back().pos, QPoint(1, 2));
    EXPECT_FALSE(d.sent.back().size.has_value()) << "only what was asked for is sent";
}

}  // namespace
