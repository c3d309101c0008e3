/*
 * Queues pop-up messages reported through notifications and hands them back by posting
 * notifications of their own. A report joins or creates an LMPopMessage, msgCount_ grows with it,
 * and popMessage() or popAllMessage() takes messages out and posts what they stored. The queue and
 * the count share lockArr_ and change under one hold of it. The lock is released before messages
 * are posted or the badge is refreshed, since both paths can lead back to code that takes it.
 */
#include "LumoraClient/LMPopMsgCenter.h"

#include "LMDataMgr/Console.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/NotificationQueue.h"
#include "platform/ui/Prompter.h"

namespace {
const QString kReport = QStringLiteral("MessageReportNotificationName");
const QString kRemove = QStringLiteral("RemoveMessageReportNotificationName");
}  // namespace

// ---- LMPopMessage ----

LMPopMessage::LMPopMessage(QString msgID, QString msgName, const QVariant& userInfo)
    : msgID_(std::move(msgID)), msgName_(std::move(msgName)) {
    addMsgUserInfo(userInfo);
}

bool LMPopMessage::addMsgUserInfo(const QVariant& userInfo) {
    if (!userInfo.isValid() || userInfo.isNull())
        return false;
    // A value that cannot be converted to a map is stored as an empty one and counts like any
    // other.
    arrUserInfo_.push_back(userInfo.toMap());
    return true;
}

void LMPopMessage::postMessage() const {
    for (const QVariantMap& info : arrUserInfo_) {
        // The notification carries this message as a plain pointer, so the caller has to keep it
        // alive during the call; popMessage() and popAllMessage() do so with their shared
        // pointers.
        lumora::NotificationQueue::defaultQueue().enqueue(
            {msgName_, this, info}, lumora::NotificationQueue::PostingStyle::Now,
            lumora::NotificationQueue::NoCoalescing);
        lumora::consoleLine(QStringLiteral("pop message"));
    }
}

// ---- LMPopMsgCenter ----

LMPopMsgCenter& LMPopMsgCenter::defaultCenter() {
    static auto* center = new LMPopMsgCenter(lumora::NotificationCenter::defaultCenter());
    return *center;
}

LMPopMsgCenter::LMPopMsgCenter(lumora::NotificationCenter& center)
    : center_(center), mainContext_(std::make_unique<QObject>()) {
    // Both names are registered under the same observer, so the destructor drops them with one
    // call.
    for (const QString& name : {kReport, kRemove})
        center_.addObserver(this, name, {},
                            [this](const lumora::Notification& n) { recvMessageNotification(n); });
}

LMPopMsgCenter::~LMPopMsgCenter() {
    center_.removeObserver(this);
}

void LMPopMsgCenter::setTrayIcon(lumora::ui::TrayIcon* tray) {
    LUMORA_ASSERT_MAIN_THREAD();
    tray_ = tray;
    // Reports may have been queued before there was an icon; this shows their count at once.
    applyBadge();
}

void LMPopMsgCenter::recvMessageNotification(const lumora::Notification& n) {
    if (n.name == kRemove) {
        removeMsgWithMsgID(n.userInfo.value(QStringLiteral("MsgID")).toString());
        refreshDock();
        return;
    }
    if (n.name != kReport)
        return;
    const QString msgID = n.userInfo.value(QStringLiteral("MsgID")).toString();
    const QString msgName = n.userInfo.value(QStringLiteral("MsgName")).toString();
    const QVariant userInfo = n.userInfo.value(QStringLiteral("UserInfo"));
    {
        std::lock_guard g(lockArr_);
        std::shared_ptr<LMPopMessage> queued;
        for (const auto& m : arrPopMsg_)
            if (m->msgID() == msgID) {
                queued = m;
                break;
            }
        bool added = false;
        if (queued) {
            // A joining report adds only its dictionary: the message keeps its place in the queue
            // and the name given by its first report.
            added = queued->addMsgUserInfo(userInfo);
        } else {
            auto message = std::make_shared<LMPopMessage>(msgID, msgName, userInfo);
            // A first report without a dictionary still queues its message, with a count of 0, and
            // later reports with that identifier join it.
            added = message->count() > 0;
            arrPopMsg_.push_back(std::move(message));
        }
        // A report without a dictionary hands nothing back, so it is not counted either:
        // the badge always equals what the queue holds.
        if (added)
            ++msgCount_;
    }
    refreshDock();
}

std::shared_ptr<LMPopMessage> LMPopMsgCenter::FindPopMessageWithMsgID(const QString& msgID) const {
    std::lock_guard g(lockArr_);
    for (const auto& m : arrPopMsg_)
        if (m->msgID() == msgID)
            return m;
    return nullptr;
}

bool LMPopMsgCenter::popMessage() {
    LUMORA_ASSERT_MAIN_THREAD();
    std::shared_ptr<LMPopMessage> message;
    {
        std::lock_guard g(lockArr_);
        if (!arrPopMsg_.empty()) {
            message = arrPopMsg_.front();
            arrPopMsg_.pop_front();
            // The count is unsigned, so no more is taken off than is there: with 2 counted and a
            // message holding 3, 2 is subtracted and the result is 0, not a huge number.
            msgCount_ -= std::min<quint64>(msgCount_, quint64(message->count()));
        }
    }
    // Posted without the lock: an observer may report or push a message in answer, and locking
    // this mutex twice on one thread would hang.
    if (message)
        message->postMessage();
    refreshDock();
    return true;
}

bool LMPopMsgCenter::popAllMessage() {
    LUMORA_ASSERT_MAIN_THREAD();
    std::deque<std::shared_ptr<LMPopMessage>> all;
    {
        std::lock_guard g(lockArr_);
        // The swap empties the queue in one step. Messages that observers add during the posting
        // go into the new queue and wait for the next pop.
        all.swap(arrPopMsg_);
        msgCount_ = 0;
    }
    for (const auto& m : all)
        m->postMessage();
    refreshDock();
    return true;
}

bool LMPopMsgCenter::pushMessage(std::shared_ptr<LMPopMessage> message) {
    if (message) {
        std::lock_guard g(lockArr_);
        msgCount_ += quint64(message->count());
        arrPopMsg_.push_back(std::move(message));
    }
    refreshDock();
    return true;
}

// Removes the first message with this identifier and answers true even if there was none. The
// badge is left alone; recvMessageNotification() follows the call with refreshDock().
bool LMPopMsgCenter::removeMsgWithMsgID(const QString& msgID) {
    std::lock_guard g(lockArr_);
    for (auto it = arrPopMsg_.begin(); it != arrPopMsg_.end(); ++it) {
        if ((*it)->msgID() == msgID) {
            msgCount_ -= std::min<quint64>(msgCount_, quint64((*it)->count()));
            arrPopMsg_.erase(it);
            break;
        }
    }
    return true;
}

quint64 LMPopMsgCenter::msgCount() const {
    std::lock_guard g(lockArr_);
    return msgCount_;
}

std::size_t LMPopMsgCenter::queuedMessages() const {
    std::lock_guard g(lockArr_);
    return arrPopMsg_.size();
}

QString LMPopMsgCenter::badgeText(quint64 count) {
    if (count == 0)
        return {};
    if (count < 100)
        return QString::number(count);
    return QStringLiteral("%1+").arg(99);
}

// Must not be called with lockArr_ held: on the main thread applyBadge() runs at once and takes
// the lock through msgCount().
void LMPopMsgCenter::refreshDock() {
    if (lumora::isMainThread()) {
        applyBadge();
        return;
    }
    // The badge shows the count when the main thread gets to it, never an older one.
    lumora::runOnMain(mainContext_.get(), [this] { applyBadge(); });
}

void LMPopMsgCenter::applyBadge() {
    if (tray_)
        tray_->setBadge(badgeText(msgCount()));
}
