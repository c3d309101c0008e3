/*
 * Tests load this card with state and queued answers through the setters; the overrides read them
 * back, and the logs show afterwards what was asked. One mutex guards all the fields. A recorded
 * override first goes through record(), where it may be held, and takes the mutex again only
 * afterwards, so its answer reflects the state at the moment it goes on, not at the moment it was
 * called. returnsWithoutWaiting() combines holdNext(), isHeld() and release() to check that an
 * action does not block on the card.
 */
#pragma once
// A data-card object for the UIM manager's tables: answers from its fields, records every call
// (codes as lengths only), and can hold a call until the test lets it go (to look at a window
// while its card call runs). Any thread.
#include <QString>
#include <QVariantMap>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "include/LMStandardAT.h"
#include "platform/foundation/MainThread.h"
#include "platform/ui/testing/UiTest.h"

namespace uimtest {

class RecordingCard : public LMStandardAT {
  public:
    // One PIN operation's answer; `then` changes the card afterwards (a new PIN state).
    struct PinAnswer {
        int result = 0;
        int tries = 0;
        std::function<void(_PIN_INFO&)> then;
    };

    RecordingCard() { setPin(2, 0); }

    void setPin(int state, int mode, unsigned pinTimes = 3, unsigned pukTimes = 10) {
        std::lock_guard g(m_);
        pin_ = {DV_SIZE_PIN_INFO, state, mode, pinTimes, pukTimes};
    }
    // Answers are used first in, first out, one for each PIN operation whatever its kind. A call
    // on an unloaded card takes none, so the queue is kept for later.
    void answerPin(PinAnswer a) {
        std::lock_guard g(m_);
        pinAnswers_.push_back(std::move(a));
    }
    void setLoaded(bool loaded) {
        std::lock_guard g(m_);
        loaded_ = loaded;
    }
    // With a nonzero result, getMessageSpaceStatus() returns that result and a zeroed status; the
    // numbers given here stay stored but are not handed out.
    void setSpace(unsigned total, unsigned used, int result = 0) {
        std::lock_guard g(m_);
        space_ = {DV_SIZE_STATUS_SPACE, total, used, 30, 0};
        spaceResult_ = result;
    }
    void putMessage(int storage, int index, const QString& number, const QString& text,
                    const QString& time = QStringLiteral("2012-08-01 10:20:30")) {
        std::lock_guard g(m_);
        // Storage and index together form the key: a second message at the same pair replaces the
        // first, while index 3 in storage 1 and index 3 in storage 2 are two messages.
        messages_[{storage, index}] = {{QStringLiteral("MsgID"), index},
                                       {QStringLiteral("PhoneNum"), number},
                                       {QStringLiteral("Content"), text},
                                       {QStringLiteral("RecvTime"), time},
                                       {QStringLiteral("Storage"), storage}};
    }
    bool hasMessage(int storage, int index) const {
        std::lock_guard g(m_);
        return messages_.count({storage, index}) != 0;
    }
    void setDeleteResult(int r) {
        std::lock_guard g(m_);
        deleteResult_ = r;
    }
    void setSendResult(int r) {
        std::lock_guard g(m_);
        sendResult_ = r;
    }
    // The next call named `name` waits until release().
    void holdNext(const std::string& name) {
        // The name is matched as a prefix, so "enablePinWithCode" stops the on and the off form
        // alike, and an empty name holds nothing. Arm it while no call is waiting, because held_
        // is reset too.
        std::lock_guard g(m_);
        hold_ = name;
        held_ = false;
        released_ = false;
    }
    bool isHeld() const {
        std::lock_guard g(m_);
        return held_;
    }
    void release() {
        std::lock_guard g(m_);
        // The release is remembered: if the armed call has not arrived yet, it passes straight
        // through when it does, until holdNext() clears the flag.
        released_ = true;
        cv_.notify_all();
    }

    std::vector<std::string> calls() const {
        std::lock_guard g(m_);
        return calls_;
    }
    int count(const std::string& prefix) const {
        // calls() locks and returns a copy, so m_ must not be taken here as well. Matching is by
        // prefix: "delMessage(1" counts storage 1 and storage 12, "delMessage(1," storage 1 alone.
        int n = 0;
        for (const auto& c : calls())
            if (c.rfind(prefix, 0) == 0)
                ++n;
        return n;
    }
    // The codes the card was given, in order (the test's own memory, never printed).
    std::vector<QStringList> codes() const {
        std::lock_guard g(m_);
        return codes_;
    }
    std::vector<std::pair<QString, QString>> sent() const {
        std::lock_guard g(m_);
        return sent_;
    }

    // Does not go through record(), so it leaves no entry in calls() and still answers while
    // another call is held.
    bool IsLoaded() override {
        std::lock_guard g(m_);
        return loaded_;
    }
    bool IsHavePCUIDevice() override { return true; }
    int tryUnloadDevice() override { return 0; }
    int unloadDevice() override { return 0; }
    int getPinStateInfo(_PIN_INFO* info) override {
        // record() locks m_ itself and may wait, so it has to run before the lock below is taken;
        // the other recorded overrides keep the same order.
        record("getPinStateInfo");
        // An unloaded card still returns 0 here, but with state, mode and both counters at zero.
        std::lock_guard g(m_);
        *info = loaded_ ? pin_ : _PIN_INFO{DV_SIZE_PIN_INFO, 0, 0, 0, 0};
        return 0;
    }
    int verifyPinWithCode(const QString& pin, int* tries) override {
        return pinOperation("verifyPinWithCode", {pin}, tries);
    }
    int enablePinWithCode(const QString& pin, bool state, int* tries) override {
        return pinOperation(state ? "enablePinWithCode(on)" : "enablePinWithCode(off)", {pin},
                            tries);
    }
    int moidfyPinWithOldCode(const QString& oldCode, const QString& newCode, int* tries) override {
        return pinOperation("moidfyPinWithOldCode", {oldCode, newCode}, tries);
    }
    int unlockWithPukCode(const QString& puk, const QString& newPin, int* pukTimes) override {
        return pinOperation("unlockWithPukCode", {puk, newPin}, pukTimes);
    }
    int get1XSignal() override { return 0; }
    int getHdrSignal() override { return 0; }
    int getPreMode() override { return 2; }
    int setPreMode(int) override { return 0; }
    int setDialAccount(const QString&, const QString&) override { return 0; }
    QString getModemName() override { return QStringLiteral("ttyVT.Modem"); }
    QString getDeviceModel() override { return QStringLiteral("VT-C810"); }
    int sendMessage(const QString& number, const QString& content) override {
        record("sendMessage");
        std::lock_guard g(m_);
        sent_.emplace_back(number, content);
        return sendResult_;
    }
    std::optional<QVariantMap> readMessage(int storage, int msgId) override {
        record("readMessage(" + std::to_string(storage) + "," + std::to_string(msgId) + ")");
        std::lock_guard g(m_);
        const auto it = messages_.find({storage, msgId});
        if (it == messages_.end())
            return std::nullopt;
        return it->second;
    }
    int delMessage(int storage, int msgId) override {
        record("delMessage(" + std::to_string(storage) + "," + std::to_string(msgId) + ")");
        std::lock_guard g(m_);
        // A set failure leaves the message in place. Without one, deleting a message that does not
        // exist also returns 0.
        if (deleteResult_ != 0)
            return deleteResult_;
        messages_.erase({storage, msgId});
        return 0;
    }
    int getMessageSpaceStatus(_STATUS_SPACE* status) override {
        record("getMessageSpaceStatus");
        std::lock_guard g(m_);
        *status = spaceResult_ == 0 ? space_ : _STATUS_SPACE{DV_SIZE_STATUS_SPACE, 0, 0, 0, 0};
        return spaceResult_;
    }
    int setCmdDelayTime(int) override { return 0; }
    QString getIMSI() override { return QStringLiteral("460036591234567"); }
    int getDeviceInfo(_DEVICE_INFO*) override { return 0; }

  private:
    void record(const std::string& call) {
        std::unique_lock g(m_);
        // Logged before any wait, so a test can already find the held call in calls().
        calls_.push_back(call);
        if (!hold_.empty() && call.rfind(hold_, 0) == 0) {
            // Disarmed before waiting, so just one call is held and later ones of the same name
            // pass.
            hold_.clear();
            held_ = true;
            // Waiting gives up m_, which lets the test read and change the card meanwhile. The
            // predicate covers spurious wake-ups and a release() that came first.
            cv_.wait(g, [&] { return released_; });
            held_ = false;
        }
    }
    int pinOperation(const char* name, QStringList codes, int* tries) {
        // The lengths are joined without a separator: an old code of 4 digits and a new one of 8
        // are logged as "moidfyPinWithOldCode[48]".
        QString lengths;
        for (const QString& c : codes)
            lengths += QString::number(c.size());
        record(std::string(name) + "[" + lengths.toStdString() + "]");
        std::lock_guard g(m_);
        // Stored before the loaded check, so codes() also shows attempts made on an unloaded card.
        codes_.push_back(codes);
        if (!loaded_)
            return -1;
        // With no answer queued the defaults apply: result 0 and no change to the card.
        PinAnswer a;
        if (!pinAnswers_.empty()) {
            a = std::move(pinAnswers_.front());
            pinAnswers_.pop_front();
        }
        // The counter is written only on failure, and may be null; after a success the caller's
        // value is untouched.
        if (tries && a.result != 0)
            *tries = a.tries;
        // Runs with m_ held, so `then` may change the _PIN_INFO it is given but must not call the
        // card's locking methods, which would deadlock.
        if (a.then)
            a.then(pin_);
        return a.result;
    }

    mutable std::mutex m_;
    std::condition_variable cv_;
    bool loaded_ = true;
    _PIN_INFO pin_{};
    std::deque<PinAnswer> pinAnswers_;
    _STATUS_SPACE space_{DV_SIZE_STATUS_SPACE, 50, 0, 30, 0};
    int spaceResult_ = 0;
    std::map<std::pair<int, int>, QVariantMap> messages_;
    int deleteResult_ = 0;
    int sendResult_ = 0;
    std::vector<std::string> calls_;
    std::vector<QStringList> codes_;
    std::vector<std::pair<QString, QString>> sent_;
    std::string hold_;
    bool held_ = false;
    bool released_ = false;
};

// Whether `action` comes back without waiting for the card: the next `call` of `card` (empty:
// the call held now) is held until then. A main-thread call queued first finds `action` still
// under way only when it waits in a nested loop; it then lets the card go, so such a wait
// fails the test instead of hanging it. Afterwards the held call is let go unless `keepHeld`.
inline bool returnsWithoutWaiting(RecordingCard& card, const std::string& call,
                                  const std::function<void()>& action, bool keepHeld = false) {
    // Armed before the action starts, or a quick worker could make its card call before the hold
    // is in place.
    if (!call.empty())
        card.holdNext(call);
    auto waited = std::make_shared<bool>(false);
    auto returned = std::make_shared<bool>(false);
    // Queued ahead of the action so that a nested loop inside it gets to run this while `returned`
    // is still false.
    lumora::runOnMain([&card, waited, returned] {
        if (!*returned) {
            *waited = true;
            card.release();
        }
    });
    action();
    *returned = true;
    // A worker may reach the card only after the action has returned, so the hold is waited for
    // here; `waited` ends the wait early when the card was already let go.
    const bool held = lumora::ui::test::spinUntil([&] { return card.isHeld() || *waited; });
    lumora::ui::test::pump();  // the queued call has run
    if (!keepHeld)
        card.release();
    // Both parts are needed: a call that never reached the card proves nothing, and a release from
    // the nested loop means the action was waiting.
    return held && !*waited;
}

}  // namespace uimtest
