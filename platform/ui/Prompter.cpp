/*
 * Runs alerts and windows modally, and queues sheets per window. A modal run keeps a session on
 * its own stack, lists it in a shared vector and spins a nested event loop until a stop, a hide or
 * destruction of the window ends it. Sheets live in a queue object owned by their window, which
 * shows one at a time and uses a changing token to discard late callbacks. A process-wide refusal
 * flag turns away new sessions and sheets, and installing a prompter clears it.
 */
#include "platform/ui/Prompter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QEventLoop>
#include <QGridLayout>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <vector>

#include "platform/foundation/MainTimer.h"

namespace lumora::ui {

namespace {

// Not owned: whoever installs a prompter keeps it alive until another pointer replaces it. Null
// selects the shared QtPrompter.
Prompter* g_installed = nullptr;
// Atomic because the functions that set and read it do not assert the main thread.
std::atomic<bool> g_refusing{false};

QtPrompter& qtPrompter() {
    static QtPrompter p;
    return p;
}

// ---- modal sessions ----

struct Session {
    QPointer<QWidget> window;
    QEventLoop* loop = nullptr;
    int code = kModalResponseAbort;
    bool ended = false;
};

// Holds pointers to sessions on the stacks of running runModalSession() calls, innermost last.
// Each call removes its own entry before returning.
std::vector<Session*>& sessions() {
    static std::vector<Session*> s;
    return s;
}

// The first code wins: after a stop with 1001, a later hide or abort cannot change the result.
// Exiting an outer session's loop takes effect once the loops nested inside it have returned.
void endSession(Session& s, int code) {
    if (s.ended)
        return;
    s.ended = true;
    s.code = code;
    s.loop->exit();
}

// Ends a session whose window is hidden without stopModal: closed, or a dialog that finished
// by itself (a file dialog accepted, Escape), with the dialog's result.
class SessionWatcher : public QObject {
  public:
    explicit SessionWatcher(Session& s) : s_(s) {}
    bool eventFilter(QObject* watched, QEvent* e) override {
        // Spontaneous hides come from the window system, such as minimising, and must not end the
        // session.
        if (e->type() == QEvent::Hide && !e->spontaneous() && watched == s_.window) {
            auto* dialog = qobject_cast<QDialog*>(s_.window.data());
            endSession(s_, dialog ? dialog->result() : kModalResponseCancel);
        }
        return false;
    }

  private:
    Session& s_;
};

// ---- sheets ----

class SheetQueue;
std::vector<SheetQueue*>& sheetQueues() {
    static std::vector<SheetQueue*> q;
    return q;
}

// A window's sheets, a child of the window: it dies with it.
class SheetQueue : public QObject {
  public:
    explicit SheetQueue(QWidget* window) : QObject(window), window_(window) {
        setObjectName(QStringLiteral("lumora_sheet_queue"));
        window->installEventFilter(this);
        sheetQueues().push_back(this);
    }
    ~SheetQueue() override {
        auto& all = sheetQueues();
        all.erase(std::remove(all.begin(), all.end(), this), all.end());
        dropAll();
    }

    // Looks among the window's children first, so repeated calls share one queue. dynamic_cast is
    // needed because the class has no Q_OBJECT, which qobject_cast requires.
    static SheetQueue* of(QWidget* window) {
        for (QObject* c : window->children())
            if (auto* q = dynamic_cast<SheetQueue*>(c))
                return q;
        return new SheetQueue(window);
    }

    void push(detail::SheetShow show, std::function<void(int)> didEnd) {
        items_.push_back({std::move(show), std::move(didEnd)});
        if (!showing_)
            next();
    }

    // Drops the shown and waiting sheets without running their handlers. The token changes before
    // the dismissal, because closing a dialog can call finish() on the spot and that call must
    // already be stale.
    void dropAll() {
        ++token_;
        items_.clear();
        showing_ = false;
        if (auto dismiss = std::move(dismiss_))
            dismiss();
        dismiss_ = nullptr;
    }

    bool eventFilter(QObject* watched, QEvent* e) override {
        if (watched == window_ && e->type() == QEvent::Hide && !e->spontaneous())
            dropAll();
        return false;
    }

  private:
    struct Item {
        detail::SheetShow show;
        std::function<void(int)> didEnd;
    };

    // A show callback must return before its finish is called: finished() pops the front item,
    // which holds the callback still running. The token ties finish to this one showing, so a
    // repeated or late call does nothing.
    void next() {
        if (items_.empty() || showing_)
            return;
        showing_ = true;
        const quint64 token = ++token_;
        QPointer<SheetQueue> self(this);
        dismiss_ = items_.front().show([self, token](int code) {
            if (self && self->token_ == token && self->showing_)
                self->finished(code);
        });
    }

    // The answer is in: the handler runs on a later pass of the main loop, then the next sheet
    // (if the window is still there) is shown.
    void finished(int code) {
        // The handler is moved out before the pop destroys its item. showing_ stays true until the
        // handler has run, so a sheet pushed meanwhile waits its turn. For the first sheet the
        // token goes from 1 to 2 here; a drop before the posted call makes it 3, and the handler
        // is skipped.
        auto didEnd = std::move(items_.front().didEnd);
        items_.pop_front();
        dismiss_ = nullptr;
        const quint64 token = ++token_;
        QPointer<SheetQueue> self(this);
        runOnMain(window_, [self, token, didEnd = std::move(didEnd), code] {
            if (!self || self->token_ != token)
                return;  // the window closed meanwhile
            if (didEnd)
                didEnd(code);
            // Checked again because the handler itself may have destroyed the window or dropped
            // its sheets.
            if (self && self->token_ == token) {
                self->showing_ = false;
                self->next();
            }
        });
    }

    QWidget* window_;
    std::deque<Item> items_;
    std::function<void()> dismiss_;
    bool showing_ = false;
    quint64 token_ = 0;
};

QMessageBox::Icon iconFor(Alert::Style s) {
    switch (s) {
        case Alert::Style::Warning:
            return QMessageBox::Warning;
        case Alert::Style::Informational:
            return QMessageBox::Information;
        case Alert::Style::Critical:
            return QMessageBox::Critical;
    }
    return QMessageBox::Warning;
}

// A message box for `alert`; `onButton` gets 1000 + the index of the button pressed.
QMessageBox* makeBox(const Alert& alert, QWidget* parent, std::function<void(int)> onButton) {
    auto* box = new QMessageBox(parent);
    box->setObjectName(QStringLiteral("alert"));
    box->setIcon(iconFor(alert.style));
    box->setWindowTitle(QGuiApplication::applicationDisplayName());
    box->setText(alert.message);
    box->setInformativeText(alert.informativeText);
    // A message box sizes itself to its shortest line; Chinese sentences read better wider.
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout()))
        grid->addItem(new QSpacerItem(320, 0, QSizePolicy::Minimum, QSizePolicy::Expanding),
                      grid->rowCount(), 0, 1, grid->columnCount());
    const QStringList titles = alert.buttonTitles();
    std::vector<QAbstractButton*> buttons;
    for (int i = 0; i < titles.size(); ++i) {
        // The first title accepts and is the default button, the second rejects, and further ones
        // are plain actions. The position in the list therefore decides how a button behaves.
        const auto role = i == 0   ? QMessageBox::AcceptRole
                          : i == 1 ? QMessageBox::RejectRole
                                   : QMessageBox::ActionRole;
        QPushButton* b = box->addButton(titles[i], role);
        b->setObjectName(QStringLiteral("alertButton%1").arg(i));
        buttons.push_back(b);
        if (i == 0)
            box->setDefaultButton(b);
    }
    QObject::connect(
        box, &QMessageBox::buttonClicked, box,
        [buttons, onButton = std::move(onButton)](QAbstractButton* b) {
            // The pressed button is found by pointer, so its code follows the order of the titles,
            // not the platform's layout: the third title gives 1000 + 2 = 1002.
            const auto it = std::find(buttons.begin(), buttons.end(), b);
            if (it != buttons.end())
                onButton(kAlertFirstButtonReturn + static_cast<int>(it - buttons.begin()));
        });
    return box;
}

}  // namespace

// ---- Alert ----

Alert Alert::notice(const QString& text) {
    return {Style::Warning, QStringLiteral("提示"), text, {QStringLiteral("确定")}};
}

QStringList Alert::buttonTitles() const {
    return buttons.isEmpty() ? QStringList{QStringLiteral("确定")} : buttons;
}

// ---- Prompter ----

Prompter::~Prompter() = default;

Prompter& Prompter::current() {
    return g_installed ? *g_installed : qtPrompter();
}

// Also lifts an earlier refuseModals(), and so does the end of a ScopedPrompter, which restores
// through here.
void Prompter::install(Prompter* prompter) {
    g_installed = prompter;
    g_refusing = false;
}

void Prompter::refuseModals() {
    g_refusing = true;
}

bool Prompter::refusesModals() {
    return g_refusing.load();
}

bool Prompter::stopModal(QWidget* window, int code) {
    LUMORA_ASSERT_MAIN_THREAD();
    return detail::stopModalSession(window, code);
}

// Running sessions end with `code`; sheets, shown or waiting, vanish without their handlers being
// called. New modals are still accepted afterwards unless refuseModals() was called.
void Prompter::abortAllModals(int code) {
    LUMORA_ASSERT_MAIN_THREAD();
    detail::stopAllModalSessions(code);
    detail::dropAllSheets();
}

int Prompter::modalDepth() const {
    return mainModalDepth();
}

bool Prompter::isRunningModal(const QWidget* window) const {
    return detail::inModalSession(window);
}

ScopedPrompter::ScopedPrompter(Prompter& p) : previous_(g_installed) {
    Prompter::install(&p);
}

ScopedPrompter::~ScopedPrompter() {
    Prompter::install(previous_);
}

// ---- QtPrompter ----

int QtPrompter::runAlert(const Alert& alert) {
    LUMORA_ASSERT_MAIN_THREAD();
    if (refusesModals())
        return kModalResponseCancel;
    std::unique_ptr<QMessageBox> box;
    // The callback captures the unique_ptr by reference because the box does not exist yet when
    // the lambda is made; by the time a button is pressed, reset() has filled it.
    box.reset(
        makeBox(alert, nullptr, [&box](int code) { detail::stopModalSession(box.get(), code); }));
    return detail::runModalSession(box.get());
}

void QtPrompter::beginSheet(QWidget* window, const Alert& alert,
                            std::function<void(int code)> didEnd) {
    LUMORA_ASSERT_MAIN_THREAD();
    if (!window)
        return;
    detail::queueSheet(
        window,
        [window, alert](detail::SheetFinish finish) -> std::function<void()> {
            // The box deletes itself on close, so the dismiss callback holds a QPointer and does
            // nothing once it is gone.
            QPointer<QMessageBox> box = makeBox(alert, window, std::move(finish));
            box->setWindowModality(Qt::WindowModal);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->show();
            return [box] {
                if (box)
                    box->close();
            };
        },
        std::move(didEnd));
}

int QtPrompter::runModal(QWidget* window) {
    LUMORA_ASSERT_MAIN_THREAD();
    return detail::runModalSession(window);
}

// ---- shared machinery ----

namespace detail {

// Blocks until the session ends and returns its code. A null window gives the abort code and a
// refusal the cancel code, both without showing anything. `started` runs with the session already
// listed, so it can stop it.
int runModalSession(QWidget* window, const std::function<void()>& started) {
    LUMORA_ASSERT_MAIN_THREAD();
    if (!window)
        return kModalResponseAbort;
    if (Prompter::refusesModals())
        return kModalResponseCancel;
    QEventLoop loop;
    Session s;
    s.window = window;
    s.loop = &loop;
    // Modality only takes effect when the window is shown.
    if (window->isVisible() && window->windowModality() != Qt::ApplicationModal)
        window->hide();
    window->setWindowModality(Qt::ApplicationModal);
    window->show();
    window->raise();
    window->activateWindow();
    sessions().push_back(&s);
    SessionWatcher watcher(s);
    window->installEventFilter(&watcher);
    // The lambda refers to the session on this stack frame, so the connection is cut below before
    // the function returns.
    const auto destroyed = QObject::connect(window, &QObject::destroyed,
                                            [&s] { endSession(s, kModalResponseCancel); });
    {
        MainModalScope modal;
        if (started)
            started();
        // `started` may have ended the session already. exit() on a loop that is not running is
        // forgotten when exec() starts, so entering it would wait for an end that has already
        // happened.
        if (!s.ended)
            loop.exec();
        // The loop also ends when the application quits all loops; that counts as an abort.
        if (!s.ended) {
            s.ended = true;
            s.code = kModalResponseAbort;
        }
    }
    QObject::disconnect(destroyed);
    auto& all = sessions();
    all.erase(std::remove(all.begin(), all.end(), &s), all.end());
    // The pointer is null when the window was destroyed during the session. The watcher goes
    // first, so the hide and show that apply the modality change are not seen by it. A window
    // still visible at the end stays visible, now non-modal; closing it is up to the caller.
    if (QWidget* w = s.window) {
        w->removeEventFilter(&watcher);
        const bool shown = w->isVisible();
        if (shown)
            w->hide();
        w->setWindowModality(Qt::NonModal);
        if (shown)
            w->show();
    }
    return s.code;
}

// Searches from the innermost session outwards, so when a window has nested sessions the latest
// one still running ends. False means the window had none.
bool stopModalSession(QWidget* window, int code) {
    auto& all = sessions();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        if ((*it)->window == window && !(*it)->ended) {
            endSession(**it, code);
            return true;
        }
    }
    return false;
}

void stopAllModalSessions(int code) {
    const auto all = sessions();  // a copy: ending does not change the list
    // The copied pointers stay valid because ending a session just marks it and asks its loop to
    // exit; its stack frame unwinds later.
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        endSession(**it, code);
}

bool inModalSession(const QWidget* window) {
    for (const Session* s : sessions())
        if (s->window == window && !s->ended)
            return true;
    return false;
}

// When modals are refused, the sheet is discarded and `didEnd` is not called, so callers must not
// count on the handler to release anything.
void queueSheet(QWidget* window, SheetShow show, std::function<void(int)> didEnd) {
    LUMORA_ASSERT_MAIN_THREAD();
    if (!window || Prompter::refusesModals())
        return;
    SheetQueue::of(window)->push(std::move(show), std::move(didEnd));
}

void dropAllSheets() {
    // Iterates over a copy, so a queue added to the shared list during a dismissal does not
    // disturb the loop.
    const auto all = sheetQueues();
    for (SheetQueue* q : all)
        q->dropAll();
}

}  // namespace detail

}  // namespace lumora::ui
