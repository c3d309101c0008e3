/*
 * Wraps a card so that tests can check which commands the connection code sent it, in what order
 * and when. Each override fetches the inner card afresh and forwards to it. Mode, dial account,
 * modem name, device model and delay time first pass through record(), which runs the hook and
 * then logs the text with the time; the other overrides leave no trace. The log is guarded by one
 * mutex, so calls may come from a worker while the test reads. The two public hooks are outside
 * that mutex and should be set before other threads use the card.
 */
#pragma once
// A data-card object in front of the real one: every call goes through to it and is recorded
// ("setPreMode 2", "setCmdDelayTime -1", "setDialAccount <user>": passwords never), with the
// fake clock's time, and a test may hook a call or answer getModemName() itself.
#include <QString>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "include/LMStandardAT.h"
#include "platform/core/Clock.h"

namespace lmnet::test {

class CardRecorder final : public LMStandardAT {
  public:
    struct Call {
        std::string text;
        // Taken after the hook has run, so a hook that moves the clock 5 s forward shifts this
        // time by 5 s.
        lumora::Clock::TimePoint at;
    };
    // Takes a supplier rather than a pointer, so the card behind it may change between calls. It
    // is not owned here, and the supplier must return a valid card whenever a call is forwarded,
    // since the result is used unchecked.
    explicit CardRecorder(std::function<LMStandardAT*()> inner) : inner_(std::move(inner)) {}

    // The calls whose text starts with one of `prefixes` (all when empty).
    std::vector<std::string> calls(std::vector<std::string> prefixes = {}) const {
        std::lock_guard g(m_);
        std::vector<std::string> out;
        for (const auto& c : calls_) {
            bool keep = prefixes.empty();
            // Looking only at position 0 makes this a starts-with test: "setPreMode" keeps
            // "setPreMode 2" as well as "setPreMode 7".
            for (const auto& p : prefixes)
                keep = keep || c.text.rfind(p, 0) == 0;
            if (keep)
                out.push_back(c.text);
        }
        return out;
    }
    // Needs the whole recorded text, not a prefix: "setPreMode" finds nothing when "setPreMode 2"
    // was logged. The earliest match wins, and a call never made gives nullopt.
    std::optional<lumora::Clock::TimePoint> firstAt(const std::string& text) const {
        std::lock_guard g(m_);
        for (const auto& c : calls_)
            if (c.text == text)
                return c.at;
        return std::nullopt;
    }
    void clear() {
        std::lock_guard g(m_);
        calls_.clear();
    }

    // Runs on the caller's thread before the call goes through.
    std::function<void(const std::string&)> onCall;
    // Answers getModemName() instead of the card when set.
    std::optional<QString> modemName;

    bool IsLoaded() override { return in()->IsLoaded(); }
    bool IsHavePCUIDevice() override { return in()->IsHavePCUIDevice(); }
    int tryUnloadDevice() override { return in()->tryUnloadDevice(); }
    int unloadDevice() override { return in()->unloadDevice(); }
    int getPinStateInfo(_PIN_INFO* info) override { return in()->getPinStateInfo(info); }
    int verifyPinWithCode(const QString& pin, int* t) override {
        return in()->verifyPinWithCode(pin, t);
    }
    int enablePinWithCode(const QString& pin, bool s, int* t) override {
        return in()->enablePinWithCode(pin, s, t);
    }
    int moidfyPinWithOldCode(const QString& o, const QString& n, int* t) override {
        return in()->moidfyPinWithOldCode(o, n, t);
    }
    int unlockWithPukCode(const QString& puk, const QString& pin, int* t) override {
        return in()->unlockWithPukCode(puk, pin, t);
    }
    int get1XSignal() override { return in()->get1XSignal(); }
    int getHdrSignal() override { return in()->getHdrSignal(); }
    int getPreMode() override { return in()->getPreMode(); }
    int setPreMode(int mode) override {
        // Logged before the card is called, so the entry is there even while the card is still
        // busy or if it then fails.
        record("setPreMode " + std::to_string(mode));
        return in()->setPreMode(mode);
    }
    int setDialAccount(const QString& account, const QString& password) override {
        record("setDialAccount " + account.toStdString());
        return in()->setDialAccount(account, password);
    }
    QString getModemName() override {
        record("getModemName");
        // The call is logged either way, but with modemName set the inner card is not even looked
        // up.
        return modemName ? *modemName : in()->getModemName();
    }
    QString getDeviceModel() override {
        record("getDeviceModel");
        return in()->getDeviceModel();
    }
    int sendMessage(const QString& n, const QString& c) override { return in()->sendMessage(n, c); }
    std::optional<QVariantMap> readMessage(int s, int id) override {
        return in()->readMessage(s, id);
    }
    int delMessage(int s, int id) override { return in()->delMessage(s, id); }
    int getMessageSpaceStatus(_STATUS_SPACE* s) override { return in()->getMessageSpaceStatus(s); }
    int setCmdDelayTime(int value) override {
        record("setCmdDelayTime " + std::to_string(value));
        return in()->setCmdDelayTime(value);
    }
    QString getIMSI() override { return in()->getIMSI(); }
    int getDeviceInfo(_DEVICE_INFO* info) override { return in()->getDeviceInfo(info); }

  private:
    LMStandardAT* in() const { return inner_(); }
    void record(std::string text) {
        // The hook runs before the lock is taken, so it may itself use calls() or firstAt()
        // without a deadlock. It will not find the current call there yet.
        if (onCall)
            onCall(text);
        std::lock_guard g(m_);
        calls_.push_back({std::move(text), lumora::Clock::current().now()});
    }

    std::function<LMStandardAT*()> inner_;
    // Mutable so that the const readers can lock it.
    mutable std::mutex m_;
    std::vector<Call> calls_;
};

}  // namespace lmnet::test
