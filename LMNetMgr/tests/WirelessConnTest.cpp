// LMWirelessConn and its account dialog on the simulated radio world, with lrnetd (script
// backend) for PPPoE over the wireless interface: when the dialog is skipped, the posts of each
// outcome, cancel, the saved account, the hang-up, the signal, the network list, statistics and
// the description table.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <stdexcept>

#include "LMNetMgr/LMWirelessAccountUI.h"
#include "LMNetMgr/LMWirelessConn.h"
#include "LMNetMgr/tests/WirelessRig.h"
#include "platform/core/AppPaths.h"
#include "platform/foundation/Async.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PropertyList.h"
#include "platform/ui/testing/UiTest.h"

using lmnet::test::P;
using lumora::ui::test::child;
using lumora::ui::test::spinUntil;
using namespace std::chrono_literals;

namespace {

// The number in each name is the description code of the text. It need not be the code in the
// post: a connection without PPPoE posts text 15 with code 0, one with PPPoE posts it with code
// 15.
const QString kText0 = QStringLiteral("准备连接无线网络...");
const QString kText10 = QStringLiteral("已取消。");
const QString kText15 = QStringLiteral("校园无线已连接。");
const QString kText18 = QStringLiteral("校园无线连接失败。");

// Posted with type 1 and code 0, the same as the first text, so only the text tells these progress
// posts apart.
QString connecting(const QString& ssid) {
    return QStringLiteral("正在连接无线网络（%1）...").arg(ssid);
}
QString associated(const QString& ssid) {
    return QStringLiteral("无线网络（%1）已连接。").arg(ssid);
}

// The stored profile, the account given to doConnect() and the dialog's userInfo() share this
// shape of six keys, so one helper builds both inputs and expected values. With the defaults there
// is no PPPoE user.
QVariantMap wirelessAccount(const QString& ssid, const QString& key, int keepKey,
                            const QString& user = {}, const QString& password = {},
                            int keepPassword = 0) {
    return {{"NetworkSSID", ssid}, {"NetworkKey", key},    {"KeepKey", keepKey},
            {"UserName", user},    {"Password", password}, {"KeepPassword", keepPassword}};
}

// The keys go in one at a time, as a user types them, which is what ticks the save boxes in the
// dialog. Without such a field nothing happens, and the checks after it have to notice.
void type(QWidget& w, const char* field, const QString& text) {
    if (auto* e = child<QLineEdit>(w, field)) {
        e->clear();
        QTest::keyClicks(e, text);
    }
}
// Looks for the base class, so it finds any kind of button. click() runs the handlers before it
// returns, and does nothing on a disabled button.
void click(QWidget& w, const char* button) {
    if (auto* b = child<QAbstractButton>(w, button))
        b->click();
}
// Returns the first column from top to bottom, so an index in this list is also the row number in
// the table; select() relies on that.
QStringList rows(QWidget& w) {
    QStringList out;
    auto* t = child<QTableWidget>(w, "tableViewSSIDList");
    for (int r = 0; t && r < t->rowCount(); ++r)
        out << t->item(r, 0)->text();
    return out;
}
// Waits inside a driver until the list came from the refresh thread.
void waitForList(QWidget& w) {
    // The assertion leaves this function alone; a driver that called it goes on with its next
    // line.
    ASSERT_TRUE(spinUntil([&] { return !rows(w).isEmpty(); }));
}
// An SSID that is not listed gives -1, which is stopped here before it reaches selectRow().
void select(QWidget& w, const QString& ssid) {
    auto* t = child<QTableWidget>(w, "tableViewSSIDList");
    const int row = static_cast<int>(rows(w).indexOf(ssid));
    ASSERT_GE(row, 0) << ssid.toStdString();
    t->selectRow(row);
}

// Adds a connection and a scripted prompter to the rig. The rig is the base class, so the data
// centre, the wireless object and the set that the connection points to outlive it.
class WirelessConn : public lmnet::test::WirelessRig {
  protected:
    // Connects and waits for the attempt's end.
    void connect(const std::optional<QVariantMap>& a) {
        // Only posts from here on count, so the end of an earlier attempt in the same test cannot
        // satisfy the wait.
        const std::size_t from = rec.size();
        conn->doConnect(a);
        // An attempt ends with type 2 (connected), type 6 (cancelled) or type 4 with code 18
        // (failed). A failure can post its reason as type 4 first, for instance code 5 and then
        // code 18, so waiting for type 4 alone would stop one post early.
        ASSERT_TRUE(runUntil([&] {
            return rec.has(2, from) || rec.has(6, from) ||
                   (rec.has(4, from) && rec.posts().back().code == 18);
        }));
        // A connected attempt's worker ends right after its post.
        ASSERT_TRUE(runUntil([&] { return !conn->workerRunning(); }));
    }

    lumora::ui::test::TestPrompter prompter;
    // Declared last, so it is destroyed first, while the prompter still exists.
    std::unique_ptr<LMWirelessConn> conn =
        std::make_unique<LMWirelessConn>(&dc, wireless.get(), &set);
};

TEST_F(WirelessConn, TheDialogIsSkippedOnlyWithAKeptKeyAndNoMissingPassword) {
    // Skipped: the attempt goes on to the network (out of range: it fails; in range: it
    // connects); shown and cancelled: one cancel.
    enum Then { Dialog, OutOfRange, Connects };
    // The third field is the expected outcome, and its value also serves as an index into the
    // expected final posts below.
    struct Row {
        const char* name;
        QVariantMap account;
        Then then;
    } rows[] = {
        {"kept key, no PPPoE user", wirelessAccount("Far", "k", 1), OutOfRange},
        {"kept key, PPPoE user and kept password", wirelessAccount("Far", "k", 1, "u", "p", 1),
         OutOfRange},
        {"PPPoE password not kept", wirelessAccount("Far", "k", 1, "u", "p", 0), Dialog},
        {"PPPoE password missing", wirelessAccount("Far", "k", 1, "u", "", 1), Dialog},
        {"key not kept", wirelessAccount("Far", "k", 0), Dialog},
        {"no SSID", wirelessAccount("", "k", 1), Dialog},
        // A kept key that did not outlive the session (no Secret Service): asked for again
        // when the network needs one; an open network, or one out of range, needs none.
        {"kept key missing, the network needs one", wirelessAccount("HomeNet", "", 1), Dialog},
        {"kept key empty, an open network", wirelessAccount("Dorm", "", 1), Connects},
        {"kept key empty, the network is not in range", wirelessAccount("Far", "", 1), OutOfRange},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        rec.clear();
        // A driver is registered only where the dialog is expected. It cancels, so such a row ends
        // with the cancel post.
        if (row.then == Dialog)
            prompter.drive(QStringLiteral("WirelessLoginUI"),
                           [](QWidget& w) { click(w, "onCancelAction"); });
        setConfig(QStringLiteral("NetworkProfile.Wireless"), row.account);
        // Without an account the connection takes the stored one, which is what lets the row's
        // settings decide about the dialog.
        connect(std::nullopt);
        // In the order of the enum: Dialog is 0 and picks the cancel, OutOfRange is 1 and picks
        // the failure, Connects is 2 and picks the connection. Reordering one means reordering the
        // other.
        const lmnet::test::Post end[] = {P(6, 10, kText10), P(4, 18, kText18), P(2, 0, kText15)};
        EXPECT_EQ(rec.posts().back(), end[row.then]);
        EXPECT_EQ(rec.count(6), row.then == Dialog ? 1 : 0);
        if (row.then == Connects) {
            // The row that connects has to be hung up before the next one starts. The hang-up's
            // worker can outlast its last post, so its end is awaited as well.
            conn->doDisconnect();
            ASSERT_TRUE(runUntilState(8));
            ASSERT_TRUE(runUntil([&] { return !conn->hangupRunning(); }));
        }
    }
}

// The posts are compared as whole lists, so a missing reason, a repeated one or a wrong order
// fails the row.
TEST_F(WirelessConn, FailuresPostTheirReasonThenEighteen) {
    struct Row {
        const char* name;
        QVariantMap account;
        // The fixture is passed in because the rows' functions capture nothing of it themselves.
        std::function<void(WirelessConn&)> setUp;
        std::vector<lmnet::test::Post> posts;
        // Tells failures with similar posts apart. A wrong key and an unconfirmed association both
        // post code 7, but the first asks 3 times and the second once. An absent network or
        // interface is not asked at all.
        int associations;  // asked of the interface
    } rows[] = {
        {"not in range",
         wirelessAccount("Far", "", 1),
         {},
         {P(1, 0, kText0), P(1, 0, connecting("Far")),
          P(4, 5, QStringLiteral("未检测到无线网络（Far）网络，无线连接失败。")),
          P(4, 18, kText18)},
         0},
        {"no interface",
         wirelessAccount("HomeNet", "secret123", 1),
         [](WirelessConn& t) { t.world->setInterfacePresent(false); },
         {P(1, 0, kText0), P(1, 0, connecting("HomeNet")),
          P(4, 2, QStringLiteral("未检测到无线网卡或无线网络，无线连接失败。")), P(4, 18, kText18)},
         0},
        {"a wrong key",
         wirelessAccount("HomeNet", "wrong", 1),
         {},
         {P(1, 0, kText0), P(1, 0, connecting("HomeNet")),
          P(4, 7, QStringLiteral("连接无线超时，请稍候重试！")), P(4, 18, kText18)},
         3},
        {"associated, but not confirmed",
         wirelessAccount("Dorm", "", 1),
         [](WirelessConn& t) {
             // The association succeeds and the network leaves range in the same moment, so the
             // later confirmation finds nothing. Acting on associated events alone keeps a
             // disassociation from running this too.
             t.world->setAssociationHook([&t](const lumora::sim::AssociationEvent& e) {
                 if (e.associated)  // the network goes at once
                     t.world->setInRange(e.ssid, false);
             });
         },
         {P(1, 0, kText0), P(1, 0, connecting("Dorm")),
          P(4, 7, QStringLiteral("连接无线超时，请稍候重试！")), P(4, 18, kText18)},
         1},
        // Asked once: a second request would meet the same policy (and another prompt).
        {"refused by the system's policy",
         wirelessAccount("HomeNet", "secret123", 1),
         [](WirelessConn& t) { t.world->setRefused(QStringLiteral("HomeNet"), true); },
         {P(1, 0, kText0), P(1, 0, connecting("HomeNet")),
          P(4, 20,
            QStringLiteral("系统策略不允许此用户连接无线网络（HomeNet），请联系系统管理员。")),
          P(4, 18, kText18)},
         1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        rec.clear();
        // The rows share one world, so what an earlier row removed, hooked or refused is undone
        // before the next one sets itself up.
        world->setInterfacePresent(true);
        world->setAssociationHook({});
        world->setRefused(QStringLiteral("HomeNet"), false);
        // Rows without a preparation hold an empty function, and calling that would throw.
        if (row.setUp)
            row.setUp(*this);
        // The world's counter runs on through the rows, so a row is judged by the difference.
        const int associations = world->associationCount();
        connect(row.account);
        EXPECT_EQ(rec.posts(), row.posts);
        EXPECT_EQ(world->associationCount() - associations, row.associations);
        // These accounts ask to keep the key, yet a failed attempt leaves the stored profile
        // empty. Saving waits for success.
        EXPECT_TRUE(config(QStringLiteral("NetworkProfile.Wireless")).isEmpty());
    }
    rec.clear();
    conn->doDisconnect();  // neither connected nor associated: nothing to do
    runUntil([] { return true; });
    EXPECT_EQ(rec.size(), 0u);
}

TEST_F(WirelessConn, WithoutPPPoEItConnectsSavesAndHangsUp) {
    // Taken from the rig's clock, the one the waits are measured on, so the 5 s below are not wall
    // time.
    const auto start = clock.now();
    connect(wirelessAccount("HomeNet", "secret123", 1, "", "", 0));
    EXPECT_EQ(rec.posts(), (std::vector{P(1, 0, kText0), P(1, 0, connecting("HomeNet")),
                                        P(1, 0, associated("HomeNet")), P(2, 0, kText15)}));
    EXPECT_GE(clock.now() - start, 5s);  // the association settles first
    EXPECT_EQ(conn->curSSID(), QStringLiteral("HomeNet"));
    // KeepKey is 1, so the key is stored with the account.
    EXPECT_EQ(config(QStringLiteral("NetworkProfile.Wireless")),
              wirelessAccount("HomeNet", "secret123", 1, "", "", 0));
    // The key was used and saved in this attempt, but must not turn up in the log.
    const std::string log = lumora::test::TempDir::read(dir.file("data/Log/Lumora.log"));
    EXPECT_EQ(log.find("secret123"), std::string::npos);
    // Read while connecting: the cached value.
    EXPECT_NE(log.find("wirless connect signal:0"), std::string::npos);

    LMNetInfo info{};
    // The caller has to fill in the size before the call; another test shows a size that is
    // answered with -1.
    info.size = kLMNetInfoSize;
    ASSERT_EQ(conn->netInfo(&info), 0);
    EXPECT_EQ(info.netType, 11);
    EXPECT_EQ(info.state, 2);
    EXPECT_EQ(info.bytesIn, 7000u);  // the wireless interface's counters

    // Drops the posts of the connection, so the list below holds the hang-up alone.
    rec.clear();
    conn->doDisconnect();
    ASSERT_TRUE(runUntilState(8));
    EXPECT_EQ(rec.posts(), (std::vector{P(7, 0, QStringLiteral("正在断开连接...")),
                                        P(8, 0, QStringLiteral("已断开。"))}));
    // Together that makes at least 4 s between the two posts.
    EXPECT_GE(timeOf(8) - timeOf(7), 4s);  // 3 s after the disassociation, then 1 s
    EXPECT_TRUE(world->associatedSsid().isEmpty());
    // The worker is still running after the "disconnected" post, so counting before it ends could
    // miss a late one.
    ASSERT_TRUE(runUntil([&] { return !conn->hangupRunning(); }));
    EXPECT_EQ(rec.count(18), 0);  // no 18 from the wireless connection
}

// Each script tells lrnetd what to answer to the dial. With "dial wlan0 31" the dial gets 31, the
// number the hang-up must name later; with "dial wlan0 0" it is refused.
TEST_F(WirelessConn, PPPoEOverTheWirelessLink) {
    struct Row {
        const char* name;
        std::string script;
        QString password;
        // The first three posts are the same in all rows and are checked apart, so this starts at
        // the fourth.
        std::vector<lmnet::test::Post> tail;  // the posts after the association
        bool saved;
    } rows[] = {
        {"the dial comes up",
         "dial wlan0 31\nstatus wlan0 connecting up\n",
         "pw",
         {P(1, 19, QStringLiteral("正在进行PPPoE连接")), P(2, 15, kText15)},
         true},
        {"the dial is refused: the association stays",
         "dial wlan0 0\n",
         "pw",
         {P(1, 19, QStringLiteral("正在进行PPPoE连接")), P(4, 18, kText18)},
         false},
        {"a blank in the password",
         "dial wlan0 31\n",
         "p w",
         {P(1, 19, QStringLiteral("正在进行PPPoE连接")), P(1, 8, QStringLiteral("参数错误。")),
          P(4, 18, kText18)},
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        rec.clear();
        // An earlier row can leave both an association and a saved account behind. Either would
        // spoil this row, whose checks look at the association and at whether the profile is still
        // empty.
        world->disassociate();
        setConfig(QStringLiteral("NetworkProfile.Wireless"), QVariantMap());
        // The daemon has to be up before the connection dials. The reference gives access to its
        // record of requests.
        auto& d = startLrnetd(row.script);
        connect(wirelessAccount("Dorm", "", 1, "stu", row.password, 1));
        auto posts = rec.posts();
        // Guards the access to the third post and the iterator arithmetic after it.
        ASSERT_GE(posts.size(), 3u);
        EXPECT_EQ(posts[2], P(1, 0, associated("Dorm")));
        EXPECT_EQ(std::vector(posts.begin() + 3, posts.end()), row.tail);
        // Holds for the failed dials too: losing PPPoE does not drop the wireless link.
        EXPECT_EQ(world->associatedSsid(), QStringLiteral("Dorm"));
        // Saved after PPPoE as after a connection without it.
        EXPECT_EQ(config(QStringLiteral("NetworkProfile.Wireless")).isEmpty(), !row.saved);
        if (row.saved) {
            // The record shows the length and not the password itself; "pw" has 2 characters.
            EXPECT_EQ(d.count("dial wlan0 user stu password-length 2 -> 31"), 1);
            EXPECT_EQ(config(QStringLiteral("NetworkProfile.Wireless")).value("Password"), "pw");
            rec.clear();
            conn->doDisconnect();
            ASSERT_TRUE(runUntilState(8));
            // The request to the daemon may arrive after the post, so the record is polled. The
            // number is the one the dial returned.
            EXPECT_TRUE(lumora::test::eventually([&] { return d.count("hangup 31") == 1; }));
        } else if (row.password.contains(' ')) {
            // The blank is rejected before the daemon is asked: the script would have answered 31,
            // yet no request was recorded.
            EXPECT_TRUE(d.record().empty());
        }
    }
}

TEST_F(WirelessConn, ACancelDuringTheAssociationEndsWithOneCancelAndNoAssociation) {
    // doConnect() returns while the attempt goes on in its worker, which leaves the test free to
    // cancel in the middle.
    conn->doConnect(wirelessAccount("HomeNet", "secret123", 1));
    // The association is made; the worker waits for it to settle.
    ASSERT_TRUE(runUntil([&] { return world->associatedSsid() == QStringLiteral("HomeNet"); }));
    // From the main thread: it returns at once and the association is dropped on a worker.
    conn->doCancel();
    ASSERT_TRUE(runUntil([&] { return world->associatedSsid().isEmpty(); }));
    ASSERT_TRUE(runUntilState(6));
    // With the worker gone no more posts can come from it, so the list below is final.
    ASSERT_TRUE(runUntil([&] { return !conn->workerRunning(); }));
    // The association was made, but its own post is absent: the cancel came while the worker
    // waited for it to settle. The end is one cancel, without the failure's code 18.
    EXPECT_EQ(rec.posts(),
              (std::vector{P(1, 0, kText0), P(1, 0, connecting("HomeNet")), P(6, 10, kText10)}));
    EXPECT_TRUE(world->associatedSsid().isEmpty());
    rec.clear();
    conn->doCancel();  // not connecting: nothing
    EXPECT_EQ(rec.size(), 0u);
}

// The levels used here are -20 dBm for 5, -60 dBm for 3 and -80 dBm for 2; a network out of range
// gives 0. Time moves only by advancing the rig's clock, which makes the caching visible.
TEST_F(WirelessConn, TheSignalOfTheCurrentOrTheStrongestHomeNetwork) {
    // No current SSID: the strongest home network (HomeNet, -60 dBm) counts; the hotspot
    // (Corvinet, -40) does not.
    EXPECT_EQ(conn->getSignal(), 3);
    // The stronger value must not show until the cached one has expired.
    world->setRssi("HomeNet", -20);
    EXPECT_EQ(conn->getSignal(), 3);  // cached for 16 s
    clock.advance(16s);
    EXPECT_EQ(conn->getSignal(), 5);

    // Setting the SSID adopts a connection that exists already: the state becomes 2 and a connect
    // time is set, with no attempt being run.
    conn->setCurSSID(QStringLiteral("Dorm"));
    EXPECT_EQ(conn->getState(), 2);
    EXPECT_TRUE(conn->connectTime().has_value());
    clock.advance(16s);
    // HomeNet is still at -20 dBm and would give 5, so the 2 shows that the current network is the
    // one measured.
    EXPECT_EQ(conn->getSignal(), 2);  // Dorm, -80 dBm
    world->setInRange("Dorm", false);
    clock.advance(16s);
    EXPECT_EQ(conn->getSignal(), 0);
    // Zeros are looked at again after 4, 8, 12 and then 16 s.
    for (const auto wait : {4s, 8s, 12s, 16s}) {
        // The network is in range while the old zero should still hold, so a look taken too early
        // would give 2 instead of 0. It leaves again before the last second, so the look that is
        // due finds another zero and the next wait grows. For the first round that is 3 s in
        // range, then 1 s out of it.
        world->setInRange("Dorm", true);
        clock.advance(wait - 1s);
        EXPECT_EQ(conn->getSignal(), 0);
        world->setInRange("Dorm", false);
        clock.advance(1s);
        EXPECT_EQ(conn->getSignal(), 0);
    }
    EXPECT_EQ(conn->wirelessSignal(), 0);
    // An empty SSID ends the adoption and puts the state back to 0.
    conn->setCurSSID(QString());
    EXPECT_EQ(conn->getState(), 0);
    EXPECT_EQ(rec.size(), 0u);  // adoption posts nothing
}

// Corvinet is in range in this world but missing from the expected lists, in which the other
// networks keep their order.
TEST_F(WirelessConn, TheNetworkListHoldsNoHotspot) {
    EXPECT_EQ(conn->netList(), (QStringList{"HomeNet", "Dorm", "Campus-1X"}));
    // The file does not exist, so this set has nothing to load; the hotspot has to be left out all
    // the same.
    LMWirelessSet noResource(QString::fromStdString(dir.file("missing.plist")));
    world->setRssi("Corvinet-EDU", -50);  // not in the world: no effect
    // Shares the data centre and the wireless object with the first connection and differs only in
    // the set.
    LMWirelessConn other(&dc, wireless.get(), &noResource);
    EXPECT_EQ(other.netList(), (QStringList{"HomeNet", "Dorm", "Campus-1X"}));
    for (const auto& n : {"HomeNet", "Dorm", "Campus-1X", "Corvinet"})
        world->setInRange(n, false);
    // Scans again after the world has changed, so the list reflects the empty range and not an
    // earlier scan.
    wireless->refreshSSIDList();
    EXPECT_EQ(conn->netList(), QStringList());
}

TEST_F(WirelessConn, DescriptionTable) {
    // Codes 5, 8 and 20 put the current SSID into their text, so one has to be set first.
    conn->setCurSSID(QStringLiteral("HomeNet"));
    const std::map<int, QString> table{
        {0, kText0},
        {2, QStringLiteral("未检测到无线网卡或无线网络，无线连接失败。")},
        {5, QStringLiteral("未检测到无线网络（HomeNet）网络，无线连接失败。")},
        {6, QStringLiteral("创建网络连接失败，无线连接失败。")},
        {7, QStringLiteral("连接无线超时，请稍候重试！")},
        {8, QStringLiteral("未检测到无线网络（HomeNet）网络，无线连接失败。")},
        {9, QStringLiteral("正在取消...")},
        {10, kText10},
        {15, kText15},
        {16, QStringLiteral("正在断开连接...")},
        {17, QStringLiteral("已断开。")},
        {18, kText18},
        {19, QStringLiteral("正在进行PPPoE连接")},
        {20, QStringLiteral("系统策略不允许此用户连接无线网络（HomeNet），请联系系统管理员。")},
    };
    // Serves as the reference for the fallback: a code missing from the table above, such as 1 or
    // 3, must give exactly this object's text.
    LMSecurityPPPoEConn pppoe(3, &dc);
    // Runs one past each end of the table, so -1 and 21 go through the fallback as well.
    for (int code = -1; code <= 21; ++code) {
        const auto it = table.find(code);
        // Codes the wireless table leaves out take the wired connection's text.
        EXPECT_EQ(conn->getDescriptionByCode(code),
                  it == table.end() ? pppoe.getDescriptionByCode(code) : it->second)
            << code;
    }
    // Every text of both tables is in the client's localisation table.
    const auto plist = lumora::readPropertyListFile(
        QString::fromStdString(lumora::resourcePath("Localizable.plist")));
    ASSERT_TRUE(plist);
    const QVariantMap localizable = plist->toMap();
    for (int code = -1; code <= 21; ++code) {
        // Taken by value because the text is changed in the loop body.
        for (QString text : {pppoe.getDescriptionByCode(code), conn->getDescriptionByCode(code)}) {
            // The localisation table holds the pattern with its placeholder, so the SSID is turned
            // back into "%@" before the lookup.
            text.replace(QStringLiteral("HomeNet"), QStringLiteral("%@"));
            EXPECT_TRUE(text.isEmpty() || localizable.contains(text)) << text.toStdString();
        }
    }
    EXPECT_EQ(conn->getType(), 11);
    EXPECT_EQ(conn->getRate(), 0);
    LMNetInfo bad{};
    // netInfo() answers -1 to this size, where it answered 0 to kLMNetInfoSize.
    bad.size = 199;
    EXPECT_EQ(conn->netInfo(&bad), -1);
}

// ---- The account dialog --------------------------------------------------------------------

class AccountDialog : public lmnet::test::WirelessRig {
  protected:
    // The tests on this fixture build the dialog themselves from the rig's objects, with no
    // connection behind it.
    lumora::ui::test::TestPrompter prompter;
};

TEST_F(AccountDialog, ListsHomeNetworksChecksTheChoiceAndReturnsTheAccount) {
    LMWirelessAccountUI dialog(*wireless, set, dc);
    // The user name has no counterpart in the later input, so finding "stu" in the final account
    // shows that it came from here.
    QVariantMap given = wirelessAccount("Dorm", "", 0, "stu", "", 0);
    // Replaces the number 0 with a string. The box must stay clear below, although the string
    // reads as 1.
    given.insert("KeepKey", QStringLiteral("1"));  // not a number: ignored
    dialog.setUserInfo(given);
    // Names the row to select once the list arrives.
    dialog.setCurSSID(QStringLiteral("Dorm"));
    // Two alerts are expected, one for no selected row and one for a missing key, and each needs
    // its own reply.
    prompter.answer(QStringLiteral("提示"));
    prompter.answer(QStringLiteral("提示"));
    prompter.drive(QStringLiteral("WirelessLoginUI"), [&](QWidget& w) {
        // The list is filled from another thread after the dialog opens, so reading the rows at
        // once could find none.
        waitForList(w);
        EXPECT_EQ(rows(w), (QStringList{"HomeNet", "Dorm", "Campus-1X"}));
        EXPECT_FALSE(child<QLabel>(w, "textFieldScaning")->isVisible());
        EXPECT_EQ(child<QLineEdit>(w, "textFieldAccount")->text(), QStringLiteral("stu"));
        EXPECT_FALSE(child<QCheckBox>(w, "checkSaveKey")->isChecked());
        auto* table = child<QTableWidget>(w, "tableViewSSIDList");
        // With nothing selected, value(0) gives an invalid index whose row is -1, so the check
        // fails cleanly instead of reading past the end.
        EXPECT_EQ(table->selectionModel()->selectedRows().value(0).row(), 1);  // Dorm
        table->clearSelection();
        click(w, "onOKAction");  // no row
        // The dialog is the first entry, so the first alert makes two and the second makes three.
        ASSERT_TRUE(spinUntil([&] { return prompter.shown().size() >= 2; }));
        // The alert's reply has to be handled before the next click, otherwise the dialog would
        // still be behind it.
        lumora::ui::test::pump();
        select(w, QStringLiteral("HomeNet"));
        click(w, "onOKAction");  // a network that needs a key, and none
        ASSERT_TRUE(spinUntil([&] { return prompter.shown().size() >= 3; }));
        lumora::ui::test::pump();
        EXPECT_TRUE(w.isVisible());
        // Typing a key ticks its save box, and typing a password ticks the other one. That is why
        // the final account has 1 for both although it was opened with neither kept.
        type(w, "textFieldKey", QStringLiteral("secret123"));
        EXPECT_TRUE(child<QCheckBox>(w, "checkSaveKey")->isChecked());
        type(w, "textFieldPassword", QStringLiteral("pw"));
        EXPECT_TRUE(child<QCheckBox>(w, "checkSavePwd")->isChecked());
        EXPECT_EQ(child<QLineEdit>(w, "textFieldKey")->echoMode(), QLineEdit::Password);
        EXPECT_EQ(child<QLineEdit>(w, "textFieldPassword")->echoMode(), QLineEdit::Password);
        lumora::ui::test::screenshot(w, QStringLiteral("WirelessLoginUI"));
        // A row is selected and the key is filled in, so this time the dialog closes with 1.
        click(w, "onOKAction");
    });
    EXPECT_EQ(lumora::ui::Prompter::current().runModal(&dialog), 1);
    EXPECT_EQ(prompter.shown(),
              (QStringList{
                  "modal: WirelessLoginUI", "sheet on WirelessLoginUI: 提示 / 请选择一个无线网络。",
                  "sheet on WirelessLoginUI: 提示 / 该网络需要认证，请输入无线网络密钥。"}));
    EXPECT_EQ(dialog.userInfo(), wirelessAccount("HomeNet", "secret123", 1, "stu", "pw", 1));
}

TEST_F(AccountDialog, NothingInRangeAndDeleteEmptiesTheStoredAccount) {
    // Corvinet stays in range, so the empty list also shows that a hotspot does not count as a
    // network found.
    for (const auto& n : {"HomeNet", "Dorm", "Campus-1X"})
        world->setInRange(n, false);
    setConfig(QStringLiteral("NetworkProfile.Wireless"),
              wirelessAccount("HomeNet", "secret123", 1, "stu", "pw", 1));
    LMWirelessAccountUI dialog(*wireless, set, dc);
    dialog.setUserInfo(config(QStringLiteral("NetworkProfile.Wireless")));
    prompter.drive(QStringLiteral("WirelessLoginUI"), [&](QWidget& w) {
        auto* scanning = child<QLabel>(w, "textFieldScaning");
        // The label changes when the scan has ended, so its text is the signal that the list is
        // empty for good and not just unfilled.
        ASSERT_TRUE(
            spinUntil([&] { return scanning->text() == QStringLiteral("未检测到无线网络..."); }));
        EXPECT_TRUE(rows(w).isEmpty());
        lumora::ui::test::screenshot(w, QStringLiteral("WirelessLoginUI-empty"));
        // Empties the fields and the stored account at once. The cancel that follows gives 0 and
        // does not bring the account back.
        click(w, "onDeleteAction");
        EXPECT_TRUE(child<QLineEdit>(w, "textFieldKey")->text().isEmpty());
        EXPECT_TRUE(child<QLineEdit>(w, "textFieldPassword")->text().isEmpty());
        EXPECT_FALSE(child<QCheckBox>(w, "checkSaveKey")->isChecked());
        EXPECT_FALSE(child<QCheckBox>(w, "checkSavePwd")->isChecked());
        click(w, "onCancelAction");
    });
    EXPECT_EQ(lumora::ui::Prompter::current().runModal(&dialog), 0);
    // The keys remain with empty texts and zeros; the profile is emptied, not removed.
    EXPECT_EQ(config(QStringLiteral("NetworkProfile.Wireless")),
              wirelessAccount("", "", 0, "", "", 0));
    // Saved to the file, too.
    LMDataCenter reread(QString::fromStdString(dir.file("data")),
                        std::make_shared<lumora::credentials::MemoryCredentialStore>());
    // A second data centre on the same directory, with a credential store of its own, so the
    // values can only have come from the file.
    EXPECT_EQ(reread.configTable().configDictionary().value(u"NetworkProfile.Wireless").toMap(),
              wirelessAccount("", "", 0, "", "", 0));
}

TEST_F(AccountDialog, ARefreshForADialogThatIsGoneIsDropped) {
    auto dialog = std::make_unique<LMWirelessAccountUI>(*wireless, set, dc);
    // Starts a refresh whose result is meant for the dialog, which is destroyed before the main
    // loop gets to deliver it.
    lumora::NotificationCenter::defaultCenter().post(
        QString::fromLatin1(kWirelessRefreshNotification), lumora::NotificationObject(1));
    dialog.reset();  // its hand-over is still queued for the main loop
    // Runs the queued delivery. The test passes if this does not touch the dialog that is gone.
    lumora::ui::test::pump();
    SUCCEED();
}

// The radio world with one thing held until the test lets it go: the scans for one network's
// security, or an association, held as the system's authorisation prompt holds it, which a
// disassociate() calls off (as NetworkManager's backend does).
class HeldWorld final : public lumora::wlan::Backend {
  public:
    // Chooses the one call that is held; the other goes straight through to the wrapped world.
    enum What { kScans, kAssociation };
    HeldWorld(lumora::wlan::Backend& world, What what) : world_(world), what_(what) {}
    // Each call wraps the interface anew, so the hold's state lives in the world and is shared by
    // the wrappers: a disassociate() on one releases an associate() on another. A missing
    // interface stays null.
    std::shared_ptr<lumora::wlan::Interface> firstInterface() override {
        auto inner = world_.firstInterface();
        return inner ? std::make_shared<Held>(std::move(inner), *this) : nullptr;
    }
    // The first tells the test that a call has reached the hold, the second lets that call go on.
    lumora::test::Signal holding, release;

  private:
    class Held final : public lumora::wlan::Interface {
      public:
        Held(std::shared_ptr<lumora::wlan::Interface> inner, HeldWorld& owner)
            : inner_(std::move(inner)), owner_(owner) {}
        QString bsdName() const override { return inner_->bsdName(); }
        QString macAddress() const override { return inner_->macAddress(); }
        // Scans without an SSID pass, so a list refresh is not held. A held scan still runs after
        // its release and gives the real answer.
        QList<lumora::wlan::Network> scan(const QString& ssid, int scanType) override {
            if (owner_.what_ == kScans && !ssid.isEmpty() && scanType == lumora::wlan::kScanCached)
                hold();
            return inner_->scan(ssid, scanType);
        }
        qint64 associate(const lumora::wlan::Network& n,
                         const lumora::wlan::Credentials& c) override {
            // A request that was called off returns before the wrapped world sees it, so that
            // world ends with no association.
            if (owner_.what_ == kAssociation) {
                hold();
                if (owner_.calledOff_)
                    return lumora::wlan::kReasonCancelled;
            }
            return inner_->associate(n, c);
        }
        void disassociate() override {
            if (owner_.what_ == kAssociation) {
                // Set before the release: the waiting associate() wakes up on the signal and reads
                // this flag, and the other order could let it go on and associate.
                owner_.calledOff_ = true;
                owner_.release.set();
            }
            inner_->disassociate();
        }
        int state() override { return inner_->state(); }
        QString ssid() override { return inner_->ssid(); }

      private:
        void hold() {
            // Announced before the wait, so a test that saw it knows that the call is inside. A
            // failed wait is recorded as a test failure, but the call still returns.
            owner_.holding.set();
            EXPECT_TRUE(owner_.release.wait());
        }
        std::shared_ptr<lumora::wlan::Interface> inner_;
        HeldWorld& owner_;
    };
    lumora::wlan::Backend& world_;
    const What what_;
    // Written by the thread that disassociates and read by the one that was waiting in
    // associate().
    std::atomic<bool> calledOff_{false};
};

// A cancel while the system still asks (its password prompt open) calls the request off: the
// attempt ends cancelled at once and nothing comes up afterwards.
TEST_F(WirelessConn, ACancelWhileTheSystemAsksCallsTheAssociationOff) {
    HeldWorld held(*world, HeldWorld::kAssociation);
    lumora::wlan::install(&held);
    // A scope guard: the deleter runs even for a null pointer, so the rig's world is installed
    // again on leaving the test, also after a failed assertion. It is declared after the held
    // world and therefore runs before that one is destroyed.
    const std::shared_ptr<void> restore(nullptr,
                                        [&](void*) { lumora::wlan::install(world.get()); });
    conn->doConnect(wirelessAccount("HomeNet", "secret123", 1));
    // From here the worker is inside associate(), so the cancel meets a request that has not been
    // answered.
    ASSERT_TRUE(held.holding.wait());
    conn->doCancel();
    ASSERT_TRUE(runUntilState(6));
    ASSERT_TRUE(runUntil([&] { return !conn->workerRunning(); }));
    // There is no post about an association and no failure, since the request was ended by the
    // cancel.
    EXPECT_EQ(rec.posts(),
              (std::vector{P(1, 0, kText0), P(1, 0, connecting("HomeNet")), P(6, 10, kText10)}));
    EXPECT_TRUE(world->associatedSsid().isEmpty());
}

// OK with no key asks whether the network needs one: a scan, on a worker. The click returns
// while it runs, with the dialog's controls off; a dialog gone meanwhile drops its answer.
TEST_F(AccountDialog, TheKeyCheckScansOffTheMainThreadAndADialogGoneMeanwhileDropsIt) {
    // Owned by pointer so that it can be destroyed in the middle of the test.
    auto dialog = std::make_unique<LMWirelessAccountUI>(*wireless, set, dc);
    // Shown without a modal loop, so the test keeps control and needs no driver.
    dialog->show();
    waitForList(*dialog);
    select(*dialog, QStringLiteral("HomeNet"));
    // Installed after the list has been filled, so the scan it holds is the key check.
    HeldWorld held(*world, HeldWorld::kScans);
    lumora::wlan::install(&held);
    click(*dialog, "onOKAction");
    ASSERT_TRUE(held.holding.wait());
    // The release has not been set, so the click came back while the scan was still held. Had it
    // scanned on this thread, the test would not have got here.
    EXPECT_FALSE(held.release.isSet());
    EXPECT_FALSE(dialog->isEnabled());
    // The order makes the case: the dialog goes first, then the scan is let go, its worker is
    // waited for, and the main loop delivers an answer that has no receiver.
    dialog.reset();
    held.release.set();
    lumora::finishAsyncWork();
    lumora::ui::test::pump();
    // Put back only after the asynchronous work has ended, because the worker was still using the
    // held world.
    lumora::wlan::install(world.get());
    EXPECT_TRUE(prompter.shown().isEmpty());
}

// The radio world whose scans for a named network fail (the system's scan service gone
// mid-call).
class FailingScansWorld final : public lumora::wlan::Backend {
  public:
    // Keeps a reference, so the wrapped world has to outlive this one.
    explicit FailingScansWorld(lumora::wlan::Backend& world) : world_(world) {}
    std::shared_ptr<lumora::wlan::Interface> firstInterface() override {
        auto inner = world_.firstInterface();
        return inner ? std::make_shared<Failing>(std::move(inner)) : nullptr;
    }

  private:
    class Failing final : public lumora::wlan::Interface {
      public:
        explicit Failing(std::shared_ptr<lumora::wlan::Interface> inner)
            : inner_(std::move(inner)) {}
        QString bsdName() const override { return inner_->bsdName(); }
        QString macAddress() const override { return inner_->macAddress(); }
        QList<lumora::wlan::Network> scan(const QString& ssid, int scanType) override {
            // Refreshes scan without a name and still succeed; the scan for one network's security
            // is the one that throws.
            if (!ssid.isEmpty())
                throw std::runtime_error("the scan service went away");
            return inner_->scan(ssid, scanType);
        }
        qint64 associate(const lumora::wlan::Network& n,
                         const lumora::wlan::Credentials& c) override {
            return inner_->associate(n, c);
        }
        void disassociate() override { inner_->disassociate(); }
        int state() override { return inner_->state(); }
        QString ssid() override { return inner_->ssid(); }

      private:
        std::shared_ptr<lumora::wlan::Interface> inner_;
    };
    lumora::wlan::Backend& world_;
};

// A key check that fails has not found the network open: the user is asked for the key and
// the dialog stays, as for a network that needs one.
TEST_F(AccountDialog, AKeyCheckThatFailsAsksForTheKey) {
    LMWirelessAccountUI dialog(*wireless, set, dc);
    dialog.show();
    waitForList(dialog);
    select(dialog, QStringLiteral("Dorm"));  // open: the check alone would let it through
    // Comes after the list was loaded and the row selected, so the key check is the first thing to
    // meet the failure.
    FailingScansWorld failing(*world);
    lumora::wlan::install(&failing);
    // Puts the rig's world back on leaving the test, before the failing one is destroyed.
    const std::shared_ptr<void> restore(nullptr,
                                        [&](void*) { lumora::wlan::install(world.get()); });
    prompter.answer(QStringLiteral("提示"));
    click(dialog, "onOKAction");
    ASSERT_TRUE(spinUntil([&] { return !prompter.shown().isEmpty(); }));
    lumora::ui::test::pump();
    EXPECT_EQ(prompter.shown(),
              QStringList{"sheet on WirelessLoginUI: 提示 / 该网络需要认证，请输入无线网络密钥。"});
    EXPECT_TRUE(dialog.isVisible());
    // The controls are off during the check, so a failed one must turn them on again or the user
    // could not enter the key.
    EXPECT_TRUE(dialog.isEnabled());
    // The dialog has not accepted an account, so the selected network must not appear in its
    // result.
    EXPECT_TRUE(dialog.userInfo().value(QStringLiteral("NetworkSSID")).toString().isEmpty());
}

TEST_F(WirelessConn, TheDialogsAccountIsUsedAndSavedAsItSays) {
    // The stored key is not kept, so an attempt without an account has to show the dialog.
    setConfig(QStringLiteral("NetworkProfile.Wireless"), wirelessAccount("Dorm", "", 0));
    prompter.drive(QStringLiteral("WirelessLoginUI"), [&](QWidget& w) {
        waitForList(w);
        select(w, QStringLiteral("HomeNet"));
        type(w, "textFieldKey", QStringLiteral("secret123"));
        // Has to follow the typing, which ticks this box.
        child<QCheckBox>(w, "checkSaveKey")->setChecked(false);
        click(w, "onOKAction");
    });
    connect(std::nullopt);
    EXPECT_EQ(rec.posts().back(), P(2, 0, kText15));
    // The key was good for this attempt although it is not to be saved; HomeNet refuses a wrong
    // one.
    EXPECT_EQ(world->associatedSsid(), QStringLiteral("HomeNet"));
    // The chosen network replaces the stored Dorm, but its key is left empty because the box was
    // cleared.
    EXPECT_EQ(config(QStringLiteral("NetworkProfile.Wireless")),
              wirelessAccount("HomeNet", "", 0, "", "", 0));
}

}  // namespace
