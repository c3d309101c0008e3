#pragma once
// The data-card dial-ups: LMCdma1XConn (net type 31, the card set to 1X, mode 2) and
// LMCdma3GConn (net type 32, EV-DO, mode 4).
//
// A dial runs on a worker thread of its own (one per doConnect()): the PIN check (its dialogs
// run on the main thread while the worker waits), the card's preferred mode (waiting at most
// 16 s on the clock for the card to report it), the card's polling paused around the connect
// procedure, the dial account (the default one of the deployment settings, or the VPDN
// account of "NetworkProfile.VPDN", asked for with the VPDN dialog when no kept password is on
// file), the dial-up service "USB-KEY DAIL" made afresh over the card's Modem port, PPP
// services first in the service order, and the PPP connection started and followed. Every
// step is posted ("ConnectNotificationName", texts from getDescriptionByCode()).
//
// A connected worker parks in its run loop with the PPP connection scheduled on it: status
// changes, a line drop and the hang-up run there. After the hang-up or a line drop the worker
// releases the connection and ends.
//
// A worker that is let go (a new doConnect() while it is parked, the object's end) hangs up
// the link it brought up: no link of ours stays up without a worker that follows it.
//
// Threads: doConnect(), doCancel(), doDisconnect(), setConnection() and the getters may be
// called from any thread, and none of them waits: a new attempt's worker begins once the
// previous worker has ended. Destroying the object (the final shutdown) cancels an attempt,
// hangs up a link its worker brought up (also one that came up just now) and joins the
// worker.
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

#include "LMNetMgr/LMConnBase.h"

class LMStandardAT;
namespace lumora::netconfig {
class PppConnection;
enum class DialFault;
}  // namespace lumora::netconfig

class LMCdma1XConn : public LMConnBase {
  public:
    // What the dial-up calls outside itself; every empty member takes the process's own.
    struct Options {
        LMDataCenter* dataCenter = nullptr;  // LMDataCenter::defaultCenter()
        // The data-card object (LMDeviceMgr::defaultDeviceMgr().cdmaObj()); null: no card.
        std::function<LMStandardAT*()> card;
        // The path of the card's Modem port named `modemName` (the device manager's current
        // card record); empty when unknown.
        std::function<QString(const QString& modemName)> modemPath;
        // The PIN check (LMUimMgr::defaultUimMgr().autoDetectVerifyState(), whose manager
        // the client makes on the main thread at launch): 2 when the card is usable.
        std::function<int()> pinCheck;
        // The network monitor (LMNetChecker::Instance()), restarted after a line drop.
        std::function<void()> stopNetCheck;
        std::function<void()> startNetCheck;
    };

    LMCdma1XConn();
    explicit LMCdma1XConn(Options options);
    ~LMCdma1XConn() override;

    // ---- LMNetConn
    // Starts a dial on a new worker, which begins once the previous one has ended (the argument
    // is not used); 0. While an attempt is under way (states 1 and 5) it is refused: -1, and
    // that attempt's outcome stands for it.
    std::int32_t doConnect(const std::optional<QVariantMap>& account) override;
    // In state 1 only: marks the attempt cancelled, posts (5, 9) here and stops a started
    // link. The worker ends the attempt with one post of 6.
    void doCancel() override;
    // In state 2 only: (7, 16), the link stopped, the card set to mode 8, (8, 17).
    void doDisconnect() override;
    std::int32_t getSignal() override;  // 1X bars (EV-DO bars for 3G); 0 without a card
    std::int32_t getRate() override { return 128000; }
    // The base filling; in state 2 with a connection: the link's state (8, 1, 2, 7, else 0),
    // its connected seconds, address and PPP counters.
    std::int32_t netInfo(LMNetInfo* info) override;
    bool isDisconnectSupport() override { return connectState() == lmnet::kStateConnected; }
    QString getDescriptionByCode(std::int32_t code) const override;

    // ---- Dial-up
    // Adopts a link the system already has up (the monitor): state 2 without a post (0 with
    // none). The previous connection is released.
    void setConnection(std::shared_ptr<lumora::netconfig::PppConnection> connection);
    std::shared_ptr<lumora::netconfig::PppConnection> connection() const;
    // The status handler (the worker): progress in state 1, connected, line drop, hang-up.
    void statusWithCode(int status, const QString& statusString);
    // The dial-up service over `modemPort`; see LMServiceOrder.h.
    std::optional<QString> CreateService(const QString& modemPort);
    bool setModemNameWithServiceID(const QString& serviceId, const QString& deviceModel,
                                   const QString& modemName);

    int preMode() const { return preMode_; }
    // The PPP status text of a PPP status (not localised); "unknown" for any other value.
    static QString pppStatusText(int pppStatus);
    // The state, connection time, address and counters of a dialled PPP link, as netInfo()
    // reports them (also for the PPPoE service's connection).
    static void fillNetInfo(lumora::netconfig::PppConnection& connection, LMNetInfo* info);

  protected:
    // For LMCdma3GConn.
    LMCdma1XConn(Options options, int preMode, std::int32_t netType);
    virtual QString modeName() const { return QStringLiteral("1X"); }
    LMStandardAT* card() const;
    // Ends the worker: an attempt is cancelled (without a post of 5), a parked worker lets go
    // of its connection and hangs its link up; then joins it. Idempotent; every destructor in
    // the hierarchy calls it first, so the worker never sees a half-destroyed object.
    void shutdown();

  private:
    struct StatusContext;

    void dialProc();
    int connectProc();
    // The attempt's one post of 6.
    void postCancelled();
    void hangupStep();
    void completeHangup();
    // The end of the worker: the connection unscheduled, hung up when its link is still up or
    // coming up, and released.
    void releaseWorkerConnection();
    void saveVpdnAccount();
    // Runs the VPDN dialog on the main thread; true when confirmed (userInfo_ filled).
    bool askVpdnAccount();

    int pinCheck() const;
    QString modemPath(const QString& modemName) const;
    // The description code of a reason the system could not dial (0 for none), and its text.
    static int dialFaultCode(lumora::netconfig::DialFault fault);
    static QString dialFaultText(std::int32_t code);
    void log(const QString& text) const { writeLog(text); }

    Options options_;
    int preMode_;
    LMWorkerThread dialThread_;
    std::shared_ptr<lumora::netconfig::PppConnection> connection_;  // under connLock()

    // The worker's own.
    std::shared_ptr<StatusContext> context_;
    std::shared_ptr<lumora::netconfig::PppConnection> scheduled_;  // the one on its loop
    bool waiting_ = false;       // a step runs the loop until a status ends it
    bool cancelPosted_ = false;  // this attempt has posted its 6
    bool vpdnMode_ = false;      // the account came from the VPDN dialog
    QVariantMap userInfo_;       // the dialog's "UserName", "Password", "KeepPassword"
};

class LMCdma3GConn final : public LMCdma1XConn {
  public:
    LMCdma3GConn();
    explicit LMCdma3GConn(Options options);
    ~LMCdma3GConn() override;
    std::int32_t getSignal() override;
    std::int32_t getRate() override { return 3100000; }

  protected:
    QString modeName() const override { return QStringLiteral("3G"); }
};
