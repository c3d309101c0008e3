#pragma once
// The scripted backend of the Prompter (tests, scripted demo runs): alerts and sheets take
// answers queued by their message, modal windows are driven by drivers queued by the window's
// objectName, and a record keeps what was shown.
//
// - answer(message, code): the next alert or sheet with that message ends with `code` (1000
//   for its first button). An alert returns at once; a sheet ends on a later pass of the main
//   loop. `whileShown` runs first, while the alert or sheet is up (an alert counts as a modal
//   loop meanwhile).
// - press(message, title): the same, by the title of the button the user presses; an alert or
//   sheet without a button of that title fails (see Failure) and ends with kModalResponseAbort.
// - drive(objectName, driver): the next runModal() of a window with that objectName shows the
//   window and runs its modal loop; `driver` runs inside that loop on the main thread, acting
//   on the window's widgets (found by objectName) as a user would. The session goes on after
//   the driver returns, until the window's own code ends it.
// - Anything without an answer or a driver fails (see Failure) and is ended at once with
//   kModalResponseAbort, and so is a modal window still open after the guard (20 s of real
//   time, a guard against a hang, never a timing under test).
// - After Prompter::refuseModals() (the quit) nothing is shown or recorded: alerts and modal
//   windows end at once with kModalResponseCancel, sheets are dropped.
// - shown(): "alert: <message>", "sheet on <window>: <message>" (" / <informative text>" when
//   there is one), "modal: <objectName>", in order. Field contents are never recorded.
//
// Main thread only, like every Prompter.
#include <QMap>
#include <QString>
#include <QStringList>
#include <chrono>
#include <deque>
#include <functional>
#include <optional>

#include "platform/ui/Prompter.h"

namespace lumora::ui {

class ScriptedPrompter : public Prompter {
  public:
    // Called with the reason whenever the script does not cover what the code under test did.
    using Failure = std::function<void(const QString& reason)>;
    using Driver = std::function<void(QWidget& window)>;

    // Without a handler a failure is written to the console; failures() keeps them all.
    explicit ScriptedPrompter(Failure onFailure = {});
    ~ScriptedPrompter() override;

    void answer(const QString& message, int code = kAlertFirstButtonReturn,
                std::function<void()> whileShown = {});
    void press(const QString& message, const QString& buttonTitle,
               std::function<void()> whileShown = {});
    void drive(const QString& objectName, Driver driver);
    void setGuard(std::chrono::milliseconds guard) { guard_ = guard; }

    QStringList shown() const { return shown_; }
    QStringList failures() const { return failures_; }
    // Answers and drivers not used yet ("answer: <message>", "driver: <objectName>").
    QStringList unused() const;
    void clear();

    int runAlert(const Alert& alert) override;
    void beginSheet(QWidget* window, const Alert& alert,
                    std::function<void(int code)> didEnd) override;
    int runModal(QWidget* window) override;

  private:
    struct Answer {
        int code;
        std::function<void()> whileShown;
        QString button;  // pressed by title when not empty
    };
    // The answer's code for `alert`; nullopt (and a failure) when it has no such button.
    std::optional<int> codeFor(const Answer& answer, const Alert& alert);
    void fail(const QString& reason);
    static QString describe(const Alert& alert);

    Failure onFailure_;
    std::chrono::milliseconds guard_{std::chrono::seconds(20)};
    QMap<QString, std::deque<Answer>> answers_;
    QMap<QString, std::deque<Driver>> drivers_;
    QStringList shown_;
    QStringList failures_;
};

}  // namespace lumora::ui
