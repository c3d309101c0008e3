#pragma once
// The seam for everything modal: alerts, sheets and modal windows. Code under test never calls
// exec() on a dialog or message box; it asks Prompter::current(), which is the Qt backend in
// the client and a ScriptedPrompter (ScriptedPrompter.h) in tests and scripted demo runs.
//
// Terms, as the windows of the suite use them:
// - an alert is application-modal: runAlert() returns the button pressed, 1000 for the first
//   button (kAlertFirstButtonReturn), 1001 for the second, ...;
// - a sheet is modal for one window only: beginSheet() returns at once and `didEnd` runs later
//   on the main thread with the button's code, never inside beginSheet(). Sheets on one window
//   are shown one after the other. A sheet whose window is closed or destroyed first is
//   dropped, and its `didEnd` never runs;
// - a modal session runs a window application-modally: runModal() shows it and returns the
//   code given to stopModal() for it. Sessions nest; the window must be closed by its owner
//   after the session (it is made non-modal if it is still shown). Hiding or destroying the
//   window ends its session with kModalResponseCancel (a QDialog that hides itself: with its
//   result()); a session ended from outside (quit) returns kModalResponseAbort.
//
// Modal loops count in lumora::mainModalDepth() (platform/foundation/MainTimer.h): Default
// main-thread timers wait while one runs, Common ones fire inside it.
//
// Thread contract: main thread only (a debug assertion). A worker that needs an answer hands
// the call over with lumora::runOnMainBlocking. refusesModals() may be read on any thread.
#include <QString>
#include <QStringList>
#include <functional>

#include "platform/foundation/MainThread.h"

class QWidget;

// Widgets are touched on the main thread only.
#define LUMORA_ASSERT_MAIN_THREAD() \
    Q_ASSERT_X(::lumora::isMainThread(), Q_FUNC_INFO, "widgets are used on the main thread only")

namespace lumora::ui {

inline constexpr int kAlertFirstButtonReturn = 1000;
inline constexpr int kModalResponseCancel = 0;
inline constexpr int kModalResponseAbort = -1001;

struct Alert {
    enum class Style { Warning, Informational, Critical };
    Style style = Style::Warning;
    QString message;          // the alert's bold text
    QString informativeText;  // smaller text under it; may be empty
    QStringList buttons;      // left to right in reading order; empty: one button "确定"

    // The common forms: the text as the message with one button "确定" (warning style).
    static Alert warning(const QString& message) { return {Style::Warning, message, {}, {}}; }
    // "提示" as the message, the text as informative text, one button "确定".
    static Alert notice(const QString& text);
    QStringList buttonTitles() const;
};

class Prompter {
  public:
    virtual ~Prompter();

    // The installed prompter, or the process's Qt prompter when none is installed.
    static Prompter& current();
    // Installs `prompter` (nullptr: the Qt prompter again). The caller keeps it alive until it
    // is replaced. Prefer ScopedPrompter.
    static void install(Prompter* prompter);

    virtual int runAlert(const Alert& alert) = 0;
    virtual void beginSheet(QWidget* window, const Alert& alert,
                            std::function<void(int code)> didEnd) = 0;
    virtual int runModal(QWidget* window) = 0;

    // Ends the session of `window` with `code`; false when it runs none. Its runModal()
    // returns once the loops nested inside it have ended.
    virtual bool stopModal(QWidget* window, int code);
    // Ends every modal session and alert with `code` (quit), and drops the sheets.
    virtual void abortAllModals(int code);
    // The quit: from now on every new alert and modal session ends at once with
    // kModalResponseCancel without being shown, and every new sheet is dropped (its didEnd never
    // runs), so nothing asked for during the quit waits for a user who has gone; whoever asked
    // (a worker through runOnMainBlocking) goes on as after a cancel. Lasts until a prompter is
    // installed.
    static void refuseModals();
    static bool refusesModals();
    // Application-modal loops running now (alerts and sessions).
    int modalDepth() const;
    // Whether `window` runs a modal session now.
    bool isRunningModal(const QWidget* window) const;
};

// Installs a prompter for its lifetime.
class ScopedPrompter {
  public:
    explicit ScopedPrompter(Prompter& p);
    ~ScopedPrompter();
    ScopedPrompter(const ScopedPrompter&) = delete;
    ScopedPrompter& operator=(const ScopedPrompter&) = delete;

  private:
    Prompter* previous_;
};

// The Qt backend: QMessageBox alerts and window-modal sheets, modal sessions in nested loops.
class QtPrompter final : public Prompter {
  public:
    int runAlert(const Alert& alert) override;
    void beginSheet(QWidget* window, const Alert& alert,
                    std::function<void(int code)> didEnd) override;
    int runModal(QWidget* window) override;
};

namespace detail {
// The modal sessions shared by the backends (and by the Qt file chooser): shows `window`
// application-modally and runs a loop until its session ends. `started` runs just before the
// loop (for a driver to queue its work).
int runModalSession(QWidget* window, const std::function<void()>& started = {});
bool stopModalSession(QWidget* window, int code);
void stopAllModalSessions(int code);
bool inModalSession(const QWidget* window);

// Sheets shown one after another per window: `show` presents the sheet, returns how to take it
// away, and calls `finish` with the code once it is answered; `didEnd` then runs on a later
// pass of the main loop. A window that is hidden or destroyed drops its sheets (taken away,
// `didEnd` never called).
using SheetFinish = std::function<void(int code)>;
using SheetShow = std::function<std::function<void()>(SheetFinish finish)>;
void queueSheet(QWidget* window, SheetShow show, std::function<void(int)> didEnd);
// Drops every window's sheets (quit).
void dropAllSheets();
}  // namespace detail

}  // namespace lumora::ui
