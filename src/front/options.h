#pragma once
// The command line as the programs read it: options from a table of the program's own, one
// set of usage messages, and one form of --help and --version.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quilbar::front {

// One row of a program's option table.
struct Option {
    std::string_view longName;    // "--type"
    std::string_view shortName;   // "-t", or empty for none
    bool takesValue;              // --name VALUE, --name=VALUE, -x VALUE, -xVALUE
    int id;                       // the program's own number for it
};

// The two options every program has; a table lists them as its own rows.
inline constexpr int helpOption = -1;
inline constexpr int versionOption = -2;
inline constexpr Option helpRow{"--help", "-h", false, helpOption};
inline constexpr Option versionRow{"--version", "-V", false, versionOption};

// An option met on the command line: its row, the name as written, and its value.
struct Met {
    const Option& option;
    std::string_view given;
    std::string_view value;
};

// take is called for each option in order, operand for each operand ("-" is one, and so is
// everything after "--"); either returns false to refuse it, with error set. Reading ends at
// --help or --version. False, with error set, for a usage error.
bool ReadOptions(int argc, char** argv, std::span<const Option> table,
                 const std::function<bool(const Met&, std::string& error)>& take,
                 const std::function<bool(std::string_view, std::string& error)>& operand, std::string& error);

// What a program says of itself.
struct ProgramText {
    std::string_view name;      // "quilbar-render"
    std::string_view usage;     // its "usage: ..." lines, each ended by a line end
    std::string_view help;      // what --help shows after the usage lines
    std::string_view version;   // its version number
};

// Reports a usage error on standard error: the message, the usage lines and where to learn
// more. Returns the exit status of a usage error, 2.
int UsageError(const ProgramText& program, const std::string& message);

// The answers to --help and --version, on standard output. Returns the exit status: 0, or 1
// when standard output cannot be written.
int ShowHelp(const ProgramText& program);
int ShowVersion(const ProgramText& program);

// When fd is a terminal, the message refusing to write what (binary bytes) there, saying how
// to send them elsewhere (instead); nothing otherwise.
std::optional<std::string> RefuseTerminal(int fd, std::string_view what, std::string_view instead);

// True when a and b are the same name, ASCII letters in any case.
bool SameName(std::string_view a, std::string_view b);

}  // namespace quilbar::front
