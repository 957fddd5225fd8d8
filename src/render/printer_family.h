#pragma once
// The printer families the preview draws, the paper it assumes for each, and the recognition
// of a family from the start of its byte stream.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace quilbar::render {

// The Okidata 82 takes the Okidata 92's bytes: the stream cannot tell them apart, only the
// column pitch on paper differs.
enum class Family : std::int8_t { epson, ibm, prowriter, okidata, okidata82 };
inline constexpr int familyCount = 5;

constexpr bool IsOkidata(Family family) { return family == Family::okidata || family == Family::okidata82; }

// Vertical positions are counted in 1/144 inch: the pins stand 1/72 inch apart and the
// Prowriter sets its line spacing in 1/144 inch.
inline constexpr int unitsPerInch = 144;
inline constexpr int unitsPerPinRow = 2;
inline constexpr int formLengthUnits = 11 * unitsPerInch;   // an 11-inch form
inline constexpr int powerOnLineSpacing = 24;               // 1/6 inch
inline constexpr int lineInches = 8;                        // an 80-column line at 10 cpi
inline constexpr int maxHeadPins = 8;

// Graphics columns along the line: `columns` of them in `inches` inches.
struct ColumnPitch {
    std::int64_t columns;
    std::int64_t inches;
};

struct FamilyGeometry {
    ColumnPitch pitch;
    int lineColumns;      // graphics columns on one 8-inch line
    int pixelsPerInch;    // the picture's own square pixels, when no resolution is asked for
};

// One row per family, in the order of Family. For the first four the pixel grid is the
// smallest one on which every dot centre falls on the centre of a pixel (an odd number of
// pixels per column and per pin row); Epson and the Okidatas share 360 so that their pictures
// compare at one scale.
inline constexpr std::array<FamilyGeometry, familyCount> familyGeometry = {{
    {{120, 1}, 120 * lineInches, 360},    // Epson: ESC L, double density
    {{120, 1}, 120 * lineInches, 360},    // IBM: the same graphics as Epson
    {{136, 1}, 136 * lineInches, 1224},   // Prowriter: graphics at the pitch of ESC Q, 17 cpi
    {{72, 1}, 72 * lineInches, 360},      // Okidata 92: its one graphics density
    // Okidata 82. QUILBAR's scale table (interp/plot_space.h, printerScales rows 3 and 4)
    // gives it the Okidata 92's 480 x 322 image and the same 0.0312 image rows per plotter
    // unit of X (so the same 1/72 inch pin rows), but 0.05686 image columns per plotter unit
    // of Y against the 92's 0.0627: to keep a circle round, one of its columns spans
    // 0.0627 / 0.05686 = 1.103 of the 92's 1/72 inch, which makes 72 x 0.05686 / 0.0627 =
    // 65.29 columns per inch (522 on the 8-inch line). The label aspect references agree
    // within 0.2%: (800 / 994) / (666 / 911) x 72 = 65.40. No odd pixel count fits both this
    // pitch and the pins, so the picture keeps the 92's 360 per inch and draws each dot at
    // its true place.
    {{72 * 5686, 6270}, static_cast<int>(72 * 5686 * lineInches / 6270), 360},
}};

constexpr bool DotsFallOnPixelCentres(const FamilyGeometry& g) {
    if (g.pitch.inches != 1) return false;
    const auto columnsPerInch = static_cast<int>(g.pitch.columns);
    const int perColumn = g.pixelsPerInch / columnsPerInch;
    const int perPinRow = g.pixelsPerInch / 72;
    return g.pixelsPerInch % columnsPerInch == 0 && g.pixelsPerInch % 72 == 0 &&
           perColumn % 2 == 1 && perPinRow % 2 == 1 && g.pixelsPerInch % 4 == 0;
}
static_assert(DotsFallOnPixelCentres(familyGeometry[0]) && DotsFallOnPixelCentres(familyGeometry[1]) &&
              DotsFallOnPixelCentres(familyGeometry[2]) && DotsFallOnPixelCentres(familyGeometry[3]));
static_assert(familyGeometry[4].lineColumns == 522);

constexpr const FamilyGeometry& GeometryOf(Family family) {
    return familyGeometry[static_cast<std::size_t>(family)];
}

// The page row (in pin rows below the head's top pin) that bit b of a graphics byte fires, or
// -1 when no pin answers to it. Epson and IBM fire the top pin with bit 7, the Prowriter with
// bit 0 and bit 7 at the bottom; the Okidatas have seven graphics pins, bit 0 at the top.
constexpr int PinOfBit(Family family, int bit) {
    switch (family) {
        case Family::epson:
        case Family::ibm: return 7 - bit;
        case Family::prowriter: return bit;
        case Family::okidata:
        case Family::okidata82: return bit < 7 ? bit : -1;
    }
    return -1;
}

std::string_view FamilyName(Family family);
std::optional<Family> FamilyFromName(std::string_view name);

// "epson, ibm, prowriter, okidata, okidata82", for messages.
std::string_view FamilyNameList();

struct Recognition {
    bool found = false;
    Family family = Family::epson;
    std::size_t offset = 0;   // where its start sequence begins
};

// The family whose start sequence comes first in head; at one place the IBM start wins over
// the Epson start it begins with. An Okidata start is taken as the Okidata 92.
Recognition RecognizeFamily(std::span<const std::uint8_t> head);

}  // namespace quilbar::render
