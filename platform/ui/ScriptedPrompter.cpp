/*
 * Answers alerts, sheets and modal windows from queues filled beforehand, so code that asks the
 * user runs unattended. Answers wait per message and drivers per objectName, first in, first out;
 * runAlert() and runModal() take the front entry when called, while a sheet takes its entry when
 * its turn on the window comes. An alert is answered by the return value alone, with no widget,
 * whereas a modal window really runs the shared session loop. Whatever finds no entry is still
 * recorded in shown_, goes through fail() and yields kModalResponseAbort.
 */
#include "platform/ui/ScriptedPrompter.h"

#include <QDebug>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <memory>

#include "platform/foundation/MainTimer.h"

namespace lumora::ui {

ScriptedPrompter::ScriptedPrompter(Failure onFailure) : onFailure_(std::move(onFailure)) {}

ScriptedPrompter::~ScriptedPrompter() = default;

void ScriptedPrompter::answer(const QString& message, int code, std::function<void()> whileShown) {
    answers_[message].push_back({code, std::move(whileShown)});
}

void ScriptedPrompter::press(const QString& message, const QString& buttonTitle,
                             std::function<void()> whileShown) {
    // With a title set, codeFor() works the code out from the alert's buttons; an empty title
    // returns this code as it is, with no failure.
    answers_[message].push_back({kModalResponseAbort, std::move(whileShown), buttonTitle});
}

std::optional<int> ScriptedPrompter::codeFor(const Answer& a, const Alert& alert) {
    if (a.button.isEmpty())
        return a.code;
    // The position gives the code: with the buttons "Save" and "Cancel", pressing "Cancel" finds
    // index 1 and returns 1001. The match is exact, and the first of equal titles wins.
    const int i = static_cast<int>(alert.buttonTitles().indexOf(a.button));
    if (i < 0) {
        fail(QStringLiteral("no button \"%1\" on \"%2\" (it has %3)")
                 .arg(a.button, describe(alert), alert.buttonTitles().join(QStringLiteral(", "))));
        return std::nullopt;
    }
    return kAlertFirstButtonReturn + i;
}

void ScriptedPrompter::drive(const QString& objectName, Driver driver) {
    drivers_[objectName].push_back(std::move(driver));
}

// Lists one line per queued entry, so a message queued twice appears twice; a key whose queue has
// run empty stays in the map but adds nothing.
QStringList ScriptedPrompter::unused() const {
    QStringList out;
    for (auto it = answers_.begin(); it != answers_.end(); ++it)
        for (std::size_t i = 0; i < it.value().size(); ++i)
            out << QStringLiteral("answer: ") + it.key();
    for (auto it = drivers_.begin(); it != drivers_.end(); ++it)
        for (std::size_t i = 0; i < it.value().size(); ++i)
            out << QStringLiteral("driver: ") + it.key();
    return out;
}

void ScriptedPrompter::clear() {
    answers_.clear();
    drivers_.clear();
    shown_.clear();
    failures_.clear();
}

void ScriptedPrompter::fail(const QString& reason) {
    // Stored before the handler runs, so a handler that reads failures() finds this reason in it.
    failures_ << reason;
    if (onFailure_)
        onFailure_(reason);
    else
        qWarning().noquote() << "ScriptedPrompter:" << reason;
}

QString ScriptedPrompter::describe(const Alert& alert) {
    return alert.informativeText.isEmpty()
               ? alert.message
               : alert.message + QStringLiteral(" / ") + alert.informativeText;
}

int ScriptedPrompter::runAlert(const Alert& alert) {
    LUMORA_ASSERT_MAIN_THREAD();
    if (refusesModals())
        return kModalResponseCancel;
    shown_ << QStringLiteral("alert: ") + describe(alert);
    auto it = answers_.find(alert.message);
    if (it == answers_.end() || it.value().empty()) {
        fail(QStringLiteral("unexpected alert \"%1\"").arg(describe(alert)));
        return kModalResponseAbort;
    }
    Answer a = std::move(it.value().front());
    // Used up before the title is checked and before whileShown runs, so a nested alert with the
    // same message gets the next answer.
    it.value().pop_front();
    const std::optional<int> code = codeFor(a, alert);
    if (!code)
        return kModalResponseAbort;
    if (a.whileShown) {
        MainModalScope modal;
        a.whileShown();
    }
    return *code;
}

void ScriptedPrompter::beginSheet(QWidget* window, const Alert& alert,
                                  std::function<void(int code)> didEnd) {
    LUMORA_ASSERT_MAIN_THREAD();
    if (!window || refusesModals())
        return;
    const QString text = describe(alert);
    const QString message = alert.message;
    detail::queueSheet(
        window,
        [this, window, text, message, alert](detail::SheetFinish finish) -> std::function<void()> {
            shown_ << QStringLiteral("sheet on %1: %2").arg(window->objectName(), text);
            // Shared by the posted task and the returned take-away function: a task already posted
            // when the sheet is dropped sees true and does not call finish.
            auto dropped = std::make_shared<bool>(false);
            auto it = answers_.find(message);
            if (it == answers_.end() || it.value().empty()) {
                fail(QStringLiteral("unexpected sheet \"%1\" on %2")
                         .arg(text, window->objectName()));
                runOnMain(window, [dropped, finish] {
                    if (!*dropped)
                        finish(kModalResponseAbort);
                });
                return [dropped] { *dropped = true; };
            }
            Answer a = std::move(it.value().front());
            it.value().pop_front();
            // Unlike in runAlert(), a title that matches no button still lets whileShown run
            // before the sheet ends with kModalResponseAbort.
            const int code = codeFor(a, alert).value_or(kModalResponseAbort);
            runOnMain(window, [dropped, finish, a, code] {
                if (*dropped)
                    return;
                if (a.whileShown)
                    a.whileShown();
                // Checked again because whileShown may have closed the window and so dropped the
                // sheet.
                if (!*dropped)
                    finish(code);
            });
            return [dropped] { *dropped = true; };
        },
        std::move(didEnd));
}

int ScriptedPrompter::runModal(QWidget* window) {
    LUMORA_ASSERT_MAIN_THREAD();
    if (!window)
        return kModalResponseAbort;
    if (refusesModals())
        return kModalResponseCancel;
    const QString name = window->objectName();
    shown_ << QStringLiteral("modal: ") + name;
    auto it = drivers_.find(name);
    if (it == drivers_.end() || it.value().empty()) {
        fail(QStringLiteral("unexpected modal window \"%1\"").arg(name));
        return kModalResponseAbort;
    }
    Driver driver = std::move(it.value().front());
    it.value().pop_front();

    // The hang guard runs on real time: a modal loop nobody ends would block the test for good.
    QTimer guard;
    guard.setSingleShot(true);
    // The window may be destroyed during the session; the guard then still reports the copied name
    // but has no session to stop.
    QPointer<QWidget> target(window);
    QObject::connect(&guard, &QTimer::timeout, [this, target, name] {
        fail(QStringLiteral("modal window \"%1\" still open after the guard").arg(name));
        if (target)
            detail::stopModalSession(target, kModalResponseAbort);
    });
    guard.start(static_cast<int>(guard_.count()));
    return detail::runModalSession(window, [window, driver = std::move(driver)] {
        // Posted from the started hook so that the driver runs inside the loop; called directly,
        // it would act before the loop runs.
        runOnMain(window, [window, driver] { driver(*window); });
    });
}

}  // namespace lumora::ui
