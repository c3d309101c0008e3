// Unloading the engine right after DV_Close while the card keeps storing messages and
// reporting them. A program of its own: here nothing else holds the library, so dlclose takes
// it out of the process (the other card tests keep it mapped; ThreadSanitizer's runtime keeps
// every library it saw).
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "VeltranaAT/tests/CardTestSupport.h"
#include "include/ATComm.h"

using cardtest::CardTest;
using cardtest::Library;
using lumora::sim::CardState;
using lumora::sim::IncomingSms;

namespace {

// A library's file name among the process's mapped files.
bool Mapped(const std::string& file) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.size() > file.size() &&
            line.compare(line.size() - file.size() - 1, std::string::npos, "/" + file) == 0)
            return true;
    }
    return false;
}

long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        long value = 0;
        if (key == "VmRSS:" && status >> value)
            return value;
        status.ignore(256, '\n');
    }
    return -1;
}

std::size_t Entries(const char* folder) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder))
        ++n;
    return n;
}

// The sanitizers keep freed memory aside, so resident size says nothing there; and
// under ThreadSanitizer the libraries stay mapped after dlclose (its runtime keeps them).
#if defined(__SANITIZE_THREAD__)
constexpr bool kMemoryIsTheSanitizers = true;
constexpr bool kLibrariesStayMapped = true;
#elif defined(__SANITIZE_ADDRESS__)
constexpr bool kMemoryIsTheSanitizers = true;
constexpr bool kLibrariesStayMapped = false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kMemoryIsTheSanitizers = true;
constexpr bool kLibrariesStayMapped = true;
#elif __has_feature(address_sanitizer)
constexpr bool kMemoryIsTheSanitizers = true;
constexpr bool kLibrariesStayMapped = false;
#else
constexpr bool kMemoryIsTheSanitizers = false;
constexpr bool kLibrariesStayMapped = false;
#endif
#else
constexpr bool kMemoryIsTheSanitizers = false;
constexpr bool kLibrariesStayMapped = false;
#endif

}  // namespace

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

// The device manager's card session, over and over: load, initialise, a command, close,
// unload. Both libraries leave the process at every unload (nothing in them pins them), and
// the process's memory, threads and descriptors stay where they were.
TEST(CardUnload, SessionsLeaveNothingBehind) {
    lumora::FakeClock clock;
    lumora::ScopedClock scoped{clock};
    lumora::test::TempDir dir;
    lumora::sim::CardOptions o;
    o.folder = dir.path();
    o.rows = lumora::sim::fullDialect();
    const auto session = [&] {
        lumora::sim::SimCard card(o);  // a card per session: its transcript grows with use
        cardtest::Library lib;
        ASSERT_TRUE(lib.loaded()) << lib.error();
        ASSERT_EQ(lib.DV_SetPathAndXmlFile(cardtest::FrameworksDir().c_str(),
                                           cardtest::DescriptionFile().c_str()),
                  0);
        ASSERT_EQ(lib.DV_SetLogDataPath(dir.path().c_str()), 0);
        ASSERT_EQ(lib.DV_SetDevicePort(card.atPort().c_str()), 0);
        ASSERT_EQ(lib.DV_Init(0), 0);
        int modes = 0;
        ASSERT_EQ(lib.DV_GetSupportMode(&modes), 0);
        lib.DV_PreClose();
        ASSERT_EQ(lib.DV_Close(), 0);
        lib.unload();
        if (!kLibrariesStayMapped) {
            EXPECT_FALSE(Mapped(VELTRANA_AT_LIBRARY));
            EXPECT_FALSE(Mapped(VELTRANA_SERIAL_LIBRARY));
        }
    };
    for (int i = 0; i < 3 && !HasFailure(); ++i)
        session();  // what lives for the process (the C++ and Boost run-time state) is set up
    ASSERT_FALSE(HasFailure());
    const long rss = ResidentKiB();
    const std::size_t threads = Entries("/proc/self/task");
    const std::size_t fds = Entries("/proc/self/fd");
    // Under the sanitizers only threads and descriptors are counted: fewer sessions do.
    constexpr int kSessions = kMemoryIsTheSanitizers ? 50 : 200;
    for (int i = 0; i < kSessions && !HasFailure(); ++i)
        session();
    const long grown = ResidentKiB() - rss;
    RecordProperty("rss_growth_kib", static_cast<int>(grown));
    std::printf("resident size %ld KiB before, grew by %ld KiB over %d sessions\n", rss, grown,
                kSessions);
    if (!kMemoryIsTheSanitizers) {
        // A link or an engine kept per session costs about 10 KiB, 2 MiB here; what the
        // allocator keeps after the first sessions is some 200 KiB, once.
        EXPECT_LT(grown, 1024) << "KiB over " << kSessions << " sessions";
    }
    EXPECT_TRUE(lumora::test::eventually([&] { return Entries("/proc/self/task") == threads; }))
        << Entries("/proc/self/task") << " threads, " << threads << " before";
    EXPECT_EQ(Entries("/proc/self/fd"), fds);
}
