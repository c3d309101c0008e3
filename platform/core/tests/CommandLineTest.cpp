#include "platform/core/CommandLine.h"

#include <gtest/gtest.h>

#include <sstream>

namespace cli = lumora::cli;

namespace {

cli::Program program(bool toolkit) {
    cli::Program p;
    p.name = "prog";
    p.summary = "a program";
    p.options = {{"--port", "N", "the port"}, {"--flag", "", "a switch"}};
    p.toolkitOptions = toolkit;
    return p;
}

struct Read {
    cli::Outcome outcome;
    std::string out, err;
};

Read run(std::vector<const char*> args, bool toolkit = false) {
    args.insert(args.begin(), "prog");
    std::ostringstream out, err;
    Read r;
    r.outcome = cli::read(program(toolkit), static_cast<int>(args.size()), args.data(), out, err);
    r.out = out.str();
    r.err = err.str();
    return r;
}

}  // namespace

TEST(CommandLine, HelpVersionAndRefusals) {
    struct Row {
        const char* name;
        std::vector<const char*> args;
        bool toolkit;
        int exit;       // -1: runs
        bool usageOut;  // the usage on stdout
        const char* errHas;
    };
    const Row rows[] = {
        {"nothing", {}, false, -1, false, ""},
        {"help", {"--help"}, false, 0, true, ""},
        {"short help", {"-h"}, false, 0, true, ""},
        {"help after options", {"--flag", "--help"}, false, 0, true, ""},
        {"version", {"--version"}, false, 0, false, ""},
        {"unknown long", {"--bogus"}, false, 2, false, "unknown option --bogus"},
        {"unknown short", {"-x"}, false, 2, false, "unknown option -x"},
        {"positional", {"file"}, false, 2, false, "unexpected argument \"file\""},
        {"after --", {"--", "file"}, false, 2, false, "unexpected argument \"file\""},
        {"missing value", {"--port"}, false, 2, false, "--port needs a value (N)"},
        {"flag with value", {"--flag=1"}, false, 2, false, "--flag takes no value"},
        {"unknown before help", {"--bogus", "--help"}, false, 2, false, "unknown option"},
        {"Qt's option refused without a toolkit",
         {"-platform", "offscreen"},
         false,
         2,
         false,
         "unknown option -platform"},
        {"Qt's options let through",
         {"-platform", "offscreen", "--style=fusion", "-reverse"},
         true,
         -1,
         false,
         ""},
        {"session restart", {"-session", "1234_5678", "--flag"}, true, -1, false, ""},
        {"Qt's option without its value", {"-display"}, true, 2, false, "-display needs a value"},
        {"other single-dash options still refused",
         {"-bogus"},
         true,
         2,
         false,
         "unknown option -bogus"},
    };
    for (const Row& r : rows) {
        const Read got = run(r.args, r.toolkit);
        const int exit = got.outcome.arguments ? -1 : got.outcome.exitCode;
        EXPECT_EQ(exit, r.exit) << r.name;
        EXPECT_EQ(got.out.find("usage: prog") == 0, r.usageOut) << r.name << ": " << got.out;
        if (*r.errHas) {
            EXPECT_NE(got.err.find(r.errHas), std::string::npos) << r.name << ": " << got.err;
            // A refusal shows the usage too, on standard error only.
            EXPECT_NE(got.err.find("usage: prog"), std::string::npos) << r.name;
            EXPECT_EQ(got.out, "") << r.name;
        } else {
            EXPECT_EQ(got.err, "") << r.name;
        }
    }
    EXPECT_EQ(run({"--version"}).out, std::string("prog ") + cli::version() + "\n");
}

TEST(CommandLine, ValuesInEitherFormLastOneCounts) {
    const Read got = run({"--port", "1", "--flag", "--port=2", "-platform", "xcb"}, true);
    ASSERT_TRUE(got.outcome.arguments);
    const cli::Arguments& a = *got.outcome.arguments;
    EXPECT_TRUE(a.has("--flag"));
    EXPECT_EQ(a.value("--port"), "2");
    EXPECT_EQ(a.values("--port"), (std::vector<std::string>{"1", "2"}));
    // A value may look like an option: it is the value.
    const Read dash = run({"--port", "--flag"});
    ASSERT_TRUE(dash.outcome.arguments);
    EXPECT_EQ(dash.outcome.arguments->value("--port"), "--flag");
    EXPECT_FALSE(dash.outcome.arguments->has("--flag"));
}

TEST(CommandLine, StrictNumbers) {
    struct Row {
        const char* text;
        std::optional<long long> integer;
        std::optional<double> seconds;
    };
    const Row rows[] = {
        {"0", 0, 0.0},
        {"65535", 65535, 65535.0},
        {"65536", std::nullopt, 65536.0},
        {"86401", std::nullopt, std::nullopt},
        {"-1", std::nullopt, std::nullopt},
        {"+1", std::nullopt, std::nullopt},
        {"abc", std::nullopt, std::nullopt},
        {"12abc", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {" 1", std::nullopt, std::nullopt},
        {"0x10", std::nullopt, std::nullopt},
        {"0.5", std::nullopt, 0.5},
        {"1.", std::nullopt, std::nullopt},
        {".5", std::nullopt, std::nullopt},
        {"1e3", std::nullopt, std::nullopt},
        {"inf", std::nullopt, std::nullopt},
        {"nan", std::nullopt, std::nullopt},
        {"99999999999999999999", std::nullopt, std::nullopt},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(cli::integer(r.text, 0, 65535), r.integer) << r.text;
        EXPECT_EQ(cli::seconds(r.text, 0, 86400), r.seconds) << r.text;
    }
}
