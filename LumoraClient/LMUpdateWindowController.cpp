/*
 * Asks the update server whether a newer client exists and shows the answer in a dialog made on
 * demand. A query starts from show() or from autoCheck(), which a timer runs some time after a
 * network event; both use checkUpdate(). The answer passes through onHttpResult() to the main
 * thread, where paramUpdateResult() either sets the closing texts or has swichView() open the
 * update view. Progress, tip and button title live in members as well as in the window, because a
 * query can run without one. isCanceled_ keeps a late answer from opening the window again.
 */
#include "LumoraClient/LMUpdateWindowController.h"

#include <QDateTime>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimeZone>
#include <QUrl>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "LumoraClient/ClientNames.h"
#include "LumoraClient/ClientReplies.h"
#include "LumoraClient/NotifyingDialog.h"
#include "platform/core/AtomicFile.h"
#include "platform/core/Clock.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/MainTimer.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/http/Url.h"
#include "platform/ui/Prompter.h"
#include "platform/ui/UrlOpener.h"
#include "platform/ui/Windows.h"
#include "ui_UpdateWindow.h"
#include "webinterface/LMHttpData.h"

namespace {
using lumora::client::kNetEvent;
const QString kCheckDateFormat = QStringLiteral("M/d/yyyy");
}  // namespace

// Wraps the generated form, so that the header needs no more than a forward declaration of it.
struct LMUpdateWindowController::Ui {
    ::Ui::UpdateWindow form;
};

LMUpdateWindowController& LMUpdateWindowController::defaultUpdateCheck() {
    static std::mutex lock;
    std::lock_guard g(lock);
    static LMUpdateWindowController* checker = [] {
        auto* c = new LMUpdateWindowController(lumora::client::ClientServices::process(),
                                               lumora::NotificationCenter::defaultCenter());
        // The checker itself is not deleted, only its window. window_ is a QPointer and turns null
        // with the deletion, which is why the other methods test it before use.
        lumora::ui::onQuit([c] { delete c->window_.data(); });
        return c;
    }();
    return *checker;
}

LMUpdateWindowController::LMUpdateWindowController(lumora::client::ClientServices services,
                                                   lumora::NotificationCenter& center,
                                                   QObject* parent)
    : QObject(parent), services_(std::move(services)), center_(center) {
    timerAutoCheck_ = new lumora::MainTimer(this);
    timerSwitchView_ = new lumora::MainTimer(this);
    // The handler runs on the thread that posts, so notificationHandle() must not touch timers or
    // widgets before it has moved to the main thread.
    center_.addObserver(this, kNetEvent, {},
                        [this](const lumora::Notification& n) { notificationHandle(n); });
}

LMUpdateWindowController::~LMUpdateWindowController() {
    // The observer goes first, so that no new event starts work on an object being destroyed. Then
    // each query that still exists loses its receiver, because its completion holds a plain
    // pointer to this controller.
    center_.removeObserver(this);
    for (const auto& weak : sent_)
        if (auto record = weak.lock())
            record->resetRecv();
    delete window_.data();
}

// ---- window ----

void LMUpdateWindowController::ensureWindow() {
    if (window_)
        return;
    // The close button and a rejected dialog both count as a cancel, while closing the window also
    // drops the kept query through windowWillClose().
    auto* dialog = new lumora::client::NotifyingDialog;
    dialog->onReject = [this] { onCancelCheck(); };
    dialog->onClose = [this] { windowWillClose(); };
    ui_ = std::make_unique<Ui>();
    ui_->form.setupUi(dialog);
    window_ = dialog;
    auto& f = ui_->form;
    connect(f._buttonClose, &QPushButton::clicked, this, [this] { onCancelCheck(); });
    connect(f.onDownload, &QPushButton::clicked, this, [this] { onDownload(); });
    connect(f.onCancelDown, &QPushButton::clicked, this, [this] { onCancelDown(); });
    // As the window loads: centred, the checking view, with what the check has shown so far
    // (an automatic check may have been answered while there was no window).
    isCanceled_ = false;
    f.content->setCurrentWidget(f._viewCheck);
    f._progressUpdate->setVisible(progress_);
    f._textFieldTips->setText(tip_);
    f._buttonClose->setText(closeTitle_);
    lumora::ui::centerWindow(dialog);
}

::Ui::UpdateWindow* LMUpdateWindowController::form() const {
    // The quit handler deletes the window behind the controller's back.
    return window_ && ui_ ? &ui_->form : nullptr;
}

// Like setTip() and setCloseTitle(), stores the value before it looks for a form, so
// ensureWindow() can apply it to a window made later.
void LMUpdateWindowController::setProgress(bool running) {
    progress_ = running;
    if (auto* f = form())
        f->_progressUpdate->setVisible(running);
}

void LMUpdateWindowController::setTip(const QString& text) {
    tip_ = text;
    if (auto* f = form())
        f->_textFieldTips->setText(text);
}

void LMUpdateWindowController::setCloseTitle(const QString& title) {
    closeTitle_ = title;
    if (auto* f = form())
        f->_buttonClose->setText(title);
}

void LMUpdateWindowController::windowWillClose() {
    // Drops only the controller's own hold on the query, so that the next show() asks again. sent_
    // still knows the record weakly for as long as something else keeps it alive.
    httpDataCheckUrl_.reset();
}

void LMUpdateWindowController::swichView(bool update) {
    // Must come before ensureWindow(): after a cancel, an answer that arrives late would otherwise
    // make or reopen the window.
    if (isCanceled_)
        return;
    // An automatic check can get here without a window; an update found by it brings the window up
    // by itself.
    ensureWindow();
    if (!window_->isVisible())
        window_->show();
    auto& f = ui_->form;
    if (update) {
        f._textFieldVersion->setPlainText(versionDescription_);
        f.content->setCurrentWidget(f._viewUpdate);
    } else {
        f.content->setCurrentWidget(f._viewCheck);
    }
}

// ---- the check ----

void LMUpdateWindowController::show() {
    LUMORA_ASSERT_MAIN_THREAD();
    isCanceled_ = false;
    ensureWindow();
    window_->show();
    window_->raise();
    window_->activateWindow();
    // A query kept since the window last closed (an automatic one, too) shows its answer, or
    // its progress while it is under way.
    if (httpDataCheckUrl_)
        return;
    // Reached only when no query is kept. It puts back the checking view, which a window last used
    // for an offered update would not show.
    swichView(false);
    setCloseTitle(lumora::localized(QStringLiteral("取消")));
    setTip(lumora::localized(QStringLiteral("正在检测更新,请稍候...")));
    checkUpdate();
}

void LMUpdateWindowController::checkUpdate() {
    // Clears an earlier cancel for automatic checks too, so that an update found now may open the
    // window. The old download address goes as well, and onDownload() has nothing to open until a
    // new answer brings one.
    isCanceled_ = false;
    updateUrl_.clear();
    setProgress(true);
    const QString base = lumora::client::urlForKey(services_, QStringLiteral("UpdateUrl"));
    // Without an address no query is kept, so the next show() tries again. The return also comes
    // before the date is written, so this attempt does not hold back a later automatic check.
    if (base.isEmpty()) {
        httpDataCheckUrl_.reset();
        setTip(lumora::localized(QStringLiteral("软件被破坏或不完整,请重新安装!")));
        setProgress(false);
        if (services_.log)
            services_.log(QStringLiteral("[LumoraClient] no update address"));
        return;
    }
    // What a window (open now or made later) shows while the query runs.
    setTip(lumora::localized(QStringLiteral("正在检测更新,请稍候...")));
    setCloseTitle(lumora::localized(QStringLiteral("取消")));
    auto record = LMHttpData::initWithTarget(
        [this](const std::shared_ptr<LMHttpData>& d) { onHttpResult(d); });
    record->setUrl(QStringLiteral("%1?pkg0=vlt_qxclient&ver0=%2&ClientType=%3")
                       .arg(base, QString::fromStdString(lumora::http::escapeComponent(
                                      services_.bundleVersion.toStdString())))
                       .arg(2));
    // Only the newest query is kept here. Earlier ones may still be under way, so sent_ lists them
    // all weakly for the destructor, and the expired entries are removed first to keep the list
    // short.
    httpDataCheckUrl_ = record;
    std::erase_if(sent_, [](const std::weak_ptr<LMHttpData>& w) { return w.expired(); });
    sent_.push_back(record);
    if (services_.queue)
        services_.queue(record);

    // Written whatever the query's outcome: it limits the automatic checks.
    const QByteArray today = checkDateText(now().date()).toUtf8();
    const auto written = lumora::writeFileAtomically(
        QFile::encodeName(checkTimePath()).toStdString(),
        std::string_view(today.constData(), std::size_t(today.size())), 0600);
    if (!written && services_.log)
        services_.log(QStringLiteral("[LumoraClient] checkTime.dat not written: %1")
                          .arg(QString::fromStdString(written.message)));
}

void LMUpdateWindowController::onHttpResult(const std::shared_ptr<LMHttpData>& record) {
    // The lambda holds the record, which keeps the answer alive until the main thread has read it.
    lumora::runOnMain(this, [this, record] { handleResult(record); });
}

void LMUpdateWindowController::handleResult(const std::shared_ptr<LMHttpData>& record) {
    setProgress(false);
    // A missing record, a failed request and an answer that cannot be parsed all end in the same
    // "busy or network error" text.
    if (record && record->result() && paramUpdateResult(record->response()))
        return;
    setTip(lumora::localized(QStringLiteral("服务器忙或网络异常,请稍候重试!")));
    setCloseTitle(lumora::localized(QStringLiteral("关闭")));
}

bool LMUpdateWindowController::paramUpdateResult(const QByteArray& answer) {
    const auto parsed = lumora::client::parseUpdateAnswer(
        std::string_view(answer.constData(), std::size_t(answer.size())));
    if (!parsed)
        return false;
    if (lumora::client::updateVerdict(*parsed) == lumora::client::UpdateVerdict::Update) {
        versionDescription_ =
            parsed->description ? QString::fromStdString(*parsed->description) : QString();
        // The address is read without a test, so the Update verdict must be given only for an
        // answer that has one.
        updateUrl_ = QString::fromStdString(*parsed->url).trimmed();
        // The switch is left to a timer with no delay instead of being made here. swichView()
        // tests isCanceled_ when the timer fires, so a cancel in between still counts.
        timerSwitchView_->start(lumora::Clock::Duration::zero(), false,
                                [this](lumora::MainTimer&) { swichView(true); });
        return true;
    }
    // An offer whose address was not accepted is only logged; the user sees the same text as for
    // an up-to-date client. The method still returns true, because the answer itself was readable.
    if (parsed->value == 1 && parsed->url && services_.log)
        services_.log(QStringLiteral("[LumoraClient] update offered without an http(s) address"));
    setTip(lumora::localized(QStringLiteral("您使用的版本已经是最新版本!")));
    setCloseTitle(lumora::localized(QStringLiteral("关闭")));
    return true;
}

// ---- automatic check ----

void LMUpdateWindowController::notificationHandle(const lumora::Notification& n) {
    if (n.userInfo.isEmpty())
        return;
    // A missing or non-numeric state reads as 0 and so counts as off line.
    const bool online = n.userInfo.value(QStringLiteral("NetState")).toInt() == 2;
    lumora::runOnMain(this, [this, online] {
        // Each event with user info restarts the wait: on line at 10:00:00 and again at 10:00:15
        // means one check at 10:00:35. An event that reports any other state just cancels the
        // pending check.
        timerAutoCheck_->stop();
        if (online)
            timerAutoCheck_->start(std::chrono::seconds(kAutoCheckDelaySeconds), false,
                                   [this](lumora::MainTimer&) { autoCheck(); });
    });
}

bool LMUpdateWindowController::autoCheckPending() const {
    return timerAutoCheck_->isActive();
}

QDateTime LMUpdateWindowController::now() const {
    // The time comes from the replaceable clock, so the date written and the interval tested in
    // autoCheck() follow the same source.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        lumora::Clock::current().wallNow().time_since_epoch())
                        .count();
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::systemTimeZone());
}

QString LMUpdateWindowController::checkTimePath() const {
    return services_.dataPath + QStringLiteral("/checkTime.dat");
}

std::optional<QDate> LMUpdateWindowController::parseCheckDate(const QString& text) {
    // Trimming lets a trailing line break pass. Text in another form or an impossible date such as
    // 2/30/2024 gives an invalid QDate and so nullopt.
    const QDate d = QDate::fromString(text.trimmed(), kCheckDateFormat);
    if (!d.isValid())
        return std::nullopt;
    return d;
}

QString LMUpdateWindowController::checkDateText(const QDate& date) {
    // Month and day carry no leading zeros: 5 March 2024 becomes "3/5/2024", which
    // parseCheckDate() reads back.
    return date.toString(kCheckDateFormat);
}

void LMUpdateWindowController::autoCheck() {
    QFile file(checkTimePath());
    if (file.open(QIODevice::ReadOnly)) {
        // A date needs about ten characters, so 64 bytes are enough, and a damaged large file is
        // not read whole. A file that cannot be opened or parsed falls through to the query.
        if (const auto date = parseCheckDate(QString::fromUtf8(file.read(64)))) {
            // The file has no time of day, so the interval counts from midnight. A query made on 1
            // March at 18:00 counts from 00:00 that day, and 518400 seconds later, on 7 March at
            // 00:00, the next one is allowed.
            const QDateTime last(*date, QTime(0, 0), QTimeZone::systemTimeZone());
            const qint64 since = last.secsTo(now());
            // A date in the future (a clock set back, a damaged file) is no recent check.
            if (since >= 0 && since < kCheckIntervalSeconds)
                return;
        }
    }
    checkUpdate();
}

// ---- buttons ----

void LMUpdateWindowController::onCancelCheck() {
    // Set before the window closes, so that an answer or a pending view switch handled from now on
    // finds the flag.
    isCanceled_ = true;
    if (window_)
        window_->close();
}

void LMUpdateWindowController::onCancelDown() {
    // Refusing the download only closes the window; unlike onCancelCheck() it leaves isCanceled_
    // alone.
    if (window_)
        window_->close();
}

void LMUpdateWindowController::onDownload() {
    if (!updateUrl_.isEmpty()) {
        // Without a browser the download can still be made: the user gets its address.
        const QUrl url(updateUrl_);
        // The failure handler takes its own copy of the address, as updateUrl_ is cleared right
        // after this call.
        lumora::ui::UrlOpener::current().openOrTell(url, this, [url](const QString& why) {
            std::fprintf(stderr, "[LumoraClient] the download address was not opened: %s\n",
                         why.toUtf8().constData());
            lumora::ui::showAddressToCopy(
                QStringLiteral("无法打开浏览器下载新版本。请复制下面的地址，在浏览器中打开："),
                url);
        });
        // Clearing the address makes a second press close the window without opening the browser
        // again.
        updateUrl_.clear();
    }
    if (window_)
        window_->close();
}
