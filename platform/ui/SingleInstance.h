#pragma once
// One process of a program per user session (the client's "reopen" on a second launch).
//
// The first process to claim a name holds an exclusive lock on "<folder>/<name>-<uid>.lock" for
// as long as it lives (the kernel lets go when it ends, however it ends) and listens on the
// local socket "<folder>/<name>-<uid>.socket". A later process finds the lock taken: it asks
// the running one over the socket to show itself and ends. The folder is the user's runtime
// folder ($XDG_RUNTIME_DIR, 0700; Qt's private fallback when it is not set).
//
//   auto instance = lumora::ui::SingleInstance::claim(QStringLiteral("LumoraClient"));
//   if (!instance->isPrimary())            // before anything opens the program's files
//       return instance->raiseRunning() ? 0 : 1;
//   ...                                    // QApplication, the program's start
//   instance->listen([&](const lumora::ui::ActivationToken& t) {
//       lumora::ui::activateForLaunch(&window, t, [&] { window.show(); window.raise(); });
//   });
//
// The exchange is one line each way: the raise request of ActivationToken.h, carrying the
// second launch's activation token and startup id (a desktop lets a program take the focus
// only with one of those), answered "raised\n" once the handler has run.
// A folder or lock that cannot be used leaves the process primary without a guard (a console
// line says why), so the program still starts.
//
// Thread contract: claim() and raiseRunning() on any one thread, before or without a
// QCoreApplication; listen() and the handler on the main thread of a running Qt event loop.
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <map>
#include <memory>

#include "platform/ui/ActivationToken.h"

class QSocketNotifier;
class QWidget;

namespace lumora::ui {

class SingleInstance final : public QObject {
  public:
    // `folder` empty: the runtime folder.
    static std::unique_ptr<SingleInstance> claim(const QString& name, const QString& folder = {});
    ~SingleInstance() override;

    // Whether this process holds the name (or runs without a guard).
    bool isPrimary() const { return primary_; }
    QString socketPath() const { return socketPath_; }

    // Secondary: asks the primary to show itself, handing over `token` (this launch's own by
    // default); true once it answered within `timeout` (it may still be starting: its socket
    // may not be there yet).
    bool raiseRunning(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool raiseRunning(const ActivationToken& token,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Primary: answers requests from now on, calling `raise` with each one's token.
    void listen(std::function<void(const ActivationToken&)> raise);
    void listen(std::function<void()> raise);
    // Primary: answers no more (before the event loop and the objects `raise` uses go); the
    // name stays held until this object ends.
    void stopListening();

  private:
    SingleInstance() = default;
    void accept();
    void readFrom(int fd);
    void drop(int fd);

    bool primary_ = true;
    QString socketPath_;
    int lockFd_ = -1;
    int listenFd_ = -1;
    std::unique_ptr<QSocketNotifier> listenNotifier_;
    struct Connection {
        std::unique_ptr<QSocketNotifier> notifier;
        std::string received;
    };
    std::map<int, Connection> connections_;
    std::function<void(const ActivationToken&)> raise_;
};

// Brings `window` forward for a later launch: `reopen` shows and raises it, and the launch's
// token lets the desktop give it the focus as the user's own request. Wayland: Qt's
// xdg-activation takes XDG_ACTIVATION_TOKEN at the window's activation. X11: the activation
// request carries the launch's time from its startup id (focus-stealing prevention compares
// it with the user's last input), and the launch's busy feedback ends. Main thread.
void activateForLaunch(QWidget* window, const ActivationToken& token,
                       const std::function<void()>& reopen);

}  // namespace lumora::ui
