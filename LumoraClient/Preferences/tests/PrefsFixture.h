#pragma once
// The preferences window on doubles: its own configuration dictionary, URL table, card, WLAN
// list, WiFi request objects, province table (the client's resources), login item and PIN
// dialogs; a scripted prompter and URL opener.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "LMDataMgr/LMProvinceMgr.h"
#include "LMDataMgr/config/SharedMap.h"
#include "LumoraClient/Preferences/LMPerformance.h"
#include "LumoraClient/Preferences/LMPreferencePages.h"
#include "LumoraClient/tests/MainThreadProbe.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/UrlOpener.h"
#include "platform/ui/Windows.h"
#include "platform/ui/testing/UiTest.h"
#include "uim/tests/RecordingCard.h"

namespace prefstest {

using lumora::prefs::PreferenceServices;
using lumora::prefs::WiFiAccountRequest;

// A request object that records what it was asked and answers like the WiFi service's helper:
// only 11-character accounts are accepted; the answer comes later from a thread of its own
// (answer()), or never.
class FakeRequest final : public WiFiAccountRequest {
  public:
    explicit FakeRequest(Callback cb) : cb_(std::move(cb)) {}
    ~FakeRequest() override {
        if (t_.joinable())
            t_.join();
    }
    bool getAccountWithIMSI(const QString& imsi) override {
        asked = QStringLiteral("imsi:") + imsi;
        return acceptAccount;
    }
    bool getPasswordWithAccount(const QString& account) override {
        asked = QStringLiteral("account:") + account;
        return account.size() == 11;
    }
    // The result from a worker thread, as the service's threads deliver it.
    void answer(std::optional<QVariantMap> result) {
        t_ = std::thread([this, result] { cb_(result); });
        t_.join();
    }
    void answerDetached(std::optional<QVariantMap> result) {
        auto cb = cb_;
        std::thread([cb, result] { cb(result); }).join();
    }
    Callback callback() const { return cb_; }
    QString asked;
    bool acceptAccount = true;

  private:
    Callback cb_;
    std::thread t_;
};

// The UIM tests' recording card with hooks in the reads the window makes on its workers (a
// test holds them there).
class PrefsCard final : public uimtest::RecordingCard {
  public:
    QString getIMSI() override {
        if (onImsi)
            onImsi();
        return RecordingCard::getIMSI();
    }
    int getPinStateInfo(_PIN_INFO* info) override {
        if (onPin)
            onPin();
        return RecordingCard::getPinStateInfo(info);
    }
    // Set before the window reads the card.
    std::function<void()> onImsi, onPin;
};

class PrefsFixture : public ::testing::Test {
  public:
    PrefsFixture() {
        provinces_ = std::make_unique<LMProvinceMgr>(qEnvironmentVariable("LUMORA_SOURCE_DIR") +
                                                     QStringLiteral("/LumoraClient/Resources"));
        card.setPin(2, 0);
        card.setLoaded(true);
    }
    ~PrefsFixture() override {
        window.reset();
        // Card reads and request objects still on the pool use this fixture's doubles.
        lumora::test::drainAsync();
    }

    PreferenceServices services() {
        PreferenceServices s;
        s.config = [this]() -> lumora::SharedMap& { return config; };
        s.save = [this] {
            ++saves;
            savedSnapshot = config.snapshot();
            return true;
        };
        s.urlForKey = [this](const QString& k) { return urls.value(k); };
        s.card = [this]() -> LMStandardAT* { return haveCard ? &card : nullptr; };
        s.wlanList = [this]() -> std::optional<QStringList> {
            std::lock_guard g(m_);
            return wlan;
        };
        s.newWiFiRequest = [this](WiFiAccountRequest::Callback cb) {
            auto r = std::make_unique<FakeRequest>(std::move(cb));
            r->acceptAccount = acceptAccount;
            requests.push_back(r.get());
            lastCallback = r->callback();
            callbacks.push_back(r->callback());
            return r;
        };
        s.deleteWiFiAccount = [this](const QString& a) { deletedWiFi.append(a); };
        s.verifyPin = [this] { dialogs.append("verify"); };
        s.enablePinProtect = [this] { dialogs.append("enable"); };
        s.disablePinProtect = [this] { dialogs.append("disable"); };
        s.modifyPin = [this] { dialogs.append("modify"); };
        s.unlockPin = [this] { dialogs.append("unlock"); };
        s.isLoginItem = [this] { return loginItem; };
        s.setLoginItem = [this](bool on) {
            loginItem = on;
            loginChanges.append(on);
        };
        s.provinces = [this]() -> const LMProvinceMgr& { return *provinces_; };
        s.log = [this](const QString& line) { logLines.append(line); };
        return s;
    }

    LMPerformance& open(const QString& page = {}) {
        window = std::make_unique<LMPerformance>(services());
        window->showSelfWindow(page);
        return *window;
    }

    // Until the PIN page's card reads have come back.
    void settlePin() {
        auto* page =
            window ? dynamic_cast<LMPinSetting*>(window->page("_INFO_INIT_PIN_")) : nullptr;
        if (page) {
            ASSERT_TRUE(lumora::ui::test::spinUntil([&] { return !page->isReading(); }));
        }
    }

    template <class T>
    T* find(const char* view, const char* name) {
        QWidget* v = window->findChild<QWidget*>(QString::fromLatin1(view));
        EXPECT_NE(v, nullptr) << view;
        T* w = v ? v->findChild<T*>(QString::fromLatin1(name)) : nullptr;
        EXPECT_NE(w, nullptr) << view << "/" << name;
        return w;
    }

    void store(const QString& keyPath, const QVariant& value) { config.setValue(keyPath, value); }
    QVariantMap stored(const QString& keyPath) { return config.value(keyPath).toMap(); }

    // Types as a user would: the field emptied, then the keys.
    static void type(QLineEdit* field, const QString& text) {
        field->setFocus();
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
    }
    static void choose(QComboBox* box, int index) {
        box->setCurrentIndex(index);
        emit box->activated(index);
    }

    lumora::SharedMap config;
    QVariantMap savedSnapshot;
    int saves = 0;
    QMap<QString, QString> urls;
    PrefsCard card;
    bool haveCard = true;
    std::optional<QStringList> wlan;
    bool acceptAccount = true;
    std::vector<FakeRequest*> requests;
    WiFiAccountRequest::Callback lastCallback;
    std::vector<WiFiAccountRequest::Callback> callbacks;  // of every request object made
    QStringList deletedWiFi, dialogs, logLines;
    bool loginItem = false;
    QList<bool> loginChanges;
    lumora::ui::test::TestPrompter prompter;
    lumora::ui::ScriptedUrlOpener opener;
    lumora::ui::ScopedUrlOpener openerScope{opener};
    std::unique_ptr<LMPerformance> window;

  private:
    std::mutex m_;
    std::unique_ptr<LMProvinceMgr> provinces_;
};

inline QVariantList ints(std::initializer_list<int> l) {
    QVariantList out;
    for (int i : l)
        out.append(i);
    return out;
}
inline QVariantList strs(std::initializer_list<const char*> l) {
    QVariantList out;
    for (const char* s : l)
        out.append(QString::fromUtf8(s));
    return out;
}

}  // namespace prefstest
