// The staged bundle as the client reaches it: the class "LMMessageManagementDelegate" by name,
// one entry object, the window it opens on the process's own stores, and its windows gone at
// quit. A process of its own: the stores are the singletons (in a private data folder).
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QPointer>

#include "include/LMMessageManagement.h"
#include "platform/bundle/Bundle.h"
#include "platform/testing/TempDir.h"
#include "platform/ui/Windows.h"
#include "platform/ui/testing/UiTest.h"

namespace {

QMainWindow* managerWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == u"LMMMView")
            return qobject_cast<QMainWindow*>(w);
    return nullptr;
}

TEST(Bundle, EntryClassByName) {
    static lumora::test::TempDir* home = new lumora::test::TempDir;  // for the process
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(home->path()));

    const QString plugins = qEnvironmentVariable("LUMORA_APP_DIR") + QStringLiteral("/PlugIns");
    const auto opened = lumora::openBundle(plugins, QStringLiteral("LMMessageManagement.bundle"));
    ASSERT_NE(opened.bundle, nullptr) << opened.detail.toStdString();
    EXPECT_TRUE(opened.bundle->principalClass().isEmpty());
    EXPECT_EQ(opened.bundle->classNames(), QStringList{"LMMessageManagementDelegate"});
    EXPECT_EQ(opened.bundle->make<LMMessageManagement>(QStringLiteral("Other")), nullptr);

    auto mm =
        opened.bundle->make<LMMessageManagement>(QStringLiteral("LMMessageManagementDelegate"));
    ASSERT_NE(mm, nullptr);
    auto again =
        opened.bundle->make<LMMessageManagement>(QStringLiteral("LMMessageManagementDelegate"));
    EXPECT_EQ(again.get(), mm.get());
    EXPECT_EQ(mm->defaultMessageManagementDelegate(), mm.get());

    // As the client's history button does.
    mm->showMessageManagementWindow();
    mm->defaultMessageManagementDelegate()->switchViewByIndex(LMMessageManagement::kViewPackage);
    QPointer<QMainWindow> window = managerWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->findChild<QAction*>(QStringLiteral("serviceInfo"))->isChecked());
    lumora::ui::test::screenshot(*window, QStringLiteral("LMMMView-bundle"));

    // The references the client holds own nothing; the windows go when the application quits.
    mm.reset();
    again.reset();
    EXPECT_FALSE(window.isNull());
    lumora::ui::runQuitHandlers();
    EXPECT_TRUE(window.isNull());
}

}  // namespace
