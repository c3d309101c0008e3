// The scenario format: the shipped demo scenario reads, mistakes are named, defaults hold.
#include <gtest/gtest.h>

#include <QByteArray>
#include <cstdlib>

#include "sim/operator/Scenario.h"

namespace lumora::sim {
namespace {

// Feeds scenario JSON, from a file or inline, to the parser and checks both halves of its result:
// a scenario when the text is good, an error text when it is not. The tests assert that the
// scenario is present before they read through it, since it is empty after a failure. The last
// test needs no parsing and checks how an account turns into the name posted for it.
TEST(ScenarioTest, DemoScenarioReads) {
    const QString path = QString::fromLocal8Bit(std::getenv("LUMORA_SOURCE_DIR")) +
                         QStringLiteral("/sim/operator/scenarios/demo.json");
    const ScenarioResult r = loadScenarioFile(path);
    ASSERT_TRUE(r.scenario) << r.error;
    EXPECT_EQ(r.scenario->link, "portal");
    EXPECT_EQ(r.scenario->probeSites.size(), 3u);
    EXPECT_FALSE(r.scenario->accounts.empty());
    EXPECT_FALSE(r.scenario->card.controlFifo.empty());
}

TEST(ScenarioTest, MistakesAreNamed) {
    struct Row {
        const char* json;
        const char* error;
    };
    // Apart from the first two rows, the mistakes sit below the top level, so the parser has to
    // check nested objects too and not just the outer keys.
    const Row rows[] = {
        {"[1]", "not a JSON object"},
        {"{\"lnk\": \"portal\"}", "unknown key \"lnk\""},
        {R"({"endpoints": {"logn": {}}})", "unknown endpoint \"logn\""},
        {R"({"endpoints": {"login": {"fault": "slow"}}})", "unknown fault \"slow\""},
        {R"({"endpoints": {"login": {"verdict": 50}}})", "login: unknown key \"verdict\""},
        {R"({"endpoints": {"update": []}})", "an empty list"},
        {R"({"endpoints": {"update": [1]}})", "must be an object"},
        {R"({"endpoints": {"update": {"delayMs": -1}}})", "out of range"},
        {R"({"endpoints": {"login": {"location": "https://127.0.0.1/x"}}})",
         "location needs a status"},
        {R"({"probeSites": [{"portal": "redirected"}]})", "unknown answer \"redirected\""},
        {R"({"accounts": [{"password": "x"}]})", "without \"user\""},
        {R"({"card": {"phone": "1", "pin": "1234"}})", "card: unknown key \"pin\""},
    };
    for (const Row& row : rows) {
        const ScenarioResult r = parseScenario(QByteArray(row.json));
        EXPECT_FALSE(r.scenario) << row.json;
        // A substring is enough, so the message may add context such as the endpoint's name around
        // the expected words.
        EXPECT_NE(r.error.find(row.error), std::string::npos) << row.json << " -> " << r.error;
    }
}

TEST(ScenarioTest, DefaultsAndPlans) {
    // A plan may be a list of steps or a single object; the object given for "register" becomes a
    // plan whose step 0 is that object.
    const ScenarioResult r = parseScenario(R"({"endpoints": {
        "portalLogin": [{"verdict": 102, "delayMs": 5}, {"fault": "stall"}],
        "register": {"result": "rotate", "metaRefresh": true}}})");
    ASSERT_TRUE(r.scenario) << r.error;
    const Scenario& s = *r.scenario;
    EXPECT_EQ(s.link, "portal");
    ASSERT_EQ(s.probeSites.size(), 3u);
    // The same site answers differently by link state. The first two sites also differ from each
    // other behind the portal, and a state that no site knows gives NotFound.
    EXPECT_EQ(s.probeSites[0].answerIn("portal"), ProbeAnswer::Redirect);
    EXPECT_EQ(s.probeSites[1].answerIn("portal"), ProbeAnswer::MetaRefresh);
    EXPECT_EQ(s.probeSites[0].answerIn("online"), ProbeAnswer::Ok);
    EXPECT_EQ(s.probeSites[0].answerIn("elsewhere"), ProbeAnswer::NotFound);
    const Plan& portal = s.plans.at(Endpoint::PortalLogin);
    ASSERT_EQ(portal.size(), 2u);
    EXPECT_EQ(portal[0].delayMs, 5);
    EXPECT_EQ(portal[0].values.value("verdict").toInt(), 102);
    EXPECT_EQ(portal[1].fault, Fault::Stall);
    EXPECT_TRUE(s.plans.at(Endpoint::Register)[0].metaRefresh);
    // Keys that steer the step itself, such as metaRefresh, become fields and are taken out of the
    // values, while "verdict" above stays among them for the endpoint to read.
    EXPECT_FALSE(s.plans.at(Endpoint::Register)[0].values.contains("metaRefresh"));
}

TEST(ScenarioTest, HotspotPostedNames) {
    struct Row {
        HotspotAccount account;
        const char* posted;
    };
    // Eleven digits beginning with 1 go to the "cw" realm. A leading 2, a missing digit or a
    // letter sends the name to "wlan" instead, and a name that already has an @ is posted
    // unchanged. The account's third field supplies the label after that, "gd" or "bj".
    const Row rows[] = {
        {{"18912345678", "", "gd"}, "18912345678@cw.gd.realm.example"},
        {{"28912345678", "", "gd"}, "28912345678@wlan.gd.realm.example"},
        {{"1891234567", "", "gd"}, "1891234567@wlan.gd.realm.example"},
        {{"a8912345678", "", "bj"}, "a8912345678@wlan.bj.realm.example"},
        {{"bob@corp.example", "", "gd"}, "bob@corp.example"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(hotspotPostedName(row.account, "realm.example"), row.posted);
}

}  // namespace
}  // namespace lumora::sim
