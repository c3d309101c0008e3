#pragma once
// Window chores shared by every window of the suite.
//
// Ownership: a window that lives until it closes is deleted by its owner once its session or
// its close has ended (never from inside its own handlers). A singleton that keeps windows
// for the process deletes them from an onQuit() handler, so no widget outlives the
// QApplication: the handlers run at QCoreApplication::aboutToQuit, or at runQuitHandlers()
// for mains and tests that never run exec(), whichever comes first.
//
// Main thread only.
#include <QString>
#include <functional>

class QWidget;

namespace lumora::ui {

// Runs `fn` once when the application quits (handlers run newest first).
void onQuit(std::function<void()> fn);
// Runs the pending quit handlers now (each once). Call before the QApplication is destroyed.
void runQuitHandlers();

// Centres a top-level window on its screen (the primary screen when it has none yet).
void centerWindow(QWidget* window);

// Saves what the window shows as a PNG (offscreen too); false when it cannot be written.
bool saveScreenshot(QWidget* window, const QString& path);

}  // namespace lumora::ui
