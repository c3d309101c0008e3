// The web interface centre of a simulated run (LUMORA_SIMULATION names simulated-run/ here).
#include <gtest/gtest.h>

#include "webinterface/LMAccessQueue.h"
#include "webinterface/LMWebInterfaceCenter.h"

namespace {

TEST(SimulatedRun, TheDefaultCentreReadsTheRunsUrlTable) {
    LMWebInterfaceCenter& c = LMWebInterfaceCenter::defaultCenter();
    EXPECT_EQ(c.getUrlByName(QStringLiteral("MarketingDataUrl")).toStdString(),
              "https://127.0.0.1:9/run/marketing");
    EXPECT_EQ(c.getUrlByName(QStringLiteral("StatisticsDataUrl")).toStdString(),
              "https://127.0.0.1:9/run/statistics");
    c.stopAllHttpAccess();
}

}  // namespace
