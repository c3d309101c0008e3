#include "uim/LMUimMgr.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <vector>

#include "LMCdmaMgr/LMCdmaNotifications.h"
#include "LMCdmaMgr/LMDeviceMgr.h"
#include "LMDataMgr/LMMessageDataMgr.h"
#include "platform/foundation/Async.h"
#include "platform/foundation/MainThread.h"
#include "platform/ui/Prompter.h"
#include "platform/ui/Windows.h"
#include "uim/AccountWindows.h"
#include "uim/CardMessages.h"
#include "uim/PinDialogs.h"
#include "uim/PinRules.h"
#include "uim/UimConsole.h"
#include "uim/UimNotifications.h"

using lumora::Notification;
using lumora::ui::Alert;
using lumora::ui::Prompter;

namespace {

// A card's answer bounds the list: a device memory reported larger than this is read only
// this far, so a garbled answer cannot keep the card busy for hours.
constexpr unsigned kMaxListedIndexes = 1024;

QString text(const char* latin1) {
    return QString::fromLatin1(latin1);
}

}  // namespace

// ---- lifecycle ----

LMUimMgr& LMUimMgr::defaultUimMgr() {
    static LMUimMgr* mgr = [] {
        LUMORA_ASSERT_MAIN_THREAD();
        auto* m = new LMUimMgr(Options{});
        // The windows go before the QApplication; the manager itself lives on.
        lumora::ui::onQuit([m] { m->closeWindows(); });
        return m;
    }();
    return *mgr;
}

LMUimMgr::LMUimMgr(Options options)
    : options_(std::move(options)), context_(std::make_unique<QObject>()) {
    if (!options_.card)
        options_.card = [] { return LMDeviceMgr::defaultDeviceMgr().cdmaObj(); };
    if (!options_.messages)
        options_.messages = [] { return &LMMessageDataMgr::defaultMessageDataMgr(); };
    const auto observe = [this](const char* name, void (LMUimMgr::*handler)(const Notification&)) {
        lumora::NotificationCenter::defaultCenter().addObserver(
            this, text(name), {}, [this, handler](const Notification& n) { (this->*handler)(n); });
    };
    observe(lmcdma::kDeviceRecvMsgNotificationName, &LMUimMgr::getAccountInfoMessage);
    observe(uim::kGetUimMessage, &LMUimMgr::getUimMessage);
    observe(uim::kDeleteUimMessage, &LMUimMgr::deleteUimMessage);
    observe(uim::kPopDataMessageNotificationName, &LMUimMgr::popMessageNotification);
    observe(lmcdma::kDeviceNotificationName, &LMUimMgr::releaseMessageSet);
    observe(lmcdma::kPinCheckRequestNotificationName, &LMUimMgr::pinReqeuestNotification);
}

LMUimMgr::~LMUimMgr() {
    // No delivery to this manager runs once this returns; then the queued main-thread work
    // bound to the context is dropped with it.
    lumora::NotificationCenter::defaultCenter().removeObserver(this);
    if (QCoreApplication::instance())
        closeWindows();
    context_.reset();
}

const QStringList& LMUimMgr::uimMessageKeys() {
    static const QStringList keys{QStringLiteral("MsgID"), QStringLiteral("PhoneNum"),
                                  QStringLiteral("Content"), QStringLiteral("RecvTime")};
    return keys;
}

LMStandardAT* LMUimMgr::card() const {
    return options_.card ? options_.card() : nullptr;
}

LMMessageDataMgr* LMUimMgr::messages() const {
    return options_.messages ? options_.messages() : nullptr;
}

void LMUimMgr::post(const char* name, const lumora::NotificationObject& object,
                    const QVariantMap& userInfo) {
    lumora::NotificationCenter::defaultCenter().post(text(name), object, userInfo);
}

void LMUimMgr::closeWindows() {
    LUMORA_ASSERT_MAIN_THREAD();
    delete pinVerifyController_.data();
    delete enablePinProtectController_.data();
    delete disablePinProtectController_.data();
    delete pinModifyController_.data();
    delete unlockPinController_.data();
    delete accountInfoMessageController_.data();
    delete uimAccountAlertController_.data();
}

DlgPinVerify* LMUimMgr::pinVerifyController() const {
    return pinVerifyController_;
}
DlgEnablePinProtect* LMUimMgr::enablePinProtectController() const {
    return enablePinProtectController_;
}
DlgDisablePinProtect* LMUimMgr::disablePinProtectController() const {
    return disablePinProtectController_;
}
DlgPinModify* LMUimMgr::pinModifyController() const {
    return pinModifyController_;
}
DlgUnlockPinWithPuk* LMUimMgr::unlockPinController() const {
    return unlockPinController_;
}
DlgAccountInfoMessage* LMUimMgr::accountInfoMessageController() const {
    return accountInfoMessageController_;
}
DlgUimAccountAlert* LMUimMgr::uimAccountAlertController() const {
    return uimAccountAlertController_;
}

std::optional<QVariantMap> LMUimMgr::messageSet() const {
    return messageSet_;
}

// ---- PIN ----

template <class Dialog>
qint64 LMUimMgr::runPinDialog(QPointer<Dialog>& field, const _PIN_INFO* known) {
    LUMORA_ASSERT_MAIN_THREAD();
    auto* dialog = new Dialog([this] { return card(); });
    field = dialog;
    QPointer<Dialog> guard(dialog);
    // The manager itself may go during the session (a test's, never the process's).
    QPointer<QObject> alive(context_.get());
    if (known)
        dialog->showPinState(*known);
    else
        dialog->updatePinState();
    dialog->adjustSize();
    lumora::ui::centerWindow(dialog);
    const int code = Prompter::current().runModal(dialog);
    const bool handOver = guard && guard->handsOverToPuk();
    delete guard.data();
    if (handOver && alive)
        unlockPinCode();
    return code == 1 ? 1 : 0;
}

qint64 LMUimMgr::verifyPinCode() {
    return runPinDialog(pinVerifyController_);
}

qint64 LMUimMgr::enablePinProtect() {
    return runPinDialog(enablePinProtectController_);
}

qint64 LMUimMgr::disablePinProtect() {
    return runPinDialog(disablePinProtectController_);
}

qint64 LMUimMgr::modifyPinCode() {
    return runPinDialog(pinModifyController_);
}

qint64 LMUimMgr::unlockPinCode() {
    return runPinDialog(unlockPinController_);
}

int LMUimMgr::autoDetectVerifyState() {
    Q_ASSERT_X(!lumora::isMainThread(), Q_FUNC_INFO,
               "the PIN check waits for the card and for its dialogs: a worker's call");
    std::lock_guard oneAtATime(workerChecks_);
    const auto readState = [this] {
        _PIN_INFO info{};
        if (LMStandardAT* c = card())
            c->getPinStateInfo(&info);
        return info;
    };
    const auto alert = [](const char* message) {
        lumora::runOnMainBlocking([message] {
            Prompter::current().runAlert(Alert::warning(QString::fromUtf8(message)));
        });
    };

    _PIN_INFO info = readState();
    const int state = info.eStatePin;
    if (state == 0) {
        // No card, or its state not read: nothing to ask.
    } else if (state == 1) {
        alert(uim::kNoDeviceText);
    } else if (state == 2) {
        uim::console(QStringLiteral("没有开启pin保护"));
    } else if (state == 3) {
        if (info.eModePin == 1) {
            // The dialog shows the tries just read.
            lumora::runOnMainBlocking([this, info] { runPinDialog(pinVerifyController_, &info); });
            // Whatever the dialog returned: it may have ended in a PUK unlock.
            info = readState();
        }
    } else if (state == 4) {
        lumora::runOnMainBlocking([this, info] { runPinDialog(unlockPinController_, &info); });
        info = readState();
    } else {
        alert("您的UIM卡已被永久锁定。");
    }
    return uim::checkResultFor(info.eStatePin, info.eModePin);
}

void LMUimMgr::pinReqeuestNotification(const Notification&) {
    autoDetectVerifyState();
}

void LMUimMgr::forceCloseWindow(DlgPinBase* dialog) {
    LUMORA_ASSERT_MAIN_THREAD();
    if (dialog)
        dialog->forceClose();
}

void LMUimMgr::releaseMessageSet(const Notification& n) {
    if (n.userInfo.value(text(lmcdma::kOperationKey)).toInt() != 0)
        return;
    const auto release = [this] {
        messageSet_.reset();
        ++cardGeneration_;
        forceCloseWindow(enablePinProtectController_);
        forceCloseWindow(disablePinProtectController_);
        forceCloseWindow(pinModifyController_);
        forceCloseWindow(unlockPinController_);
        forceCloseWindow(pinVerifyController_);
    };
    // The removal arrives on the device monitor thread, which never waits for the windows.
    if (lumora::isMainThread())
        release();
    else
        lumora::runOnMain(context_.get(), release);
}

// ---- account messages ----

DlgAccountInfoMessage& LMUimMgr::accountWindow() {
    LUMORA_ASSERT_MAIN_THREAD();
    if (!accountInfoMessageController_)
        accountInfoMessageController_ = new DlgAccountInfoMessage;
    return *accountInfoMessageController_;
}

void LMUimMgr::getAccountInfoMessage(const Notification& n) {
    QVariantMap sms = n.userInfo;
    if (sms.value(QStringLiteral("PhoneNum")).toString() != text(uim::kAccountServiceNumber)) {
        // Only messages kept in device memory join the cache: it mirrors what the list reads
        // and what a deletion (device memory, by index) removes.
        const int index = uim::indexOf(sms);
        if (index < 0 || uim::storageOf(sms) != 1)
            return;
        lumora::runOnMain(context_.get(), [this, index, sms] {
            if (messageSet_)
                messageSet_->insert(QString::number(index), sms);
        });
        return;
    }

    const QString content = sms.value(QStringLiteral("Content")).toString();
    LMMessageDataMgr* store = messages();
    const bool stored = store && uim::savePackageMessage(*store, sms);
    if (!stored)
        uim::console(QStringLiteral("account message not stored; it stays on the card"));
    // The card's copy goes once the message is kept, and only when it is stored on the card at
    // all (a message delivered in a report has no index), from its own storage.
    const int index = uim::indexOf(sms);
    if (stored && index >= 0) {
        if (LMStandardAT* c = card())
            c->delMessage(uim::storageOf(sms), index);
    }

    bool report = true;
    lumora::runOnMainBlocking([&] {
        DlgAccountInfoMessage& window = accountWindow();
        if (window.isVisible() && window.isActiveWindow()) {
            window.showMessageWindow();
            window.setMessageContent(content);
            report = false;
        } else if (window.isVisible()) {
            window.setMessageContent(content);
            sms.remove(QStringLiteral("Content"));
        }
    });
    if (!report)
        return;
    post(uim::kMessageReportNotificationName, this,
         {{QStringLiteral("MsgID"), text(uim::kAccountMessageId)},
          {QStringLiteral("MsgName"), text(uim::kPopDataMessageNotificationName)},
          {QStringLiteral("UserInfo"), sms}});
}

void LMUimMgr::popMessageNotification(const Notification& n) {
    lumora::runOnMainBlocking([&] {
        DlgAccountInfoMessage& window = accountWindow();
        window.showMessageWindow();
        if (n.userInfo.contains(QStringLiteral("Content")))
            window.setMessageContent(n.userInfo.value(QStringLiteral("Content")).toString());
    });
}

void LMUimMgr::sendAccountInfoMessage() {
    LUMORA_ASSERT_MAIN_THREAD();
    LMStandardAT* c = card();
    if (!c || !c->IsLoaded()) {
        Prompter::current().runAlert(Alert::warning(QStringLiteral("请插入上网卡。")));
        return;
    }
    auto* window = new DlgUimAccountAlert(c, messages());
    uimAccountAlertController_ = window;
    QPointer<DlgUimAccountAlert> guard(window);
    window->start();
    Prompter::current().runModal(window);
    // A send still under way goes on without the window; its result is dropped.
    delete guard.data();
}

// ---- card messages ----

void LMUimMgr::getUimMessage(const Notification& n) {
    if (!lumora::isMainThread()) {
        lumora::runOnMainBlocking([&] { getUimMessage(n); });
        return;
    }
    LMStandardAT* c = card();
    if (!c || !c->IsLoaded()) {
        post(uim::kReturnUimMessage);
        return;
    }
    if (!messageSet_)
        messageSet_.emplace();
    if (!messageSet_->isEmpty()) {
        answerUimMessages();
        return;
    }
    const quint64 generation = cardGeneration_;
    lumora::runAsync(
        context_.get(),
        [c] {
            std::vector<QVariantMap> read;
            _STATUS_SPACE space{};
            if (c->getMessageSpaceStatus(&space) != 0)
                return read;
            // Messages need not sit below the used count: read on until all of them are found.
            const unsigned total = std::min(space.uiDeviceTotal, kMaxListedIndexes);
            for (unsigned i = 0; i < total && read.size() < space.uiDeviceUsed; ++i)
                if (auto sms = c->readMessage(1, static_cast<int>(i)))
                    read.push_back(*sms);
            return read;
        },
        [this, generation](const std::vector<QVariantMap>& read) {
            if (generation != cardGeneration_ || !messageSet_) {
                post(uim::kReturnUimMessage);  // the card went while it was read
                return;
            }
            for (const QVariantMap& sms : read) {
                const int index = uim::indexOf(sms);
                if (index >= 0)
                    messageSet_->insert(QString::number(index), sms);
            }
            answerUimMessages();
        });
}

void LMUimMgr::answerUimMessages() {
    uim::console(QStringLiteral("---->(%1)").arg(messageSet_->keys().join(QStringLiteral(", "))));
    post(uim::kReturnUimMessage, &uimMessageKeys(), *messageSet_);
}

void LMUimMgr::deleteUimMessage(const Notification& n) {
    if (!lumora::isMainThread()) {
        lumora::runOnMainBlocking([&] { deleteUimMessage(n); });
        return;
    }
    // Only an index the current list holds: a text that is no number, or an index of another
    // card's list, must not delete whatever sits there now.
    static const QRegularExpression decimal(QStringLiteral("^[0-9]{1,9}$"));
    const QString id = n.object.isText() ? n.object.text() : QString();
    if (!decimal.match(id).hasMatch() || !messageSet_ || !messageSet_->contains(id)) {
        post(uim::kDeleteFailed);
        return;
    }
    const quint64 generation = cardGeneration_;
    lumora::runAsync(
        context_.get(),
        // A deletion that failed on its worker comes back as false.
        [c = card(), index = id.toInt()] { return c && c->delMessage(1, index) == 0; },
        [this, id, generation](bool deleted) {
            if (!deleted) {
                post(uim::kDeleteFailed);
                return;
            }
            if (generation == cardGeneration_ && messageSet_)
                messageSet_->remove(id);
            post(uim::kDeleteSuccess);
        });
}
