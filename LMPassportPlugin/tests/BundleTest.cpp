// The staged bundle as the client loads it: the shipped plug-in list, the container, the
// principal class; its events reach it through the process's notification centre and its pages
// open from the bundle's own URL table.
#include <gtest/gtest.h>

#include "LumoraClient/LMContainer.h"
#include "platform/core/AppPaths.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/UrlOpener.h"
#include "platform/ui/testing/UiTest.h"

namespace {

void postOperation(const char* operation) {
    lumora::NotificationCenter::defaultCenter().post(
        QStringLiteral("PassportOperationNotification"), {},
        {{QStringLiteral("Operation"), QString::fromLatin1(operation)}});
}

TEST(Bundle, TheClientsContainerLoadsAndStartsTheAccountPlugIn) {
    lumora::ui::test::TestPrompter prompter;
    lumora::ui::ScriptedUrlOpener opener;
    lumora::ui::ScopedUrlOpener scoped(opener);

    LMPluginContainer container(QString::fromStdString(lumora::pluginsDir()),
                                QString::fromStdString(lumora::resourcesDir()));
    ASSERT_TRUE(container.loadWithConfigFile());
    ASSERT_EQ(container.moduleNames(), QStringList{QStringLiteral("LMPassportPlugin")});
    const auto module = container.getModuleForName(QStringLiteral("LMPassportPlugin"));
    ASSERT_TRUE(module);
    EXPECT_EQ(module->name(), QStringLiteral("LMPassportPlugin"));

    postOperation("PassportAbout");
    postOperation("PassportGetName");
    EXPECT_EQ(opener.opened(),
              (QList<QUrl>{
                  QUrl(QStringLiteral("https://passport.operator.example/about")),
                  QUrl(QStringLiteral("https://passport.operator.example/account/forgot-name"))}));

    // Stopped with the client: its events no longer reach it.
    container.unload();
    postOperation("PassportAbout");
    EXPECT_EQ(opener.opened().size(), 2);
    EXPECT_TRUE(prompter.shown().isEmpty());
}

}  // namespace
