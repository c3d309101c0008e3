#pragma once
// The account plug-in's module (the bundle's principal class): registers the data card's
// number as an operator account and opens the account's web pages.
//
// Events (start() observes them, stop() lets them go):
// - "PassportOperationNotification": "Operation" "PassportReg" starts a registration
//   (automatic when "UimAutoReg" is true, else manual); "PassportGetName",
//   "PassportRetrievePassword", "PassportAbout" open the web pages.
// - "NetEventNotifycationName": keeps the on-line state; on line through the card (1X or 3G)
//   a registration is offered one second later, unless the user asked never to be asked, the
//   card already has an account, or it is registered.
// - "DeviceRecvMsgNotificationName": the operator's SMS with the new account, taken only
//   while a registration is pending and only from a registration sender.
// - "DeviceNotificationName" with "Operation" 0 or none: the card went; its state is reset and
//   a pending registration ends.
//
// A registration: preconditions (on line, no account yet, a card with an IMSI), the number
// look-up, the selector (manual only), the agreement, then the signed request and its tip.
// The server's answer may rotate the keys and ask for the request again (at most
// "MaxKeyRotations" times), refuse, or accept; an accepted one is followed by the SMS that
// carries the account, which the success window offers to save. One registration runs at a
// time: a start while one runs (its windows, its look-up, its request) is ignored.
//
// Pending: from queueing the request until the server refuses it, the transfer fails, the SMS
// is accepted or the card is removed.
//
// Threads: every event is handed to the main thread, where all state lives and all windows
// run modally (through Prompter::current()). The card reads and the number look-ups run on
// workers and continue on the main thread (dropped once the plug-in is stopped); the main
// thread never waits for them. The request's completion comes from the web interface worker
// and is handed over the same way. Own the object through a shared pointer (the bundle does): a
// registration keeps it alive across its modal windows, and stop() ends it at the next step.
#include <QObject>
#include <QPointer>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "LMPassportPlugin/LMPassportUrlJump.h"
#include "LMPassportPlugin/LMRegSelectorWindowController.h"
#include "LMPassportPlugin/PassportServices.h"
#include "include/LMModule.h"
#include "platform/foundation/Notification.h"

class LMAccountLoginModule;
class LMHttpData;
class LMStandardAT;
class QWidget;

namespace lumora {
class MainTimer;
}

class LMPassportPlugin final : public LMModule,
                               public std::enable_shared_from_this<LMPassportPlugin> {
  public:
    enum class Mode { Automatic, Manual };
    // Where a registration is: its steps on screen (Running), its request out (Requesting), or
    // none (Idle; the SMS may still be pending).
    enum class State { Idle, Running, Requesting };
    static const char* toString(State s);

    // Net types of "NetEventNotifycationName" that come through the card.
    static constexpr int kNetTypeCdma1X = 31;
    static constexpr int kNetTypeCdma3G = 32;
    static constexpr int kNetStateOnline = 2;

    // The process's services.
    LMPassportPlugin();
    explicit LMPassportPlugin(lumora::passport::PassportServices services);
    // stop()
    ~LMPassportPlugin() override;
    LMPassportPlugin(const LMPassportPlugin&) = delete;
    LMPassportPlugin& operator=(const LMPassportPlugin&) = delete;

    // LMModule (main thread).
    QString name() override;
    QVariant setContainer(LMContainer* container, const QVariant& config) override;
    bool start() override;
    void stop() override;
    QImage getImage(int index) override;
    QString getDescription() override;
    QString getTip() override;

    // The four events (any thread; handed to the main thread).
    void notificationHandle(const lumora::Notification& n);

    // Main thread.
    void autoRegisterPassport();
    // Starts a registration; it goes on after the card read and the look-up (State::Running
    // meanwhile).
    void regPassport(Mode mode);
    // Signs the request, reads the card (on a worker), shows its tip and queues it; `done` gets
    // false when it could not be made. Not called when the plug-in is stopped meanwhile.
    void postRegPassportRequest(std::function<void(bool made)> done = {});
    // The server's answer (main thread; the completion hands it over).
    void onHttpResult(const std::shared_ptr<LMHttpData>& record);
    // The SMS of a pending registration from a registration sender: true when it carried the
    // account (the success window then ran).
    bool parsePassportRegResult(const QString& sender, const QString& content);

    int netState() const { return netState_; }
    bool connectedAutoUimReg() const { return bConnectedAutoUimReg_; }
    State state() const { return state_; }
    bool registrationPending() const { return pending_; }
    const lumora::passport::PassportServices& services() const { return services_; }

  private:
    void onMain(std::function<void()> fn);
    void onNetEvent(bool complete, int netState, int netType);
    void onTimer(const QVariantMap& userInfo);
    void cardRemoved();
    void endRegistration(const QString& why);
    // Runs a tip window; false when the plug-in was stopped meanwhile.
    bool showTip(const QString& title, const QString& text);
    // Runs `window` modally; the code, or nullopt when the plug-in was stopped meanwhile or
    // the application quits.
    std::optional<int> runWindow(QWidget* window);
    // The registration after the card read and the look-up: the selector (manual), the
    // agreement and the request.
    void afterLookup(quint64 generation, bool manual, const LMPassportUrlJump::CardLookup& found);
    // The selector's question whether the card is registered: asked on a worker.
    void fetchCardState(
        quint64 generation,
        std::function<void(const LMRegSelectorWindowController::CardState&)> answer);
    // Whether the plug-in is still the one that began at `generation`.
    bool alive(quint64 generation) const { return started_ && generation_ == generation; }
    struct CardInfo {
        bool present = false;
        bool loaded = false;
        QString imsi;
    };
    // Blocks on the card: on a worker.
    static CardInfo readCard(const std::function<LMStandardAT*()>& card);
    // The request with the card read: its tip, then queued; false when it cannot be made.
    bool sendRequest(const CardInfo& card, LMAccountLoginModule& module, bool moduleLoaded,
                     const std::string& working, qint64 keyVer);
    void rotateKeys(const std::string& val, const std::optional<std::string>& ver);

    lumora::passport::PassportServices services_;
    bool started_ = false;
    quint64 generation_ = 0;
    // Main-thread state.
    int netState_ = 0;
    bool bConnectedAutoUimReg_ = false;
    State state_ = State::Idle;
    bool pending_ = false;
    int rotations_ = 0;
    bool requestStarting_ = false;  // a registration's request is being made
    std::shared_ptr<LMHttpData> request_;
    std::vector<QPointer<QWidget>> windows_;  // running modally, outermost first
    // Lives from start() to stop(): hand-overs and the timer die with it.
    QObject* context_ = nullptr;
    lumora::MainTimer* timer_ = nullptr;
};
