/*
 * Turns argv into either the options that were given or an exit status, by checking each entry
 * against the options a Program declares. read() walks the entries from left to right and ends at
 * the first help, version or error, so whichever comes first on the line decides. What it accepts
 * is stored in order in Arguments, to be looked up by the full name with its dashes. Values stay
 * text: integer() and seconds() parse them strictly, and refuse() reports a value found unusable
 * later with the same output and status as a failure inside read().
 */
#include "platform/core/CommandLine.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iostream>
#include <iterator>
#include <sstream>

#ifndef LUMORA_VERSION
#error "LUMORA_VERSION comes from the build (the project's version)"
#endif

namespace lumora::cli {

namespace {

// Qt's own options that QGuiApplication and QApplication take out of argv (both "-x" and
// "--x" are accepted by Qt). "-session" is how the session manager restarts a program.
constexpr std::string_view kToolkitWithValue[] = {"platform",      "platformpluginpath",
                                                  "platformtheme", "plugin",
                                                  "qmljsdebugger", "qwindowgeometry",
                                                  "qwindowicon",   "qwindowtitle",
                                                  "display",       "geometry",
                                                  "session",       "style",
                                                  "stylesheet",    "name",
                                                  "title"};
constexpr std::string_view kToolkitFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

// 0 when `arg` is none of Qt's options; else how many argv entries it takes (1 or 2).
int toolkitOption(std::string_view arg) {
    if (arg.size() < 2 || arg[0] != '-')
        return 0;
    // Both dash forms are reduced to the bare name. For "--" alone the name is empty and matches
    // nothing, so read() still gets to treat it as the end of the options.
    arg.remove_prefix(arg.rfind("--", 0) == 0 ? 2 : 1);
    const auto eq = arg.find('=');
    const std::string_view name = arg.substr(0, eq);
    // A flag with a value attached, such as "-sync=1", counts as no toolkit option, and read()
    // then refuses it as unknown.
    if (std::find(std::begin(kToolkitFlags), std::end(kToolkitFlags), name) !=
        std::end(kToolkitFlags))
        return eq == std::string_view::npos ? 1 : 0;
    // "-style fusion" takes two entries, "-style=fusion" one.
    if (std::find(std::begin(kToolkitWithValue), std::end(kToolkitWithValue), name) !=
        std::end(kToolkitWithValue))
        return eq == std::string_view::npos ? 2 : 1;
    return 0;
}

}  // namespace

// The friend through which read() fills Arguments; the public interface stays read-only.
struct Reader {
    static void add(Arguments& a, std::string name, std::string value) {
        a.given_.emplace_back(std::move(name), std::move(value));
    }
};

bool Arguments::has(std::string_view name) const {
    return std::any_of(given_.begin(), given_.end(),
                       [&](const auto& g) { return g.first == name; });
}

// Searches from the back, so after "--port=1 --port=2" the result is "2". A flag that was given
// yields an empty string, not nullopt, which is kept for a name that was not given.
std::optional<std::string> Arguments::value(std::string_view name) const {
    for (auto it = given_.rbegin(); it != given_.rend(); ++it)
        if (it->first == name)
            return it->second;
    return std::nullopt;
}

std::vector<std::string> Arguments::values(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& g : given_)
        if (g.first == name)
            out.push_back(g.second);
    return out;
}

const char* version() {
    return LUMORA_VERSION;
}

std::string usage(const Program& program) {
    std::ostringstream s;
    s << "usage: " << program.name << " [OPTION]...\n" << program.summary << "\n\nOptions:\n";
    const auto row = [&](const std::string& left, const std::string& help) {
        s << "  " << left;
        // The help texts line up at column 28: two blanks, then the left part padded to 26. A left
        // part of 26 characters or more would leave no gap, so its help moves to the next line at
        // the same indent.
        if (left.size() < 26)
            s << std::string(26 - left.size(), ' ');
        else
            s << "\n  " << std::string(26, ' ');
        s << help << "\n";
    };
    for (const Option& o : program.options)
        row(o.value.empty() ? o.name : o.name + ' ' + o.value,
            o.repeatable ? o.help + " (repeatable)" : o.help);
    row("-h, --help", "print this help and exit");
    row("--version", "print the version and exit");
    if (program.toolkitOptions)
        s << "Qt's own options are accepted too (-platform NAME, -display DISPLAY, -session ID,\n"
             "-style NAME, ...).\n";
    // Notes get a closing newline only if they lack one; the empty check must come first because
    // back() needs a character.
    if (!program.notes.empty())
        s << "\n" << program.notes << (program.notes.back() == '\n' ? "" : "\n");
    return s.str();
}

int refuse(const Program& program, std::string_view reason, std::ostream& err) {
    err << program.name << ": " << reason << "\n" << usage(program);
    err.flush();
    return 2;
}

int refuse(const Program& program, std::string_view reason) {
    return refuse(program, reason, std::cerr);
}

// When `arguments` is empty the output is already written and the caller has only to exit with
// `exitCode`: 0 after help or version, 2 after a refusal.
Outcome read(const Program& program, int argc, const char* const* argv, std::ostream& out,
             std::ostream& err) {
    Arguments arguments;
    const auto fail = [&](const std::string& reason) {
        return Outcome{std::nullopt, refuse(program, reason, err)};
    };
    for (int i = 1; i < argc; ++i) {
        // A null entry is read as an empty string, since a string_view cannot be built from a null
        // pointer; it is then refused as an unexpected argument.
        const std::string_view arg = argv[i] ? argv[i] : "";
        if (arg == "--help" || arg == "-h") {
            out << usage(program);
            out.flush();
            return {std::nullopt, 0};
        }
        if (arg == "--version") {
            out << program.name << ' ' << version() << "\n";
            out.flush();
            return {std::nullopt, 0};
        }
        // Toolkit names are tested before the program's own, so with `toolkitOptions` set a
        // declared "--title" or "--name" would be skipped here and never reach Arguments.
        if (program.toolkitOptions) {
            if (const int taken = toolkitOption(arg)) {
                // `taken` includes the option itself. With argc 2, "-platform" at index 1 takes 2
                // entries and 1 + 2 - 1 = 2 is past the end, so its value is missing.
                if (i + taken - 1 >= argc)
                    return fail("option " + std::string(arg) + " needs a value");
                i += taken - 1;
                continue;
            }
        }
        if (arg == "--") {
            // The end of the options; none of our programs takes other arguments.
            if (i + 1 < argc)
                return fail("unexpected argument \"" + std::string(argv[i + 1]) + "\"");
            break;
        }
        // The program's own options need two dashes; "-h" is the only short form and was handled
        // above. A single "-" counts as a stray argument, not as an option.
        if (arg.rfind("--", 0) != 0) {
            if (arg.size() > 1 && arg[0] == '-')
                return fail("unknown option " + std::string(arg));
            return fail("unexpected argument \"" + std::string(arg) + "\"");
        }
        // Only the first "=" splits, so "--set=a=b" has the value "a=b". Without one, `eq` is npos
        // and substr takes the whole entry as the name.
        const auto eq = arg.find('=');
        const std::string name(arg.substr(0, eq));
        const auto option = std::find_if(program.options.begin(), program.options.end(),
                                         [&](const Option& o) { return o.name == name; });
        if (option == program.options.end())
            return fail("unknown option " + name);
        if (option->value.empty()) {
            if (eq != std::string_view::npos)
                return fail("option " + name + " takes no value");
            Reader::add(arguments, name, {});
            continue;
        }
        std::string value;
        if (eq != std::string_view::npos) {
            // "--name=" is accepted here and gives an empty value.
            value = std::string(arg.substr(eq + 1));
        } else {
            if (i + 1 >= argc || !argv[i + 1])
                return fail("option " + name + " needs a value (" + option->value + ")");
            // The next entry is taken as it stands, even if it begins with dashes: in "--port
            // --help" the value is "--help" and no help is printed.
            value = argv[++i];
        }
        Reader::add(arguments, name, std::move(value));
    }
    return {std::move(arguments), 0};
}

Outcome read(const Program& program, int argc, const char* const* argv) {
    return read(program, argc, argv, std::cout, std::cerr);
}

// A minus sign is accepted as long as `min` allows the number. Text too large for long long is
// refused through `ec`, not wrapped or clamped.
std::optional<long long> integer(std::string_view text, long long min, long long max) {
    long long v = 0;
    const char* end = text.data() + text.size();
    if (text.empty() || text[0] == '+')
        return std::nullopt;
    const auto [ptr, ec] = std::from_chars(text.data(), end, v, 10);
    // from_chars stops at the first character it cannot use and still reports success, so "12abc"
    // is caught only by comparing `ptr` with the end.
    if (ec != std::errc() || ptr != end || v < min || v > max)
        return std::nullopt;
    return v;
}

// Digits are needed on both sides of a point: "0.5" passes, ".5" and "5." do not. Both bounds are
// inclusive.
std::optional<double> seconds(std::string_view text, double min, double max) {
    // Digits with at most one point: no sign, exponent, hex or "inf".
    if (text.empty() || text.front() == '.' || text.back() == '.' ||
        std::count(text.begin(), text.end(), '.') > 1 ||
        !std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || c == '.'; }))
        return std::nullopt;
    // from_chars: the same in every locale (a Qt program's setlocale would change strtod).
    double v = 0;
    const auto [ptr, ec] =
        std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::fixed);
    if (ec != std::errc() || ptr != text.data() + text.size() || !std::isfinite(v) || v < min ||
        v > max)
        return std::nullopt;
    return v;
}

}  // namespace lumora::cli
