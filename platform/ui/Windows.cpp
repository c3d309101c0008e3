/*
 * Keeps one process-wide list of quit handlers and offers two helpers for top-level windows.
 * Registering links the list to QCoreApplication::aboutToQuit as soon as a call finds an
 * application object; handlers stored earlier wait for that. The signal or a direct call drains
 * the list, so a second drain finds nothing left.
 */
#include "platform/ui/Windows.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <vector>

#include "platform/ui/Prompter.h"

namespace lumora::ui {

namespace {

std::vector<std::function<void()>>& handlers() {
    static std::vector<std::function<void()>> h;
    return h;
}

}  // namespace

void onQuit(std::function<void()> fn) {
    LUMORA_ASSERT_MAIN_THREAD();
    static bool connected = false;
    if (!connected && QCoreApplication::instance()) {
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                         &runQuitHandlers);
        connected = true;
    }
    handlers().push_back(std::move(fn));
}

void runQuitHandlers() {
    LUMORA_ASSERT_MAIN_THREAD();
    // A handler may register another; each runs once.
    while (!handlers().empty()) {
        // Taken off the list before it runs, so a handler may register another. With A then B
        // registered, and B adding C, the order is B, C, A.
        auto fn = std::move(handlers().back());
        handlers().pop_back();
        if (fn)
            fn();
    }
}

void centerWindow(QWidget* window) {
    if (!window)
        return;
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // The frame includes the title bar, and move() places the frame's corner too.
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}

bool saveScreenshot(QWidget* window, const QString& path) {
    if (!window)
        return false;
    window->ensurePolished();
    return window->grab().save(path, "PNG");
}

}  // namespace lumora::ui
