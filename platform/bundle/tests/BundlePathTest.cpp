/*
 * Runs checkBundlePath on real folders, links and mode bits in a temporary directory. A Stage lays
 * out one acceptable bundle. The first test tries many names against a single Stage, the second
 * changes a fresh Stage for each row and compares both the error and the path it names, and the
 * third changes the library's owner, which needs root.
 */
#include "platform/bundle/BundlePath.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "platform/testing/TempDir.h"

namespace {

namespace fs = std::filesystem;
using lumora::BundleError;

// PlugIns/ with X.bundle/X.so, all with the modes a normal install has.
struct Stage {
    // The members below are initialised in the order they are declared, each from the one before,
    // so tmp has to stay first and base ahead of the two folders.
    lumora::test::TempDir tmp;
    // Real paths, so the refusals' details compare as given.
    std::string base = fs::canonical(tmp.path()).string();
    std::string plugins = base + "/PlugIns";
    std::string outside = base + "/elsewhere";

    Stage() {
        makeDir(plugins);
        makeDir(outside);
        bundle(plugins, "X");
    }
    // The chmod undoes the umask: under 002 a new folder would get 0775 and be refused as
    // group-writable. Only the last folder of the path gets the fixed mode, so tests create each
    // level with a call of its own.
    static void makeDir(const std::string& p) {
        fs::create_directories(p);
        ::chmod(p.c_str(), 0755);
    }
    // <folder>/<name>.bundle/<name>.so
    static std::string bundle(const std::string& folder, const std::string& name) {
        const std::string dir = folder + "/" + name + ".bundle";
        makeDir(dir);
        const std::string lib = dir + "/" + name + ".so";
        // One byte will do, because the check looks at kind, owner and mode and does not read the
        // library.
        FILE* f = std::fopen(lib.c_str(), "w");
        std::fputs("x", f);
        std::fclose(f);
        ::chmod(lib.c_str(), 0755);
        return lib;
    }
    // A failed ASSERT returns from this helper only, so the calling test goes on. The mask drops
    // the file type and keeps the permissions: 0755 with S_IWGRP added becomes 0775.
    void addMode(const std::string& p, mode_t bits) const {
        struct stat st {};
        ASSERT_EQ(::stat(p.c_str(), &st), 0);
        ASSERT_EQ(::chmod(p.c_str(), (st.st_mode & 07777) | bits), 0);
    }
};

TEST(BundlePath, OnlyPlainNamesEndingInBundleAreTaken) {
    Stage s;
    Stage::makeDir(s.plugins + "/sub");
    Stage::bundle(s.plugins + "/sub", "Y");
    Stage::bundle(s.base, "Up");  // beside PlugIns, for the ".." rows

    // Some refused names would lead to something real: "sub" exists and "sub/../X.bundle" resolves
    // to the staged bundle. Getting BadName for them shows that the text is judged before the
    // disk. The absolute path fails on the empty piece before its first slash.
    struct Row {
        std::string rel;
        bool ok;
    } rows[] = {
        {"X.bundle", true},
        {"sub/Y.bundle", true},  // a whole-folder scan reaches bundles in subfolders
        {"../Up.bundle", false},
        {"sub/../X.bundle", false},
        {"./X.bundle", false},
        {s.plugins + "/X.bundle", false},  // absolute
        {"X.bundle/", false},
        {"sub//Y.bundle", false},
        {"", false},
        {".bundle", false},
        {".X.bundle", false},
        {"X.so", false},
        {"X.bundlex", false},
        {"X\n.bundle", false},
        {"sub", false},
    };
    for (const auto& r : rows) {
        const auto c = lumora::checkBundlePath(s.plugins, r.rel);
        EXPECT_EQ(c.ok(), r.ok) << r.rel;
        if (!r.ok) {
            EXPECT_EQ(c.error, BundleError::BadName) << r.rel;
        }
    }
    EXPECT_TRUE(lumora::isPlainBundleName("X.bundle"));
    // This function takes a single component, so the slash is refused here although
    // checkBundlePath, which splits first, accepts the same path.
    EXPECT_FALSE(lumora::isPlainBundleName("sub/Y.bundle"));

    const auto good = lumora::checkBundlePath(s.plugins, "X.bundle");
    EXPECT_EQ(good.bundleDir, fs::canonical(s.plugins + "/X.bundle").string());
    EXPECT_EQ(good.library, fs::canonical(s.plugins + "/X.bundle/X.so").string());
}

TEST(BundlePath, RefusesWhatOthersCouldHaveWrittenOrWhatLiesOutside) {
    // An expected value of nullopt means the bundle is accepted. Rows that leave out rel use the
    // bundle every Stage starts with.
    struct Row {
        const char* what;
        std::function<std::string(Stage&)> arrange;  // returns the path the refusal names
        std::optional<BundleError> expected;
        std::string rel = "X.bundle";
    };
    const Row rows[] = {
        {"as installed", [](Stage&) { return std::string(); }, std::nullopt},
        {"plug-ins folder group-writable",
         [](Stage& s) {
             s.addMode(s.plugins, S_IWGRP);
             return s.plugins;
         },
         BundleError::Untrusted},
        {"plug-ins folder world-writable",
         [](Stage& s) {
             s.addMode(s.plugins, S_IWOTH);
             return s.plugins;
         },
         BundleError::Untrusted},
        {"bundle folder group-writable",
         [](Stage& s) {
             s.addMode(s.plugins + "/X.bundle", S_IWGRP);
             return s.plugins + "/X.bundle";
         },
         BundleError::Untrusted},
        {"library group-writable",
         [](Stage& s) {
             s.addMode(s.plugins + "/X.bundle/X.so", S_IWGRP);
             return s.plugins + "/X.bundle/X.so";
         },
         BundleError::Untrusted},
        {"library world-writable",
         [](Stage& s) {
             s.addMode(s.plugins + "/X.bundle/X.so", S_IWOTH);
             return s.plugins + "/X.bundle/X.so";
         },
         BundleError::Untrusted},
        {"subfolder on the way group-writable",
         [](Stage& s) {
             // The bundle and its library keep normal modes, so only the walk up from the bundle
             // folder can find this one.
             Stage::makeDir(s.plugins + "/sub");
             Stage::bundle(s.plugins + "/sub", "X");
             s.addMode(s.plugins + "/sub", S_IWGRP);
             return s.plugins + "/sub";
         },
         BundleError::Untrusted, "sub/X.bundle"},
        {"bundle links out of the plug-ins folder",
         [](Stage& s) {
             Stage::bundle(s.outside, "Out");
             // The refusal names the link as it was asked for, not the place it leads to.
             fs::create_directory_symlink(s.outside + "/Out.bundle", s.plugins + "/Out.bundle");
             return s.plugins + "/Out.bundle";
         },
         BundleError::OutsideFolder, "Out.bundle"},
        {"library links out of the plug-ins folder",
         [](Stage& s) {
             const auto lib = Stage::bundle(s.outside, "Z");
             // This bundle folder is real and lies inside, so the refusal has to come from the
             // separate containment test on the library.
             Stage::makeDir(s.plugins + "/Z.bundle");
             fs::create_symlink(lib, s.plugins + "/Z.bundle/Z.so");
             return s.plugins + "/Z.bundle/Z.so";
         },
         BundleError::OutsideFolder, "Z.bundle"},
        {"bundle links to a folder inside",
         [](Stage& s) {
             Stage::makeDir(s.plugins + "/real");
             Stage::bundle(s.plugins + "/real", "In");
             // A relative link target is resolved from the folder holding the link, here PlugIns.
             // Link and target are both called "In", as the library name is taken from the
             // requested bundle.
             fs::create_directory_symlink("real/In.bundle", s.plugins + "/In.bundle");
             return std::string();
         },
         std::nullopt, "In.bundle"},
        {"library missing",
         [](Stage& s) {
             fs::remove(s.plugins + "/X.bundle/X.so");
             return s.plugins + "/X.bundle/X.so";
         },
         BundleError::NotFound},
        {"library is a folder",
         [](Stage& s) {
             fs::remove(s.plugins + "/X.bundle/X.so");
             // The path resolves and lies inside, so the test for a regular file is what refuses
             // it.
             Stage::makeDir(s.plugins + "/X.bundle/X.so");
             return s.plugins + "/X.bundle/X.so";
         },
         BundleError::NotFound},
        {"bundle is a file",
         [](Stage& s) {
             // A file passes the containment test and then fails the folder test, which reports
             // NotFound just as for a missing bundle.
             s.tmp.write("PlugIns/F.bundle", "x");
             return s.plugins + "/F.bundle";
         },
         BundleError::NotFound, "F.bundle"},
        {"plug-ins folder missing",
         [](Stage& s) {
             fs::remove_all(s.plugins);
             return s.plugins;
         },
         BundleError::NotFound},
    };
    for (const auto& r : rows) {
        // Each row needs its own Stage, because the arrangements change modes and remove files.
        Stage s;
        const std::string named = r.arrange(s);
        const auto c = lumora::checkBundlePath(s.plugins, r.rel);
        EXPECT_EQ(c.error, r.expected) << r.what;
        // Accepted rows return an empty string from arrange, so there is no path to compare.
        if (r.expected) {
            EXPECT_EQ(c.detail, named) << r.what;
        }
    }
}

TEST(BundlePath, RefusesCodeOwnedBySomeoneElse) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a file to another user";
    Stage s;
    const std::string lib = s.plugins + "/X.bundle/X.so";
    // The test runs as root here, so the effective user is 0 as well and 4242 is neither of the
    // allowed owners. The mode stays 0755, which leaves the owner as the only cause.
    ASSERT_EQ(::chown(lib.c_str(), 4242, 4242), 0);
    EXPECT_EQ(lumora::checkBundlePath(s.plugins, "X.bundle").error, BundleError::Untrusted);
    // Giving the file back must be enough to have it accepted again.
    ASSERT_EQ(::chown(lib.c_str(), 0, 0), 0);
    EXPECT_TRUE(lumora::checkBundlePath(s.plugins, "X.bundle").ok());
}

}  // namespace
