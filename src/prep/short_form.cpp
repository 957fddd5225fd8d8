#include "prep/short_form.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "prep/hpgl_converter.h"

namespace quilbar::prep {
namespace {

constexpr std::size_t maxLine = 80;
constexpr char etx = 3;
constexpr char ctrlZ = 0x1A;

// DEL is one too, but the stroke font has a glyph for it: a label may hold it, nothing else.
bool IsControl(unsigned char c) { return c < 32 || c == 127; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// How many numbers a command takes: exactly count, or any even number for the pair lists.
struct Command {
    char first, second;
    int count;   // -1: pairs
};

constexpr std::array<Command, 10> commands = {{
    {'P', 'A', -1}, {'P', 'U', -1}, {'P', 'D', -1}, {'E', 'N', 0}, {'S', 'I', 2},
    {'S', 'R', 2}, {'D', 'I', 2}, {'C', 'P', 2}, {'S', 'L', 1}, {'S', 'C', 4},
}};

const Command* FindCommand(std::string_view mnemonic) {
    for (const Command& command : commands) {
        if (mnemonic[0] == command.first && mnemonic[1] == command.second) return &command;
    }
    return nullptr;
}

// A number as quilbar-prep writes it: an optional minus, digits, and digits after a point.
bool PlainNumber(std::string_view s) {
    std::size_t i = s.size() > 0 && s[0] == '-' ? 1 : 0;
    const std::size_t digits = i;
    while (i < s.size() && IsDigit(s[i])) ++i;
    if (i == digits) return false;
    if (i == s.size()) return true;
    if (s[i] != '.') return false;
    const std::size_t fraction = ++i;
    while (i < s.size() && IsDigit(s[i])) ++i;
    return i > fraction && i == s.size();
}

std::string Quoted(std::string_view s) { return std::string(1, '\'').append(s).append(1, '\''); }

std::string Byte(unsigned char c) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", c);
    return text;
}

// The check of one line after another; number and ended are the check's own, kept from line
// to line.
struct LineCheck {
    std::size_t& number;
    bool& ended;   // EN has come

    std::string Fault(const std::string& what) const { return "line " + std::to_string(number) + ": " + what; }

    // The parameters of one command up to its ';'.
    std::optional<std::string> Parameters(std::string_view mnemonic, std::string_view params) const {
        const Command* command = FindCommand(mnemonic);
        if (command == nullptr) return Fault(std::string(mnemonic) + " is not one of QUILBAR's commands");
        int count = 0;
        while (!params.empty()) {
            const std::size_t comma = params.find(',');
            const std::string_view number = params.substr(0, comma);
            if (!PlainNumber(number)) return Fault(Quoted(number).append(" in ").append(mnemonic).append(" is not a plain number"));
            ++count;
            params.remove_prefix(comma == std::string_view::npos ? params.size() : comma + 1);
            if (comma != std::string_view::npos && params.empty()) return Fault(std::string(mnemonic) + " ends in a comma");
        }
        if (command->count < 0 ? count % 2 != 0 : count != command->count) {
            return Fault(std::string(mnemonic) + " with " + std::to_string(count) + (count == 1 ? " number" : " numbers"));
        }
        return std::nullopt;
    }

    // The label text after LB, through its ETX and ';'; rest moves past them.
    std::optional<std::string> Label(std::string_view& rest) const {
        const std::size_t end = rest.find(etx);
        if (end == std::string_view::npos) return Fault("a label without ETX on its line");
        if (end + 1 >= rest.size() || rest[end + 1] != ';') return Fault("a label's ETX not followed by ';'");
        rest.remove_prefix(end + 2);
        return std::nullopt;
    }

    // One line without its line end, of length characters (of which only the first may be
    // given when it is too long). ETX may stand only at the end of a label's text, which the
    // instructions' own checks find out.
    std::optional<std::string> Line(std::string_view line, std::size_t length) {
        if (length > maxLine) return Fault(std::to_string(length) + " characters, more than " + std::to_string(maxLine));
        for (char c : line) {
            const auto byte = static_cast<unsigned char>(c);
            if (IsControl(byte) && byte != etx && byte != 127) return Fault("control character " + Byte(byte));
        }
        std::string_view rest = line;
        while (!rest.empty()) {
            if (ended) return Fault("instructions after EN, which QUILBAR never reads");
            if (rest.size() < 2) return Fault("an instruction cut short: " + Quoted(rest));
            const std::string_view mnemonic = rest.substr(0, 2);
            rest.remove_prefix(2);
            if (mnemonic == "LB") {
                if (auto fault = Label(rest)) return fault;
                continue;
            }
            const std::size_t semicolon = rest.find(';');
            const std::string_view instruction(mnemonic.data(), 2 + std::min(semicolon, rest.size()));
            if (instruction.find('\x7F') != std::string_view::npos) return Fault("control character " + Byte(127));
            if (semicolon == std::string_view::npos) return Fault(std::string(mnemonic) + " without ';'");
            if (auto fault = Parameters(mnemonic, rest.substr(0, semicolon))) return fault;
            rest.remove_prefix(semicolon + 1);
            ended = mnemonic == "EN";
        }
        return std::nullopt;
    }
};

}  // namespace

namespace {

// The line ended (by CR, LF or the end of the text) is checked.
void EndLine(ShortFormCheck& check) {
    ++check.number;
    LineCheck lines{check.number, check.ended};
    check.fault = lines.Line(check.line, check.lineLength);
    check.line.clear();
    check.lineLength = 0;
}

std::string LineFault(const ShortFormCheck& check, const std::string& what) {
    return "line " + std::to_string(check.number) + ": " + what;
}

}  // namespace

void FeedShortForm(ShortFormCheck& check, std::string_view bytes) {
    const bool any = check.lineEnds == LineEnds::any;
    for (const char c : bytes) {
        if (check.fault) return;
        if (check.afterCtrlZ) {
            // Something after a Ctrl-Z: not the one that ends a DOS file. QUILBAR's file ends there.
            EndLine(check);
            if (!check.fault) check.fault = LineFault(check, "Ctrl-Z, where QUILBAR's file ends");
            return;
        }
        if (check.afterCr) {
            check.afterCr = false;
            if (c == '\n') continue;
            if (!any) {
                check.fault = LineFault(check, "a line end other than CR LF");
                return;
            }
        }
        if (c == '\r' || c == '\n') {
            EndLine(check);
            if (c == '\r') {
                check.afterCr = true;
            } else if (!any && !check.fault) {
                check.fault = LineFault(check, "a line end other than CR LF");
            }
        } else if (c == ctrlZ && any) {
            check.afterCtrlZ = true;   // the end of a DOS file, if nothing follows it
        } else if (c == ctrlZ) {
            EndLine(check);
            if (!check.fault) check.fault = LineFault(check, "Ctrl-Z, where QUILBAR's file ends");
        } else {
            if (check.line.size() <= maxLine) check.line += c;
            ++check.lineLength;
        }
    }
}

std::optional<std::string> FinishShortForm(ShortFormCheck& check) {
    if (check.fault) return check.fault;
    if (check.afterCr) {
        if (check.lineEnds == LineEnds::crLf) check.fault = LineFault(check, "a line end other than CR LF");
        return check.fault;
    }
    // A last line without its line end: QUILBAR reads it, quilbar-prep writes none.
    if (check.lineLength > 0) {
        EndLine(check);
        if (!check.fault && check.lineEnds == LineEnds::crLf) check.fault = LineFault(check, "no CR LF at its end");
    }
    return check.fault;
}

std::optional<std::string> ShortFormFault(std::string_view text, LineEnds lineEnds) {
    ShortFormCheck check;
    check.lineEnds = lineEnds;
    FeedShortForm(check, text);
    return FinishShortForm(check);
}

bool PointsInsidePlotArea(std::string_view text) {
    while (!text.empty()) {
        const std::size_t skip = text.find_first_not_of("\r\n");
        if (skip == std::string_view::npos) break;
        text.remove_prefix(skip);
        const std::string_view mnemonic = text.substr(0, 2);
        text.remove_prefix(std::min<std::size_t>(2, text.size()));
        const std::size_t end = text.find(mnemonic == "LB" ? etx : ';');
        const std::string_view params = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + (mnemonic == "LB" ? 2 : 1));
        if (mnemonic != "PA" && mnemonic != "PU" && mnemonic != "PD") continue;
        bool x = true;
        for (std::size_t at = 0; at < params.size();) {
            const std::size_t comma = std::min(params.find(',', at), params.size());
            // strtod rather than from_chars: the WebAssembly build's C++ library parses no
            // floating point with from_chars.
            const std::string number(params.substr(at, comma - at));
            const double value = std::strtod(number.c_str(), nullptr);
            if (value < 0.0 || value > (x ? plotAreaWidth : plotAreaHeight)) return false;
            x = !x;
            at = comma + 1;
        }
    }
    return true;
}

}  // namespace quilbar::prep
