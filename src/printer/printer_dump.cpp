#include "printer/printer_dump.h"

#include <array>

#include "host/chars.h"

namespace quilbar {

namespace {

// Pin weights of the band rows, top row first, in Prowriter and Okidata order (pin p of 7 has
// weight 2^p); the Epson path reads them from the other end, because its top pin is the high
// bit. In full size each image row drives two pins, except one row per band that has one
// pin alone: the band's bottom row in phase 0, its top row in phase 1.
constexpr std::array<std::int16_t, 4> fullLoneLowBit = {1, 6, 24, 96};
constexpr std::array<std::int16_t, 4> fullLoneHighBit = {3, 12, 48, 64};
constexpr std::array<std::int16_t, 7> quarterWeights = {1, 2, 4, 8, 16, 32, 64};

// The rows of a band use each of the seven pins once and never bit 7.
static_assert(1 + 6 + 24 + 96 == 127 && 3 + 12 + 48 + 64 == 127);
static_assert(1 + 2 + 4 + 8 + 16 + 32 + 64 == 127);

constexpr int maxBandRows = 7;

// A printer command of at most eight bytes.
struct Command {
    std::array<std::uint8_t, 8> bytes{};
    std::size_t size = 0;
};

template <typename... Byte>
constexpr Command Bytes(Byte... bytes) {
    static_assert(sizeof...(bytes) <= 8);
    return {{static_cast<std::uint8_t>(bytes)...}, sizeof...(bytes)};
}

// How a band's graphics command gives its count of printed columns after its bytes.
enum class ColumnCount : std::int8_t {
    none,
    lowHigh,       // the count as two bytes, low byte first
    fixedDigits,   // four decimal digits, the fixed text columnsText
};

// What one family in one size is told around the graphics bytes of a copy.
struct CommandSet {
    std::int16_t printerType;
    bool fullSize;
    Command start;            // once, before the first band
    Command bandStart;        // before each band's graphics bytes
    ColumnCount columnCount;
    Text columnsText;         // the digits of fixedDigits
    Command bandEnd;          // after each band: one band down
    Command graphicsEnd;      // after the last band, and after a stopped one
    Command pageEnd;          // after the last band and graphicsEnd
};

constexpr std::uint8_t esc = 0x1B;

// ESC A 7 (Epson, IBM) and ESC T 14 (Prowriter) set the line spacing to one band of seven pin
// rows (7/72 inch), so that each band end moves the paper down by one band. On the Okidata ETX
// (3) introduces its graphics commands: FS ETX to start, ETX SO the graphics line feed, ETX STX
// back to text; a data byte 3 is sent twice there (SendBandRecord).
constexpr std::array<CommandSet, 8> commandSets = {{
    // Epson quarter: ESC U 1E, ESC A 7; each band ESC L and its column count; CR LF.
    {epsonPrinter, false, Bytes(esc, 'U', 0x1E, esc, 'A', 7), Bytes(esc, 'L'), ColumnCount::lowHigh,
     Text::columnsQuarter, Bytes(0x0D, 0x0A), Bytes(), Bytes(0x0C)},
    // Epson full: the same commands, twice the columns.
    {epsonPrinter, true, Bytes(esc, 'U', 0x1E, esc, 'A', 7), Bytes(esc, 'L'), ColumnCount::lowHigh,
     Text::columnsFull, Bytes(0x0D, 0x0A), Bytes(), Bytes(0x0C)},
    // IBM quarter: the Epson's commands, and ESC 2 after its start.
    {ibmPrinter, false, Bytes(esc, 'U', 0x1E, esc, 'A', 7, esc, '2'), Bytes(esc, 'L'), ColumnCount::lowHigh,
     Text::columnsQuarter, Bytes(0x0D, 0x0A), Bytes(), Bytes(0x0C)},
    // IBM full.
    {ibmPrinter, true, Bytes(esc, 'U', 0x1E, esc, 'A', 7, esc, '2'), Bytes(esc, 'L'), ColumnCount::lowHigh,
     Text::columnsFull, Bytes(0x0D, 0x0A), Bytes(), Bytes(0x0C)},
    // Prowriter quarter: ESC T 1 4, ESC >, ESC Q; each band ESC S 0432; CR LF.
    {prowriterPrinter, false, Bytes(esc, 'T', '1', '4', esc, '>', esc, 'Q'), Bytes(esc, 'S'),
     ColumnCount::fixedDigits, Text::columnsQuarter, Bytes(0x0D, 0x0A), Bytes(), Bytes(0x0C)},
    // Prowriter full: each band ESC S 0864.
    {prowriterPrinter, true, Bytes(esc, 'T', '1', '4', esc, '>', esc, 'Q'), Bytes(esc, 'S'),
     ColumnCount::fixedDigits, Text::columnsFull, Bytes(0x0D, 0x0A), Bytes(), Bytes(0x0C)},
    // Okidata quarter: FS ETX; no band command; ETX SO; ETX STX before the form feed.
    {okidataPrinter, false, Bytes(0x1C, 3), Bytes(), ColumnCount::none, Text::columnsQuarter, Bytes(3, 0x0E),
     Bytes(3, 2), Bytes(0x0C)},
    // Okidata full.
    {okidataPrinter, true, Bytes(0x1C, 3), Bytes(), ColumnCount::none, Text::columnsFull, Bytes(3, 0x0E),
     Bytes(3, 2), Bytes(0x0C)},
}};

// The Prowriter's digits are the printed columns of a line: 4 x 108 quarter, 8 x 108 full.
static_assert(FixedText(Text::columnsQuarter).starts_with("0432~"));
static_assert(FixedText(Text::columnsFull).starts_with("0864~"));

// The row of printerType (1, 2, 3 or 5, as DumpImage has settled it) in the size.
constexpr const CommandSet& CommandsFor(std::int16_t printerType, bool fullSize) {
    for (const CommandSet& row : commandSets) {
        if (row.printerType == printerType && row.fullSize == fullSize) return row;
    }
    return commandSets[0];
}

enum class Family : std::int8_t { epson, prowriter, okidata };

// The state of one copy: its format, the current band and the column walk across it.
struct DumpWalk {
    Family family = Family::epson;
    bool fullSize = false;
    int bandRows = 7;
    std::array<int, maxBandRows> rowWord{};      // rowStart of each band row, -1 for none
    std::array<std::int16_t, maxBandRows> weight{};
    int wordOffset = 0;
    std::uint16_t mask = 1;
    bool secondOfPair = false;                   // Okidata quarter size: next column closes a pair
    int pairByte = 0;
};

void SendRecord(Devices& devices, CharBuffer& record) {
    WriteChars(devices, Channel::printer, record);
    record.clear();
}

// Appends one byte; a full buffer is sent first. The geometries of the program never fill
// it, and record boundaries do not show on the printer.
void AppendByte(Devices& devices, CharBuffer& record, std::int16_t byte) {
    if (record.last() >= record.capacity + 1) SendRecord(devices, record);
    const int next = record.last() + 1;
    record[next] = byte;
    record[1] = static_cast<std::int16_t>(next);
}

// Builds one record of the band's next `columns` image columns and sends it. The column byte
// is the sum of the weights of the band rows whose dot is set; the walk's word offset, mask
// and pairing carry over to the next record.
template <int bandRows>
void SendBandRecord(Devices& devices, const RasterImage& image, DumpWalk& walk, CharBuffer& record,
                    int columns) {
    // The walk in locals: the record's stores would otherwise make the compiler reload it.
    std::array<int, bandRows> weight{};
    for (int j = 0; j < bandRows; ++j) weight[j] = walk.weight[static_cast<std::size_t>(j)];
    std::array<unsigned, bandRows> rowBits{};
    unsigned mask = walk.mask;
    int wordOffset = walk.wordOffset;
    bool secondOfPair = walk.secondOfPair;
    int pairByte = walk.pairByte;
    const bool okidata = walk.family == Family::okidata;
    const bool fullSize = walk.fullSize;

    int last = 1;
    // A full buffer is sent first; the geometries of the program never fill it, and
    // record boundaries do not show on the printer. Inlined, so that no build makes a call of
    // each byte (a sanitizer build otherwise would, and spend most of a fuzz input there).
    auto put = [&](int byte) __attribute__((always_inline)) {
        if (last >= record.capacity + 1) {
            record[1] = static_cast<std::int16_t>(last);
            WriteChars(devices, Channel::printer, record);
            last = 1;
        }
        record[++last] = static_cast<std::int16_t>(byte);
    };
    for (int k = 0; k < columns; ++k) {
        // The rows' words under the walk, loaded at each new word and at a record that
        // starts inside one.
        if (mask == 1 || k == 0) {
            for (int j = 0; j < bandRows; ++j) {
                const int word = walk.rowWord[static_cast<std::size_t>(j)];
                rowBits[j] = word < 0 ? 0u : image.bits[static_cast<std::size_t>(word + wordOffset)];
            }
        }
        int column = 0;
        for (int j = 0; j < bandRows; ++j) {
            // Without a branch on the dot: a picture's dots follow no pattern the processor
            // could predict.
            const int set = (rowBits[j] & mask) != 0;
            column += weight[j] & -set;
        }
        mask <<= 1;
        if (mask == 0x10000) {
            mask = 1;
            ++wordOffset;
        }

        if (!okidata) {
            put(column);
            if (fullSize) put(column);
            continue;
        }
        if (!fullSize) {
            secondOfPair = !secondOfPair;
            if (secondOfPair) {
                pairByte = column;
                continue;
            }
            column |= pairByte;
        }
        put(column);
        // ETX introduces the Okidata's graphics commands; a data byte 3 is sent twice.
        if (column == 3) put(3);
    }
    record[1] = static_cast<std::int16_t>(last);
    WriteChars(devices, Channel::printer, record);
    record.clear();

    walk.mask = static_cast<std::uint16_t>(mask);
    walk.wordOffset = wordOffset;
    walk.secondOfPair = secondOfPair;
    walk.pairByte = pairByte;
}

// Fixes the band rows from top row y0 downward and their pin weights for this phase.
void StartBand(const RasterImage& image, DumpWalk& walk, int y0, int phase) {
    const bool epson = walk.family == Family::epson;
    // Phase 0 leaves the bottom pin alone: the high bit on Prowriter and Okidata, the low
    // bit on the Epson path; phase 1 the top pin.
    const auto& full = (phase == 0) != epson ? fullLoneHighBit : fullLoneLowBit;
    for (int j = 0; j < walk.bandRows; ++j) {
        const auto from = static_cast<std::size_t>(epson ? walk.bandRows - 1 - j : j);
        walk.weight[static_cast<std::size_t>(j)] = walk.fullSize ? full[from] : quarterWeights[from];
        // A band reaching below row 0 (a height that is not a multiple of 7) prints blank there.
        const int y = y0 - j;
        walk.rowWord[static_cast<std::size_t>(j)] =
            y >= 0 && y < image.height ? image.rowStart[static_cast<std::size_t>(y)] : -1;
    }
    walk.wordOffset = 0;
    walk.mask = 1;
}

// Sends command as one record.
void SendCommand(Devices& devices, CharBuffer& record, const Command& command) {
    if (command.size == 0) return;
    record.clear();
    for (std::size_t i = 0; i < command.size; ++i) AppendByte(devices, record, command.bytes[i]);
    SendRecord(devices, record);
}

// The command that opens a band's graphics line, with its count of printed columns when the
// family takes one; an Okidata needs none.
void SendBandStart(Devices& devices, CharBuffer& record, const CommandSet& commands, int printedColumns) {
    if (commands.bandStart.size == 0) return;
    record.clear();
    for (std::size_t i = 0; i < commands.bandStart.size; ++i) AppendByte(devices, record, commands.bandStart.bytes[i]);
    switch (commands.columnCount) {
        case ColumnCount::lowHigh:
            AppendByte(devices, record, static_cast<std::int16_t>(printedColumns % 256));
            AppendByte(devices, record, static_cast<std::int16_t>(printedColumns / 256));
            break;
        case ColumnCount::fixedDigits:
            AppendText(FixedText(commands.columnsText), record, 4);
            break;
        case ColumnCount::none:
            break;
    }
    SendRecord(devices, record);
}

}  // namespace

void DumpImage(Devices& devices, const RasterImage& image, std::int16_t printerType) {
    // The main sequence has already turned Okidata 82 (4) into 3; it is taken as 3 here too.
    // Any other type takes the Epson path, with IBM's extra command only for 5.
    DumpWalk walk;
    walk.family = printerType == prowriterPrinter ? Family::prowriter
                  : printerType == okidataPrinter || printerType == 4 ? Family::okidata
                                                                      : Family::epson;
    walk.fullSize = image.sizeCode == 4;
    walk.bandRows = walk.fullSize ? 4 : 7;

    const int printedColumns = walk.fullSize ? 2 * image.width : image.width;
    const int records = walk.fullSize ? 8 : 4;
    const int columnsPerRecord = image.width / records;

    CharBuffer record(CharBuffer::maxCapacity);

    const std::int16_t commandsType = walk.family == Family::prowriter ? std::int16_t{prowriterPrinter}
                                      : walk.family == Family::okidata ? std::int16_t{okidataPrinter}
                                      : printerType == ibmPrinter      ? std::int16_t{ibmPrinter}
                                                                       : std::int16_t{epsonPrinter};
    const CommandSet& commands = CommandsFor(commandsType, walk.fullSize);
    SendCommand(devices, record, commands.start);

    int phase = 0;
    for (int y0 = image.height - 1; y0 >= 1;) {
        StartBand(image, walk, y0, phase);

        SendBandStart(devices, record, commands, printedColumns);

        // A stop asked for in the band: its graphics command gets all its columns, the rest
        // blank (as rows below the image print), and its line end, so that the printer reads
        // whatever comes next as text.
        bool stopped = false;
        for (int r = 0; r < records; ++r) {
            if (!stopped && PrintStopAsked(devices)) {
                stopped = true;
                walk.rowWord.fill(-1);
            }
            if (walk.fullSize) {
                SendBandRecord<4>(devices, image, walk, record, columnsPerRecord);
            } else {
                SendBandRecord<7>(devices, image, walk, record, columnsPerRecord);
            }
        }

        SendCommand(devices, record, commands.bandEnd);
        if (stopped) {
            SendCommand(devices, record, commands.graphicsEnd);
            Flush(devices, Channel::printer);
            throw PrintStopped{devices.printer.stop->signal};
        }

        if (walk.fullSize) {
            y0 -= phase == 0 ? 3 : 4;
            phase = 1 - phase;
        } else {
            y0 -= 7;
        }
    }

    SendCommand(devices, record, commands.graphicsEnd);
    SendCommand(devices, record, commands.pageEnd);
}

}  // namespace quilbar
