/*
 * Shows the data card's details in a dialog that is filled in two steps. windowDidLoad() reads the
 * card on a worker and applyReading() puts the result into the fields; only when a card is present
 * does a second worker start the registration check, whose answer reaches getAccountCallback() on
 * the main thread. closed_ turns late results away while the controller lives, and resultContext_
 * stops them once it is being destroyed. reading_ covers both worker steps but not the wait for
 * the operator's answer.
 */
#include "LumoraClient/DataCardInfo/LMDataCardInfoWindowController.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <algorithm>
#include <cstring>

#include "LumoraClient/LMAutoRegPassport.h"
#include "LumoraClient/NotifyingDialog.h"
#include "include/LMStandardAT.h"
#include "platform/foundation/Async.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Prompter.h"
#include "platform/ui/Windows.h"
#include "ui_LMDataCardInfoWindowController.h"

namespace {

const QColor kOrange(0xFF, 0x8C, 0x00);

// A text field of a card record: up to its first zero byte, never beyond the field, even when
// the engine filled all of it.
template <std::size_t N>
QString fieldText(const char (&field)[N]) {
    // strnlen stops at N, so a field without a closing zero byte gives N bytes and no read goes
    // past it.
    return QString::fromUtf8(field, qsizetype(::strnlen(field, N)));
}

// "%@" placeholders filled in order.
QString fillFormat(QString format, const QStringList& args) {
    // Every search starts at the front again, so an argument that itself held "%@" would be filled
    // by the next one. The numbers passed in this code can't. Surplus arguments are dropped and
    // surplus placeholders stay in the text.
    for (const QString& a : args) {
        const qsizetype at = format.indexOf(QStringLiteral("%@"));
        if (at < 0)
            break;
        format.replace(at, 2, a);
    }
    return format;
}

}  // namespace

QString AttributedText::toHtml() const {
    // Works on a sorted copy because the loop walks the text once from left to right, while the
    // stretches may have been added in any order.
    std::vector<std::pair<std::pair<qsizetype, qsizetype>, QColor>> sorted = colours;
    std::sort(sorted.begin(), sorted.end(),
              [](const auto& a, const auto& b) { return a.first.first < b.first.first; });
    QString html;
    qsizetype at = 0;
    for (const auto& [range, colour] : sorted) {
        if (range.first < at)
            continue;  // overlapping stretches keep the first colour
        // Each piece is cut from the plain text first and escaped afterwards. The ranges count
        // plain characters, so escaping the whole text beforehand would shift them at the first
        // "&" or "<".
        html += text.mid(at, range.first - at).toHtmlEscaped();
        html += QStringLiteral("<span style=\"color:%1\">%2</span>")
                    .arg(colour.name(), text.mid(range.first, range.second).toHtmlEscaped());
        at = range.first + range.second;
    }
    return html + text.mid(at).toHtmlEscaped();
}

struct LMDataCardInfoWindowController::Ui {
    ::Ui::LMDataCardInfoWindowController form;
};

struct LMDataCardInfoWindowController::Reading {
    bool device = false;
    QString imsi, model, manufacturer;
    bool space = false;
    quint32 total = 0, used = 0;
};

LMDataCardInfoWindowController::LMDataCardInfoWindowController(
    lumora::client::ClientServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)), resultContext_(std::make_unique<QObject>()) {
    auto* dialog = new lumora::client::NotifyingDialog;
    dialog->onClose = [this] { windowWillClose(); };
    ui_ = std::make_unique<Ui>();
    ui_->form.setupUi(dialog);
    window_ = dialog;
    // Stays hidden until getAccountCallback() has a number to register.
    ui_->form.buttonAutoReg->hide();
    connect(ui_->form.onViewDetail, &QPushButton::clicked, this, [this] { onViewDetail(); });
    connect(ui_->form.buttonAutoReg, &QPushButton::clicked, this, [this] { onAutoReg(); });
    connect(ui_->form.closeWindow, &QPushButton::clicked, dialog, &QDialog::close);
}

LMDataCardInfoWindowController::~LMDataCardInfoWindowController() {
    // Set first, so that a close reported while the dialog is being deleted makes
    // windowWillClose() return at once and emits no signal from a half-destroyed object.
    closed_ = true;
    // Card reads still running end on their own; their results find no window.
    if (autoRegPassport_)
        autoRegPassport_->resetRecv();
    // Ends the hand-overs before the dialog goes. The guard made in windowDidLoad() turns null
    // here, so an answer already posted to the main thread no longer touches this object.
    resultContext_.reset();
    delete window_.data();
}

bool LMDataCardInfoWindowController::readsDone() const {
    return !reading_;
}

void LMDataCardInfoWindowController::showDataCardWindow() {
    LUMORA_ASSERT_MAIN_THREAD();
    if (!window_)
        return;
    // Cleared before loading, since applyReading() and getAccountCallback() ignore everything
    // while it is set. loaded_ stays set after a close, so showing the same controller again does
    // not read the card again.
    closed_ = false;
    if (!loaded_) {
        loaded_ = true;
        windowDidLoad();
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void LMDataCardInfoWindowController::windowDidLoad() {
    window_->adjustSize();
    lumora::ui::centerWindow(window_);
    // A second call ends here: one controller makes one checker and reads the card once.
    if (autoRegPassport_)
        return;
    // The check answers on the queue's worker; the window takes it on the main thread while it
    // lives (the guard is read there only).
    auto guard = std::make_shared<QPointer<QObject>>(resultContext_.get());
    // Held by shared_ptr because the worker that runs getAccount() takes its own copy; the checker
    // then outlives a controller destroyed in the meantime. The receiver captures a bare `this`,
    // which is used only after the guard was found alive on the main thread, the thread that also
    // destroys the controller.
    autoRegPassport_ =
        std::make_shared<LMAutoRegPassport>(services_, [this, guard](const QVariantMap& result) {
            lumora::runOnMain([this, guard, result] {
                if (*guard)
                    getAccountCallback(result);
            });
        });
    LMStandardAT* card = services_.card ? services_.card() : nullptr;
    if (!card)
        return;
    // Set before the worker starts and cleared on the main thread, either when no check follows
    // the read or when the check's start has been answered.
    reading_ = true;
    // The card may take its time: read on a worker, shown when the window still lives.
    lumora::runAsync(
        resultContext_.get(),
        [card] {
            Reading r;
            if (!card->IsLoaded())
                return r;
            // Zeroed, so fields the card leaves alone read as empty texts, and bCardPresent stays
            // false unless the call sets it.
            _DEVICE_INFO info{};
            info.uiSize = DV_SIZE_DEVICE_INFO;
            // 0 also answers a call that never reached the engine: only a card that says it is
            // present counts.
            r.device = card->getDeviceInfo(&info) == 0 && info.bCardPresent;
            if (r.device) {
                r.imsi = fieldText(info.szImsi);
                r.model = fieldText(info.szProductName);
                r.manufacturer = fieldText(info.szManufacturer);
            }
            // Asked for even when the device information failed: the two results are shown
            // independently, r.device guarding the identity fields and r.space the capacity line.
            _STATUS_SPACE space{};
            space.uiSize = DV_SIZE_STATUS_SPACE;
            r.space = card->getMessageSpaceStatus(&space) == 0;
            r.total = space.uiDeviceTotal;
            r.used = space.uiDeviceUsed;
            return r;
        },
        [this](const Reading& r) {
            applyReading(r);
            // A window closed during the read starts no check, because its resetRecv() came before
            // there was a check to cut off.
            if (!r.device || closed_) {
                reading_ = false;
                return;
            }
            // The check reads the card's identity again: on a worker too.
            lumora::runAsync(
                resultContext_.get(),
                [checker = autoRegPassport_] { return checker->getAccount(); },
                [this](bool started) {
                    // Only the start is finished here. The operator's answer comes later through
                    // the receiver given to the checker.
                    reading_ = false;
                    if (!started) {
                        // No check could start (no IMSI, no address): it ends without a number.
                        getAccountCallback({{QStringLiteral("Result"), 0},
                                            {QStringLiteral("Description"),
                                             lumora::localized(QStringLiteral(
                                                 "获取帐号失败,请确定网络已连接,请稍候重试!"))}});
                    }
                });
        });
}

void LMDataCardInfoWindowController::applyReading(const Reading& r) {
    if (closed_ || !ui_)
        return;
    auto& f = ui_->form;
    if (r.device) {
        f.textIMSI->setText(r.imsi);
        f.textModel->setText(r.model);
        f.textManu->setText(r.manufacturer);
        f.textPhoneNum->setText(lumora::localized(QStringLiteral("正在获取...")));
    }
    if (r.space) {
        // The values are unsigned: 120 used of 100 would wrap to 4294967276 free places, so this
        // gives 0 instead.
        const quint32 free = r.used < r.total ? r.total - r.used : 0;
        AttributedText text;
        text.text = fillFormat(
            lumora::localized(QStringLiteral("短信容量：总容量%@条，已使用%@条，还可存储%@条")),
            {QString::number(r.total), QString::number(r.used), QString::number(free)});
        // With 100, 20 and 80 the text reads "总容量100条，已使用20条，还可存储80条" and the three calls colour
        // just those numbers. The markers are the untranslated words, so a translation without
        // them stays uncoloured; the false result is ignored on purpose of display only.
        setForeColorWithString(text, QStringLiteral("总容量"), QStringLiteral("条"), kOrange);
        setForeColorWithString(text, QStringLiteral("已使用"), QStringLiteral("条"), kOrange);
        setForeColorWithString(text, QStringLiteral("存储"), QStringLiteral("条"), kOrange);
        f.textCapacity->setText(text.toHtml());
    }
}

bool LMDataCardInfoWindowController::setForeColorWithString(AttributedText& text,
                                                            const QString& begin,
                                                            const QString& end,
                                                            const QColor& colour) {
    // `begin` is matched exactly and at its first occurrence; only `end` ignores letter case. The
    // search for `end` starts behind `begin`, so an earlier "条" can't give a negative length.
    const qsizetype b = text.text.indexOf(begin);
    if (b < 0)
        return false;
    const qsizetype from = b + begin.size();
    const qsizetype e = text.text.indexOf(end, from, Qt::CaseInsensitive);
    if (e < 0 || e == from)
        return false;
    text.colours.push_back({{from, e - from}, colour});
    return true;
}

void LMDataCardInfoWindowController::getAccountCallback(const QVariantMap& result) {
    if (closed_ || !loaded_ || !ui_)
        return;
    auto& f = ui_->form;
    const QString value = result.value(QStringLiteral("Value")).toString();
    // A missing "Result" also converts to 0, and the checker sends 0 for failures too, so the
    // non-empty "Value" is what really decides.
    if (result.value(QStringLiteral("Result")).toInt() == 0 && !value.isEmpty()) {
        f.textPhoneNum->setText(value);
        f.buttonAutoReg->show();
        return;
    }
    // The check ended without a number: say so instead of "正在获取..." for ever.
    f.textPhoneNum->setText(result.value(QStringLiteral("Description")).toString());
}

void LMDataCardInfoWindowController::onViewDetail() {
    lumora::NotificationCenter::defaultCenter().post(
        QStringLiteral("GetAccountHistoryRecordNotificationName"));
}

void LMDataCardInfoWindowController::onAutoReg() {
    // The local copy keeps the checker alive through the close below, which runs windowWillClose()
    // and whatever is connected to windowClosed().
    const std::shared_ptr<LMAutoRegPassport> checker = autoRegPassport_;
    if (!checker)
        return;
    if (checker->isRegistered()) {
        lumora::ui::Alert alert;
        alert.message = lumora::localized(QStringLiteral("尊敬的用户，您的上网卡已注册")) +
                        QStringLiteral("\r\n") +
                        lumora::localized(QStringLiteral("Lumora帐号为：")) + checker->phoneNum() +
                        QLatin1Char('@') + services_.mailDomain;
        alert.buttons = {lumora::localized(QStringLiteral("确定"))};
        lumora::ui::Prompter::current().beginSheet(window_, alert, {});
        return;
    }
    // The window goes first; the registration's own windows follow.
    window_->close();
    // The close has already cut the check off through resetRecv(). That does not hinder this call,
    // which only posts a notification.
    checker->autoReg();
}

void LMDataCardInfoWindowController::windowWillClose() {
    // One showing gives one windowClosed(), however often the dialog reports its closing;
    // showDataCardWindow() arms it again.
    if (closed_)
        return;
    closed_ = true;
    // Nothing of the check reaches a closed window.
    if (autoRegPassport_)
        autoRegPassport_->resetRecv();
    Q_EMIT windowClosed();
}
