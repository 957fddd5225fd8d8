/*
 * Walks argv once from left to right, matches each argument against the caller's table and hands
 * options and operands to two callbacks as they are met, so earlier ones have been taken before a
 * later one is refused. The other functions print usage errors, help and version and return the
 * exit status for them, word the refusal of a terminal, and compare names. Nothing is kept between
 * calls.
 */
#include "front/options.h"

#include <unistd.h>

#include <cstdio>

namespace quilbar::front {
namespace {

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Standard output may be buffered, so a failed write can show up only at the flush; ferror also
// catches one that failed before it.
int Flushed() { return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? 0 : 1; }

}  // namespace

bool ReadOptions(int argc, char** argv, std::span<const Option> table,
                 const std::function<bool(const Met&, std::string& error)>& take,
                 const std::function<bool(std::string_view, std::string& error)>& operand, std::string& error) {
    bool operandsOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (operandsOnly || arg == "-" || !arg.starts_with("-")) {
            if (!operand(arg, error)) return false;
            continue;
        }
        if (arg == "--") {
            operandsOnly = true;
            continue;
        }
        const Option* row = nullptr;
        std::string_view given = arg;
        std::optional<std::string_view> value;
        for (const Option& option : table) {
            if (arg == option.longName || (!option.shortName.empty() && arg == option.shortName)) {
                row = &option;
                break;
            }
            // A row without a value matches only as a whole argument: --help=x does not match
            // --help.
            if (!option.takesValue) continue;
            const std::size_t equals = arg.find('=');
            // The first equals sign splits: --type=a=b gives a=b, and --type= gives an empty value
            // that still counts as given.
            if (arg.starts_with("--") && equals != std::string_view::npos && arg.substr(0, equals) == option.longName) {
                row = &option;
                given = option.longName;
                value = arg.substr(equals + 1);
                break;
            }
            // Everything after the short name is the value, so -t=x gives =x.
            if (!arg.starts_with("--") && !option.shortName.empty() && arg.starts_with(option.shortName)) {
                row = &option;
                given = option.shortName;
                value = arg.substr(option.shortName.size());
                break;
            }
        }
        if (row == nullptr) {
            error = "unrecognized option " + Quoted(arg);
            return false;
        }
        if (row->takesValue && !value) {
            if (i + 1 >= argc) {
                error = "option " + Quoted(given) + " needs a value";
                return false;
            }
            // The next argument is taken as it stands, even -- or one that begins with a dash; the
            // increment keeps the loop from reading it again.
            value = argv[++i];
        }
        if (!take(Met{*row, given, value.value_or(std::string_view{})}, error)) return false;
        // Arguments after these two are not looked at, so errors there go unreported.
        if (row->id == helpOption || row->id == versionOption) return true;
    }
    return true;
}

int UsageError(const ProgramText& program, const std::string& message) {
    const std::string name(program.name);
    std::fprintf(stderr, "%s: %s\n%.*sTry '%s --help' for more information.\n", name.c_str(), message.c_str(),
                 static_cast<int>(program.usage.size()), program.usage.data(), name.c_str());
    return 2;
}

int ShowHelp(const ProgramText& program) {
    std::fwrite(program.usage.data(), 1, program.usage.size(), stdout);
    std::fwrite(program.help.data(), 1, program.help.size(), stdout);
    return Flushed();
}

int ShowVersion(const ProgramText& program) {
    std::fprintf(stdout, "%.*s %.*s\n", static_cast<int>(program.name.size()), program.name.data(),
                 static_cast<int>(program.version.size()), program.version.data());
    return Flushed();
}

std::optional<std::string> RefuseTerminal(int fd, std::string_view what, std::string_view instead) {
    // isatty also returns 0 for a closed descriptor, which is therefore not refused here.
    if (::isatty(fd) != 1) return std::nullopt;
    return "not writing " + std::string(what) + " to a terminal; " + std::string(instead);
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) return false;
    }
    return true;
}

}  // namespace quilbar::front
