#pragma once
// The command line of every program we ship, read one way: "--help" (or "-h") prints the
// usage on standard output and ends with 0, "--version" prints "<program> <version>" and ends
// with 0, and anything the program does not know (an unknown option, a missing or malformed
// value, a stray argument) prints the reason and the usage on standard error and ends with 2.
// Options are "--name", "--name VALUE" or "--name=VALUE". Standard C++ only: the root daemon
// takes it too.
//
// Programs with windows pass `toolkitOptions`: Qt's own options ("-platform offscreen",
// "-display :1", "-session ID" from the session manager, "-style=fusion", ...) are let through
// untouched for QApplication, which takes them out of argv itself.
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::cli {

struct Option {
    std::string name;   // "--port"
    std::string value;  // the value's name in the usage ("N"); empty for a flag
    std::string help;   // one line
    bool repeatable = false;
};

struct Program {
    std::string name;     // "lrnetd"
    std::string summary;  // what it is, one line
    std::vector<Option> options;
    std::string notes;  // printed after the options by --help; may be empty
    bool toolkitOptions = false;
};

class Arguments {
  public:
    bool has(std::string_view name) const;
    // The last value given for `name`.
    std::optional<std::string> value(std::string_view name) const;
    std::vector<std::string> values(std::string_view name) const;

  private:
    friend struct Reader;
    std::vector<std::pair<std::string, std::string>> given_;  // in order; flags with ""
};

// The version every program reports: the bundle's version ("CFBundleVersion" of the client's
// Info.plist is made from the same number).
const char* version();

// The usage text (--help prints it; a refusal prints it after the reason).
std::string usage(const Program& program);

// Reads argv. Either the arguments to run with, or the exit status after the help, the
// version or the refusal was printed.
struct Outcome {
    std::optional<Arguments> arguments;
    int exitCode = 0;
};
Outcome read(const Program& program, int argc, const char* const* argv, std::ostream& out,
             std::ostream& err);
Outcome read(const Program& program, int argc, const char* const* argv);

// A refusal found after reading (a value the program cannot use): the reason and the usage on
// standard error; returns 2.
int refuse(const Program& program, std::string_view reason, std::ostream& err);
int refuse(const Program& program, std::string_view reason);

// Strict numbers: the whole text, decimal, within [min, max]. "", "12abc", "0x10", " 1" fail.
std::optional<long long> integer(std::string_view text, long long min, long long max);
// Seconds with an optional fraction ("2", "0.5"), within [min, max]; nan and inf fail.
std::optional<double> seconds(std::string_view text, double min, double max);

}  // namespace lumora::cli
