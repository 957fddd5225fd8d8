/*
 * Turns one string of job options into name and value pairs, then looks names up in them.
 * ParseCupsOptions moves a single index through the text and hands it by reference to ReadValue,
 * which leaves it just after the value it has read. Pairs stay in the order given, duplicates
 * included, and FindOption settles duplicates by searching from the end.
 */
#include "cups/cups_options.h"

#include <cstddef>

namespace quilbar::cups {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// ASCII letters only, whatever the locale; the bytes of other UTF-8 characters pass unchanged.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Reads one value starting at text[i], up to the first blank outside quotes and braces;
// quotes and backslashes are taken out, braces kept.
std::string ReadValue(std::string_view text, std::size_t& i) {
    // Pieces join without a gap: x'b c'y gives xb cy. An unclosed quote or brace runs to the end
    // of the text.
    std::string value;
    while (i < text.size() && !IsBlank(text[i])) {
        const char c = text[i];
        if (c == '\'' || c == '"') {
            ++i;
            while (i < text.size() && text[i] != c) {
                if (text[i] == '\\' && i + 1 < text.size()) ++i;
                value += text[i++];
            }
            if (i < text.size()) ++i;
        } else if (c == '{') {
            int depth = 0;
            while (i < text.size()) {
                // An escaped brace skips the depth count: {a\}b} ends at its last brace and gives
                // {a}b}.
                if (text[i] == '\\' && i + 1 < text.size()) ++i;
                else if (text[i] == '{') ++depth;
                else if (text[i] == '}' && --depth == 0) {
                    value += text[i++];
                    break;
                }
                value += text[i++];
            }
        } else if (c == '\\' && i + 1 < text.size()) {
            value += text[i + 1];
            i += 2;
        } else {
            value += c;
            ++i;
        }
    }
    return value;
}

}  // namespace

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) return false;
    }
    return true;
}

std::vector<CupsOption> ParseCupsOptions(std::string_view text) {
    std::vector<CupsOption> options;
    std::size_t i = 0;
    while (true) {
        while (i < text.size() && IsBlank(text[i])) ++i;
        const std::size_t nameStart = i;
        while (i < text.size() && !IsBlank(text[i]) && text[i] != '=') ++i;
        if (i == nameStart) break;  // the end, or an "=" without a name: the library stops there too
        std::string name(text.substr(nameStart, i - nameStart));
        while (i < text.size() && IsBlank(text[i])) ++i;
        if (i < text.size() && text[i] == '=') {
            ++i;
            options.push_back({std::move(name), ReadValue(text, i)});
        } else if (name.size() >= 2 && EqualNoCase(std::string_view(name).substr(0, 2), "no")) {
            // Without a "=", noPlotFit becomes PlotFit with the value false; a bare "no" yields no
            // option.
            if (name.size() > 2) options.push_back({name.substr(2), "false"});
        } else {
            options.push_back({std::move(name), "true"});
        }
    }
    return options;
}

const CupsOption* FindOption(const std::vector<CupsOption>& options, std::string_view name) {
    for (auto option = options.rbegin(); option != options.rend(); ++option) {
        // The pointer leads into the caller's vector and holds only while that vector is alive and
        // unchanged.
        if (EqualNoCase(option->name, name)) return &*option;
    }
    return nullptr;
}

}  // namespace quilbar::cups
