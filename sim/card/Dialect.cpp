/*
 * Builds the card's answers and its basic command table. A Reply collects pieces, where the bytes
 * for the line and the text for the transcript are kept apart, and ends with a final result that
 * is OK unless a builder replaces it. basicDialect pairs patterns with handlers that read or
 * change the CardState behind the context and return such a Reply; value makes the rows that show
 * one state field.
 */
#include "sim/card/Dialect.h"

namespace lumora::sim {

Reply& Reply::line(std::string text) {
    pieces.push_back({"\r\n" + text + "\r\n", text});
    return *this;
}

Reply& Reply::secretLine(std::string text) {
    const std::string shown = "[line of " + std::to_string(text.size()) + " bytes]";
    pieces.push_back({"\r\n" + text + "\r\n", shown});
    return *this;
}

Reply& Reply::body(std::string bytes) {
    // Taken before the move below, after which the size of bytes can no longer be relied on.
    const std::string shown = "[body of " + std::to_string(bytes.size()) + " bytes]";
    pieces.push_back({std::move(bytes), shown});
    return *this;
}

Reply Reply::cmeError(int code) {
    return Reply{}.then("+CME ERROR: " + std::to_string(code));
}

Reply Reply::cmsError(int code) {
    return Reply{}.then("+CMS ERROR: " + std::to_string(code));
}

Reply Reply::info(std::initializer_list<std::string> lines) {
    Reply r;
    for (const auto& l : lines)
        r.line(l);
    return r;
}

Reply Reply::textPrompt(std::function<Reply(std::string_view, CardContext&)> onBody, int bodyUnit) {
    // No final result goes out with the prompt; the Reply that onBody returns for the text can
    // bring one.
    Reply r = none();
    r.prompt = true;
    r.onBody = std::move(onBody);
    r.bodyUnit = bodyUnit;
    return r;
}

namespace {

// A row that answers one state field as a bare information line.
CommandRow value(std::string name, std::string pattern, std::string CardState::*field,
                 std::string prefix = {}) {
    // The row keeps a pointer to the member, not its value, so the answer shows the state at the
    // time of the command.
    return {std::move(name), std::move(pattern),
            [field, prefix](const std::smatch&, CardContext& ctx) {
                return Reply::info({prefix + ctx.state().*field});
            }};
}

}  // namespace

std::vector<CommandRow> basicDialect() {
    return {
        {"AT", R"(AT)", [](const std::smatch&, CardContext&) { return Reply::ok(); }},
        {"E", R"(ATE([01]))",
         [](const std::smatch& m, CardContext& ctx) {
             ctx.state().echo = m[1] == "1";
             return Reply::ok();
         }},
        {"Z", R"(ATZ)",
         [](const std::smatch&, CardContext& ctx) {
             // ATZ puts back echo and cmee only; cfun and the rest of the state stay.
             ctx.state().echo = true;
             ctx.state().cmee = 0;
             return Reply::ok();
         }},
        value("+CGMI", R"(AT\+CGMI)", &CardState::manufacturer),
        value("+CGMM", R"(AT\+CGMM)", &CardState::model),
        value("+CGMR", R"(AT\+CGMR)", &CardState::revision),
        value("+CIMI", R"(AT\+CIMI)", &CardState::imsi),
        value("+GSN", R"(AT\+GSN)", &CardState::esn, "+GSN:"),
        {"^GSN", R"(AT\^GSN)",
         [](const std::smatch&, CardContext& ctx) {
             return Reply::info({"^GSN:" + ctx.state().esn + "," + ctx.state().uimid});
         }},
        value("^HWVER", R"(AT\^HWVER)", &CardState::hardware, "^HWVER:"),
        value("^MEID", R"(AT\^MEID)", &CardState::meid, "^MEID:"),
        {"+CMEE=", R"(AT\+CMEE=([0-2]))",
         [](const std::smatch& m, CardContext& ctx) {
             // The pattern lets only 0, 1 or 2 through, so stoi cannot throw.
             ctx.state().cmee = std::stoi(m[1]);
             return Reply::ok();
         }},
        {"+CFUN=", R"(AT\+CFUN=([01]))",
         [](const std::smatch& m, CardContext& ctx) {
             ctx.state().cfun = std::stoi(m[1]);
             return Reply::ok();
         }},
        {"+CSQ", R"(AT\+CSQ)",
         [](const std::smatch&, CardContext& ctx) {
             return Reply::info({"+CSQ: " + std::to_string(ctx.state().rssi) + ",99"});
         }},
        // Any command's test form, unless marked unsupported.
        {"=?", R"(AT([+^$]?[A-Z0-9]+)=\?)",
         [](const std::smatch& m, CardContext& ctx) {
             // The group takes in the prefix: AT+CGMI=? gives "+CGMI", the form in which
             // unsupportedTests holds its names.
             return ctx.state().unsupportedTests.count(m[1]) ? Reply::error() : Reply::ok();
         }},
    };
}

}  // namespace lumora::sim
