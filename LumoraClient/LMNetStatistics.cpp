/*
 * Shows a small traffic panel while the mouse is over a watched widget. LMNetStatistics filters
 * the widget's Enter and Leave events and turns them into start() and stop() of a view controller
 * that it creates on the first entry. The controller puts its panel into the host window and
 * refreshes the figures from the source callback, once at the start and then on each timer tick. A
 * source that reports no connection makes the refresh take the panel away by itself.
 */
#include "LumoraClient/LMNetStatistics.h"

#include <QEnterEvent>
#include <QEvent>
#include <QLabel>
#include <QWidget>
#include <chrono>

#include "LumoraClient/ClientReplies.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/MainTimer.h"
#include "platform/ui/Prompter.h"
#include "ui_LMNetStatisticsView.h"

// ---- LMNetStatisticsViewController ----

LMNetStatisticsViewController::LMNetStatisticsViewController(CurrentNetInfoSource source,
                                                             QObject* parent)
    : QObject(parent), source_(std::move(source)) {
    // The form object is only needed during the set-up: the labels belong to the frame, so the
    // pointers taken from it below stay valid as long as view_ does.
    auto* frame = new QFrame;
    Ui::LMNetStatisticsView form;
    form.setupUi(frame);
    view_.reset(frame);
    downloads_ = form.textFieldDownloads;
    uploads_ = form.textFieldUploads;
    totals_ = form.textFieldTotals;
    times_ = form.textFieldTimes;
    timerRefresh_ = new lumora::MainTimer(this);
}

LMNetStatisticsViewController::~LMNetStatisticsViewController() {
    stop();
}

QString LMNetStatisticsViewController::stringUnit(quint64 bytes) {
    return QString::fromStdString(lumora::client::stringUnit(bytes));
}

QString LMNetStatisticsViewController::timeText(int netType, qint64 connectedSeconds) {
    switch (netType) {
        case 31:
        case 32:
        case 3:
        case 11:
        case 21:
            break;
        default:
            return QStringLiteral("---");
    }
    const auto s = static_cast<quint32>(connectedSeconds);
    QString text = lumora::localized(QStringLiteral("%d时%d分%d秒"));
    // Each part replaces the first "%d" still left, so the text must name hours, minutes and
    // seconds in this order: 3725 seconds fill in 1, 2 and 5. A localized text with fewer
    // placeholders ends the loop early.
    for (const quint32 part : {s / 3600, s % 3600 / 60, s % 60}) {
        const qsizetype at = text.indexOf(QStringLiteral("%d"));
        if (at < 0)
            break;
        text.replace(at, 2, QString::number(part));
    }
    return text;
}

bool LMNetStatisticsViewController::isShown() const {
    return view_->parentWidget() != nullptr && timerRefresh_->isActive();
}

void LMNetStatisticsViewController::start(QWidget* host) {
    LUMORA_ASSERT_MAIN_THREAD();
    // Takes down a panel left from an earlier start, so a repeated entry begins with the panel
    // detached and the timer stopped.
    stop();
    // Filled before it is shown, so the panel does not appear with old figures when a sample is
    // available.
    refreshNetInfo();
    if (!host)
        return;
    view_->setParent(host);
    view_->move(kLeft, kTop);
    view_->resize(view_->minimumSize());
    view_->raise();
    view_->show();
    timerRefresh_->start(std::chrono::seconds(1), true,
                         [this](lumora::MainTimer&) { refreshNetInfo(); });
}

void LMNetStatisticsViewController::stop() {
    view_->hide();
    // While the panel is a child of the host, Qt would delete it together with the host. Detaching
    // it leaves view_ as its only owner.
    view_->setParent(nullptr);
    timerRefresh_->stop();
}

void LMNetStatisticsViewController::refreshNetInfo() {
    // Without a source the default info applies, whose kind is NoConnection.
    const CurrentNetInfo info = source_ ? source_() : CurrentNetInfo{};
    switch (info.kind) {
        case CurrentNetInfo::Kind::NoConnection:
            stop();
            return;
        case CurrentNetInfo::Kind::Failed:
            return;  // the last figures stay
        case CurrentNetInfo::Kind::Sample:
            break;
    }
    downloads_->setText(stringUnit(info.bytesIn));
    uploads_->setText(stringUnit(info.bytesOut));
    totals_->setText(stringUnit(info.bytesIn + info.bytesOut));
    times_->setText(timeText(info.netType, info.connectedSeconds));
}

// ---- LMNetStatistics ----

LMNetStatistics::LMNetStatistics(QWidget* view, QRect trackRect, CurrentNetInfoSource source,
                                 QObject* parent)
    : QObject(parent), view_(view), trackRect_(trackRect), source_(std::move(source)) {
    if (view_)
        view_->installEventFilter(this);
}

LMNetStatistics::~LMNetStatistics() {
    // view_ is a QPointer, so it is null here if the watched widget was destroyed first.
    if (view_)
        view_->removeEventFilter(this);
}

void LMNetStatistics::mouseEntered() {
    if (!viewController_)
        viewController_ = std::make_unique<LMNetStatisticsViewController>(source_);
    viewController_->start(view_ ? view_->window() : nullptr);
}

void LMNetStatistics::mouseExited() {
    if (viewController_)
        viewController_->stop();
}

bool LMNetStatistics::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_) {
        if (event->type() == QEvent::Enter) {
            // A synthetic Enter may come without a position: it counts as inside.
            const auto* enter = dynamic_cast<QEnterEvent*>(event);
            // The position is relative to the watched widget, so trackRect_ is in that widget's
            // own coordinates.
            if (!enter || trackRect_.isNull() || trackRect_.contains(enter->position().toPoint()))
                mouseEntered();
        } else if (event->type() == QEvent::Leave) {
            mouseExited();
        }
    }
    // The base class answers false, so the widget still receives its Enter and Leave.
    return QObject::eventFilter(watched, event);
}
