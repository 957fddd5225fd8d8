/*
 * Plays a printer's byte stream onto a page, one byte at a time, as a state machine held in
 * PrinterState. StartPrinter comes first, then FeedByte for each byte, then EndStream. FeedByte
 * hands the byte to the handler for the current mode, and the handler moves the head, places dots
 * or changes the mode. A finished sheet is only flagged: its dots stay in state.page until the
 * next FeedByte or EndStream, so the caller must draw it before that call.
 */
#include "render/printer_interpreter.h"

namespace quilbar::render {

namespace {

constexpr std::uint8_t escape = 0x1B;
constexpr std::uint8_t etx = 0x03;

bool EpsonLike(Family family) { return family == Family::epson || family == Family::ibm; }

Notice MakeNotice(NoticeKind kind, std::uint64_t offset, std::uint8_t first) {
    Notice notice;
    notice.kind = kind;
    notice.offset = offset;
    notice.bytes[0] = first;
    notice.byteCount = 1;
    return notice;
}

Notice MakeNotice(NoticeKind kind, std::uint64_t offset, std::uint8_t first, std::uint8_t second) {
    Notice notice = MakeNotice(kind, offset, first);
    notice.bytes[1] = second;
    notice.byteCount = 2;
    return notice;
}

// Dots that the lower pins put past the form's end are carried to the top of the new sheet.
// pageInUse stays false until a byte arrives for it.
void BeginNextSheet(PrinterState& state) {
    CarryToNextSheet(state.page);
    ++state.pageNumber;
    state.pageInUse = false;
    state.pageDone = false;
}

void CarriageReturn(PrinterState& state) {
    state.headColumn = 0;
    state.beyondLineReported = false;
}

// Moves the paper up by spacing; past the end of the form the sheet is complete and the
// head goes on at the same distance into the next one, as on continuous paper.
void FeedPaper(PrinterState& state, int spacing, Step& step) {
    state.beyondLineReported = false;
    state.headRow += spacing;
    if (state.headRow >= formLengthUnits) {
        // The remainder carries over: row 1580 plus a spacing of 24 is 1604, which becomes row 20
        // of the next sheet. Keeping headRow below formLengthUnits is also what keeps the lowest
        // pin, 14 rows further down, inside the page's overhang.
        state.headRow -= formLengthUnits;
        step.pageDone = true;
        step.notice.kind = NoticeKind::pastForm;
        step.notice.offset = state.offset;
        step.notice.page = state.pageNumber;
        state.pageDone = true;
    }
}

// Completes the sheet even when nothing was printed on it and, unlike FeedPaper, raises no notice.
void FormFeed(PrinterState& state, Step& step) {
    CarriageReturn(state);
    state.headRow = 0;
    step.pageDone = true;
    state.pageDone = true;
}

// Fires the pins of one graphics byte at the head's place and moves it one column on.
void PrintColumn(PrinterState& state, std::uint8_t byte, Step& step) {
    if (state.headColumn >= state.geometry.lineColumns) {
        // Reported once per line; a carriage return or paper feed arms the notice again. The byte
        // itself is dropped and the head stays where it is.
        if (!state.beyondLineReported) step.notice = MakeNotice(NoticeKind::beyondLine, state.offset, byte);
        state.beyondLineReported = true;
        return;
    }
    for (int bit = 0; bit < 8; ++bit) {
        if ((byte >> bit & 1) == 0) continue;
        const int pin = PinOfBit(state.family, bit);
        if (pin < 0) {
            step.notice = MakeNotice(NoticeKind::noPin, state.offset, byte);
            continue;
        }
        // Pins are two page rows apart. For Epson, byte 0x81 fires pin 0 at headRow and pin 7 at
        // headRow + 14; for an Okidata its bit 7 has no pin, but bit 0 still prints and the head
        // still moves on.
        PlaceDot(state.page, state.headColumn, state.headRow + pin * unitsPerPinRow);
    }
    ++state.headColumn;
}

void ExpectParameters(PrinterState& state, std::uint8_t command, int count) {
    state.command = command;
    state.parametersHeld = 0;
    state.parametersNeeded = count;
    state.mode = Mode::parameters;
}

void StartGraphics(PrinterState& state, std::int32_t count) {
    state.graphicsLeft = count;
    // A count of zero must not enter graphics mode: FeedByte decrements before comparing with
    // zero, so the mode would not end.
    state.mode = count > 0 ? Mode::graphics : Mode::text;
}

void TextByte(PrinterState& state, std::uint8_t byte, Step& step) {
    if (byte == 0x0D) {
        CarriageReturn(state);
    } else if (byte == 0x0A) {
        // ESC/P printers also return the head with a line feed; the others only move paper.
        if (EpsonLike(state.family)) CarriageReturn(state);
        FeedPaper(state, state.lineSpacing, step);
    } else if (byte == 0x0C) {
        FormFeed(state, step);
    } else if (byte == escape && !IsOkidata(state.family)) {
        state.mode = Mode::escape;
        // Remembers where the ESC stood, so that later notices about the command point to its
        // beginning rather than to the byte that revealed the problem.
        state.commandOffset = state.offset;
    } else if (byte == etx && IsOkidata(state.family)) {
        state.mode = Mode::okidataGraphics;
    } else if (byte == 0x1C && IsOkidata(state.family)) {
        // FS, which starts every Okidata copy, selects a character pitch: no effect on graphics.
    } else {
        // Printable characters end up here as well: text is reported, not drawn.
        step.notice = MakeNotice(NoticeKind::unknownByte, state.offset, byte);
    }
}

void EscapeCommand(PrinterState& state, std::uint8_t byte, Step& step) {
    // Text is the default outcome, covering commands without parameters and unknown ones;
    // ExpectParameters overrides it. Bytes following an unknown command are read as text.
    state.mode = Mode::text;
    if (EpsonLike(state.family)) {
        switch (byte) {
            case 'U': ExpectParameters(state, byte, 1); return;   // print direction
            case 'A': ExpectParameters(state, byte, 1); return;   // line spacing n/72 inch
            case 'L': ExpectParameters(state, byte, 2); return;   // 120-dpi graphics, count
            case '2':
                // Epson: 1/6 inch; IBM: start the spacing that ESC A stored.
                state.lineSpacing = state.family == Family::ibm ? state.storedSpacing : powerOnLineSpacing;
                return;
            default: break;
        }
    } else {
        switch (byte) {
            case 'T': ExpectParameters(state, byte, 2); return;   // line spacing nn/144 inch
            case 'S': ExpectParameters(state, byte, 4); return;   // graphics, 4-digit count
            case '>': return;                                     // unidirectional printing
            case 'Q': return;                                     // 17 cpi: 136-dpi graphics
            default: break;
        }
    }
    step.notice = MakeNotice(NoticeKind::unknownCommand, state.commandOffset, escape, byte);
}

// Relies on ParameterByte having let only digits through: '0', '4', '8', '0' gives 480.
int DecimalParameters(const PrinterState& state) {
    int value = 0;
    for (int i = 0; i < state.parametersHeld; ++i) value = value * 10 + (state.parameters[static_cast<std::size_t>(i)] - '0');
    return value;
}

void ParameterByte(PrinterState& state, std::uint8_t byte, Step& step) {
    const bool decimal = !EpsonLike(state.family);
    if (decimal && (byte < '0' || byte > '9')) {
        // The offending byte is used up by the notice and not read again as text, and the command
        // is abandoned with the digits held so far. The offset is that of this byte, not of the
        // ESC.
        step.notice = MakeNotice(NoticeKind::badDigit, state.offset, escape, state.command);
        step.notice.bytes[2] = byte;
        step.notice.byteCount = 3;
        state.mode = Mode::text;
        return;
    }
    state.parameters[static_cast<std::size_t>(state.parametersHeld++)] = byte;
    if (state.parametersHeld < state.parametersNeeded) return;

    // Set before the switch because StartGraphics may replace it with graphics mode.
    state.mode = Mode::text;
    const int n = state.parameters[0];
    switch (state.command) {
        case 'U': break;
        case 'A':
            // On IBM the value waits for ESC 2. The start sequence's ESC A 7 stores 14 units, and
            // the ESC 2 after it puts them into force; on Epson ESC A acts at once.
            if (state.family == Family::ibm) {
                state.storedSpacing = n * unitsPerPinRow;
            } else {
                state.lineSpacing = n * unitsPerPinRow;
            }
            break;
        // The count comes low byte first: 0xE0, 0x01 is 224 + 256 = 480 columns.
        case 'L': StartGraphics(state, n + 256 * state.parameters[1]); break;
        case 'T': state.lineSpacing = DecimalParameters(state); break;
        case 'S': StartGraphics(state, DecimalParameters(state)); break;
        default: break;
    }
}

void OkidataCommand(PrinterState& state, std::uint8_t byte, Step& step) {
    // The printer stays in graphics after each command except 0x02, even an unknown one, which is
    // reported and skipped.
    state.mode = Mode::okidataGraphics;
    switch (byte) {
        case etx: PrintColumn(state, byte, step); break;   // a data byte 3, sent twice
        case 0x0E:                                          // graphics line feed
            CarriageReturn(state);
            FeedPaper(state, okidataGraphicsLineFeed, step);
            break;
        case 0x02: state.mode = Mode::text; break;          // end of graphics
        default: step.notice = MakeNotice(NoticeKind::unknownCommand, state.commandOffset, etx, byte); break;
    }
}

}  // namespace

void StartPrinter(PrinterState& state, Family family) {
    state.family = family;
    state.geometry = GeometryOf(family);
    state.mode = Mode::text;
    state.parametersHeld = state.parametersNeeded = 0;
    state.graphicsLeft = 0;
    state.headColumn = 0;
    state.headRow = 0;
    state.lineSpacing = state.storedSpacing = powerOnLineSpacing;
    state.beyondLineReported = false;
    state.offset = 0;
    state.pageNumber = 1;
    state.pageInUse = false;
    state.pageDone = false;
    // Clears only the rows the page records as inked, so a state can be started again after an
    // earlier stream.
    ClearPage(state.page);
}

Step FeedByte(PrinterState& state, std::uint8_t byte) {
    if (state.pageDone) BeginNextSheet(state);
    // Any byte counts, even one that prints nothing, so EndStream reports a last page for it.
    state.pageInUse = true;
    Step step;
    switch (state.mode) {
        case Mode::text: TextByte(state, byte, step); break;
        case Mode::escape: EscapeCommand(state, byte, step); break;
        case Mode::parameters: ParameterByte(state, byte, step); break;
        case Mode::graphics:
            PrintColumn(state, byte, step);
            // Counts bytes, not printed columns: those dropped beyond the line's end are used up
            // too.
            if (--state.graphicsLeft == 0) state.mode = Mode::text;
            break;
        case Mode::okidataGraphics:
            // In this mode 0x0D and 0x0A are pin patterns like other bytes; only ETX is special,
            // and the byte after it decides what it means.
            if (byte == etx) {
                state.mode = Mode::okidataCommand;
                state.commandOffset = state.offset;
            } else {
                PrintColumn(state, byte, step);
            }
            break;
        case Mode::okidataCommand: OkidataCommand(state, byte, step); break;
    }
    // Advanced last, so that handlers see the zero-based position of the byte they are given.
    ++state.offset;
    return step;
}

StreamEnd EndStream(PrinterState& state) {
    // After a final form feed this leaves an unused sheet, so lastPage is false unless dots were
    // carried over from the sheet before.
    if (state.pageDone) BeginNextSheet(state);
    StreamEnd end;
    switch (state.mode) {
        case Mode::text: break;
        case Mode::escape: end.cut = MakeNotice(NoticeKind::cutCommand, state.commandOffset, escape); break;
        case Mode::parameters:
            end.cut = MakeNotice(NoticeKind::cutCommand, state.commandOffset, escape, state.command);
            break;
        case Mode::graphics:
            end.cut.kind = NoticeKind::cutGraphics;
            end.cut.offset = state.commandOffset;
            // The number of data bytes that were announced but did not arrive.
            end.cut.count = state.graphicsLeft;
            break;
        case Mode::okidataGraphics:
            end.cut.kind = NoticeKind::cutGraphicsMode;
            end.cut.offset = state.offset;
            break;
        case Mode::okidataCommand: end.cut = MakeNotice(NoticeKind::cutCommand, state.commandOffset, etx); break;
    }
    state.mode = Mode::text;
    end.lastPage = state.pageInUse || !PageIsBlank(state.page);
    return end;
}

}  // namespace quilbar::render
