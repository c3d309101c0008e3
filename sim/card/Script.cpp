/*
 * Turns the text of a card script into a list of rules, one line at a time. Each line is cut into
 * tokens: the first must be the bare word on, the second is the pattern, and the action parser
 * consumes the rest from left to right into one rule. The helpers pass errors up as messages, and
 * parseScript adds the line number. The first bad line ends the parse and discards the rules
 * gathered so far, so a caller gets the whole script or none of it.
 */
#include "sim/card/Script.h"

#include <charconv>
#include <regex>

namespace lumora::sim {
namespace {

// The flag keeps what the text alone cannot tell: a bare ok is an action, while "ok" in quotes is
// an argument.
struct Token {
    std::string text;
    bool quoted = false;
};

// The -1 lets the \x case below treat a wrong digit and a missing one alike.
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Splits one line into words and quoted texts; false with a message on a malformed quote.
bool tokenize(std::string_view line, std::vector<Token>& out, std::string& error) {
    std::size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
        } else if (c == '#') {
            // This also ends the line straight after a word, because the word scan below stops at
            // #. A pattern that contains # must therefore be quoted.
            break;
        } else if (c == '\'') {
            // No escapes are read here, so the text cannot itself contain a single quote; one that
            // needs it goes in double quotes.
            const auto close = line.find('\'', i + 1);
            if (close == std::string_view::npos) {
                error = "unterminated quoted text";
                return false;
            }
            out.push_back({std::string(line.substr(i + 1, close - i - 1)), true});
            i = close + 1;
        } else if (c == '"') {
            Token t{{}, true};
            ++i;
            bool closed = false;
            // The index moves past each character as it is read. After the closing quote it
            // already stands on the next token; if the line runs out first, closed stays false and
            // the line is refused.
            while (i < line.size()) {
                char d = line[i++];
                if (d == '"') {
                    closed = true;
                    break;
                }
                if (d != '\\') {
                    t.text.push_back(d);
                    continue;
                }
                if (i >= line.size())
                    break;
                d = line[i++];
                switch (d) {
                    case 'r':
                        t.text.push_back('\r');
                        break;
                    case 'n':
                        t.text.push_back('\n');
                        break;
                    case 't':
                        t.text.push_back('\t');
                        break;
                    case '\\':
                        t.text.push_back('\\');
                        break;
                    case '"':
                        t.text.push_back('"');
                        break;
                    case 'x': {
                        // Each position is checked before it is read, so \x4 at the end of a line
                        // gives lo = -1 and the message. With both digits, \x41 becomes 4 * 16 + 1
                        // = 65, the letter A.
                        const int hi = i < line.size() ? hexValue(line[i]) : -1;
                        const int lo = i + 1 < line.size() ? hexValue(line[i + 1]) : -1;
                        if (hi < 0 || lo < 0) {
                            error = "\\x needs two hexadecimal digits";
                            return false;
                        }
                        t.text.push_back(static_cast<char>(hi * 16 + lo));
                        i += 2;
                        break;
                    }
                    default:
                        error = std::string("unknown escape \\") + d;
                        return false;
                }
            }
            if (!closed) {
                error = "unterminated quoted text";
                return false;
            }
            out.push_back(std::move(t));
        } else {
            // Quotes end a word too, so reply"A" gives the word reply and the quoted text A
            // without a space between them. The first character is none of the stop characters, so
            // i moves on by at least one.
            std::size_t j = i;
            while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r' &&
                   line[j] != '"' && line[j] != '\'' && line[j] != '#') {
                ++j;
            }
            out.push_back({std::string(line.substr(i, j - i)), false});
            i = j;
        }
    }
    return true;
}

// The whole text must be a number: 5ms, +5 and an empty text fail, as does a value too large for
// long long. On failure out keeps its old value.
bool number(const std::string& s, long long min, long long& out) {
    long long v = 0;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size() || v < min)
        return false;
    out = v;
    return true;
}

// Parses the actions of one rule from tokens[i..]; returns an error message or "".
std::string parseActions(const std::vector<Token>& t, std::size_t i, ScriptRule& r) {
    // Both helpers share i with the loop below and step over the argument only when it fits, so
    // the loop goes on at the next action word.
    const auto needNumber = [&](const char* what, long long min, long long& v) -> std::string {
        if (i >= t.size() || t[i].quoted || !number(t[i].text, min, v)) {
            return std::string(what) + " needs a number of at least " + std::to_string(min);
        }
        ++i;
        return {};
    };
    const auto needText = [&](const char* what, std::string& v) -> std::string {
        if (i >= t.size() || !t[i].quoted)
            return std::string(what) + " needs a quoted text";
        v = t[i++].text;
        return {};
    };
    // Actions may come in any order and all write to the same rule. A later one replaces an
    // earlier one on the same field, so "ok error" ends with ERROR; report is different and adds
    // to a list.
    while (i < t.size()) {
        if (t[i].quoted)
            return "expected an action, found a quoted text";
        const std::string word = t[i++].text;
        std::string err;
        long long n = 0;
        std::string text;
        if (word == "reply") {
            if (i >= t.size() || !t[i].quoted)
                return "reply needs at least one quoted line";
            std::vector<std::string> lines;
            while (i < t.size() && t[i].quoted)
                lines.push_back(t[i++].text);
            r.lines = std::move(lines);
        } else if (word == "ok") {
            r.final = "OK";
        } else if (word == "error") {
            r.final = "ERROR";
        } else if (word == "cme" || word == "cms") {
            if (!(err = needNumber(word.c_str(), 0, n)).empty())
                return err;
            r.final =
                std::string(word == "cme" ? "+CME ERROR: " : "+CMS ERROR: ") + std::to_string(n);
        } else if (word == "final") {
            if (!(err = needText("final", text)).empty())
                return err;
            r.final = text;
        } else if (word == "nofinal") {
            // An empty text is not the same as an unset one: the card fills in OK when final is
            // unset, and sends no final line when it is empty.
            r.final = std::string();
        } else if (word == "raw") {
            if (!(err = needText("raw", text)).empty())
                return err;
            r.raw = text;
        } else if (word == "prompt") {
            r.prompt = true;
        } else if (word == "delay") {
            if (!(err = needNumber("delay", 0, n)).empty())
                return err;
            r.delay = std::chrono::milliseconds(n);
        } else if (word == "noreply") {
            r.noReply = true;
        } else if (word == "split") {
            // At least 1, because a splitBytes of 0 means that the answer is not split.
            if (!(err = needNumber("split", 1, n)).empty())
                return err;
            r.splitBytes = static_cast<std::size_t>(n);
        } else if (word == "echo-apart") {
            r.echoApart = true;
        } else if (word == "report") {
            if (!(err = needText("report", text)).empty())
                return err;
            r.reportsInside.push_back(text);
        } else if (word == "stray-ok") {
            r.strayOk = true;
        } else if (word == "hangup") {
            r.hangUp = true;
        } else if (word == "reset") {
            r.reset = true;
        } else if (word == "times") {
            // At least 1, because 0 marks a rule that is used up and a negative count one without
            // a limit.
            if (!(err = needNumber("times", 1, n)).empty())
                return err;
            r.times = static_cast<int>(n);
        } else {
            return "unknown action \"" + word + "\"";
        }
    }
    return {};
}

}  // namespace

ScriptParse parseScript(std::string_view text) {
    ScriptParse result;
    int lineNo = 0;
    std::size_t start = 0;
    // A start equal to the size still gives one last, empty line, which is skipped below. A last
    // line without a newline sets start to size + 1, which ends the loop. An empty script is
    // therefore valid and has no rules.
    while (start <= text.size()) {
        const auto nl = text.find('\n', start);
        const std::string_view line =
            text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        start = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
        ++lineNo;
        const auto fail = [&](std::string message) {
            result.rules.clear();
            result.errorLine = lineNo;
            result.error = std::move(message);
        };
        std::vector<Token> tokens;
        std::string error;
        if (!tokenize(line, tokens, error)) {
            fail(error);
            return result;
        }
        if (tokens.empty())
            continue;
        if (tokens[0].quoted || tokens[0].text != "on") {
            fail("a rule starts with \"on\"");
            return result;
        }
        if (tokens.size() < 2) {
            fail("\"on\" needs a command pattern");
            return result;
        }
        ScriptRule rule;
        rule.pattern = tokens[1].text;
        try {
            // Compiled only to report a bad pattern with its line number. The flags must stay the
            // same as in SimCard::addRule, which compiles the pattern again for use.
            std::regex check(rule.pattern, std::regex::ECMAScript | std::regex::icase);
        } catch (const std::regex_error& e) {
            fail("bad pattern: " + std::string(e.what()));
            return result;
        }
        // A rule without actions passes. It leaves the dialect's answer as it is, but as the first
        // match it still keeps later rules from applying.
        if (const std::string err = parseActions(tokens, 2, rule); !err.empty()) {
            fail(err);
            return result;
        }
        result.rules.push_back(std::move(rule));
    }
    return result;
}

}  // namespace lumora::sim
