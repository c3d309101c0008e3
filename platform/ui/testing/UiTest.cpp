#include "platform/ui/testing/UiTest.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>

#include "platform/testing/Eventually.h"
#include "platform/ui/Windows.h"

namespace lumora::ui::test {

namespace {
void failTest(const QString& reason) {
    ADD_FAILURE() << reason.toStdString();
}
}  // namespace

TestPrompter::TestPrompter() : ScriptedPrompter(&failTest) {}

TestPrompter::~TestPrompter() {
    for (const QString& u : unused())
        ADD_FAILURE() << "never shown: " << u.toStdString();
}

TestFileChooser::TestFileChooser() : ScriptedFileChooser(&failTest) {}

TestFileChooser::~TestFileChooser() {
    if (unused() > 0)
        ADD_FAILURE() << unused() << " file panel answers never used";
}

bool spinUntil(const std::function<bool()>& pred) {
    return lumora::test::eventually([&] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return pred();
    });
}

void pump() {
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

void screenshot(QWidget& window, const QString& name) {
    const QString dir = qEnvironmentVariable("LUMORA_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    EXPECT_TRUE(saveScreenshot(&window, dir + QLatin1Char('/') + name + QStringLiteral(".png")));
}

}  // namespace lumora::ui::test
