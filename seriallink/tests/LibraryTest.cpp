// The built VeltranaSerial.so, loaded by path from the staged frameworks folder as the engine
// loads it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "include/ATComm.h"
#include "platform/core/AppPaths.h"
#include "platform/testing/Eventually.h"
#include "platform/testing/TempDir.h"
#include "seriallink/ATInitiative.h"
#include "seriallink/tests/ElfSymbols.h"
#include "seriallink/tests/LinkTestSupport.h"
#include "sim/card/SimCard.h"

namespace {

// The library's file among the process's mapped files.
bool Mapped(const std::string& file) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.size() > file.size() &&
            line.compare(line.size() - file.size() - 1, std::string::npos, "/" + file) == 0)
            return true;
    }
    return false;
}

}  // namespace

TEST(Library, LoadsByPathAndCarriesACommand) {
    lumora::test::TempDir dir;
    lumora::sim::CardOptions o;
    o.folder = dir.path();
    lumora::sim::SimCard card(o);

    const std::string path = lumora::frameworksDir() + "/" + VELTRANA_SERIAL_LIBRARY;
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(handle, nullptr) << ::dlerror();
    auto create = reinterpret_cast<PFN_CreateATComm>(::dlsym(handle, "CreateATComm"));
    ASSERT_NE(create, nullptr);
    // Only the entry point is visible: the link's classes cannot clash with the engine's.
    EXPECT_EQ(::dlsym(handle, "_ZN7vserial11consoleLineEPKcz"), nullptr);

    linktest::FakeEngine engine;
    IATInitiative* link = nullptr;
    EXPECT_FALSE(create(2, &engine, &engine, &link));
    EXPECT_EQ(link, nullptr);
    ASSERT_TRUE(create(kATCommVersion, &engine, &engine, &link));
    ASSERT_NE(link, nullptr);
    ASSERT_TRUE(link->Init(card.atPort().c_str()));
    const tagAT_CMD cmd = linktest::makeCmd({{"CGMM", "AT+CGMM"}});
    int code = 0;
    char message[1024] = {};
    ASSERT_TRUE(link->UniqueFunction(cmd, code, message));
    ASSERT_TRUE(engine.waitReports(1));
    EXPECT_EQ(engine.reports()[0].status, AT_STATUS_OK);
    EXPECT_NE(engine.reports()[0].data.find("VT-C810"), std::string::npos);
    link->Release();
    EXPECT_EQ(::dlclose(handle), 0);
    EXPECT_FALSE(Mapped(VELTRANA_SERIAL_LIBRARY));
}

// Only the entry point is exported, and nothing with unique binding: glibc never unloads a
// library whose unique symbol it bound first, and the process would keep it, and every link
// it made, for good.
TEST(Library, ExportsItsEntryPointOnly) {
    const auto symbols =
        elftest::DefinedDynamicSymbols(lumora::frameworksDir() + "/" + VELTRANA_SERIAL_LIBRARY);
    ASSERT_FALSE(symbols.empty());
    std::vector<std::string> names;
    for (const auto& s : symbols) {
        names.push_back(s.name);
        EXPECT_NE(s.binding, STB_GNU_UNIQUE) << s.name;
    }
    EXPECT_EQ(names, std::vector<std::string>{"CreateATComm"});
}

// A process that holds nothing else of the suite (so nothing of its own bound the library's
// symbols first) loads the library, makes and releases a link and unloads it: the library
// leaves the process. (This test's own process links Boost and would hide the fault.)
TEST(Library, LeavesAProcessThatHoldsNothingElse) {
    const std::string library = lumora::frameworksDir() + "/" + VELTRANA_SERIAL_LIBRARY;
    const char* argv[] = {UNLOAD_PROBE, library.c_str(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(
        ::posix_spawn(&pid, UNLOAD_PROBE, nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: still mapped after dlclose, 2: not usable";
}

// What the library hands out is destroyed by its Release; released from its own reply
// callback, by the next link made.
TEST(Library, ReleaseDestroysTheLink) {
    lumora::test::TempDir dir;
    lumora::sim::CardOptions o;
    o.folder = dir.path();
    lumora::sim::SimCard card(o);
    linktest::FakeEngine engine;
    const std::size_t before = vserial::LiveLinks();
    const auto run = [&](IATInitiative* link) {
        const tagAT_CMD cmd = linktest::makeCmd({{"CGMM", "AT+CGMM"}});
        int code = 0;
        char message[1024] = {};
        ASSERT_TRUE(link->UniqueFunction(cmd, code, message));
        ASSERT_TRUE(lumora::test::eventually(
            [&] { return engine.report(linktest::lastGuid(cmd)).has_value(); }));
    };

    IATInitiative* link = vserial::CreateLink(kATCommVersion, &engine, &engine);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(vserial::LiveLinks(), before + 1);
    ASSERT_TRUE(link->Init(card.atPort().c_str()));
    run(link);
    link->Release();
    EXPECT_EQ(vserial::LiveLinks(), before);

    link = vserial::CreateLink(kATCommVersion, &engine, &engine);
    ASSERT_NE(link, nullptr);
    ASSERT_TRUE(link->Init(card.atPort().c_str()));
    engine.onReport = [&](const linktest::Report&) { link->Release(); };
    run(link);
    engine.onReport = nullptr;
    IATInitiative* next = vserial::CreateLink(kATCommVersion, &engine, &engine);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(vserial::LiveLinks(), before + 1);
    next->Release();
    EXPECT_EQ(vserial::LiveLinks(), before);
    EXPECT_EQ(vserial::CreateLink(2, &engine, &engine), nullptr);
    EXPECT_EQ(vserial::LiveLinks(), before);
}
