#pragma once
// Window tests: a scripted prompter and file chooser installed for the test's lifetime whose
// failures (an alert, sheet, modal window or panel the script did not expect, a modal window
// left open past the guard, answers and drivers never used) are test failures; waiting for
// the main loop; screenshots.
#include <gtest/gtest.h>

#include <QString>
#include <QWidget>
#include <functional>

#include "platform/ui/FileChooser.h"
#include "platform/ui/ScriptedPrompter.h"

namespace lumora::ui::test {

class TestPrompter : public ScriptedPrompter {
  public:
    TestPrompter();
    // Fails the test for every answer or driver left unused.
    ~TestPrompter() override;

  private:
    ScopedPrompter scope_{*this};
};

class TestFileChooser : public ScriptedFileChooser {
  public:
    TestFileChooser();
    ~TestFileChooser() override;

  private:
    ScopedFileChooser scope_{*this};
};

// Runs the main loop until `pred` holds; false after the hang guard (20 s of real time).
bool spinUntil(const std::function<bool()>& pred);
// A few passes of the main loop: work queued for it (hand-overs, timer checks) runs.
void pump();

// A child of `window` by objectName, failing the test when missing.
template <class T>
T* child(QWidget& window, const char* name) {
    T* w = window.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << "no " << name << " in " << window.objectName().toStdString();
    return w;
}

// Saves a screenshot under $LUMORA_SCREENSHOT_DIR (when set) as <name>.png.
void screenshot(QWidget& window, const QString& name);

}  // namespace lumora::ui::test
