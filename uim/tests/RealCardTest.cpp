// The UIM manager end to end: the simulated card (its PIN machine, storages and the reply of
// 36963) behind the staged engine and serial link, the device manager watching a temporary
// folder, real stores, and the windows driven through the scripted prompter. Skipped, with
// the reason, while the staged engine cannot open a card.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTextBrowser>
#include <atomic>
#include <filesystem>
#include <thread>

#include "LMCdmaMgr/DeviceList.h"
#include "LMCdmaMgr/EngineEntries.h"
#include "LMCdmaMgr/LMCdmaMgr.h"
#include "LMCdmaMgr/LMCdmaNotifications.h"
#include "LMCdmaMgr/LMDeviceMgr.h"
#include "LMDataMgr/DataMgr.h"
#include "LMDataMgr/LMMessageDataMgr.h"
#include "LMDataMgr/LMSmsDataMgr.h"
#include "platform/core/AppPaths.h"
#include "platform/core/AtomicFile.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/serialports/LinuxSerialPortWatcher.h"
#include "platform/testing/TempDir.h"
#include "platform/ui/testing/UiTest.h"
#include "sim/card/SimCard.h"
#include "uim/AccountWindows.h"
#include "uim/LMUimMgr.h"
#include "uim/PinDialogs.h"
#include "uim/UimNotifications.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lumora::Notification;
using lumora::NotificationCenter;
using lumora::sim::CardState;
using lumora::sim::PinState;
using lumora::ui::test::child;
using lumora::ui::test::pump;
using lumora::ui::test::spinUntil;

namespace {

std::string engineMissing() {
    const std::string path = lumora::frameworksDir() + "/" VELTRANA_AT_LIBRARY;
    void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!handle)
        return std::string("no engine staged: ") + ::dlerror();
    std::string missing;
    for (const char* name : lmcdma::kEngineEntryNames)
        if (!::dlsym(handle, name))
            missing += std::string(missing.empty() ? "" : ", ") + name;
    ::dlclose(handle);
    if (!missing.empty())
        return "the staged engine does not export " + missing;
    const DeviceList list = loadDeviceList(lumora::resourcesDir());
    if (list.code != 0 || list.records.empty())
        return "no device list staged";
    return {};
}

void type(QWidget& w, const char* field, const char* text) {
    auto* e = child<QLineEdit>(w, field);
    e->clear();
    QTest::keyClicks(e, QString::fromUtf8(text));
}
void click(QWidget& w, const char* button) {
    child<QPushButton>(w, button)->click();
}

QString sqlite3(const QString& path, const QString& sql) {
    QProcess p;
    p.start(QStringLiteral("sqlite3"),
            {QStringLiteral("-batch"), QStringLiteral("-readonly"), path, sql});
    EXPECT_TRUE(p.waitForFinished(60000));
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The engine tags every command in its log and console lines with a random GUID, whose hex
// digits spell a given four-digit code now and then (1 run in 25): a search for a leaked code
// looks past them.
std::string withoutGuids(const std::string& text) {
    static const QRegularExpression guid(QStringLiteral(
        "[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}"));
    return QString::fromStdString(text).replace(guid, QStringLiteral("<guid>")).toStdString();
}

lumora::sim::StoredSms stored(const std::string& sender, const std::string& text) {
    lumora::sim::StoredSms m;
    m.sender = sender;
    m.stat = 1;
    m.format = 1;
    m.body = text;
    return m;
}

class RealCard : public ::testing::Test {
  protected:
    static constexpr const char* kAccount = "13312345678";

    void SetUp() override {
        if (const std::string why = engineMissing(); !why.empty())
            GTEST_SKIP() << why;
        fs::create_directories(dir.file("ports"));
        fs::create_directories(dir.file("sys"));
        fs::create_directories(dir.file("data/Log"));
        mgr = std::make_unique<LMDeviceMgr>([this] {
            lumora::LinuxSerialPortOptions o;
            o.folder = dir.file("ports");
            o.sysfsRoot = dir.file("sys");
            o.threadName = "device monitor";
            return std::make_unique<lumora::LinuxSerialPortWatcher>(o);
        });
        mgr->setPluginFilePath(QString::fromStdString(lumora::frameworksDir()),
                               QString::fromStdString(lumora::resourcesDir()));
        mgr->setDataPath(QString::fromStdString(dir.file("data")));
        mgr->startMonitor();
        uim = std::make_unique<LMUimMgr>(
            LMUimMgr::Options{[this] { return mgr->cdmaObj(); }, [this] { return &messages; }});
        for (const char* name :
             {lmcdma::kDeviceNotificationName, lmcdma::kPinCheckRequestNotificationName,
              uim::kMessageReportNotificationName, uim::kReturnUimMessage, uim::kDeleteSuccess,
              uim::kDeleteFailed})
            NotificationCenter::defaultCenter().addObserver(
                this, QString::fromLatin1(name), {}, [this](const Notification& n) {
                    std::lock_guard g(m);
                    seen.push_back(n);
                    if (n.name == QLatin1String(lmcdma::kPinCheckRequestNotificationName))
                        checkOnMain = lumora::isMainThread();
                });
    }
    void TearDown() override {
        NotificationCenter::defaultCenter().removeObserver(this);
        uim.reset();
        mgr.reset();
        card.reset();
    }

    std::vector<Notification> named(const char* name, int operation = -1) {
        std::lock_guard g(m);
        std::vector<Notification> out;
        for (const auto& n : seen)
            if (n.name == QLatin1String(name) &&
                (operation < 0 ||
                 n.userInfo.value(QStringLiteral("Operation")).toInt() == operation))
                out.push_back(n);
        return out;
    }

    // Spins the main loop (the PIN check's dialogs need it) and moves the clock a second now
    // and then, for the engine's waits, until `pred` holds.
    bool runUntil(const std::function<bool()>& pred) {
        int passes = 0;
        return spinUntil([&] {
            if (++passes % 50 == 0)
                clock.advance(1s);
            return pred();
        });
    }

    // Plugs a card and waits for its arrival (after the PIN check, which may run dialogs).
    void plug(CardState state) {
        const auto arrivals = named(lmcdma::kDeviceNotificationName, 1).size();
        lumora::sim::CardOptions o;
        o.folder = dir.file("ports");
        o.atName = "ttyVT.AT";
        o.otherPorts = {"ttyVT.Modem", "ttyVT.Diag"};
        o.rows = lumora::sim::fullDialect();
        o.state = std::move(state);
        card = std::make_unique<lumora::sim::SimCard>(o);
        ASSERT_TRUE(spinUntil(
            [&] { return mgr->cdmaMgr() && mgr->cdmaMgr()->loadState() != LMCdmaMgr::kUnloaded; }));
        clock.advance(1s);
        ASSERT_TRUE(runUntil([&] {
            return named(lmcdma::kDeviceNotificationName, 1).size() > arrivals;
        })) << card->transcriptText();
    }
    void unplug() {
        const auto removals = named(lmcdma::kDeviceNotificationName, 0).size();
        card->hangUp();
        ASSERT_TRUE(runUntil([&] {
            return named(lmcdma::kDeviceNotificationName, 0).size() > removals &&
                   !mgr->cdmaObj()->IsLoaded();
        }));
        pump();
    }
    static CardState pinCard() {
        CardState s;
        s.pinLock = true;
        s.pin = PinState::Pin;
        return s;
    }
    // The PIN check as the workers make it, the main loop running meanwhile.
    int check() {
        std::atomic<int> result{-100};
        std::thread worker([&] { result = uim->autoDetectVerifyState(); });
        EXPECT_TRUE(runUntil([&] { return result != -100; }));
        worker.join();
        return result;
    }
    _PIN_INFO pinInfo() {
        _PIN_INFO info{};
        mgr->cdmaObj()->getPinStateInfo(&info);
        return info;
    }
    // The card's commands as the transcript shows them, up to the first one starting `stop`.
    std::vector<std::string> commandsBefore(const std::string& stop) {
        std::vector<std::string> out;
        for (const auto& c : card->commands()) {
            if (c.rfind(stop, 0) == 0)
                break;
            out.push_back(c);
        }
        return out;
    }

    lumora::FakeClock clock;
    lumora::ScopedClock scoped{clock};
    lumora::test::TempDir dir;
    QString folder = QString::fromStdString(dir.file("LumoraClient"));
    DataMgr base{folder};
    LMSmsDataMgr sms{base, nullptr};
    LMMessageDataMgr messages{base, sms};
    lumora::ui::test::TestPrompter prompter;
    std::mutex m;
    std::vector<Notification> seen;
    std::atomic<bool> checkOnMain{true};
    std::unique_ptr<lumora::sim::SimCard> card;
    std::unique_ptr<LMDeviceMgr> mgr;
    std::unique_ptr<LMUimMgr> uim;
};

}  // namespace

// Arrival: the check runs on the card's open thread, the dialog on the main thread; the card
// is usable afterwards.
TEST_F(RealCard, ArrivalAsksForThePinAndTheCardBecomesUsable) {
    std::atomic<bool> driverOnMain{false};
    QString tries;
    prompter.answer(QStringLiteral("pin码验证成功。"));
    prompter.drive(QStringLiteral("DlgPinVerify"), [&](QWidget& w) {
        driverOnMain = lumora::isMainThread();
        tries = child<QLabel>(w, "labelPinTimes")->text();
        type(w, "textFieldPIN", "1234");
        click(w, "confirmButton");
    });
    plug(pinCard());
    EXPECT_FALSE(checkOnMain);
    EXPECT_TRUE(driverOnMain);
    EXPECT_EQ(tries, QStringLiteral("3"));
    const _PIN_INFO info = pinInfo();
    EXPECT_EQ(info.eStatePin, 3);
    EXPECT_EQ(info.eModePin, 0);
    EXPECT_EQ(check(), 2);  // no dialog now
}

// Three wrong PINs lead to the PUK dialog; the new PIN set there works; nothing of a code
// reaches the console, the logs or the card's transcript.
TEST_F(RealCard, ThreeWrongPinsThenThePukAndTheNewPinWorks) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    QStringList labels;
    for (int i = 0; i < 2; ++i)
        prompter.answer(QStringLiteral("pin码验证失败，请重新输入。"));
    prompter.answer(QStringLiteral("您的pin码已被锁定,请使用puk码解锁。"));
    prompter.answer(QStringLiteral("解锁成功，请记下您的新pin码。"));
    prompter.drive(QStringLiteral("DlgPinVerify"), [&](QWidget& w) {
        int sheets = 0;
        for (const char* wrong : {"9081", "9182", "9283"}) {
            type(w, "textFieldPIN", wrong);
            click(w, "confirmButton");
            ++sheets;
            ASSERT_TRUE(runUntil([&] { return prompter.shown().size() >= sheets + 1; }));
            pump();
            labels << child<QLabel>(w, "labelPinTimes")->text();
        }
    });
    prompter.drive(QStringLiteral("DlgUnlockPin"), [&](QWidget& w) {
        // Opened from the main thread: the tries are read from the card first.
        ASSERT_TRUE(runUntil([&] { return !static_cast<DlgPinBase&>(w).isAsking(); }));
        labels << child<QLabel>(w, "labelPukTimes")->text();
        type(w, "textFieldPUK", "12345678");
        type(w, "textFieldNewPin", "4736");
        type(w, "textFieldPinConfirm", "4736");
        click(w, "confirmButton");
    });
    plug(pinCard());
    EXPECT_EQ(labels, (QStringList{"2", "1", "0", "10"}));
    EXPECT_EQ(card->withState([](CardState& s) { return s.pinCode; }), "4736");
    EXPECT_EQ(check(), 2);
    mgr->stopMonitor();
    const std::string out = withoutGuids(testing::internal::GetCapturedStdout());
    const std::string err = withoutGuids(testing::internal::GetCapturedStderr());
    std::string written;
    for (const char* log : {"data/Log/Device.log", "data/Log/ATCommand.log"}) {
        std::string text;
        lumora::readWholeFile(dir.file(log), text);
        written += text;
    }
    const std::string logs = withoutGuids(written);
    const std::string transcript = withoutGuids(card->transcriptText());
    for (const char* code : {"9081", "9182", "9283", "12345678", "4736"}) {
        for (const auto* text : {&out, &err, &logs, &transcript}) {
            const auto at = text->find(code);
            EXPECT_EQ(at, std::string::npos)
                << code << " in: " << text->substr(at < 120 ? 0 : at - 120, 240);
        }
    }
}

// A card pulled while its verification dialog is open: the dialog closes with 0 and the check
// that asked for it answers 0.
TEST_F(RealCard, UnplugDuringAVerifyClosesItWithZero) {
    prompter.drive(QStringLiteral("DlgPinVerify"), [&](QWidget& w) { click(w, "cancelButton"); });
    plug(pinCard());
    std::atomic<int> result{-100};
    bool closedByRemoval = false;
    prompter.drive(QStringLiteral("DlgPinVerify"), [&](QWidget& w) {
        card->hangUp();
        closedByRemoval = runUntil([&] { return !w.isVisible(); });
    });
    std::thread check([&] { result = uim->autoDetectVerifyState(); });
    EXPECT_TRUE(runUntil([&] { return result != -100; }));
    check.join();
    EXPECT_TRUE(closedByRemoval);
    EXPECT_EQ(result, 0);
}

// The package query with 45 and 44 of 50 slots used: with 5 free the messages at 0-4 are read,
// kept in the SMS store and only then deleted; with 6 free nothing is touched. The reply is
// stored in "Messages", deleted from the card and shown once the report is opened.
TEST_F(RealCard, PackageQueryMakesRoomAndTheReplyIsStoredAndShown) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    base.setCurrentUid(kAccount);
    for (int used : {44, 45}) {
        SCOPED_TRACE(used);
        CardState s;
        for (int i = 0; i < used; ++i)
            s.storages["ME"].messages[i] =
                stored("1380000" + std::to_string(1000 + i), "old " + std::to_string(i));
        plug(s);
        const auto reports = named(uim::kMessageReportNotificationName).size();
        prompter.drive(QStringLiteral("uimAccountAlert"), [&](QWidget& w) {
            auto* close = child<QPushButton>(w, "cancelButton");
            ASSERT_TRUE(runUntil([&] { return close->isEnabled(); })) << card->transcriptText();
            EXPECT_EQ(child<QLabel>(w, "labelMessage")->text(), QStringLiteral("查询短信发送成功"));
            close->click();
        });
        uim->sendAccountInfoMessage();
        const auto before = commandsBefore("AT^HCMGS");
        for (int i = 0; i < 5; ++i) {
            const auto read =
                std::find(before.begin(), before.end(), "AT^HCMGR=" + std::to_string(i) + ",0");
            const auto del =
                std::find(before.begin(), before.end(), "AT+CMGD=" + std::to_string(i) + ",0");
            if (used == 45) {
                EXPECT_NE(read, before.end()) << i;
                EXPECT_LT(read, del) << i;  // read before deleted
            } else {
                EXPECT_EQ(read, before.end()) << i;
                EXPECT_EQ(del, before.end()) << i;
            }
        }
        // The reply comes from 36963 a moment later.
        ASSERT_TRUE(runUntil([&] {
            return named(uim::kMessageReportNotificationName).size() > reports;
        })) << card->transcriptText();
        const QVariantMap report = named(uim::kMessageReportNotificationName).back().userInfo;
        const QVariantMap reply = report.value(QStringLiteral("UserInfo")).toMap();
        const QString replyText =
            QString::fromStdString(card->withState([](CardState& st) { return st.packageReply; }));
        EXPECT_EQ(reply.value(QStringLiteral("Content")).toString(), replyText);
        // The report is opened, as the client's pop-up messages do.
        NotificationCenter::defaultCenter().post(
            QString::fromLatin1(uim::kPopDataMessageNotificationName), {}, reply);
        DlgAccountInfoMessage* window = uim->accountInfoMessageController();
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(child<QTextBrowser>(*window, "messageContents")->toPlainText(), replyText);
        lumora::ui::test::screenshot(*window, QStringLiteral("accountInfoMessage"));
        window->closeWindow();
        const int index = reply.value(QStringLiteral("MsgID")).toInt();
        EXPECT_TRUE(runUntil([&] {
            return card->withState(
                [&](CardState& st) { return st.storages["ME"].messages.count(index) == 0; });
        })) << "the reply stays on the card";
        unplug();
    }
    // No message text on the console.
    const std::string console =
        testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    for (const char* text : {"剩余流量为1.2GB", "old 3"})
        EXPECT_EQ(console.find(text), std::string::npos) << text;
    messages.close();
    sms.close();
    EXPECT_EQ(
        sqlite3(folder + "/Messages",
                "SELECT count(*), min(senderNumber), min(msgContent) FROM LMPakageMessage"),
        QStringLiteral(
            "2|36963|尊敬的用户：您本月套餐内的上网业务剩余流量为1.2GB，业务详情请回复109。"));
    EXPECT_EQ(sqlite3(folder + "/UserData/" + kAccount + "/sms",
                      "SELECT count(*), group_concat(smsContent, ','), min(smsType) FROM (SELECT * "
                      "FROM LMSms "
                      "ORDER BY smsContent)"),
              QStringLiteral("5|old 0,old 1,old 2,old 3,old 4|2"));
}

// The list finds messages scattered over the device memory; a deletion with an index from
// another card's list is refused and touches nothing.
TEST_F(RealCard, ScatteredListAndAStaleDeleteAfterASwap) {
    CardState a;
    for (int i : {3, 21, 47})
        a.storages["ME"].messages[i] = stored("10086", "msg " + std::to_string(i));
    plug(a);
    NotificationCenter::defaultCenter().post(QString::fromLatin1(uim::kGetUimMessage));
    ASSERT_TRUE(runUntil([&] { return !named(uim::kReturnUimMessage).empty(); }));
    auto answers = named(uim::kReturnUimMessage);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].userInfo.keys(), (QStringList{"21", "3", "47"}));
    EXPECT_EQ(answers[0].userInfo.value("47").toMap().value("Content").toString(), "msg 47");

    unplug();
    CardState b;
    b.storages["ME"].messages[21] = stored("10010", "another card's message");
    plug(b);
    NotificationCenter::defaultCenter().post(QString::fromLatin1(uim::kDeleteUimMessage),
                                             QStringLiteral("21"));
    EXPECT_EQ(named(uim::kDeleteFailed).size(), 1u);  // refused at once
    EXPECT_EQ(named(uim::kDeleteSuccess).size(), 0u);
    EXPECT_EQ(card->count("+CMGD="), 0);
    EXPECT_EQ(card->withState([](CardState& s) { return s.storages["ME"].messages.count(21); }),
              1u);

    // On this card's own list the deletion goes through.
    NotificationCenter::defaultCenter().post(QString::fromLatin1(uim::kGetUimMessage));
    ASSERT_TRUE(runUntil([&] { return named(uim::kReturnUimMessage).size() == 2; }));
    NotificationCenter::defaultCenter().post(QString::fromLatin1(uim::kDeleteUimMessage),
                                             QStringLiteral("21"));
    ASSERT_TRUE(runUntil([&] { return named(uim::kDeleteSuccess).size() == 1; }));
    EXPECT_EQ(card->withState([](CardState& s) { return s.storages["ME"].messages.count(21); }),
              0u);
    EXPECT_EQ(card->count("+CMGD="), 1);
}
