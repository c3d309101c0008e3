// Unloading the engine right after DV_Close while the card keeps storing messages and
// reporting them. A program of its own: here nothing else holds the library, so dlclose takes
// it out of the process (the other card tests keep it mapped; ThreadSanitizer's runtime keeps
// every library it saw).
#include <atomic>

#include "VeltranaAT/tests/CardTestSupport.h"

using cardtest::CardTest;
using cardtest::Library;
using lumora::sim::CardState;
using lumora::sim::IncomingSms;

// The device manager's shutdown while the card keeps storing messages and reporting them:
// reports stop with DV_PreClose, DV_Close waits for the running report threads, and the
// library is unloaded right after. Loaded again, the engine works.
TEST_F(CardTest, UnloadWhileMessagesKeepArriving) {
    Initialise();
    card->withState([](CardState& s) { s.storages["ME"].capacity = 100000; });
    std::atomic<bool> stop{false};
    std::atomic<int> delivered{0};
    std::thread storm([&] {
        IncomingSms sms;
        sms.sender = "10086";
        sms.text = "storm";
        sms.delivery = IncomingSms::Delivery::Stored;
        while (!stop.load() && delivered.load() < 400) {
            card->deliverSms(sms);
            ++delivered;
            std::this_thread::yield();
        }
    });
    ASSERT_TRUE(reports.messageCount.waitFor(5)) << card->transcriptText();
    lib.DV_PreClose();
    lib.SetCallbackForIncommingMsg(nullptr);
    lib.SetCallbackForChangeMode(nullptr);
    lib.SetCallbackForMsgMediumFull(nullptr);
    lib.DV_Close();
    const int afterClose = reports.messageCount.value();
    lib.unload();
    // The card goes on reporting into a closed port for a while.
    const int atUnload = delivered.load();
    lumora::test::eventually([&] { return delivered.load() >= atUnload + 50 || delivered >= 400; });
    stop = true;
    storm.join();
    EXPECT_EQ(reports.messageCount.value(), afterClose);
    for (const auto& m : reports.messages())
        EXPECT_EQ(cardtest::TextOf(m), "storm");

    Library again;
    ASSERT_TRUE(again.loaded());
    ASSERT_EQ(again.DV_SetPathAndXmlFile(cardtest::FrameworksDir().c_str(),
                                         cardtest::DescriptionFile().c_str()),
              0);
    ASSERT_EQ(again.DV_SetLogDataPath(dir.path().c_str()), 0);
    ASSERT_EQ(again.DV_SetDevicePort(card->atPort().c_str()), 0);
    ASSERT_EQ(again.DV_Init(0), 0);
    unsigned value = 0;
    EXPECT_EQ(again.DV_GetNetworkSignal(&value), 0);
    EXPECT_EQ(value, 20u);
    again.DV_PreClose();
    again.DV_Close();
}
