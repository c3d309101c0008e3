/*
 * Asks the operator about the card's number and keeps the answer. getAccount() reads the IMSI,
 * builds the address and queues a record; the record's completion runs answer(), which stores the
 * number and the flag and then calls the receiver. The completion holds the Shared block rather
 * than this object, so it may arrive after the destructor. A separate cut flag for each check lets
 * resetRecv() silence it without waiting.
 */
#include "LumoraClient/LMAutoRegPassport.h"

#include "LumoraClient/ClientReplies.h"
#include "include/LMStandardAT.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/NotificationQueue.h"
#include "platform/http/Url.h"
#include "webinterface/LMHttpData.h"

LMAutoRegPassport::LMAutoRegPassport(lumora::client::ClientServices services, Receiver receiver)
    : services_(std::move(services)), shared_(std::make_shared<Shared>()) {
    shared_->receiver = std::move(receiver);
}

LMAutoRegPassport::~LMAutoRegPassport() {
    resetRecv();
}

void LMAutoRegPassport::resetRecv() {
    // The lock guards the pointer, which getAccount() may be replacing on a worker at this moment.
    // The flag itself is atomic because the completion reads it without the lock.
    std::lock_guard g(shared_->m);
    if (shared_->cut)
        shared_->cut->store(true);
}

bool LMAutoRegPassport::getAccount() {
    LMStandardAT* card = services_.card ? services_.card() : nullptr;
    if (!card || !card->IsLoaded())
        return false;
    const QString imsi = card->getIMSI();
    if (imsi.isEmpty())
        return false;  // a check without the card's identity would ask about nobody
    const QString base = lumora::client::urlForKey(services_, QStringLiteral("WiFi_GetAccountUrl"));
    if (base.isEmpty())
        return false;
    // A new flag for each check: one that was cut stays cut, even when another starts afterwards.
    auto cut = std::make_shared<std::atomic<bool>>(false);
    auto record =
        LMHttpData::initWithTarget([shared = shared_, cut](const std::shared_ptr<LMHttpData>& d) {
            if (!cut->load())
                answer(*shared, d);
        });
    record->setUrl(base + QStringLiteral("?IMSI=") +
                   QString::fromStdString(lumora::http::escapeComponent(imsi.toStdString())) +
                   QStringLiteral("&CheckRegistered=1"));
    {
        // Stored before the record is queued, so resetRecv() can reach a check whose answer comes
        // at once. The lock ends with this block and is not held during the queue call.
        std::lock_guard g(shared_->m);
        shared_->cut = cut;
    }
    return services_.queue && services_.queue(record);
}

void LMAutoRegPassport::onHttpResult(const std::shared_ptr<LMHttpData>& record) {
    answer(*shared_, record);
}

void LMAutoRegPassport::answer(Shared& shared, const std::shared_ptr<LMHttpData>& record) {
    // A failed request or an unreadable body skips only the storing; the receiver is still told
    // below, with a number known from earlier if there is one.
    if (record && record->result() && record->stateCode() == 200) {
        const QByteArray body = record->response();
        if (const auto a = lumora::client::parseRegistrationAnswer(
                std::string_view(body.constData(), std::size_t(body.size())))) {
            std::lock_guard g(shared.m);
            if (a->phone)
                shared.phoneNum = QString::fromStdString(*a->phone);
            // An answer only ever raises the flag; one without it leaves an earlier true in place.
            if (a->registered)
                shared.isRegistered = true;
        }
    }
    if (!shared.receiver)
        return;
    QVariantMap result{
        {QStringLiteral("Result"), 0},
        {QStringLiteral("Description"),
         lumora::localized(QStringLiteral("获取帐号失败,请确定网络已连接,请稍候重试!"))}};
    QString phone;
    {
        // Copied under the lock and released before the receiver runs. The receiver may then call
        // phoneNum(), which would deadlock on a mutex still held here.
        std::lock_guard g(shared.m);
        phone = shared.phoneNum;
    }
    if (!phone.isEmpty())
        result.insert(QStringLiteral("Value"), phone);
    shared.receiver(result);
}

bool LMAutoRegPassport::autoReg() {
    lumora::NotificationQueue::defaultQueue().enqueue(
        {QStringLiteral("PassportOperationNotification"),
         {},
         {{QStringLiteral("Operation"), QStringLiteral("PassportReg")},
          {QStringLiteral("UimAutoReg"), true}}},
        lumora::NotificationQueue::PostingStyle::Now);
    return true;
}

QString LMAutoRegPassport::phoneNum() const {
    std::lock_guard g(shared_->m);
    return shared_->phoneNum;
}

void LMAutoRegPassport::setPhoneNum(const QString& v) {
    std::lock_guard g(shared_->m);
    shared_->phoneNum = v;
}

bool LMAutoRegPassport::isRegistered() const {
    std::lock_guard g(shared_->m);
    return shared_->isRegistered;
}

void LMAutoRegPassport::setIsRegistered(bool v) {
    std::lock_guard g(shared_->m);
    shared_->isRegistered = v;
}
