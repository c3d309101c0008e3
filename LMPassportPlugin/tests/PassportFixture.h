/*
 * Runs the passport plug-in inside a test process against doubles held by one fixture. The
 * fixture's constructor sets up the stores and empty URL tables, services() wires the plug-in to
 * the fixture's members, and startPlugin() starts it. A test then queues the window drivers it
 * expects, posts notifications and advances the fake clock, and checks the opened addresses,
 * queued records and card reads. Much of the wiring goes through callbacks that look at the
 * members when called, so a test can change them while the plug-in runs; the destructor therefore
 * stops the plug-in and waits for its pool work.
 */
#pragma once
// What the plug-in's window and flow tests share: a data-card double, the plug-in's services
// on temporary folders (a data centre with an in-memory credential store, a URL table of the
// test's choosing), the scripted prompter and URL opener, the fake clock, and drivers for the
// registration's windows.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QVariantMap>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "LMDataMgr/LMDataCenter.h"
#include "LMPassportPlugin/LMPassportInfo.h"
#include "LMPassportPlugin/LMPassportKeyFile.h"
#include "LMPassportPlugin/LMPassportPlugin.h"
#include "LMPassportPlugin/LMPassportSettingStore.h"
#include "LMPassportPlugin/LMPassportUrlJump.h"
#include "LMPassportPlugin/PassportServices.h"
#include "LumoraClient/tests/MainThreadProbe.h"
#include "include/LMStandardAT.h"
#include "platform/core/AppPaths.h"
#include "platform/core/Clock.h"
#include "platform/credentials/CredentialStore.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PropertyList.h"
#include "platform/testing/TempDir.h"
#include "platform/ui/UrlOpener.h"
#include "platform/ui/testing/UiTest.h"
#include "webinterface/LMHttpData.h"

// Readable texts in test failures.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace passporttest {

inline const QString kImsi = QStringLiteral("460036591234567");
inline const QString kMailDomain = QStringLiteral("lumora.example");
inline const QString kSender = QStringLiteral("10659742");

// The data-card object as the plug-in sees it: loaded or not, an IMSI or none; counts the
// calls that reach it.
class FakeCard final : public LMStandardAT {
  public:
    // Atomic because the plug-in reads the card on pool threads while the test's thread sets and
    // checks these values.
    std::atomic<bool> loaded{true};
    std::atomic<int> imsiReads{0};
    std::function<void()> onImsi;  // set before the card is read
    void setImsi(const QString& imsi) {
        std::lock_guard g(m_);
        imsi_ = imsi;
    }

    bool IsLoaded() override { return loaded; }
    QString getIMSI() override {
        // Runs before the lock is taken, so the hook may itself call setImsi() without deadlocking
        // on m_.
        if (onImsi)
            onImsi();
        // Counted after the hook has returned and even when the card is not loaded, so a test that
        // sees the count rise knows the hook is done.
        ++imsiReads;
        std::lock_guard g(m_);
        return loaded ? imsi_ : QString();
    }
    bool IsHavePCUIDevice() override { return loaded; }
    // From here on the overrides answer constants, keep no state and are not counted.
    int tryUnloadDevice() override { return 0; }
    int unloadDevice() override { return 0; }
    int getPinStateInfo(_PIN_INFO*) override { return -1; }
    int verifyPinWithCode(const QString&, int*) override { return -1; }
    int enablePinWithCode(const QString&, bool, int*) override { return -1; }
    int moidfyPinWithOldCode(const QString&, const QString&, int*) override { return -1; }
    int unlockWithPukCode(const QString&, const QString&, int*) override { return -1; }
    int get1XSignal() override { return 0; }
    int getHdrSignal() override { return 0; }
    int getPreMode() override { return 2; }
    int setPreMode(int) override { return -1; }
    int setDialAccount(const QString&, const QString&) override { return -1; }
    QString getModemName() override { return {}; }
    QString getDeviceModel() override { return {}; }
    int sendMessage(const QString&, const QString&) override { return -1; }
    std::optional<QVariantMap> readMessage(int, int) override { return std::nullopt; }
    int delMessage(int, int) override { return -1; }
    int getMessageSpaceStatus(_STATUS_SPACE*) override { return -1; }
    int setCmdDelayTime(int) override { return -1; }
    int getDeviceInfo(_DEVICE_INFO*) override { return 0; }

  private:
    std::mutex m_;
    QString imsi_ = kImsi;
};

inline void post(const char* name, const QVariantMap& userInfo) {
    lumora::NotificationCenter::defaultCenter().post(QString::fromLatin1(name), {}, userInfo);
}

// As the plug-in's event tests use it, netEvent(2, 32) is on line through 3G, netEvent(2, 21) on
// line through the WiFi hotspot and netEvent(0, 32) off line.
inline QVariantMap netEvent(int state, int type) {
    return {{QStringLiteral("NetState"), state}, {QStringLiteral("NetType"), type}};
}

class PassportTest : public ::testing::Test {
  protected:
    PassportTest() {
        // Must come before the setting store, which takes its folder from the data centre. Both
        // URL tables start empty, so no page has an address until a test calls useUrls().
        dataCenter = std::make_unique<LMDataCenter>(QString::fromStdString(dir.file("data")),
                                                    credentials, clientUrlTable({}));
        settings = std::make_unique<LMPassportSettingStore>(dataCenter->getDataPath());
        urlJump = std::make_shared<LMPassportUrlJump>(urlTable({}));
    }
    ~PassportTest() override {
        // Members are still alive while this body runs, which the callbacks need because they hold
        // a pointer to the fixture. The plug-in is stopped first, and then the work already on the
        // pool is waited for.
        if (plugin)
            plugin->stop();
        // Card reads and look-ups still on the pool use this fixture's card.
        lumora::test::drainAsync();
    }

    // A URL table with `entries` (key -> address) in the test's folder.
    QString writeTable(const std::string& name, const QVariantMap& entries) {
        const QString path = QString::fromStdString(dir.file(name));
        // EXPECT rather than ASSERT, because ASSERT needs a function that returns void; a failed
        // write is recorded and the path is still returned.
        EXPECT_TRUE(lumora::writePropertyListFile(path, entries));
        return path;
    }
    QString urlTable(const QVariantMap& entries) {
        // The file name is fixed, so a new table replaces the previous one on disk; the client's
        // table has its own file.
        return writeTable("plugin-urls.plist", entries);
    }
    QString clientUrlTable(const QVariantMap& entries) {
        return writeTable("client-urls.plist", entries);
    }
    void useUrls(const QVariantMap& entries) {
        // Makes a new object instead of changing the old one. Services built earlier were given
        // the previous object, so a test that wants the plug-in to use these addresses calls this
        // before startPlugin().
        urlJump = std::make_shared<LMPassportUrlJump>(urlTable(entries));
    }

    LMPassportKeyFile& keys() {
        // Built on first use, with its path taken from the settings of that moment, and then kept;
        // replacing settings later does not move it.
        if (!keyFile)
            keyFile = std::make_unique<LMPassportKeyFile>(
                settings->pluginDataPath() + QStringLiteral("/XmlKey.dat"),
                QString::fromStdString(lumora::resourcePath("XmlKey.xml")));
        return *keyFile;
    }

    lumora::passport::PassportServices services() {
        lumora::passport::PassportServices s;
        // Evaluated at each call, so flipping cardPresent takes effect on a running plug-in.
        s.card = [this]() -> LMStandardAT* { return cardPresent ? &card : nullptr; };
        s.queue = [this](const std::shared_ptr<LMHttpData>& r) { return queue(r); };
        s.configTable = [this]() -> LMConfigTable& { return dataCenter->configTable(); };
        // Shared with the plug-in: tests set fields such as userName here to steer it and read
        // them to see what it reset.
        s.info = info;
        s.keyFile = [this]() -> LMPassportKeyFile& { return keys(); };
        s.settings = [this]() -> LMPassportSettingStore& { return *settings; };
        s.urlJump = urlJump;
        s.clientResourcesPath = QString::fromStdString(lumora::resourcesDir());
        s.frameworksPath = QString::fromStdString(lumora::frameworksDir());
        // Taken from the source tree named by the environment; with LUMORA_SOURCE_DIR unset the
        // path would start at the file system's root.
        s.licensePath = QString::fromUtf8(qgetenv("LUMORA_SOURCE_DIR")) +
                        QStringLiteral("/LMPassportPlugin/Resources/license.txt");
        s.mailDomain = kMailDomain;
        s.passportSettings.registrationSmsSenders = {kSender};
        s.passportSettings.maxKeyRotations = 3;
        return s;
    }

    std::shared_ptr<LMPassportPlugin> startPlugin() { return startPlugin(services()); }
    std::shared_ptr<LMPassportPlugin> startPlugin(lumora::passport::PassportServices s) {
        // Kept in the member as well as returned, because the destructor stops the plug-in through
        // it.
        plugin = std::make_shared<LMPassportPlugin>(std::move(s));
        plugin->start();
        return plugin;
    }

    // Drivers of the windows, queued in the order they are expected.
    void expectTip(const QString& title, const QString& text) {
        // The texts are captured by value because the driver runs later, when the window appears,
        // after this call has returned. Queue it before the step that opens the window.
        prompter.drive(QStringLiteral("LMRegTipWindowController"), [title, text](QWidget& w) {
            EXPECT_EQ(w.windowTitle(), title);
            if (auto* tip = lumora::ui::test::child<QLabel>(w, "textFieldTip")) {
                EXPECT_EQ(tip->text(), text);
            }
            lumora::ui::test::child<QPushButton>(w, "onOKEvent")->click();
        });
    }
    void expectRequestTip() {
        expectTip(QStringLiteral("注册通行证"), QStringLiteral("注册流程已发起，请您留意提示。"));
    }
    void expectFailureTip(const QString& text = QStringLiteral(
                              "您提交的注册信息暂时无法完成注册，请拨打95105号咨询。")) {
        expectTip(QStringLiteral("注册通行证失败"), text);
    }
    // The agreement window: agreed (box ticked, Agree) or rejected; `neverTip` ticks the
    // never-ask box, which must then be visible.
    void expectAgreement(bool agree, bool neverTip = false, bool* neverTipShown = nullptr) {
        prompter.drive(QStringLiteral("LMLicenseWindowController"),
                       [agree, neverTip, neverTipShown](QWidget& w) {
                           using lumora::ui::test::child;
                           // The driver writes through neverTipShown when the window is shown, so
                           // the variable must live until then.
                           auto* never = child<QCheckBox>(w, "buttonNeverTip");
                           if (neverTipShown)
                               *neverTipShown = never->isVisible();
                           if (neverTip)
                               never->click();
                           if (agree) {
                               // The box is ticked before Agree is pressed, since agreeing takes
                               // both steps.
                               child<QCheckBox>(w, "buttonAgreeLicense")->click();
                               child<QPushButton>(w, "buttonAgree")->click();
                           } else {
                               child<QPushButton>(w, "onRejectEvent")->click();
                           }
                       });
    }
    void expectSelector(const char* button) {
        // Captures the pointer, not a copy of the text, so pass a string literal or something else
        // that outlives the window.
        prompter.drive(QStringLiteral("LMRegSelectorWindowController"), [button](QWidget& w) {
            lumora::ui::test::child<QPushButton>(w, button)->click();
        });
    }

    // Declaration order matters here. The clock comes before the scope that refers to it, and the
    // same holds for the opener; members are destroyed in reverse, so both scopes end while their
    // targets still exist. The folder likewise outlives the stores that keep files in it.
    lumora::FakeClock clock;
    lumora::ScopedClock scopedClock{clock};
    lumora::test::TempDir dir;
    lumora::ui::test::TestPrompter prompter;
    lumora::ui::ScriptedUrlOpener opener;
    lumora::ui::ScopedUrlOpener scopedOpener{opener};
    FakeCard card;
    // False means there is no card object at all, and the card service returns null; card.loaded
    // set to false is a card that exists but is not loaded.
    std::atomic<bool> cardPresent{true};
    // The data centre gets this same store, so a test can look up the passwords that were saved
    // through it.
    std::shared_ptr<lumora::credentials::MemoryCredentialStore> credentials =
        std::make_shared<lumora::credentials::MemoryCredentialStore>();
    std::unique_ptr<LMDataCenter> dataCenter;
    std::shared_ptr<LMPassportInfo> info = std::make_shared<LMPassportInfo>();
    std::unique_ptr<LMPassportSettingStore> settings;
    // Null until keys() is first called.
    std::unique_ptr<LMPassportKeyFile> keyFile;
    std::shared_ptr<LMPassportUrlJump> urlJump;
    // Records the plug-in queued; a test may send them elsewhere.
    std::vector<std::shared_ptr<LMHttpData>> queued;
    // The default records and reports success without sending anything. The service calls through
    // this member, so an assignment made after the start is used for later records.
    std::function<bool(const std::shared_ptr<LMHttpData>&)> queue =
        [this](const std::shared_ptr<LMHttpData>& r) {
            queued.push_back(r);
            return true;
        };
    // Declared last, so the fixture's reference is released before the members the plug-in's
    // callbacks use are destroyed.
    std::shared_ptr<LMPassportPlugin> plugin;
};

}  // namespace passporttest
