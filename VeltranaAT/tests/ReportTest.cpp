// Recognising the card's reports line by line, and their handling on report threads: pending
// texts, delivered messages, modes and the polling cache, the EV-DO signal, full storages.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <thread>

#include "VeltranaAT/PollCache.h"
#include "VeltranaAT/XmlParser.h"
#include "VeltranaAT/tests/EngineTestSupport.h"
#include "platform/core/Clock.h"

using namespace std::string_literals;
using namespace std::chrono_literals;

namespace {

// The end attribute is a character code in decimal: 26 is 1A, 59 the semicolon. A variant that has
// one stays pending until that character arrives, so its pattern has an optional tail and matches
// both the first line alone and the whole text. Variants without it are complete in one line.
const char* kReports = R"xml(
  <node name="HCMT"><r type="URC">
    <recvformat pattern="\^HCMT:([^,]*),(\d+),(\d+),(\d+),(\d+),(\d+),(\d+),(\d+),(\d+)(?:\r\n[\s\S]*)?" end="26" type="MESSAGE"/>
    <recvparam><callerID/><year/><month/><day/><hour/><minute/><second/><lang/><format/></recvparam>
  </r></node>
  <node name="HEXMSG"><r type="URC">
    <recvformat pattern="\^HEXMSG:([^,]*),(\d+)(?:\r\n[\s\S]*)?" end="26" type="MESSAGE" body="hex"/>
    <recvparam><callerID/><format/></recvparam>
  </r></node>
  <node name="PEND"><r type="URC">
    <recvformat pattern="\^PEND:(\d+)(?:\r\n(\d+);)?" end="59" type="MODE"/>
    <recvparam><sys_mode/></recvparam>
  </r></node>
  <node name="MODE"><r type="URC">
    <recvformat pattern="\^MODE:(\d+)(?:,(\d+))?" type="MODE"/><recvparam><sys_mode/></recvparam>
  </r></node>
  <node name="HDRRSSI"><r type="URC">
    <recvformat pattern="\^HDRRSSI:(\d+)" type="hdrrssi"/><recvparam><hdr_rssi/></recvparam>
  </r></node>
  <node name="SMMEMFULL"><r type="URC">
    <recvformat pattern="\^SMMEMFULL:&quot;?(SM|ME|sm)&quot;?" type="MSGMEDIUM_FULL"/>
    <recvparam><mem_type/></recvparam>
  </r></node>
  <node name="OTHERFULL"><r type="URC">
    <recvformat pattern="\^OTHERFULL:(SM|ME)" type="MSGMEDIUM_FULL"/><recvparam><mem_type/></recvparam>
  </r></node>
  <node name="HCMGSS"><r type="URC">
    <recvformat pattern="\^HCMGSS:(\d+)" type="MESSAGE_REPORT"/><recvparam><mr/></recvparam>
  </r></node>
)xml";

// The long message store and the polling cache are shared by the whole process, so SetUp empties
// both; otherwise one test's leftovers could decide the next one's results.
class Reports : public ::testing::Test {
  protected:
    void SetUp() override {
        engtest::LoadNodes(kReports);
        vat::CXmlParser::LongSmsStore().Clear();
        vat::CPollCache::Instance().Reset();
    }
    void TearDown() override { engtest::ReleaseEngine(); }

    // The length goes along because a UCS-2 line holds zero bytes. True means the line was
    // recognised, not that a callback follows.
    static bool Urc(const std::string& line) {
        return vat::CXmlParser::GetInstance()->IsURC(line.c_str(),
                                                     static_cast<unsigned>(line.size()));
    }
    // IsURC does not wait for the report threads, so a check of the cache, or that nothing was
    // called, needs this first.
    static void Settle() { vat::CXmlParser::GetInstance()->WaitForReports(); }

    engtest::Callbacks callbacks_;
};

}  // namespace

TEST_F(Reports, ADeliveredMessageWaitsForItsEndCharacter) {
    EXPECT_TRUE(Urc("\r\n^HCMT:10086,2013,4,9,21,30,5,0,1"));
    Settle();
    EXPECT_EQ(callbacks_.Get().messages.size(), 0u);
    EXPECT_TRUE(Urc("\r\nhello OK world\x1a"));
    ASSERT_TRUE(callbacks_.messages.waitFor(1));
    Settle();
    const auto got = callbacks_.Get().messages;
    ASSERT_EQ(got.size(), 1u);
    const _MSG& m = got[0];
    EXPECT_EQ(m.uiSize, DV_SIZE_MSG);
    EXPECT_EQ(m.iIndex, -1);
    EXPECT_EQ(m.iStorage, DV_MEMORY_CARD);
    EXPECT_EQ(m.iStatus, 1);
    EXPECT_EQ(m.iFormat, 1);
    EXPECT_STREQ(m.szNumber, "10086");
    EXPECT_STREQ(m.szTime, "2013-04-09 21:30:05");
    EXPECT_EQ(engtest::TextOf(m), "hello OK world");
}

TEST_F(Reports, AnEndCharacterInTheThirdLineMakesOneReport) {
    EXPECT_TRUE(Urc("\r\n^HCMT:10086,2013,4,9,21,30,5,0,1"));
    EXPECT_TRUE(Urc("\r\nline one"));
    EXPECT_TRUE(Urc("\r\nline two\x1a"));
    // UCS-2: U+4E1A holds a 1A byte, the text's end is the unit 00 1A after it.
    EXPECT_TRUE(Urc("\r\n^HCMT:10010,2013,4,9,21,30,5,0,6"));
    // The s suffix keeps the zero bytes; a plain literal would end after A1.
    EXPECT_TRUE(Urc("\r\n\x4e\x1a\x52\xa1\x00\x0d\x00\x0a\x00\x41\x00\x1a"s));
    ASSERT_TRUE(callbacks_.messages.waitFor(2));
    Settle();
    // The messages are handled on report threads and may arrive in either order, so the texts are
    // looked up by number.
    std::map<std::string, std::string> texts;
    for (const auto& m : callbacks_.Get().messages)
        texts[m.szNumber] = engtest::TextOf(m);
    EXPECT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts["10086"], "line one\r\nline two");
    EXPECT_EQ(texts["10010"], "业务\r\nA");
}

TEST_F(Reports, ALineThatMatchesNothingClearsThePendingText) {
    // PEND:4 waits for its semicolon, and RING, which fits no pattern, discards it. After that 7;
    // has nothing to complete and is no report by itself. The second try has no line between, so
    // just mode 2 reaches the callback; the 7 falls into a group without a name.
    EXPECT_TRUE(Urc("\r\n^PEND:4"));
    EXPECT_FALSE(Urc("\r\nRING"));
    EXPECT_FALSE(Urc("\r\n7;"));  // no longer completes anything
    EXPECT_TRUE(Urc("\r\n^PEND:2"));
    EXPECT_TRUE(Urc("\r\n7;"));
    ASSERT_TRUE(callbacks_.modes.waitFor(1));
    Settle();
    EXPECT_EQ(callbacks_.Get().modes, std::vector<int>{2});
    EXPECT_FALSE(Urc("\r\n"));
    EXPECT_FALSE(Urc(""));
    EXPECT_FALSE(Urc("\r\n+CSQ: 20,99"));
}

TEST_F(Reports, HexBodiesOnlyWhereTheVariantSaysSo) {
    // 4142 would be AB if decoded, but HCMT does not declare a hex body, so the digits stay.
    // HEXMSG turns 4E1A52A1 into two UCS-2 characters, and 123, an odd number of digits, is passed
    // on as it came.
    EXPECT_TRUE(Urc("\r\n^HCMT:10086,2013,4,9,21,30,5,0,1\r\n4142\x1a"));
    EXPECT_TRUE(Urc("\r\n^HEXMSG:10010,6\r\n4E1A52A1\x1a"));
    EXPECT_TRUE(Urc("\r\n^HEXMSG:10011,1\r\n123\x1a"));
    ASSERT_TRUE(callbacks_.messages.waitFor(3));
    Settle();
    std::map<std::string, std::string> texts;
    for (const auto& m : callbacks_.Get().messages)
        texts[m.szNumber] = engtest::TextOf(m);
    EXPECT_EQ(texts["10086"], "4142");
    EXPECT_EQ(texts["10010"], "业务");
    EXPECT_EQ(texts["10011"], "123");
}

TEST_F(Reports, AModeReportOfTheModeJustSetKeepsTheCacheFresh) {
    lumora::FakeClock clock;
    lumora::ScopedClock use(clock);
    vat::CPollCache& cache = vat::CPollCache::Instance();
    cache.Reset();
    cache.With([&](vat::PollState& s) {
        s.lastPoll = clock.now();
        s.sysInfo.iSysMode = 2;
    });
    // The mode noted here is what the next report is compared with: MODE:4 then writes 4 over the
    // polled 2 and starts the age anew.
    cache.NoteModeSet(4);
    EXPECT_FALSE(cache.IsFresh());  // aged: the next getter polls
    clock.advance(2s);
    EXPECT_TRUE(Urc("\r\n^MODE:4"));
    ASSERT_TRUE(callbacks_.modes.waitFor(1));
    Settle();
    EXPECT_EQ(cache.Snapshot().sysInfo.iSysMode, 4);
    EXPECT_TRUE(cache.IsFresh());
    // Fresh means an age of at most 3 s, counted from the report at 2 s and not from the poll at 0
    // s.
    clock.advance(3s);
    EXPECT_TRUE(cache.IsFresh());
    clock.advance(1ms);
    EXPECT_FALSE(cache.IsFresh());

    // Another mode is reported to the callback, and leaves the cache alone.
    EXPECT_TRUE(Urc("\r\n^MODE:8,2"));
    ASSERT_TRUE(callbacks_.modes.waitFor(2));
    Settle();
    EXPECT_EQ(callbacks_.Get().modes, (std::vector<int>{4, 8}));
    EXPECT_EQ(cache.Snapshot().sysInfo.iSysMode, 4);
    EXPECT_FALSE(cache.IsFresh());
}

TEST_F(Reports, TheEvdoSignalAndFullStorages) {
    vat::CPollCache& cache = vat::CPollCache::Instance();
    EXPECT_TRUE(Urc("\r\n^HDRRSSI:75"));  // the last EV-DO poll failed: ignored
    Settle();
    EXPECT_EQ(cache.Snapshot().hdrSignal, 0u);
    // 0 stands for a successful last poll; after it a report may overwrite the signal.
    cache.With([](vat::PollState& s) { s.retEvdoSignal = 0; });
    EXPECT_TRUE(Urc("\r\n^HDRRSSI:75"));
    Settle();
    EXPECT_EQ(cache.Snapshot().hdrSignal, 75u);

    EXPECT_TRUE(Urc("\r\n^SMMEMFULL:\"SM\""));
    EXPECT_TRUE(Urc("\r\n^SMMEMFULL:sm"));
    EXPECT_TRUE(Urc("\r\n^SMMEMFULL:ME"));
    EXPECT_TRUE(Urc("\r\n^OTHERFULL:SM"));  // not the card's storage-full report: no callback
    EXPECT_TRUE(Urc("\r\n^HCMGSS:3"));      // taken and ignored
    Settle();
    auto full = callbacks_.Get().full;
    // Sorted since the threads may finish in any order. SM and sm both give 2, ME gives 1.
    std::sort(full.begin(), full.end());
    EXPECT_EQ(full, (std::vector<int>{1, 2, 2}));
    EXPECT_EQ(callbacks_.Get().messages.size(), 0u);
}

namespace {
lumora::test::Signal* g_gate = nullptr;
std::atomic<int> g_blocked{0};
std::atomic<bool> g_callbackEnded{false};
// A plain function pointer carries no state, so the gate and the counters are globals. The count
// goes up before the wait, to show that the callback is running, and the flag is set last, to show
// that it got through.
void BlockingMode(_SYSTEM_MODE) {
    g_blocked.fetch_add(1);
    g_gate->wait();
    g_callbackEnded = true;
}
}  // namespace

// Release stops new report threads and returns only when the running ones have ended, so no
// engine code runs after it.
TEST_F(Reports, ReleaseJoinsTheReportThreads) {
    lumora::test::Signal gate;
    g_gate = &gate;
    g_blocked = 0;
    g_callbackEnded = false;
    vat::CXmlParser::SetModeNotify(&BlockingMode);
    auto* xml = vat::CXmlParser::GetInstance();
    EXPECT_TRUE(Urc("\r\n^MODE:2"));
    ASSERT_TRUE(lumora::test::eventually([] { return g_blocked.load() == 1; }));
    EXPECT_EQ(xml->RunningReports(), 1u);

    // Once stopped, a report is still recognised, but no thread starts for it.
    xml->StopReports();
    EXPECT_TRUE(Urc("\r\n^MODE:4"));
    EXPECT_EQ(xml->RunningReports(), 1u);

    bool endedBeforeRelease = false;
    // Release blocks until BlockingMode returns, and that waits for the gate, so calling it on
    // this thread before gate.set() would hang. The plain bool is read only after join().
    std::thread closer([&] {
        xml->Release();
        endedBeforeRelease = g_callbackEnded.load();
    });
    gate.set();
    closer.join();
    EXPECT_TRUE(endedBeforeRelease);
    // The report taken after the stop never reached the callback.
    EXPECT_EQ(g_blocked.load(), 1);
    EXPECT_EQ(vat::CXmlParser::PeekInstance(), nullptr);
}
