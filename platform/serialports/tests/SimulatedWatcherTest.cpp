/*
 * Drives a SimulatedSerialPortWatcher through plugging, unplugging, a failed start and a stop, and
 * compares what its callbacks logged in a WatchLog with a summary such as "S A() E". The callbacks
 * do not run in step with the test, so each test drains, stops or waits for a number of entries
 * before it reads the log.
 */
#include <gtest/gtest.h>

#include "platform/serialports/SimulatedSerialPortWatcher.h"
#include "platform/serialports/tests/WatcherTestSupport.h"

using lumora::SerialPort;
using lumora::SimulatedSerialPortWatcher;
using lumora::test::WatchLog;

TEST(SimulatedWatcher, EventsInCallOrderWithIds) {
    WatchLog log;
    SimulatedSerialPortWatcher w;
    // Plugged before start(), so it is reported as the first batch, right after S.
    const auto at = w.plug({{"ttyVT.AT", "/x/ttyVT.AT"}});
    w.start(log.events());
    const auto later = w.plug({{"ttyVT.Modem", "/x/ttyVT.Modem"}, {"ttyVT.Diag", "/x/ttyVT.Diag"}});
    EXPECT_TRUE(w.unplug(later[1].id));
    EXPECT_FALSE(w.unplug(later[1].id));  // one removal per port
    EXPECT_FALSE(w.unplug(987654321));
    EXPECT_EQ(w.unplugPath("/x/ttyVT.AT"), 1);
    w.drain();
    EXPECT_EQ(log.summary(), "S A(ttyVT.AT) A(ttyVT.Modem,ttyVT.Diag) R(ttyVT.Diag) R(ttyVT.AT)");
    const auto removals = log.removals();
    ASSERT_EQ(removals.size(), 2u);
    EXPECT_EQ(removals[0], later[1]);
    EXPECT_EQ(removals[1], at[0]);
    EXPECT_NE(at[0].id, later[0].id);
    w.stop();
    EXPECT_EQ(log.entries().back().kind, 'E');
}

TEST(SimulatedWatcher, EmptyFirstBatchAndFailedStart) {
    WatchLog ok;
    {
        SimulatedSerialPortWatcher w;
        w.start(ok.events());
        w.drain();
    }
    // Leaving the scope destroyed the watcher, which is what logs E here; a start with no ports
    // still reports one empty batch.
    EXPECT_EQ(ok.summary(), "S A() E");

    WatchLog bad;
    SimulatedSerialPortWatcher w;
    w.failStart("no folder");
    w.start(bad.events());
    // The three entries are S, F and E: a failed start still finishes, but has no arrival batch.
    ASSERT_TRUE(bad.waitFor(3));
    EXPECT_EQ(bad.summary(), "S F E");
    EXPECT_EQ(bad.entries()[1].reason, "no folder");
}

TEST(SimulatedWatcher, StopFromCallbackEndsTheThread) {
    WatchLog log;
    SimulatedSerialPortWatcher w;
    auto events = log.events();
    auto arrived = events.arrived;
    events.arrived = [&](const std::vector<SerialPort>& p) {
        // Logs the batch before asking for the stop, so A comes ahead of E.
        arrived(p);
        w.requestStop();
    };
    w.start(events);
    ASSERT_TRUE(log.waitFor(3));
    EXPECT_EQ(log.summary(), "S A() E");
    w.stop();
    w.stop();
}
