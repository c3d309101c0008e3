#pragma once
// The scenario of the simulated operator: who the subscriber is, which accounts the servers
// know, how the probe sites answer in each link state, and per endpoint the answers to give
// (codes, verdicts, faults, delays) as a sequence whose last entry repeats.
// The JSON format is described in sim/operator/README.md.
//
// Pure data and a parser; thread-safe.
#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::sim {

// The endpoint families. Each has its path (Operator.h) and its own answer keys.
enum class Endpoint {
    HotspotProbe,   // http: the probe the hotspot's gateway intercepts
    PortalLogin,    // https: the portal's LoginURL (form POST)
    PortalLogoff,   // https: the portal's LogoffURL
    WifiAccount,    // https: account (phone number) by IMSI, also the registration check
    WifiPassword1,  // https: password by SMS, first address
    WifiPassword2,  // https: password by SMS, second address
    Login,          // https: the operator account login ("loginURL?data" POST)
    SignOn,         // https: "/Set742Cookie.aspx" with the account's tokens
    Register,       // https: registration by card number ("Passport_UimAutoReg")
    Update,         // https: update query
    Marketing,      // https: marketing poll
    Statistics,     // https: usage statistics report
    Sync,           // https: address-book synchronisation
    Page,           // https or http: plain web pages ("/page/<name>", the portal's page)
};
inline constexpr int kEndpointCount = 14;
const char* toString(Endpoint e);  // the scenario's name, e.g. "portalLogin"
std::optional<Endpoint> endpointFromName(std::string_view name);

// What goes wrong with an answer instead of (or before) the endpoint's own reply.
enum class Fault {
    None,
    NonXml,        // 200 with a text that is not XML
    Empty,         // 200 with an empty body
    RedirectHttp,  // 302 to the same path and query on the plain http port
    Drop,          // the endpoint's reply, cut off after half its body
    Stall,         // no answer until releaseStalls() or stop (then 503)
};
const char* toString(Fault f);

// One planned answer of an endpoint.
struct PlannedReply {
    Fault fault = Fault::None;
    int status = 0;            // non-zero: this HTTP status with a short text, nothing else
    std::string location;      // with `status`: a Location header of this address
    int delayMs = 0;           // waited on Clock::current() before answering
    bool metaRefresh = false;  // first answer a page whose meta refresh repeats the request
    QJsonObject values;        // the endpoint's own keys (README)
};
using Plan = std::vector<PlannedReply>;  // successive answers; the last one repeats

// How a probe site answers in one link state.
enum class ProbeAnswer {
    Ok,             // 200 with a page
    Empty,          // 200 with no body
    Redirect,       // 302 to the portal's http address
    RedirectHttps,  // 302 to the portal's https address
    MetaRefresh,    // 200 with a meta refresh to the portal's http address
    NotFound,       // 404
    Stall,          // no answer (as Fault::Stall)
};
std::optional<ProbeAnswer> probeAnswerFromName(std::string_view name);

struct ProbeSite {
    std::map<std::string, ProbeAnswer> byLink;  // link state -> answer
    ProbeAnswer otherwise = ProbeAnswer::NotFound;
    ProbeAnswer answerIn(const std::string& link) const;
};

// An operator account (login, sign-on).
struct Account {
    std::string user, password, userId;
};

// A hotspot account. The portal accepts the user name in the form the client must post: as
// it is when it holds "@", else with "@cw." (11 digits beginning with 1) or "@wlan." and
// "<province>.<realm domain>".
struct HotspotAccount {
    std::string user, password, province;
};

struct Card {
    std::string imsi;         // empty: any IMSI is the card's
    std::string phone;        // the number the account query answers
    bool registered = false;  // the registration check's answer
    std::string controlFifo;  // where "sms <from> <text>" lines go (relative: run folder)
};

// The kinds of link the simulated world marks on its board (sim/links/LinkBoard.h).
const std::vector<std::string>& linkKinds();

struct Scenario {
    std::string link = "portal";  // link state while no link is up ("portal", "online", ...)
    // The link state a link of each kind gives when it comes up (kinds of linkKinds()):
    // "portal" for "hotspot", "online" for the others unless pinned here.
    std::map<std::string, std::string> links;
    std::string mailDomain = "lumora.example";
    std::string realmDomain = "lumora.example";
    std::string smsFrom = "10659742";  // sender of the operator's SMS
    std::string keyFile;               // key file; empty: <resources>/XmlKey.xml
    std::string loginSettings;         // key-file key; empty: <resources>/LoginSettings.xml
    std::vector<Account> accounts;
    std::vector<HotspotAccount> hotspotAccounts;
    Card card;
    std::vector<ProbeSite> probeSites;  // three by default
    std::map<Endpoint, Plan> plans;     // endpoints without a plan answer normally
};

// The posted form of a hotspot account's user name (see HotspotAccount).
std::string hotspotPostedName(const HotspotAccount& a, const std::string& realmDomain);

struct ScenarioResult {
    std::optional<Scenario> scenario;
    std::string error;  // what is wrong, with the JSON key
};
ScenarioResult parseScenario(const QByteArray& json);
// The state a link of `kind` gives when it comes up.
std::string linkStateOf(const Scenario& s, const std::string& kind);
ScenarioResult loadScenarioFile(const QString& path);

// One endpoint's plan from JSON: an answer object or an array of them. Nullopt with a reason
// for unknown keys or values.
std::optional<Plan> parsePlan(Endpoint e, const QJsonValue& v, std::string* error);

}  // namespace lumora::sim
