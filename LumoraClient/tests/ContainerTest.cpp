/*
 * Runs the plug-in container and openBundle() against real shared libraries copied into a
 * temporary application folder. The libraries call back into this program through
 * lumora_fixture_event(), which appends each call to g_events, and the tests compare that log with
 * the expected order of setContainer, start, stop and destruction. Load reports begin with
 * "load:", which lets a test tell code that never ran from a module that was merely not kept. The
 * log is global, so it is cleared before each test and between the stages of some.
 */
#include "LumoraClient/LMContainer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "LumoraClient/tests/fixtures/FixtureGreeter.h"
#include "platform/bundle/Bundle.h"
#include "platform/foundation/PropertyList.h"
#include "platform/testing/TempDir.h"

namespace {

std::vector<std::string> g_events;
// The one event that is answered with 1 instead of 0; AModuleMayEndTheContainerFromItsStart uses
// it to make Good destroy its container.
std::string g_answerWith1;

}  // namespace

// Called by the fixture bundles (found with dlsym in this program).
extern "C" __attribute__((visibility("default"))) int lumora_fixture_event(const char* what) {
    // Logged before the answer is worked out, so the event answered with 1 appears in the log too.
    // The extern "C" above keeps the name unmangled, which the dlsym lookup needs.
    g_events.emplace_back(what);
    return g_answerWith1 == what ? 1 : 0;
}

namespace {

namespace fs = std::filesystem;
using Events = std::vector<std::string>;

// True when a load report ends in a slash plus the library's file name. For "Twin.so" (7
// characters) the comparison starts 8 characters from the end, at the slash, so "OtherTwin.so"
// does not match; the size test before it keeps that subtraction from wrapping below zero.
bool loaded(const std::string& library) {
    return std::any_of(g_events.begin(), g_events.end(), [&](const std::string& e) {
        return e.rfind("load:", 0) == 0 && e.size() > library.size() &&
               e.compare(e.size() - library.size() - 1, std::string::npos, "/" + library) == 0;
    });
}

// The module events (not the load reports), in order.
Events moduleEvents() {
    Events out;
    for (const auto& e : g_events) {
        if (e.rfind("load:", 0) != 0)
            out.push_back(e);
    }
    return out;
}

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// A temporary application folder: PlugIns/ and Resources/ with an installed client's modes.
struct AppFolder {
    AppFolder() {
        makeDir(plugins);
        makeDir(resources);
    }

    // The explicit mode undoes the umask: under 002 a new folder would be group-writable, and the
    // container refuses such bundles. Only the last folder of the path gets the mode; parents
    // created on the way keep what the umask gave them.
    static void makeDir(const std::string& p) {
        fs::create_directories(p);
        ::chmod(p.c_str(), 0755);
    }
    // Copies the fixture library <fixture>.so to <folder>/<bundle>.bundle/<bundle>.so.
    std::string stage(const std::string& fixture, const std::string& bundle,
                      std::string folder = {}) const {
        // A default argument cannot name the member `plugins`, so an empty folder stands for it.
        if (folder.empty())
            folder = plugins;
        const std::string dir = folder + "/" + bundle + ".bundle";
        makeDir(dir);
        const std::string lib = dir + "/" + bundle + ".so";
        // Throws if the library is already there, so a bundle name can be staged once per folder.
        // Renaming does not change what the fixture says of itself: NoPrincipal staged as
        // LMMessageManagement still greets as "NoPrincipal".
        fs::copy_file(std::string(CONTAINER_FIXTURE_DIR) + "/" + fixture + ".so", lib);
        ::chmod(lib.c_str(), 0755);
        return lib;
    }
    // Writes Plugins.plist; an entry with an empty name has no "name" key.
    void list(const std::vector<std::pair<QString, QString>>& entries) const {
        QVariantList root;
        for (const auto& [name, file] : entries) {
            QVariantMap e{{QStringLiteral("file"), file}};
            if (!name.isEmpty())
                e.insert(QStringLiteral("name"), name);
            root << e;
        }
        ASSERT_TRUE(lumora::writePropertyListFile(q(resources) + QStringLiteral("/Plugins.plist"),
                                                  QVariantMap{{QStringLiteral("root"), root}}));
    }

    // Each path below is built from a member above it, so the order must stay; all are ready when
    // the constructor body makes the folders. The canonical base has no links in it, which lets
    // tests compare reported paths as plain strings.
    lumora::test::TempDir tmp;
    std::string base = fs::canonical(tmp.path()).string();
    std::string plugins = base + "/PlugIns";
    std::string resources = base + "/Resources";
};

// A new object, and so a new folder, for each test; the aliases Container and Bundles only give
// the tests two suite names.
class App : public ::testing::Test, public AppFolder {
  protected:
    void SetUp() override {
        g_events.clear();
        g_answerWith1.clear();
    }
};

using Container = App;

// Each of the four entries is made and given the container before its name is judged, so the
// duplicate "Alpha" and the nameless entry log setContainer and then destroyed. Starting waits
// until the whole list is read, and unload() stops both modules before it lets go of either.
TEST_F(Container, StartsAndStopsInListOrderAndTheFirstEntryOfANameWins) {
    stage("Good", "Good");
    stage("Twin", "Twin");
    // "Zed" before "Alpha": list order, not the order of the names.
    list({{"Zed", "Twin.bundle"},
          {"Alpha", "Good.bundle"},
          {"Alpha", "Twin.bundle"},
          {"", "Twin.bundle"}});
    {
        LMPluginContainer c(q(plugins), q(resources));
        ASSERT_TRUE(c.loadWithConfigFile());
        EXPECT_EQ(moduleEvents(), (Events{"Twin:setContainer", "Good:setContainer",
                                          "Twin:setContainer", "Twin:destroyed",  // same name
                                          "Twin:setContainer", "Twin:destroyed",  // no name
                                          "Twin:start", "Good:start"}));
        EXPECT_EQ(c.moduleNames(), (QStringList{"Zed", "Alpha"}));
        ASSERT_TRUE(c.getModuleForName("Alpha"));
        EXPECT_EQ(c.getModuleForName("Alpha")->name(), QStringLiteral("Good"));
        EXPECT_FALSE(c.getModuleForName("Twin"));  // kept under the list's name, not its own

        // A second load starts nothing twice.
        g_events.clear();
        // Only Twin's starts are counted; what else the second load logs is left open.
        ASSERT_TRUE(c.loadWithConfigFile());
        EXPECT_EQ(std::count(g_events.begin(), g_events.end(), "Twin:start"), 0);
        EXPECT_EQ(c.moduleNames(), (QStringList{"Zed", "Alpha"}));

        g_events.clear();
        c.unload();
        EXPECT_EQ(moduleEvents(),
                  (Events{"Twin:stop", "Good:stop", "Twin:destroyed", "Good:destroyed"}));
        EXPECT_TRUE(c.moduleNames().isEmpty());
        EXPECT_FALSE(c.getModuleForName("Zed"));

        // Cleared inside the scope, so that the check after it sees just what the container's
        // destructor logged.
        g_events.clear();
    }
    EXPECT_TRUE(g_events.empty()) << "nothing left to stop when the container goes";
}

// Each row puts one entry before a good one: the entry is skipped, the good module is still
// kept and started, and for the refusals the entry's code never ran.
TEST_F(Container, SkipsUnusableAndRefusedBundlesAndGoesOn) {
    struct Row {
        const char* what;
        // Runs after Good is staged and before the list is written, on a folder made for this row
        // alone.
        std::function<void(AppFolder&)> arrange;
        QString file;
        const char* library;  // library whose code must not run (null: may run)
    };
    // In the first two rows the trouble lies in the classes inside the library, so its code may
    // run before the entry is dropped; the last row has no library at all.
    const Row rows[] = {
        {"no principal class", [](AppFolder& a) { a.stage("NoPrincipal", "NoPrincipal"); },
         "NoPrincipal.bundle", nullptr},
        {"principal class not a module", [](AppFolder& a) { a.stage("NotModule", "NotModule"); },
         "NotModule.bundle", nullptr},
        {"wrong interface id", [](AppFolder& a) { a.stage("WrongIid", "WrongIid"); },
         "WrongIid.bundle", "WrongIid.so"},
        {"group-writable library",
         [](AppFolder& a) {
             // stage() sets 0755, so the mode is changed after it; 0775 adds the group's write bit
             // and nothing else.
             const auto lib = a.stage("Twin", "Writable");
             ::chmod(lib.c_str(), 0775);
         },
         "Writable.bundle", "Writable.so"},
        {"group-writable bundle folder",
         [](AppFolder& a) {
             // The library keeps 0755 here, so the folder's mode alone must cause the refusal.
             a.stage("Twin", "Shared");
             ::chmod((a.plugins + "/Shared.bundle").c_str(), 0775);
         },
         "Shared.bundle", "Shared.so"},
        {"link out of the plug-ins folder",
         [](AppFolder& a) {
             // The modes are all 0755 here, so only the link's target, beside PlugIns rather than
             // in it, sets this row apart.
             AppFolder::makeDir(a.base + "/elsewhere");
             a.stage("Twin", "Outside", a.base + "/elsewhere");
             fs::create_directory_symlink(a.base + "/elsewhere/Outside.bundle",
                                          a.plugins + "/Outside.bundle");
         },
         "Outside.bundle", "Outside.so"},
        {"parent folder", [](AppFolder& a) { a.stage("Twin", "Up", a.base); }, "../Up.bundle",
         "Up.so"},
        {"not a bundle", [](AppFolder& a) { a.stage("Twin", "Twin"); }, "Twin.bundle/Twin.so",
         "Twin.so"},
        {"missing", [](AppFolder&) {}, "Missing.bundle", nullptr},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        g_events.clear();
        // One row's bundles never reach the next. The container is declared later and so is
        // destroyed before its folder.
        AppFolder a;
        a.stage("Good", "Good");
        r.arrange(a);
        a.list({{"Refused", r.file}, {"Good", "Good.bundle"}});
        LMPluginContainer c(q(a.plugins), q(a.resources));
        ASSERT_TRUE(c.loadWithConfigFile());
        EXPECT_EQ(c.moduleNames(), QStringList{"Good"});
        EXPECT_FALSE(c.getModuleForName("Refused"));
        // An exact match, so a refused Twin would show up here as an extra setContainer.
        EXPECT_EQ(moduleEvents(), (Events{"Good:setContainer", "Good:start"}));
        if (r.library) {
            EXPECT_FALSE(loaded(r.library)) << "its code ran";
        }
        c.unload();
    }
}

TEST_F(Container, AModuleMayEndTheContainerFromItsStart) {
    stage("Good", "Good");
    stage("Twin", "Twin");
    list({{"A", "Good.bundle"}, {"B", "Twin.bundle"}});
    g_answerWith1 = "Good:start";  // Good's start() destroys the container
    LMPluginContainer c(q(plugins), q(resources));
    // The load still reports success, although the container was ended while it was starting its
    // modules.
    ASSERT_TRUE(c.loadWithConfigFile());
    // Twin is never started; both are stopped and let go (Good once its start() returned).
    Events events = moduleEvents();
    // The size is asserted first because the sort starts at begin() + 5. The five leading events
    // have a fixed order; the last two, the destructions, may come either way round and are sorted
    // to compare.
    ASSERT_EQ(events.size(), 7u);
    std::sort(events.begin() + 5, events.end());
    EXPECT_EQ(events, (Events{"Good:setContainer", "Twin:setContainer", "Good:start", "Good:stop",
                              "Twin:stop", "Good:destroyed", "Twin:destroyed"}));
    EXPECT_TRUE(c.moduleNames().isEmpty());
}

TEST_F(Container, RegisteredModulesAreKeptOnceByNameAndStartWithTheRest) {
    struct Probe final : LMModule {
        int starts = 0, stops = 0;
        QString name() override { return QStringLiteral("Probe"); }
        QVariant setContainer(LMContainer*, const QVariant&) override { return {}; }
        // ++starts is at least 1 here and converts to true.
        bool start() override { return ++starts; }
        void stop() override { ++stops; }
        QImage getImage(int) override { return {}; }
        QString getDescription() override { return {}; }
        QString getTip() override { return {}; }
    };
    auto probe = std::make_shared<Probe>();
    LMPluginContainer c(q(plugins), q(resources));  // no Plugins.plist at all
    EXPECT_FALSE(c.registerModule(nullptr, "P"));
    EXPECT_FALSE(c.registerModule(probe, QString()));
    EXPECT_TRUE(c.registerModule(probe, "P"));
    // Another object, yet refused: the name decides, and the first one registered stays, as the
    // next line shows.
    EXPECT_FALSE(c.registerModule(std::make_shared<Probe>(), "P"));
    EXPECT_EQ(c.getModuleForName("P"), probe);
    EXPECT_FALSE(c.getModuleForName("Q"));
    EXPECT_FALSE(c.getModuleForName(QString()));

    // A missing Plugins.plist is no error; the load still starts what was registered by hand.
    ASSERT_TRUE(c.loadWithConfigFile());
    EXPECT_EQ(probe->starts, 1);
    c.destroy();
    // The test's own shared_ptr keeps the probe alive past destroy(), so its counter can still be
    // read.
    EXPECT_EQ(probe->stops, 1);
    EXPECT_FALSE(c.getModuleForName("P"));
}

TEST_F(Container, ScansThePluginsFolderKeepingModulesUnderTheirOwnNames) {
    stage("Good", "Good");
    makeDir(plugins + "/sub");
    // One level further down and still found: the scan enters a plain folder but not a bundle.
    stage("Twin", "Twin", plugins + "/sub");
    stage("Twin", "Inner", plugins + "/Good.bundle");  // a bundle's own folder is not scanned
    stage("WrongIid", "WrongIid");
    stage("NoPrincipal", "NoPrincipal");
    LMPluginContainer c(q(plugins), q(resources));
    ASSERT_TRUE(c.loadWithPluginsPath());
    EXPECT_EQ(c.moduleNames(), (QStringList{"Good", "Twin"}));
    EXPECT_EQ(moduleEvents(),
              (Events{"Good:setContainer", "Twin:setContainer", "Good:start", "Twin:start"}));
    EXPECT_FALSE(loaded("WrongIid.so"));
    EXPECT_FALSE(loaded("Inner.so"));
}

TEST_F(Container, TheShippedListNamesTheAccountPlugInAndAMissingOneLoadsNothing) {
    const QString shipped = QString::fromUtf8(qgetenv("LUMORA_APP_DIR")) + "/Resources";
    const auto list = lumora::readPropertyListFile(shipped + "/Plugins.plist");
    ASSERT_TRUE(list);
    const QVariant root = list->toMap().value("root");
    EXPECT_EQ(root.typeId(), QMetaType::QVariantList);
    EXPECT_EQ(root.toList(), (QVariantList{QVariantMap{{"name", "LMPassportPlugin"},
                                                       {"file", "LMPassportPlugin.bundle"}}}));

    stage("Good", "Good");  // present, but not listed; the listed one is not in this folder
    // Two ways to end up with no modules: the shipped list names a bundle absent from this folder,
    // and the temporary Resources has no list. Both loads return true, and the empty log shows
    // that Good was not even loaded.
    for (const QString& resourceDir : {shipped, q(resources)}) {
        LMPluginContainer c(q(plugins), resourceDir);
        EXPECT_TRUE(c.loadWithConfigFile());
        EXPECT_TRUE(c.moduleNames().isEmpty());
    }
    EXPECT_TRUE(g_events.empty());
}

using Bundles = App;

TEST_F(Bundles, ClassesByNameWithoutAPrincipalClassAndOneBundleObjectPerLibrary) {
    stage("NoPrincipal", "LMMessageManagement");
    const auto opened = lumora::openBundle(q(plugins), "LMMessageManagement.bundle");
    // The message, and with it *opened.error, is evaluated only when the assertion fails, which is
    // when there is an error to read.
    ASSERT_TRUE(opened.bundle) << lumora::toString(*opened.error);
    const lumora::Bundle& b = *opened.bundle;
    EXPECT_TRUE(b.principalClass().isEmpty());
    EXPECT_EQ(b.classNames(), (QStringList{"FixtureModule", "FixtureGreeter"}));
    EXPECT_EQ(b.path(), q(plugins + "/LMMessageManagement.bundle"));

    auto greeter = b.make<FixtureGreeter>("FixtureGreeter");
    ASSERT_TRUE(greeter);
    EXPECT_EQ(greeter->greet(), QStringLiteral("NoPrincipal"));
    EXPECT_FALSE(b.make<LMModule>("FixtureGreeter"));  // not of the protocol asked for
    EXPECT_FALSE(b.create("LMMessageManagementDelegate"));

    // A second open gives back the same object, and the single load report shows that the library
    // was loaded once.
    EXPECT_EQ(lumora::openBundle(q(plugins), "LMMessageManagement.bundle").bundle, &b);
    EXPECT_EQ(std::count_if(g_events.begin(), g_events.end(),
                            [](const std::string& e) { return e.rfind("load:", 0) == 0; }),
              1);
}

TEST_F(Bundles, RefusalsSayWhy) {
    stage("WrongIid", "WrongIid");
    const auto wrong = lumora::openBundle(q(plugins), "WrongIid.bundle");
    EXPECT_FALSE(wrong.bundle);
    EXPECT_EQ(wrong.error, lumora::BundleError::WrongInterface);

    // 0757 adds the write bit for others but not for the group, which the container's rows do not
    // try. The detail names the library, not its folder.
    const auto lib = stage("Good", "Open");
    ::chmod(lib.c_str(), 0757);
    const auto open = lumora::openBundle(q(plugins), "Open.bundle");
    EXPECT_EQ(open.error, lumora::BundleError::Untrusted);
    EXPECT_EQ(open.detail, q(lib));
    // Covers both opens: neither library reported a load before it was refused.
    EXPECT_TRUE(g_events.empty());
}

}  // namespace
