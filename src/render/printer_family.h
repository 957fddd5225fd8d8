#pragma once
// The four printer families the preview draws, the paper it assumes for each, and the
// recognition of a family from the start of its byte stream.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace quilbar::render {

enum class Family : std::int8_t { epson, ibm, prowriter, okidata };

// Vertical positions are counted in 1/144 inch: the pins stand 1/72 inch apart and the
// Prowriter sets its line spacing in 1/144 inch.
inline constexpr int unitsPerInch = 144;
inline constexpr int unitsPerPinRow = 2;
inline constexpr int formLengthUnits = 11 * unitsPerInch;   // an 11-inch form
inline constexpr int powerOnLineSpacing = 24;               // 1/6 inch
inline constexpr int lineInches = 8;                        // an 80-column line at 10 cpi
inline constexpr int maxHeadPins = 8;

struct FamilyGeometry {
    int columnsPerInch;   // graphics columns along the line
    int lineColumns;      // graphics columns on one 8-inch line
    int pixelsPerInch;    // the picture's square pixels; a multiple of columnsPerInch and 72
};

// One row per family, in the order of Family. The pixel grid is the smallest one on which
// every dot centre falls on the centre of a pixel (an odd number of pixels per column and per
// pin row); Epson and Okidata share 360 so that their pictures compare at one scale.
inline constexpr std::array<FamilyGeometry, 4> familyGeometry = {{
    {120, 120 * lineInches, 360},    // Epson: ESC L, double density
    {120, 120 * lineInches, 360},    // IBM: the same graphics as Epson
    {136, 136 * lineInches, 1224},   // Prowriter: graphics at the pitch of ESC Q, 17 cpi
    {72, 72 * lineInches, 360},      // Okidata 92: its one graphics density
}};

constexpr bool DotsFallOnPixelCentres(const FamilyGeometry& g) {
    const int perColumn = g.pixelsPerInch / g.columnsPerInch;
    const int perPinRow = g.pixelsPerInch / 72;
    return g.pixelsPerInch % g.columnsPerInch == 0 && g.pixelsPerInch % 72 == 0 &&
           perColumn % 2 == 1 && perPinRow % 2 == 1 && g.pixelsPerInch % 4 == 0;
}
static_assert(DotsFallOnPixelCentres(familyGeometry[0]) && DotsFallOnPixelCentres(familyGeometry[1]) &&
              DotsFallOnPixelCentres(familyGeometry[2]) && DotsFallOnPixelCentres(familyGeometry[3]));

constexpr const FamilyGeometry& GeometryOf(Family family) {
    return familyGeometry[static_cast<std::size_t>(family)];
}

// The page row (in pin rows below the head's top pin) that bit b of a graphics byte fires, or
// -1 when no pin answers to it. Epson and IBM fire the top pin with bit 7, the Prowriter with
// bit 0 and bit 7 at the bottom; the Okidata 92 has seven graphics pins, bit 0 at the top.
constexpr int PinOfBit(Family family, int bit) {
    switch (family) {
        case Family::epson:
        case Family::ibm: return 7 - bit;
        case Family::prowriter: return bit;
        case Family::okidata: return bit < 7 ? bit : -1;
    }
    return -1;
}

std::string_view FamilyName(Family family);
std::optional<Family> FamilyFromName(std::string_view name);

struct Recognition {
    bool found = false;
    Family family = Family::epson;
    std::size_t offset = 0;   // where its start sequence begins
};

// The family whose start sequence comes first in head; at one place the IBM start wins over
// the Epson start it begins with.
Recognition RecognizeFamily(std::span<const std::uint8_t> head);

}  // namespace quilbar::render
