// The SMS functions through the real library against the simulated card: sending in ASCII and
// as UCS-2, long messages in parts, the text limits, writing, deleting, listing and reading the
// storages, and messages reported by the card.
#include <atomic>
#include <cstring>

#include "VeltranaAT/tests/CardTestSupport.h"

using namespace std::chrono_literals;
using cardtest::CardTest;
using cardtest::IconvProgram;
using cardtest::Record;
using cardtest::Stored;
using cardtest::TextOf;
using lumora::sim::CardState;
using lumora::sim::IncomingSms;
using lumora::sim::SentSms;

namespace {

std::string Repeat(const std::string& piece, int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
        s += piece;
    return s;
}

std::string Gbk(const std::string& utf8) {
    return IconvProgram("UTF-8", "GBK", utf8);
}

}  // namespace

class CardSms : public CardTest {
  protected:
    std::vector<SentSms> Sent() {
        return card->withState([](CardState& s) { return s.sent; });
    }
    int Send(const std::string& number, const std::string& text, bool longForm = false) {
        _MSG m = Record(number, text);
        return longForm ? lib.DV_SendLongMessage(0, &m) : lib.DV_SendMessage(0, &m);
    }
};

// The package query: "108" goes as ASCII text, the card's answer arrives in UCS-2, is stored and
// reported, read on a report thread and handed to the callback whole.
TEST_F(CardSms, ThePackageQueryAndItsAnswer) {
    Initialise();
    ASSERT_EQ(Send("36963", "108"), 0);
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].da, "36963");
    EXPECT_EQ(sent[0].format, 1);
    EXPECT_EQ(sent[0].body, "108");  // the card took "108" and its Ctrl-Z
    EXPECT_FALSE(sent[0].concatenated);
    EXPECT_EQ(card->withState([](CardState& s) { return s.smsFmt; }), 1);

    clock.advance(300ms);
    ASSERT_TRUE(reports.messageCount.waitFor(1)) << card->transcriptText();
    const auto got = reports.messages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_STREQ(got[0].szNumber, "36963");
    EXPECT_EQ(got[0].iFormat, DV_FORMAT_UCS2);
    EXPECT_EQ(got[0].iStorage, DV_MEMORY_DEVICE);
    EXPECT_EQ(got[0].iIndex, 0);
    EXPECT_EQ(got[0].uiSize, DV_SIZE_MSG);
    EXPECT_STREQ(got[0].szTime, "2013-04-09 09:05:03");
    EXPECT_EQ(TextOf(got[0]), card->withState([](CardState& s) { return s.packageReply; }));
}

// GBK text goes as UCS-2, most significant byte first; the card ends the text at the unit
// 00 1A, not at the 1A byte inside U+4E1A.
TEST_F(CardSms, GbkTextIsSentAsUcs2) {
    Initialise();
    const std::string text = "业务查询：余额";
    ASSERT_EQ(Send("10000", Gbk(text)), 0);
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].format, 6);
    EXPECT_EQ(sent[0].body, IconvProgram("UTF-8", "UCS-2BE", text));
    EXPECT_EQ(sent[0].text, text);
    EXPECT_EQ(card->withState([](CardState& s) { return s.smsFmt; }), 6);
}

TEST_F(CardSms, LongTextsGoInPartsOf67Characters) {
    Initialise();
    std::string ascii;
    for (int i = 0; i < 140; ++i)
        ascii += static_cast<char>('a' + i % 26);
    ASSERT_EQ(Send("10086", ascii, true), 0);
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 3u);
    std::string joined;
    const std::size_t lengths[] = {67, 67, 6};
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(sent[i].concatenated);
        EXPECT_EQ(sent[i].reference, 4);
        EXPECT_EQ(sent[i].total, 3);
        EXPECT_EQ(sent[i].sequence, i + 1);
        EXPECT_EQ(sent[i].text.size(), lengths[i]);
        EXPECT_EQ(sent[i].format, 1);
        joined += sent[i].text;
    }
    EXPECT_EQ(joined, ascii);
    EXPECT_EQ(sent[0].body.substr(0, 6), std::string("\x05\x00\x03\x04\x03\x01", 6));

    // 70 characters are one message; 71 are two parts.
    card->withState([](CardState& s) { s.sent.clear(); });
    ASSERT_EQ(Send("10086", std::string(70, 'x'), true), 0);
    sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(sent[0].concatenated);
    card->withState([](CardState& s) { s.sent.clear(); });
    ASSERT_EQ(Send("10086", std::string(71, 'x'), true), 0);
    sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].text.size(), 67u);
    EXPECT_EQ(sent[1].text.size(), 4u);

    // Chinese text: 100 characters as 67 and 33, each part in UCS-2.
    card->withState([](CardState& s) { s.sent.clear(); });
    const std::string chinese = Repeat("余额查询", 25);
    ASSERT_EQ(Send("10086", Gbk(chinese), true), 0);
    sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].format, 6);
    EXPECT_EQ(sent[0].text + sent[1].text, chinese);
    EXPECT_EQ(sent[1].text, "询" + Repeat("余额查询", 8));

    EXPECT_EQ(Send("10086", "", true), 1);  // no character
}

// A text is refused before anything is sent when its converted form with the Ctrl-Z does not
// fit the command (it is never cut), when it holds Ctrl-Z or ESC, or when it is not GBK.
TEST_F(CardSms, TextsThatCannotGoWholeAreRefused) {
    Initialise();
    EXPECT_EQ(Send("10086", std::string(261, 'a')), 0);
    EXPECT_EQ(Send("10086", Gbk(Repeat("汉", 130))), 0);
    Mark();
    const struct {
        const char* what;
        std::string number, text;
        bool longForm;
    } refused[] = {
        {"262 ASCII characters", "10086", std::string(262, 'a'), false},
        {"131 Chinese characters", "10086", Gbk(Repeat("汉", 131)), false},
        {"Ctrl-Z inside", "10086",
         "pay\x1a"
         "AT+CFUN=0",
         false},
        {"ESC inside", "10086", "cancel\x1b", false},
        {"half a GBK character", "10086", "ab\x81", false},
        {"Ctrl-Z inside a long text", "10086", std::string(100, 'a') + "\x1a", true},
    };
    for (const auto& r : refused)
        EXPECT_EQ(Send(r.number, r.text, r.longForm), -1) << r.what;
    EXPECT_TRUE(CommandsSinceMark().empty()) << ::testing::PrintToString(CommandsSinceMark());
    // A number the description refuses: not built, nothing sent.
    EXPECT_EQ(Send("10086\"", "text"), -1);
    EXPECT_EQ(Send("", "text"), -1);
    EXPECT_EQ(Sent().size(), 2u);
}

TEST_F(CardSms, WritingReadingAndDeleting) {
    Initialise();
    _MSG draft = Record("10086", "draft");
    draft.iStatus = 2;
    draft.iIndex = -7;
    card->withState([](CardState& s) { s.storages["ME"].messages[0] = Stored("1", "x"); });
    ASSERT_EQ(lib.DV_SetMessage(1, 0, &draft), 0);
    EXPECT_EQ(draft.iIndex, 1);

    _MSG read = Record();
    ASSERT_EQ(lib.DV_GetMessageByMsgID(1, 1, &read), 0);
    EXPECT_EQ(read.uiSize, DV_SIZE_MSG);
    EXPECT_EQ(read.iStorage, DV_MEMORY_DEVICE);
    EXPECT_EQ(read.iIndex, 1);
    EXPECT_EQ(read.iStatus, 2);
    EXPECT_EQ(read.iFormat, DV_FORMAT_ASCII);
    EXPECT_STREQ(read.szNumber, "10086");
    EXPECT_EQ(TextOf(read), "draft");

    _MSG none = Record();
    ASSERT_EQ(lib.DV_SetMessage(1, 1, &none), 0);  // empty number and text: deletes
    EXPECT_EQ(card->withState([](CardState& s) { return s.storages["ME"].messages.count(1); }), 0u);
    EXPECT_EQ(lib.DV_SetMessage(1, 1, &none), 1);  // nothing there any more
    EXPECT_EQ(lib.DV_GetMessageByMsgID(1, 1, &read), 1);

    // Failures are failures: a number the description refuses, a text with Ctrl-Z.
    _MSG bad = Record("call me", "x");
    EXPECT_EQ(lib.DV_SetMessage(1, 0, &bad), -1);
    bad = Record("10086", "x\x1a");
    EXPECT_EQ(lib.DV_SetMessage(1, 0, &bad), -1);

    Mark();
    _MSG wrongSize = Record();
    wrongSize.uiSize = 0;
    EXPECT_EQ(lib.DV_GetMessageByMsgID(1, 0, &wrongSize), 1);
    EXPECT_EQ(lib.DV_GetMessageByMsgID(1, 0, nullptr), 1);
    EXPECT_EQ(lib.DV_SetMessage(1, 0, nullptr), 1);
    EXPECT_TRUE(CommandsSinceMark().empty());
}

TEST_F(CardSms, ListingAndCountingAStorage) {
    Initialise();
    card->withState([](CardState& s) {
        auto& sm = s.storages["SM"].messages;
        sm[2] = Stored("1002", "two", 0);
        sm[5] = Stored("1005", "five", 1);
        sm[9] = Stored("1009", "nine", 0);
        sm[12] = Stored("1012", "twelve", 3);
    });
    int count = -1;
    ASSERT_EQ(lib.DV_GetMessageCount(2, 4, &count), 0);
    EXPECT_EQ(count, 4);
    ASSERT_EQ(lib.DV_GetMessageCount(2, 0, &count), 0);
    EXPECT_EQ(count, 2);
    ASSERT_EQ(lib.DV_GetMessageCount(1, 4, &count), 0);
    EXPECT_EQ(count, 0);

    unsigned kinds = 99;
    ASSERT_EQ(lib.DV_GetSubTypeMessage(2, 1, 0, nullptr, &kinds), 0);  // received unread
    EXPECT_EQ(kinds, 2u);
    _MSG sub[4] = {};
    ASSERT_EQ(lib.DV_GetSubTypeMessage(2, 3, 4, sub, &kinds), 0);  // stored sent
    ASSERT_EQ(kinds, 1u);
    EXPECT_EQ(sub[0].iIndex, 12);
    EXPECT_EQ(sub[0].iStorage, DV_MEMORY_CARD);
    EXPECT_EQ(TextOf(sub[0]), "twelve");
    ASSERT_EQ(lib.DV_GetSubTypeMessage(2, 0, 2, sub, &kinds), 0);  // all, room for two
    EXPECT_EQ(kinds, 2u);

    _MSG records[3] = {};
    int read = -1;
    ASSERT_EQ(lib.DV_GetMessage(2, 1, 10, 3, records, &read), 0);
    EXPECT_EQ(read, 3);
    const int indexes[] = {2, 5, 9};
    const char* texts[] = {"two", "five", "nine"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(records[i].iIndex, indexes[i]);
        EXPECT_EQ(records[i].iStorage, DV_MEMORY_CARD);
        EXPECT_EQ(TextOf(records[i]), texts[i]);
    }

    Mark();
    EXPECT_EQ(lib.DV_GetSubTypeMessage(3, 0, 0, nullptr, &kinds), DV_RESULT_BAD_STORAGE);
    EXPECT_EQ(lib.DV_GetSubTypeMessage(2, 5, 0, nullptr, &kinds), DV_RESULT_BAD_KIND);
    EXPECT_TRUE(CommandsSinceMark().empty());

    _STATUS_SPACE space{};
    space.uiSize = DV_SIZE_STATUS_SPACE;
    ASSERT_EQ(lib.DV_GetMessageSpaceStatus(&space), 0);
    EXPECT_EQ(space.uiCardTotal, 30u);
    EXPECT_EQ(space.uiCardUsed, 4u);
    EXPECT_EQ(space.uiDeviceTotal, 50u);
    EXPECT_EQ(space.uiDeviceUsed, 0u);
    space.uiSize = 24;
    EXPECT_EQ(lib.DV_GetMessageSpaceStatus(&space), 1);
}

TEST_F(CardSms, MessageParametersAndReports) {
    Initialise();
    ASSERT_EQ(lib.DV_SetMessageParam(2, 1, 0), 0);
    card->withState([](CardState& s) {
        EXPECT_EQ(s.mem1, "SM");
        EXPECT_EQ(s.smsAck, 1);
        EXPECT_EQ(s.smsFmt, 6);
    });
    EXPECT_EQ(lib.DV_SetMessageParam(1, 5, 0), -1);  // refused by the description, not "done"
    ASSERT_EQ(lib.DV_SetMessageReport(2, 1), 0);
    card->withState([](CardState& s) {
        EXPECT_EQ(s.cnmiMode, 1);
        EXPECT_EQ(s.cnmiMt, 2);
        EXPECT_EQ(s.cnmiDs, 1);
    });
}

// Messages the card stores and reports reach the callback whole: a short one stored on the
// card, and a long Chinese one whose parts arrive out of order.
TEST_F(CardSms, StoredMessagesReachTheCallbackWhole) {
    Initialise();
    IncomingSms shortOne;
    shortOne.sender = "10001";
    shortOne.text = "stored on the card";
    shortOne.delivery = IncomingSms::Delivery::Stored;
    shortOne.storage = "SM";
    card->deliverSms(shortOne);
    ASSERT_TRUE(reports.messageCount.waitFor(1));

    IncomingSms chinese;
    chinese.sender = "10086";
    chinese.text = Repeat("您本月套餐内剩余流量为一点二吉字节。", 10);  // 180 characters
    chinese.reference = 9;
    chinese.delivery = IncomingSms::Delivery::Stored;
    auto parts = lumora::sim::longSmsParts(chinese, 67);
    ASSERT_EQ(parts.size(), 3u);
    for (const int i : {2, 0, 1}) {
        card->deliverSms(parts[static_cast<std::size_t>(i)]);
        // Each part is read before the next arrives, so the order is the card's.
        ASSERT_TRUE(lumora::test::eventually([&] {
            return card->withState([](CardState& s) {
                int read = 0;
                for (const auto& [name, storage] : s.storages) {
                    for (const auto& [index, m] : storage.messages)
                        read += m.sender == "10086" && m.stat == 1 ? 1 : 0;
                }
                return read;
            }) >= (i == 2   ? 1
                   : i == 0 ? 2
                            : 3);
        })) << card->transcriptText();
    }
    ASSERT_TRUE(reports.messageCount.waitFor(2));
    lib.DV_PreClose();
    lib.DV_Close();  // every report handled
    const auto got = reports.messages();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_STREQ(got[0].szNumber, "10001");
    EXPECT_EQ(got[0].iStorage, DV_MEMORY_CARD);
    EXPECT_EQ(TextOf(got[0]), shortOne.text);
    EXPECT_STREQ(got[1].szNumber, "10086");
    EXPECT_EQ(got[1].iFormat, DV_FORMAT_UCS2);
    EXPECT_EQ(TextOf(got[1]), chinese.text);
}

// The storage a caller selected stays selected for its listing and reads, while report threads
// select the card's storage for the messages arriving there.
// Messages the card delivers in a report rather than storing them, with the short field list
// and with the stored-message read reply's (the status after the twelve numbers): a single
// one, a long ASCII one and a long UCS-2 one reach the callback whole, each once.
TEST_F(CardSms, DeliveredMessagesInBothFieldFormsArriveWhole) {
    Initialise();
    const struct {
        const char* what;
        std::string text;
        bool inParts;
    } rows[] = {
        {"single", "Your balance is 10.50", false},
        {"long ASCII", Repeat("Data left this month: 1.2 GB. ", 5), true},        // 150 characters
        {"long UCS-2", Repeat("您本月套餐内剩余流量为一点二吉字节。", 8), true},  // 144 characters
    };
    int reference = 20;
    for (const bool readReplyHeader : {false, true}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.what) + (readReplyHeader ? ", read reply's fields" : ""));
            IncomingSms sms;
            sms.sender = "10086";
            sms.text = row.text;
            sms.delivery = IncomingSms::Delivery::Delivered;
            sms.readReplyHeader = readReplyHeader;
            sms.reference = ++reference;
            const auto parts =
                row.inParts ? lumora::sim::longSmsParts(sms, 67) : std::vector<IncomingSms>{sms};
            ASSERT_EQ(parts.size(), row.inParts ? 3u : 1u);
            const int before = reports.messageCount.value();
            for (const auto& part : parts)
                card->deliverSms(part);
            ASSERT_TRUE(reports.messageCount.waitFor(before + 1)) << card->transcriptText();
            ASSERT_TRUE(card->waitForOutput());
            const auto got = reports.messages();
            ASSERT_EQ(got.size(), static_cast<std::size_t>(before + 1));
            EXPECT_EQ(TextOf(got.back()), row.text);
            EXPECT_STREQ(got.back().szNumber, "10086");
            EXPECT_EQ(got.back().iIndex, -1);
        }
    }
    lib.DV_PreClose();
    lib.DV_Close();  // every report handled: none came twice
    EXPECT_EQ(reports.messageCount.value(), 6);
}

TEST_F(CardSms, ASelectionHoldsForTheCommandsThatRelyOnIt) {
    Initialise();
    card->withState([](CardState& s) {
        for (int i = 0; i < 3; ++i)
            s.storages["ME"].messages[i] = Stored("1000", "device " + std::to_string(i), 1);
        s.storages["SM"].capacity = 100000;
    });
    std::atomic<bool> stop{false};
    std::thread arrivals([&] {
        IncomingSms sms;
        sms.sender = "2000";
        sms.text = "card";
        sms.delivery = IncomingSms::Delivery::Stored;
        sms.storage = "SM";
        for (int i = 0; i < 200 && !stop.load(); ++i) {
            card->deliverSms(sms);
            std::this_thread::yield();
        }
    });
    ASSERT_TRUE(reports.messageCount.waitFor(1));
    for (int round = 0; round < 15; ++round) {
        _MSG records[10] = {};
        int read = 0;
        ASSERT_EQ(lib.DV_GetMessage(1, 0, 100, 10, records, &read), 0);
        ASSERT_EQ(read, 3) << "round " << round;
        for (int i = 0; i < read; ++i)
            EXPECT_STREQ(records[i].szNumber, "1000") << "round " << round;
    }
    stop = true;
    arrivals.join();
}
