#pragma once
// The printer's own interpreter, one byte at a time: the commands and control codes of one
// family, the print head's place on the sheet, and the dots it fires.

#include <array>
#include <cstdint>

#include "render/paper_page.h"
#include "render/printer_family.h"

namespace quilbar::render {

enum class NoticeKind : std::int8_t {
    none,
    unknownByte,      // bytes[0] means nothing to this family here
    unknownCommand,   // ESC or ETX followed by bytes[1], which is no command: both dropped
    badDigit,         // bytes[0..1] is a command with a decimal count, bytes[2] not a digit
    noPin,            // graphics byte bytes[0] has bit 7 set, which drives no pin
    beyondLine,       // graphics past the end of the line: not printed
    pastForm,         // page ran past the end of the form without a form feed
    cutCommand,       // the stream ends inside command bytes[0..byteCount-1]
    cutGraphics,      // the stream ends inside graphics data, count bytes short
    cutGraphicsMode,  // the stream ends in Okidata graphics mode
};

struct Notice {
    NoticeKind kind = NoticeKind::none;
    std::uint64_t offset = 0;          // of the byte concerned, or of its command's first byte
    std::array<std::uint8_t, 3> bytes{};
    int byteCount = 0;
    std::int64_t count = 0;
    int page = 0;
};

// What one byte did: at most one notice, and whether it completed a sheet.
struct Step {
    bool pageDone = false;
    Notice notice;
};

enum class Mode : std::int8_t {
    text,             // waiting for a control code or a command
    escape,           // ESC came
    parameters,       // the parameter bytes of command are coming
    graphics,         // graphicsLeft data bytes of ESC L or ESC S are coming
    okidataGraphics,  // every byte is a column, ETX introduces a command
    okidataCommand,   // ETX came in graphics mode
};

// Okidata ETX SO: a carriage return and seven pin rows of paper.
inline constexpr int okidataGraphicsLineFeed = 7 * unitsPerPinRow;

struct PrinterState {
    Family family = Family::epson;
    FamilyGeometry geometry = GeometryOf(Family::epson);
    Mode mode = Mode::text;
    std::uint8_t command = 0;
    std::array<std::uint8_t, 4> parameters{};
    int parametersHeld = 0;
    int parametersNeeded = 0;
    std::uint64_t commandOffset = 0;
    std::int32_t graphicsLeft = 0;
    int headColumn = 0;        // never beyond lineColumns: past the line nothing prints
    int headRow = 0;           // top pin, in 1/144 inch from the top of the sheet
    int lineSpacing = powerOnLineSpacing;
    int storedSpacing = powerOnLineSpacing;   // IBM: ESC A stores it, ESC 2 takes it
    bool beyondLineReported = false;          // once per line
    std::uint64_t offset = 0;                 // of the next byte
    int pageNumber = 1;
    bool pageInUse = false;    // bytes have come since this sheet began
    bool pageDone = false;     // the sheet is complete; the next byte begins a new one
    PaperPage page;
};

// Power-on state of a printer of this family, at the top of a blank sheet.
void StartPrinter(PrinterState& state, Family family);

// Interprets the next byte of the stream. When the step reports pageDone, state.page holds
// the finished sheet (number state.pageNumber) until the next call.
Step FeedByte(PrinterState& state, std::uint8_t byte);

struct StreamEnd {
    Notice cut;               // a command or graphics data left unfinished
    bool lastPage = false;    // the sheet in state.page was begun and never ended: write it
};

// The stream is over: reports what was cut short and whether a last, unfinished sheet remains.
StreamEnd EndStream(PrinterState& state);

}  // namespace quilbar::render
