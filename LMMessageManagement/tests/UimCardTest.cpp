// The message manager with the real UIM manager, device manager and the simulated card behind
// the staged engine and serial link: the card's SMS listed, a new SMS shown as it arrives, a
// deletion reaching the card. Skipped, with the reason, while the staged engine cannot open a
// card.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QTableView>
#include <QTest>
#include <QTreeView>
#include <filesystem>
#include <mutex>

#include "LMCdmaMgr/EngineEntries.h"
#include "LMCdmaMgr/LMCdmaMgr.h"
#include "LMCdmaMgr/LMCdmaNotifications.h"
#include "LMCdmaMgr/LMDeviceMgr.h"
#include "LMDataMgr/DataMgr.h"
#include "LMDataMgr/LMContactDataMgr.h"
#include "LMDataMgr/LMMessageDataMgr.h"
#include "LMDataMgr/LMSmsDataMgr.h"
#include "LMMessageManagement/LMMMTableDelegate.h"
#include "LMMessageManagement/LMMMWindowController.h"
#include "LMMessageManagement/LMMessageManagementDelegate.h"
#include "platform/core/AppPaths.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/serialports/LinuxSerialPortWatcher.h"
#include "platform/testing/TempDir.h"
#include "platform/ui/testing/UiTest.h"
#include "sim/card/CardSms.h"
#include "sim/card/SimCard.h"
#include "uim/LMUimMgr.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lumora::Notification;
using lumora::NotificationCenter;
using lumora::sim::CardState;
using lumora::ui::test::child;
using lumora::ui::test::spinUntil;

namespace {

// Runs the message window against a simulated card, with the real managers and a loaded engine
// library in between. The fixture first looks for the library and its entry points and skips the
// test when something is missing. It then builds the device, UIM and message managers on a
// temporary folder; plug() makes the card's ports appear there and waits for its arrival notice.
// The test clicks the card node, delivers an SMS and deletes it, checking both the table and the
// card. Time comes from a fake clock that runUntil() moves forward while events are processed.
std::string engineMissing() {
    const std::string path = lumora::frameworksDir() + "/" VELTRANA_AT_LIBRARY;
    void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!handle)
        return std::string("no engine staged: ") + ::dlerror();
    std::string missing;
    // The names are gathered instead of stopping at the first gap, so the skip reason lists them
    // all, separated by commas.
    for (const char* name : lmcdma::kEngineEntryNames)
        if (!::dlsym(handle, name))
            missing += std::string(missing.empty() ? "" : ", ") + name;
    ::dlclose(handle);
    return missing.empty() ? std::string() : "the staged engine does not export " + missing;
}

// The hour is the one part of the time that callers set, and it decides the order in the table: a
// message stored with hour 9 is listed above one with hour 8.
lumora::sim::StoredSms stored(const std::string& sender, const std::string& text, int hour) {
    lumora::sim::StoredSms m;
    m.sender = sender;
    m.stat = 1;
    m.format = 6;
    m.body = lumora::sim::utf8ToUcs2(text);
    m.hour = hour;
    return m;
}

// Holds the whole chain from simulated ports to window. The pointers at the end stay null until
// SetUp() or plug() fills them.
class UimCard : public ::testing::Test {
  protected:
    void SetUp() override {
        // The skip returns from SetUp() at once, so the managers are not built and the test body
        // does not run.
        if (const std::string why = engineMissing(); !why.empty())
            GTEST_SKIP() << why;
        base.setCurrentUid(QStringLiteral("13312345678"));
        fs::create_directories(dir.file("ports"));
        fs::create_directories(dir.file("sys"));
        fs::create_directories(dir.file("data/Log"));
        // The watcher is made by a factory that points it at the temporary folders, so real serial
        // ports on the machine play no part.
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
        // The plug-in and data paths are set before monitoring starts, because a port that is
        // found may lead to the engine being loaded.
        mgr->startMonitor();
        // The UIM manager gets functions instead of pointers: the engine object appears once a
        // card is plugged in, so it has to be looked up at the time of use.
        uim = std::make_unique<LMUimMgr>(
            LMUimMgr::Options{[this] { return mgr->cdmaObj(); }, [this] { return &messages; }});
        NotificationCenter::defaultCenter().addObserver(
            this, QString::fromLatin1(lmcdma::kDeviceNotificationName), {},
            [this](const Notification& n) {
                // This handler and the wait in plug() both lock m around arrivals, so the count
                // stays correct if the notice is posted from another thread.
                std::lock_guard g(m);
                // A notice without an Operation value converts to 0 and is not counted.
                if (n.userInfo.value(QStringLiteral("Operation")).toInt() == 1)
                    ++arrivals;
            });
        // The manager on the default centre, as in the client, beside the UIM manager.
        LMMMContext c;
        c.messages = &messages;
        c.contacts = &contacts;
        c.currentUser = [] { return QStringLiteral("u1"); };
        entry = std::make_unique<LMMessageManagementDelegate>(c);
    }
    // Runs after a skip too, when the pointers are still null. The observer goes first because its
    // handler captures this fixture. The window side is released before the managers it uses, and
    // the card last, so its ports outlive the managers that talk to it.
    void TearDown() override {
        NotificationCenter::defaultCenter().removeObserver(this);
        entry.reset();
        // Objects released with deleteLater() are destroyed here, while the managers still exist;
        // no event loop runs in teardown to do it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        uim.reset();
        mgr.reset();
        card.reset();
    }

    // Spins the main loop and moves the clock a second now and then, for the engine's waits.
    bool runUntil(const std::function<bool()>& pred) {
        // Every 50th check moves the clock one second, so 200 passes add four seconds. Without
        // this, a wait measured on the fake clock would not run out, however long the loop spins.
        int passes = 0;
        return spinUntil([&] {
            if (++passes % 50 == 0)
                clock.advance(1s);
            return pred();
        });
    }
    // Waits in two stages: first until the device manager has an engine object that is no longer
    // unloaded, then until the arrival notice has been counted. cdmaMgr() is tested for null
    // because it may not exist before the ports are noticed.
    void plug(CardState state) {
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
            std::lock_guard g(m);
            return arrivals > 0;
        })) << card->transcriptText();
    }
    // Keeps the table's row order, so comparing the result checks the sorting as well as the
    // texts.
    QStringList contents() {
        QStringList out;
        for (const LMMMRow& r : entry->mmWindow()->tableDelegate()->tableModel().rows())
            out << r.message.messageContent;
        return out;
    }

    // Members are built from top to bottom and destroyed in reverse, and later ones use earlier
    // ones: the clock before its scope, the folder before the store, contacts before SMS, SMS
    // before messages. Keep this order when adding a member.
    lumora::FakeClock clock;
    lumora::ScopedClock scoped{clock};
    lumora::test::TempDir dir;
    QString folder = QString::fromStdString(dir.file("LumoraClient"));
    DataMgr base{folder};
    LMContactDataMgr contacts{base};
    LMSmsDataMgr sms{base, &contacts};
    LMMessageDataMgr messages{base, sms};
    lumora::ui::test::TestPrompter prompter;
    std::mutex m;
    int arrivals = 0;
    std::unique_ptr<lumora::sim::SimCard> card;
    std::unique_ptr<LMDeviceMgr> mgr;
    std::unique_ptr<LMUimMgr> uim;
    std::unique_ptr<LMMessageManagementDelegate> entry;
};

TEST_F(UimCard, ListedArrivingAndDeletedOnTheCard) {
    CardState s;
    s.storages["ME"].messages[0] = stored("13800000001", "晚上一起吃饭吗？", 8);
    // The slots are 0 and 3, with a gap, so the listing cannot depend on the card's messages being
    // stored side by side.
    s.storages["ME"].messages[3] = stored("10086", "您的话费余额为 20 元", 9);
    plug(s);

    entry->showMessageManagementWindow();
    LMMMWindowController& w = *entry->mmWindow();
    LMMMTableDelegate& table = *w.tableDelegate();
    QTreeView& tree = *child<QTreeView>(*w.window(), "messageIndexTable");
    // The inner index is the first top-level item, and the outer call takes its first child, the
    // card node.
    const QModelIndex cardNode = tree.model()->index(0, 0, tree.model()->index(0, 0));
    // Item views receive mouse events on their viewport, and visualRect() gives coordinates in
    // that same space.
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, tree.visualRect(cardNode).center());
    // The rows come once the card has been read.
    ASSERT_TRUE(runUntil([&] { return contents().size() == 2; })) << card->transcriptText();
    // Newest first: the message of hour 9 stands above the one of hour 8, although its slot number
    // is higher.
    EXPECT_EQ(contents(), (QStringList{"您的话费余额为 20 元", "晚上一起吃饭吗？"}));
    EXPECT_EQ(table.tableModel().row(1).message.messageSender, QStringLiteral("13800000001"));

    // A new SMS reaches the card and shows in the open window.
    lumora::sim::IncomingSms in;
    in.sender = "13800000009";
    in.text = "新短信到了";
    in.delivery = lumora::sim::IncomingSms::Delivery::Stored;
    in.hour = 10;
    card->deliverSms(in);
    ASSERT_TRUE(runUntil([&] { return contents().size() == 3; })) << card->transcriptText();
    EXPECT_EQ(contents().first(), QStringLiteral("新短信到了"));
    // The id is read now because the row is gone after the deletion, and it is not assumed, since
    // the card picks the slot.
    const QString id = table.tableModel().row(0).message.messageId;
    lumora::ui::test::screenshot(*w.window(), QStringLiteral("LMMMView-simulated-card"));

    // Its deletion reaches the card.
    QTableView& rows = *child<QTableView>(*w.window(), "resultTable");
    rows.selectRow(0);
    // The answer is prepared before the deletion is requested, because the question comes up
    // during that call.
    prompter.answer(QStringLiteral("所选择的短信将会被删除！"), 1001);
    w.deleteRecordFromTable();
    ASSERT_TRUE(runUntil([&] { return contents().size() == 2; })) << card->transcriptText();
    EXPECT_EQ(contents(), (QStringList{"您的话费余额为 20 元", "晚上一起吃饭吗？"}));
    // For an id of 4 the expected command is AT+CMGD=4,0.
    const std::string command = "AT+CMGD=" + id.toStdString() + ",0";
    const auto commands = card->commands();
    EXPECT_NE(std::find(commands.begin(), commands.end(), command), commands.end())
        << card->transcriptText();
    // Finding the command shows that it was sent; this shows that it took effect, with no message
    // left in the slot.
    EXPECT_EQ(card->withState(
                  [&](CardState& st) { return st.storages["ME"].messages.count(id.toInt()); }),
              0u);
}

}  // namespace
