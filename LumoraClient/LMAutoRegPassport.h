#pragma once
// The registration check: asks the operator whether the data card's number is registered as
// an account ("WiFi_GetAccountUrl?IMSI=<imsi>&CheckRegistered=1" through the web interface
// queue) and starts the card's registration in the account plug-in (autoReg).
//
// The receiver is called once per answered check, on the queue's worker thread, with
// {"Result": 0, "Value": the number (only when the answer had a non-empty one),
//  "Description": the localised "获取帐号失败,请确定网络已连接,请稍候重试!"}; a window moves that
// to the main thread itself. resetRecv() (and the destructor) cut the receiver off: once it
// returns, the receiver is not running and will not be called.
//
// Thread contract: getAccount(), phoneNum(), isRegistered() and their setters from any thread;
// autoReg() on the main thread.
#include <QString>
#include <QVariantMap>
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
    lumora::client::ClientServices services_;
    Receiver receiver_;
    mutable std::mutex m_;
    std::shared_ptr<LMHttpData> httpData_;  // under m_
    QString phoneNum_;                      // under m_
    bool isRegistered_ = false;             // under m_
};
