// The raise request of a second launch: its line, what a line carries, the launch's time.
#include "platform/ui/ActivationToken.h"

#include <gtest/gtest.h>

namespace lumora::ui {
namespace {

TEST(ActivationToken, RequestLines) {
    const std::string longest(255, 'x');
    struct Row {
        std::string line;
        std::optional<ActivationToken> token;
    } rows[] = {
        {"raise", ActivationToken{}},
        {"raise XDG_ACTIVATION_TOKEN=kwin-7f3a DESKTOP_STARTUP_ID=xfce4-panel-12_TIME8890",
         ActivationToken{"kwin-7f3a", "xfce4-panel-12_TIME8890"}},
        {"raise DESKTOP_STARTUP_ID=a_TIME1", ActivationToken{"", "a_TIME1"}},
        // A later build's field, blanks between fields, an empty value: left out.
        {"raise  NEXT=1 XDG_ACTIVATION_TOKEN= DESKTOP_STARTUP_ID=id ", ActivationToken{"", "id"}},
        {"raise DESKTOP_STARTUP_ID=" + longest, ActivationToken{"", longest}},
        {"raise DESKTOP_STARTUP_ID=" + longest + "x", ActivationToken{}},
        {"raise XDG_ACTIVATION_TOKEN=a\x01z", ActivationToken{}},
        {"raise XDG_ACTIVATION_TOKEN=\xc3\xa9", ActivationToken{}},
        {"raised", std::nullopt},
        {"Raise", std::nullopt},
        {"", std::nullopt},
        {"show XDG_ACTIVATION_TOKEN=a", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        EXPECT_EQ(parseRaiseRequest(row.line), row.token);
        if (row.token) {  // what a launch sends, it reads back
            EXPECT_EQ(parseRaiseRequest(raiseRequest(*row.token)), row.token);
        }
    }
    // A value that would break the line is not sent.
    EXPECT_EQ(raiseRequest({"a b", "c\nd"}), "raise");
}

TEST(ActivationToken, TheLaunchTimeOfAStartupId) {
    const std::pair<const char*, std::uint32_t> rows[] = {
        {"xfce4-panel-1234-host-lumora-0_TIME87654321", 87654321u},
        {"gnome-shell/LumoraClient/2345-0-host_TIME0", 0u},
        {"a_TIME4294967295", 4294967295u},
        {"a_TIME4294967296", 0u},
        {"a_TIME12x", 0u},
        {"a_TIME", 0u},
        {"no-time-at-all", 0u},
        {"", 0u},
    };
    for (const auto& [id, time] : rows)
        EXPECT_EQ((ActivationToken{"", id}.startupTime()), time) << id;
}

}  // namespace
}  // namespace lumora::ui
