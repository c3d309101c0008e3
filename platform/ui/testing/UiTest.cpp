#include "platform/ui/testing/UiTest.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QTimer>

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

namespace {
// One pass of the main loop that lets it come to rest, as a running loop would (work posted
// when idle runs then): the loop waits for a timer of a millisecond.
void onePass() {
    QEventLoop loop;
    QTimer::singleShot(1, &loop, &QEventLoop::quit);
    loop.exec();
}
}  // namespace

bool spinUntil(const std::function<bool()>& pred) {
    return lumora::test::eventually([&] {
        onePass();
        return pred();
    });
}

void pump() {
    for (int i = 0; i < 3; ++i)
        onePass();
}

void screenshot(QWidget& window, const QString& name) {
    const QString dir = qEnvironmentVariable("LUMORA_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    EXPECT_TRUE(saveScreenshot(&window, dir + QLatin1Char('/') + name + QStringLiteral(".png")));
}

}  // namespace lumora::ui::test
