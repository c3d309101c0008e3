// LUMORA_SIMULATION (set for this test to a run folder with a scenario) selects the simulated
// backend with the run's scenario; nothing of the machine's network is read.
#include <gtest/gtest.h>

#include "platform/netconfig/NetConfig.h"
#include "platform/netconfig/SimulatedNetwork.h"

using namespace lumora::netconfig;

TEST(DefaultBackend, ASimulatedRunUsesTheScenarioOfItsRunFolder) {
    ASSERT_NE(SimulatedNetwork::current(), nullptr);
    const QString ethernet = QStringLiteral("6E1B7C1A-5A0E-4E59-9D2B-0A3C9E1F2D41");
    EXPECT_EQ(primaryService(), ethernet);
    auto prefs = Preferences::open(QStringLiteral("com.Qorvid.Corvinet"));
    ASSERT_TRUE(prefs);
    EXPECT_EQ(prefs->serviceOrder(prefs->currentSetId()), QStringList{ethernet});
    const auto list = interfaces();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->at(0).ipv4, "192.168.50.20");
}
