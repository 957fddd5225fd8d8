/*
 * Finds one keyword by walking the PPD text line by line, without building a table, so each
 * PpdValue call starts again from the top. The value is returned as a copy that does not depend on
 * the text.
 */
#include "cups/ppd_values.h"

#include <cstddef>

namespace quilbar::cups {

namespace {

std::string_view Trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

std::optional<std::string> PpdValue(std::string_view ppd, std::string_view keyword) {
    std::size_t lineStart = 0;
    while (lineStart < ppd.size()) {
        std::size_t lineEnd = ppd.find('\n', lineStart);
        if (lineEnd == std::string_view::npos) lineEnd = ppd.size();
        const std::string_view line = ppd.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        // The length test comes first and keeps the indexes in range. For PlotSize the colon must
        // be at index 9, so a line "*PlotSize Full: ..." is passed over.
        if (line.size() < keyword.size() + 2 || line[0] != '*' || line.substr(1, keyword.size()) != keyword ||
            line[keyword.size() + 1] != ':') {
            continue;
        }
        std::string_view value = Trimmed(line.substr(keyword.size() + 2));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        return std::string(value);
    }
    return std::nullopt;
}

}  // namespace quilbar::cups
