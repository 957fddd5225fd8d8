#pragma once
// The few values the filter reads from its printer's PPD file.

#include <optional>
#include <string>
#include <string_view>

namespace quilbar::cups {

// The value of the first main keyword line "*Keyword: value" of the PPD text, blanks around it
// and the quotes of a quoted value taken off; nothing when the keyword is not there.
// Keywords are compared exactly, as PPD files spell them.
std::optional<std::string> PpdValue(std::string_view ppd, std::string_view keyword);

}  // namespace quilbar::cups
