#include "prep/misread_table.h"

namespace quilbar::prep {
namespace {

struct MisreadEntry {
    char first, second;
    Misread kind;
};

// One row per instruction that draws, moves the pen, or changes scale, size, direction, line
// type or the label text; every instruction not here is Misread::none.
constexpr MisreadEntry misreadList[] = {
    {'P', 'R', Misread::always},  // relative plotting
    {'P', 'E', Misread::always},  // encoded polyline
    {'A', 'A', Misread::always}, {'A', 'R', Misread::always},   // arcs
    {'A', 'T', Misread::always}, {'R', 'T', Misread::always},   // three-point arcs
    {'C', 'I', Misread::always},  // circle
    {'E', 'A', Misread::always}, {'R', 'A', Misread::always},   // rectangles, absolute
    {'E', 'R', Misread::always}, {'R', 'R', Misread::always},   // rectangles, relative
    {'E', 'W', Misread::always}, {'W', 'G', Misread::always},   // wedges
    {'B', 'Z', Misread::always}, {'B', 'R', Misread::always},   // Bezier curves
    {'P', 'M', Misread::always}, {'E', 'P', Misread::always}, {'F', 'P', Misread::always},  // polygons
    {'I', 'P', Misread::always}, {'I', 'R', Misread::always},   // P1 and P2
    {'I', 'W', Misread::always},  // window
    {'R', 'O', Misread::always},  // rotation
    {'L', 'T', Misread::always}, {'U', 'L', Misread::always},   // line types
    {'D', 'R', Misread::always},  // relative direction
    {'D', 'T', Misread::always},  // label terminator
    {'D', 'V', Misread::always},  // text path
    {'E', 'S', Misread::always},  // extra space
    {'L', 'O', Misread::always},  // label origin
    {'S', 'A', Misread::always}, {'S', 'S', Misread::always},   // character sets
    {'S', 'M', Misread::always},  // symbol mode
    {'T', 'L', Misread::always}, {'X', 'T', Misread::always}, {'Y', 'T', Misread::always},  // ticks
    {'B', 'L', Misread::always}, {'P', 'B', Misread::always},   // buffered labels
    {'U', 'C', Misread::always}, {'D', 'L', Misread::always},   // user and downloaded characters
    // Back to the defaults: harmless before the drawing, a reset of scale and labels after.
    {'I', 'N', Misread::afterDrawing}, {'D', 'F', Misread::afterDrawing},
};

constexpr MisreadTable BuildMisreadTable() {
    MisreadTable table{};
    table.fill(Misread::none);
    for (const MisreadEntry& e : misreadList) table[MisreadIndex(e.first, e.second)] = e.kind;
    return table;
}

constexpr MisreadTable misreadTable = BuildMisreadTable();

static_assert(misreadTable[MisreadIndex('C', 'I')] == Misread::always);
static_assert(misreadTable[MisreadIndex('I', 'N')] == Misread::afterDrawing);
static_assert(misreadTable[MisreadIndex('S', 'P')] == Misread::none);
// None of the 1983 reader's own commands is here: it never meets them as unknown.
static_assert(misreadTable[MisreadIndex('P', 'A')] == Misread::none && misreadTable[MisreadIndex('S', 'C')] == Misread::none &&
              misreadTable[MisreadIndex('L', 'B')] == Misread::none && misreadTable[MisreadIndex('S', 'R')] == Misread::none);

}  // namespace

const MisreadTable& MisreadInstructions() { return misreadTable; }

}  // namespace quilbar::prep
