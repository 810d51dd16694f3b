// The retry schedule of an unattended connection, on a short interval.
#include "Reconnector.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <gtest/gtest.h>

#include <vector>

namespace {
constexpr int kInterval = 100;

class ReconnectorTest : public ::testing::Test {
protected:
    // Each attempt is recorded and, like a refused connection, fails at once.
    CReconnector m_reconnector{[this] {
                                   m_attempts.push_back(m_clock.elapsed());
                                   if (m_bAttemptsFail)
                                       m_reconnector.OnStatus(false);
                               },
                               kInterval};
    std::vector<qint64> m_attempts;
    bool m_bAttemptsFail = true;
    QElapsedTimer m_clock;

    void SetUp() override { m_clock.start(); }
};

TEST_F(ReconnectorTest, WantedConnectionIsTriedAgainAtTheIntervalUntilGivenUp)
{
    m_reconnector.Want();
    m_reconnector.OnStatus(false);
    m_reconnector.OnStatus(false);  // the same loss told twice: still one attempt per interval
    EXPECT_TRUE(m_reconnector.IsPending());
    EXPECT_TRUE(m_attempts.empty());

    ASSERT_TRUE(QTest::qWaitFor([this] { return m_attempts.size() >= 3; }, 5000));
    // Coarse timers may fire a little early and the clock counts whole
    // milliseconds; what must not happen is a retry without the wait.
    constexpr qint64 kAtLeast = kInterval / 2;
    EXPECT_GE(m_attempts[0], kAtLeast);
    for (size_t i = 1; i < m_attempts.size(); ++i)
        EXPECT_GE(m_attempts[i] - m_attempts[i - 1], kAtLeast) << "attempt " << i;

    m_reconnector.GiveUp();
    EXPECT_FALSE(m_reconnector.IsPending());
    const size_t nAttempts = m_attempts.size();
    m_reconnector.OnStatus(false);
    // Attempts come only from the timer, so none is coming.
    EXPECT_FALSE(m_reconnector.IsPending());
    QCoreApplication::processEvents();
    EXPECT_EQ(m_attempts.size(), nAttempts);
}

TEST_F(ReconnectorTest, StandingConnectionEndsTheRetriesUntilItIsLost)
{
    m_bAttemptsFail = false;
    m_reconnector.Want();
    m_reconnector.OnStatus(false);
    m_reconnector.OnStatus(true);  // an attempt under way succeeded meanwhile
    EXPECT_FALSE(m_reconnector.IsPending());
    EXPECT_TRUE(m_attempts.empty());

    m_reconnector.OnStatus(false);  // the server went away
    ASSERT_TRUE(QTest::qWaitFor([this] { return m_attempts.size() == 1; }, 5000));
    EXPECT_FALSE(m_reconnector.IsPending());
}

TEST_F(ReconnectorTest, UnwantedConnectionIsNeverTried)
{
    m_reconnector.OnStatus(false);
    EXPECT_FALSE(m_reconnector.IsPending());
    m_reconnector.Want();
    m_reconnector.GiveUp();
    m_reconnector.OnStatus(false);
    EXPECT_FALSE(m_reconnector.IsPending());
    EXPECT_TRUE(m_attempts.empty());
}
}
