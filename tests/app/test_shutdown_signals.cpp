/*
 * Raises real signals in the test process to check that an installed CShutdownSignals turns each
 * into one ShutdownRequested from the event loop, and that its destruction puts back the handlers
 * it replaced.
 */
#include "ShutdownSignals.h"

#include <QSignalSpy>
#include <csignal>
#include <gtest/gtest.h>

namespace {
TEST(ShutdownSignals, EachSignalBecomesOneRequestOnTheEventLoop)
{
    for (int nSignal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(nSignal);
        CShutdownSignals signals;
        ASSERT_TRUE(signals.Install());
        QSignalSpy spy(&signals, &CShutdownSignals::ShutdownRequested);
        // raise() returns after the handler has run in this thread, so the zero count below does
        // not depend on timing.
        ASSERT_EQ(raise(nSignal), 0);
        // Nothing happens inside the handler; the request waits for the loop.
        EXPECT_EQ(spy.count(), 0);
        ASSERT_TRUE(spy.wait(5000));
        ASSERT_EQ(spy.count(), 1);
        EXPECT_EQ(spy.at(0).at(0).toInt(), nSignal);
    }
}

TEST(ShutdownSignals, RestoresThePreviousHandlers)
{
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction before;
    ASSERT_EQ(sigaction(SIGHUP, &ignore, &before), 0);
    {
        CShutdownSignals signals;
        ASSERT_TRUE(signals.Install());
        // One set of handlers at a time.
        CShutdownSignals second;
        EXPECT_FALSE(second.Install());
    }
    struct sigaction now;
    // One call reads what the destructor left in place and reinstates the handler from before the
    // test.
    ASSERT_EQ(sigaction(SIGHUP, &before, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
}
}
