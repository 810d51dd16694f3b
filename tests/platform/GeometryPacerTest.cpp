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
