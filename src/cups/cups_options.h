#pragma once
// The options argument a CUPS filter gets (its fifth argument): name=value pairs read as the
// CUPS library reads them, so that the filter sees the options the scheduler meant.

#include <string>
#include <string_view>
#include <vector>

namespace quilbar::cups {

struct CupsOption {
    std::string name;
    std::string value;
};

// Splits the options argument into its options. Options are separated by blanks; a value may
// hold quoted parts ('...' or "..."), backslash escapes and braces (a collection, kept whole).
// A name without "=" is a boolean: "name" means true and "noname" false, as the scheduler
// writes boolean job attributes.
std::vector<CupsOption> ParseCupsOptions(std::string_view text);

// The option of that name given last (later options replace earlier ones, names compared
// without regard to case), or null.
const CupsOption* FindOption(const std::vector<CupsOption>& options, std::string_view name);

bool EqualNoCase(std::string_view a, std::string_view b);

}  // namespace quilbar::cups
