/*
 * Turns the JSON text of a scenario into a checked Scenario value, or into one error text for the
 * first thing found wrong. loadScenarioFile calls parseScenario, which reads the sections in a
 * fixed order and hands each endpoint's answers to parsePlan and parseReply. One static table ties
 * an endpoint's enum value to its JSON name and its own answer keys, so naming and key checks rest
 * on the same rows. The remaining lookups, such as answerIn, linkStateOf and hotspotPostedName,
 * answer questions about a finished scenario.
 */
#include "sim/operator/Scenario.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <algorithm>
#include <array>
#include <cctype>
#include <set>

namespace lumora::sim {
namespace {

struct EndpointInfo {
    Endpoint endpoint;
    const char* name;
    std::set<std::string> keys;  // the endpoint's own answer keys
};

// Rows stand in the order of the Endpoint enumerators, because toString and parseReply index the
// array by the enum value: Login is enumerator 6 and must be row 6. The size is fixed by
// kEndpointCount, so a row left out would still compile and leave a last row with a null name.
const std::array<EndpointInfo, kEndpointCount>& endpointTable() {
    static const std::array<EndpointInfo, kEndpointCount> table{{
        {Endpoint::HotspotProbe, "hotspotProbe", {"loginUrl", "wrap"}},
        {Endpoint::PortalLogin, "portalLogin", {"verdict", "logoffUrl", "wrap"}},
        {Endpoint::PortalLogoff, "portalLogoff", {"reply", "wrap"}},
        {Endpoint::WifiAccount, "wifiAccount", {"phone", "registered", "wrap"}},
        {Endpoint::WifiPassword1, "wifiPassword1", {"code", "form", "wrap", "sms"}},
        {Endpoint::WifiPassword2, "wifiPassword2", {"code", "form", "wrap", "sms"}},
        {Endpoint::Login,
         "login",
         {"code", "errMsg", "result", "order", "tokens", "wrongPasswordCode", "unknownUserCode",
          "badAuthorCode"}},
        {Endpoint::SignOn, "signOn", {"check"}},
        {Endpoint::Register,
         "register",
         {"result", "code", "errMsg", "userInfo", "sms", "smsText", "smsDelayMs", "badAuthorCode"}},
        {Endpoint::Update, "update", {"update", "value", "description", "url"}},
        {Endpoint::Marketing, "marketing", {"interval", "updateTime", "message"}},
        {Endpoint::Statistics, "statistics", {"accept"}},
        {Endpoint::Sync, "sync", {"errCode", "timeStamp", "deleteAll", "xml"}},
        {Endpoint::Page, "page", {}},
    }};
    return table;
}

// Accepted for each endpoint. parseReply reads them into fields of PlannedReply and keeps them out
// of its values.
const std::set<std::string> kCommonKeys{"fault", "status", "location", "delayMs", "metaRefresh"};

std::optional<Fault> faultFromName(const QString& s) {
    static const std::map<QString, Fault> names{
        {QStringLiteral("none"), Fault::None},
        {QStringLiteral("nonXml"), Fault::NonXml},
        {QStringLiteral("empty"), Fault::Empty},
        {QStringLiteral("redirectHttp"), Fault::RedirectHttp},
        {QStringLiteral("drop"), Fault::Drop},
        {QStringLiteral("stall"), Fault::Stall},
    };
    const auto it = names.find(s);
    if (it == names.end())
        return std::nullopt;
    return it->second;
}

// Builds one answer from one JSON object. On failure it returns nullopt and writes the reason to
// *error, which therefore must not be null.
std::optional<PlannedReply> parseReply(Endpoint e, const QJsonValue& v, std::string* error) {
    if (!v.isObject()) {
        *error = std::string(toString(e)) + ": an answer must be an object";
        return std::nullopt;
    }
    const QJsonObject o = v.toObject();
    const auto& own = endpointTable()[static_cast<std::size_t>(e)].keys;
    PlannedReply r;
    // The endpoint's own values are copied as raw JSON without a check of their type, so whoever
    // uses them has to handle a number where a text was expected.
    for (auto it = o.begin(); it != o.end(); ++it) {
        const std::string key = it.key().toStdString();
        if (kCommonKeys.count(key))
            continue;
        if (!own.count(key)) {
            *error = std::string(toString(e)) + ": unknown key \"" + key + "\"";
            return std::nullopt;
        }
        r.values.insert(it.key(), it.value());
    }
    // Without the key the reply keeps Fault::None. A fault that is not a string converts to an
    // empty text, which names no fault, and is refused like a misspelt one.
    if (o.contains(QStringLiteral("fault"))) {
        const auto f = faultFromName(o.value(QStringLiteral("fault")).toString());
        if (!f) {
            *error = std::string(toString(e)) + ": unknown fault \"" +
                     o.value(QStringLiteral("fault")).toString().toStdString() + "\"";
            return std::nullopt;
        }
        r.fault = *f;
    }
    // A value of another type gives the default, so a "status" written as the text "404" counts as
    // 0, that is, as no status.
    r.status = o.value(QStringLiteral("status")).toInt(0);
    r.delayMs = o.value(QStringLiteral("delayMs")).toInt(0);
    r.metaRefresh = o.value(QStringLiteral("metaRefresh")).toBool(false);
    r.location = o.value(QStringLiteral("location")).toString().toStdString();
    if (r.status < 0 || r.status > 999 || r.delayMs < 0) {
        *error = std::string(toString(e)) + ": status or delayMs out of range";
        return std::nullopt;
    }
    // The location goes out as a header of the status answer, so alone it would have no effect:
    // {"location": "/x"} is refused, {"status": 302, "location": "/x"} passes.
    if (!r.location.empty() && r.status == 0) {
        *error = std::string(toString(e)) + ": location needs a status";
        return std::nullopt;
    }
    return r;
}

// The fallback stands in for an absent key and for a value that is not a string. An empty string
// in the JSON is returned as it is and does replace a default.
std::string text(const QJsonObject& o, const char* key, const std::string& fallback = {}) {
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? v.toString().toStdString() : fallback;
}

// An empty object passes. An entry that is no object at all, such as 3, becomes an empty one
// through the caller's toObject() and has to be caught by the caller's own tests.
bool checkKeys(const QJsonObject& o, const std::set<std::string>& allowed, const char* where,
               std::string* error) {
    for (auto it = o.begin(); it != o.end(); ++it) {
        if (!allowed.count(it.key().toStdString())) {
            *error = std::string(where) + ": unknown key \"" + it.key().toStdString() + "\"";
            return false;
        }
    }
    return true;
}

// In the "portal" state the first and third site redirect and the second answers with a meta
// refresh, so both ways to a portal occur by default. A state other than "portal" and "online"
// falls to NotFound.
std::vector<ProbeSite> defaultProbeSites() {
    ProbeSite redirecting;
    redirecting.byLink = {{"portal", ProbeAnswer::Redirect}, {"online", ProbeAnswer::Ok}};
    ProbeSite refreshing;
    refreshing.byLink = {{"portal", ProbeAnswer::MetaRefresh}, {"online", ProbeAnswer::Ok}};
    return {redirecting, refreshing, redirecting};
}

}  // namespace

const char* toString(Endpoint e) {
    return endpointTable()[static_cast<std::size_t>(e)].name;
}

std::optional<Endpoint> endpointFromName(std::string_view name) {
    for (const auto& info : endpointTable()) {
        if (name == info.name)
            return info.endpoint;
    }
    return std::nullopt;
}

const char* toString(Fault f) {
    // Without a default label a compiler can warn about an enumerator that is not handled; the "?"
    // below is reached for a value outside the enumeration.
    switch (f) {
        case Fault::None:
            return "none";
        case Fault::NonXml:
            return "nonXml";
        case Fault::Empty:
            return "empty";
        case Fault::RedirectHttp:
            return "redirectHttp";
        case Fault::Drop:
            return "drop";
        case Fault::Stall:
            return "stall";
    }
    return "?";
}

std::optional<ProbeAnswer> probeAnswerFromName(std::string_view name) {
    static const std::map<std::string_view, ProbeAnswer> names{
        {"ok", ProbeAnswer::Ok},
        {"empty", ProbeAnswer::Empty},
        {"redirect", ProbeAnswer::Redirect},
        {"redirectHttps", ProbeAnswer::RedirectHttps},
        {"meta", ProbeAnswer::MetaRefresh},
        {"notFound", ProbeAnswer::NotFound},
        {"stall", ProbeAnswer::Stall},
    };
    const auto it = names.find(name);
    if (it == names.end())
        return std::nullopt;
    return it->second;
}

ProbeAnswer ProbeSite::answerIn(const std::string& link) const {
    const auto it = byLink.find(link);
    return it == byLink.end() ? otherwise : it->second;
}

std::string hotspotPostedName(const HotspotAccount& a, const std::string& realmDomain) {
    if (a.user.find('@') != std::string::npos)
        return a.user;
    // The length test comes first, so a.user[0] is not read from an empty name. The cast in the
    // loop is needed because isdigit is undefined for negative char values.
    bool mobile = a.user.size() == 11 && a.user[0] == '1';
    for (char c : a.user)
        mobile = mobile && std::isdigit(static_cast<unsigned char>(c));
    return a.user + (mobile ? "@cw." : "@wlan.") + a.province + "." + realmDomain;
}

// Items are parsed in order and the first bad one discards the plan. A bare object yields a plan
// of one, which then answers each request.
std::optional<Plan> parsePlan(Endpoint e, const QJsonValue& v, std::string* error) {
    Plan plan;
    if (v.isArray()) {
        for (const QJsonValue& item : v.toArray()) {
            auto r = parseReply(e, item, error);
            if (!r)
                return std::nullopt;
            plan.push_back(std::move(*r));
        }
        // The last answer repeats, so a plan needs at least one. An endpoint that should answer
        // normally is left out of the scenario instead.
        if (plan.empty()) {
            *error = std::string(toString(e)) + ": an empty list of answers";
            return std::nullopt;
        }
        return plan;
    }
    auto r = parseReply(e, v, error);
    if (!r)
        return std::nullopt;
    plan.push_back(std::move(*r));
    return plan;
}

const std::vector<std::string>& linkKinds() {
    static const std::vector<std::string> kinds{"3g", "1x", "pppoe", "hotspot", "wireless"};
    return kinds;
}

// The kind is not checked against linkKinds(): an unknown one without an entry in links gives
// "online", as "3g" does.
std::string linkStateOf(const Scenario& s, const std::string& kind) {
    if (const auto it = s.links.find(kind); it != s.links.end())
        return it->second;
    // A hotspot lets its users through only after the portal's login.
    return kind == "hotspot" ? "portal" : "online";
}

// out.scenario is assigned in the last step, so each early return leaves it empty with the reason
// in out.error, and a caller can tell success by the scenario alone.
ScenarioResult parseScenario(const QByteArray& json) {
    ScenarioResult out;
    QJsonParseError perr;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &perr);
    if (perr.error != QJsonParseError::NoError || !doc.isObject()) {
        out.error = "not a JSON object: " + perr.errorString().toStdString() + " at offset " +
                    std::to_string(perr.offset);
        return out;
    }
    const QJsonObject root = doc.object();
    // "comment" is let through and never read, which gives scenario files a place for notes.
    if (!checkKeys(
            root,
            {"link", "links", "mailDomain", "realmDomain", "smsFrom", "keyFile", "loginSettings",
             "accounts", "hotspotAccounts", "card", "probeSites", "endpoints", "comment"},
            "scenario", &out.error)) {
        return out;
    }
    Scenario s;
    s.link = text(root, "link", s.link);
    // An absent section converts to an empty object, so the loop does not run and the defaults
    // stay. The same holds for accounts, hotspotAccounts, card and endpoints below.
    const QJsonObject links = root.value(QStringLiteral("links")).toObject();
    for (auto it = links.begin(); it != links.end(); ++it) {
        const std::string kind = it.key().toStdString();
        if (std::find(linkKinds().begin(), linkKinds().end(), kind) == linkKinds().end()) {
            out.error = "links: unknown kind \"" + kind + "\"";
            return out;
        }
        // A state may be any non-empty text; there is no fixed list, and probe sites are keyed by
        // the same free text.
        if (!it.value().isString() || it.value().toString().isEmpty()) {
            out.error = "links: \"" + kind + "\" is not a link state";
            return out;
        }
        s.links[kind] = it.value().toString().toStdString();
    }
    s.mailDomain = text(root, "mailDomain", s.mailDomain);
    s.realmDomain = text(root, "realmDomain", s.realmDomain);
    s.smsFrom = text(root, "smsFrom", s.smsFrom);
    s.keyFile = text(root, "keyFile");
    s.loginSettings = text(root, "loginSettings");

    for (const QJsonValue& v : root.value(QStringLiteral("accounts")).toArray()) {
        const QJsonObject o = v.toObject();
        if (!checkKeys(o, {"user", "password", "userId"}, "accounts", &out.error))
            return out;
        Account a{text(o, "user"), text(o, "password"), text(o, "userId")};
        if (a.user.empty()) {
            out.error = "accounts: an account without \"user\"";
            return out;
        }
        // Numbers follow the position in the list, counting accounts with an id of their own:
        // after a first account with "U7", a second without one gets U10002.
        if (a.userId.empty())
            a.userId = "U" + std::to_string(10001 + s.accounts.size());
        s.accounts.push_back(std::move(a));
    }
    for (const QJsonValue& v : root.value(QStringLiteral("hotspotAccounts")).toArray()) {
        const QJsonObject o = v.toObject();
        if (!checkKeys(o, {"user", "password", "province"}, "hotspotAccounts", &out.error))
            return out;
        HotspotAccount a{text(o, "user"), text(o, "password"), text(o, "province", "zx")};
        if (a.user.empty()) {
            out.error = "hotspotAccounts: an account without \"user\"";
            return out;
        }
        s.hotspotAccounts.push_back(std::move(a));
    }
    const QJsonObject card = root.value(QStringLiteral("card")).toObject();
    if (!checkKeys(card, {"imsi", "phone", "registered", "controlFifo"}, "card", &out.error))
        return out;
    s.card.imsi = text(card, "imsi");
    s.card.phone = text(card, "phone");
    s.card.registered = card.value(QStringLiteral("registered")).toBool(false);
    s.card.controlFifo = text(card, "controlFifo");

    // contains() separates an absent key, which brings the default sites, from an empty list,
    // which is an error. A value that is no array reads as an empty list.
    if (root.contains(QStringLiteral("probeSites"))) {
        for (const QJsonValue& v : root.value(QStringLiteral("probeSites")).toArray()) {
            ProbeSite site;
            const QJsonObject o = v.toObject();
            for (auto it = o.begin(); it != o.end(); ++it) {
                const auto answer = probeAnswerFromName(it.value().toString().toStdString());
                if (!answer) {
                    out.error = "probeSites: unknown answer \"" +
                                it.value().toString().toStdString() + "\"";
                    return out;
                }
                // "otherwise" is reserved and cannot name a link state. {"portal": "redirect",
                // "otherwise": "ok"} redirects in "portal" and gives Ok in other states.
                if (it.key() == QLatin1String("otherwise"))
                    site.otherwise = *answer;
                else
                    site.byLink[it.key().toStdString()] = *answer;
            }
            s.probeSites.push_back(std::move(site));
        }
        if (s.probeSites.empty()) {
            out.error = "probeSites: an empty list";
            return out;
        }
    } else {
        s.probeSites = defaultProbeSites();
    }

    const QJsonObject endpoints = root.value(QStringLiteral("endpoints")).toObject();
    for (auto it = endpoints.begin(); it != endpoints.end(); ++it) {
        const auto e = endpointFromName(it.key().toStdString());
        if (!e) {
            out.error = "endpoints: unknown endpoint \"" + it.key().toStdString() + "\"";
            return out;
        }
        auto plan = parsePlan(*e, it.value(), &out.error);
        if (!plan)
            return out;
        s.plans[*e] = std::move(*plan);
    }
    out.scenario = std::move(s);
    return out;
}

ScenarioResult loadScenarioFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        ScenarioResult out;
        out.error = "cannot read " + path.toStdString() + ": " + f.errorString().toStdString();
        return out;
    }
    ScenarioResult r = parseScenario(f.readAll());
    if (!r.scenario)
        r.error = path.toStdString() + ": " + r.error;
    return r;
}

}  // namespace lumora::sim
