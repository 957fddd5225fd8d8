/*
 * Tells a printer family from the first bytes of its stream, and maps families to names and back.
 * The search tries the start sequences at one offset after another, so the earliest match in the
 * stream decides. Names sit in a table indexed by the value of Family, and a compile-time check
 * ties that table to the list shown in messages.
 */
#include "render/printer_family.h"

#include <algorithm>

#include "front/options.h"

namespace quilbar::render {

namespace {

// The start of every copy, as QUILBAR sends it.
constexpr std::array<std::uint8_t, 8> ibmStart = {0x1B, 0x55, 0x1E, 0x1B, 0x41, 0x07, 0x1B, 0x32};
constexpr std::array<std::uint8_t, 6> epsonStart = {0x1B, 0x55, 0x1E, 0x1B, 0x41, 0x07};
constexpr std::array<std::uint8_t, 8> prowriterStart = {0x1B, 0x54, 0x31, 0x34, 0x1B, 0x3E, 0x1B, 0x51};
constexpr std::array<std::uint8_t, 2> okidataStart = {0x1C, 0x03};

// In the order of Family: FamilyName indexes by the enum's value and FamilyFromName casts the
// index back.
constexpr std::array<std::string_view, familyCount> familyNames = {"epson", "ibm", "prowriter", "okidata", "okidata82"};
constexpr std::string_view familyNameList = "epson, ibm, prowriter, okidata, okidata82";

// The list for messages holds every name, in order, and nothing else.
constexpr bool ListsEveryFamilyName() {
    std::string_view rest = familyNameList;
    for (std::size_t i = 0; i < familyNames.size(); ++i) {
        if (i > 0) {
            if (!rest.starts_with(", ")) return false;
            rest.remove_prefix(2);
        }
        if (!rest.starts_with(familyNames[i])) return false;
        rest.remove_prefix(familyNames[i].size());
    }
    return rest.empty();
}
static_assert(ListsEveryFamilyName());

template <std::size_t n>
bool StartsAt(std::span<const std::uint8_t> head, std::size_t at, const std::array<std::uint8_t, n>& start) {
    // RecognizeFamily keeps at below head.size(), so the subtraction cannot wrap; a sequence cut
    // off by the end of head does not match.
    return head.size() - at >= n && std::equal(start.begin(), start.end(), head.begin() + static_cast<std::ptrdiff_t>(at));
}

}  // namespace

std::string_view FamilyName(Family family) { return familyNames[static_cast<std::size_t>(family)]; }

std::optional<Family> FamilyFromName(std::string_view name) {
    for (std::size_t i = 0; i < familyNames.size(); ++i) {
        if (quilbar::front::SameName(familyNames[i], name)) return static_cast<Family>(i);
    }
    return std::nullopt;
}

std::string_view FamilyNameList() { return familyNameList; }

Recognition RecognizeFamily(std::span<const std::uint8_t> head) {
    for (std::size_t at = 0; at < head.size(); ++at) {
        // Epson's six bytes are the first six of IBM's, so testing Epson first would take an IBM
        // start for Epson's.
        if (StartsAt(head, at, ibmStart)) return {true, Family::ibm, at};
        if (StartsAt(head, at, epsonStart)) return {true, Family::epson, at};
        if (StartsAt(head, at, prowriterStart)) return {true, Family::prowriter, at};
        if (StartsAt(head, at, okidataStart)) return {true, Family::okidata, at};
    }
    return {};
}

}  // namespace quilbar::render
