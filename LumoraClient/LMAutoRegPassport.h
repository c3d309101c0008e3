#pragma once
// The registration check: asks the operator whether the data card's number is registered as
// an account ("WiFi_GetAccountUrl?IMSI=<imsi>&CheckRegistered=1" through the web interface
// queue) and starts the card's registration in the account plug-in (autoReg).
//
// The receiver is called once per answered check, on the queue's worker thread, with
// {"Result": 0, "Value": the number (only when the answer had a non-empty one),
//  "Description": the localised "获取帐号失败,请确定网络已连接,请稍候重试!"}; a window moves that
// to the main thread itself, where it drops it once the window has gone. resetRecv() (and the
// destructor) cut the check in flight off without waiting for anything: its answer is not read
// and reaches no receiver, unless it was being read at that very moment (the receiver's window
// then drops it). The check's answer may come after this object is gone.
//
// Thread contract: getAccount(), phoneNum(), isRegistered() and their setters from any thread;
// autoReg() on the main thread. Nothing here waits for another thread.
#include <QString>
#include <QVariantMap>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "LumoraClient/ClientServices.h"

class LMHttpData;

class LMAutoRegPassport {
  public:
    using Receiver = std::function<void(const QVariantMap& result)>;

    explicit LMAutoRegPassport(lumora::client::ClientServices services, Receiver receiver = {});
    ~LMAutoRegPassport();
    LMAutoRegPassport(const LMAutoRegPassport&) = delete;
    LMAutoRegPassport& operator=(const LMAutoRegPassport&) = delete;

    // Queues the check: false (nothing sent) without a loaded card, an IMSI or the table's
    // "WiFi_GetAccountUrl"; else the queue's answer. May block on the card: call it off the
    // main thread.
    bool getAccount();
    // Posts "PassportOperationNotification" {"Operation": "PassportReg", "UimAutoReg": YES}.
    bool autoReg();
    // The check's completion (queue worker).
    void onHttpResult(const std::shared_ptr<LMHttpData>& record);
    void resetRecv();

    QString phoneNum() const;
    void setPhoneNum(const QString& v);
    bool isRegistered() const;
    void setIsRegistered(bool v);

  private:
    // What the check's completion uses: it may outlive this object.
    struct Shared {
        Receiver receiver;
        mutable std::mutex m;
        QString phoneNum;                        // under m
        bool isRegistered = false;               // under m
        std::shared_ptr<std::atomic<bool>> cut;  // of the check in flight, under m
    };
    static void answer(Shared& shared, const std::shared_ptr<LMHttpData>& record);

    lumora::client::ClientServices services_;
    std::shared_ptr<Shared> shared_;
};
