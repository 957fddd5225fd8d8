#include "interp/command_interpreter.h"

#include <array>
#include <span>

namespace quilbar {
namespace {

constexpr std::int16_t escapeCode = 27;
constexpr std::int16_t endOfText = 3;   // ETX, the end of a label text

enum Mnemonic : int { PA = 1, PU, PD, EN, LB, SI, DI, CP, SL, SR, SC };

bool IsLetter(std::int16_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsUpper(std::int16_t c) { return c >= 'A' && c <= 'Z'; }

// Entry number of the two characters in the mnemonic table, case included; 0 if none.
int LookUpMnemonic(const CharBuffer& table, std::int16_t first, std::int16_t second) {
    for (int k = 2; k + 1 <= table.last(); k += 2) {
        if (table[k] == first && table[k + 1] == second) return k / 2;
    }
    return 0;
}

struct Plot {
    CommandInterpreter& interp;
    PlotIO io;
    std::int16_t width;
    std::int16_t height;
    const PrinterScale& row;
    bool drawingBegun = false;   // one of the eleven commands has been read
    // The letters of PA, PU and PD as the table has them, for ReadPairCommand.
    PairCommandLetters pairCommands{-1, -1, -1};
    std::array<ShortPair, maxPairCommandPairs> pairRun{};

    // Reads one character; -1 at the end of the file.
    std::int16_t ReadOne() { return ReadPlotChar(io.reader, io.devices); }

    // Collects up to, not including, the next character of stopSet; false at the end of the file.
    bool Collect(const CharBuffer& stopSet) {
        ReadPlotChars(io.reader, io.devices, interp.collected, stopSet, -1);
        return !interp.collected.atEnd();
    }

    // Skips the rest of a command through its ';' (one collection of at most 79 characters).
    bool CommandEnd() { return Collect(interp.commandEnd) && ReadOne() >= 0; }

    void SetupTransform() {
        LabelState& label = interp.label;
        SetupLabelTransform(interp.transform, label.charHeight, label.charAspect, label.dirY,
                            label.dirX, label.slant, width, height, row.refWidth, row.refHeight);
    }

    void StartPlot() {
        LabelState& label = interp.label;
        label.charHeight = 5.0f;
        label.charAspect = 0.7f;
        label.dirY = -1.0f;
        label.dirX = 0.0f;
        label.slant = 0.0f;
        label.labelTerminators.clear();
        label.labelTerminators[2] = endOfText;
        label.labelTerminators[1] = 2;
        InitPlotSpace(interp.space, height, row);
        SetupTransform();
        SetupNumberReader(interp.numbers);
        interp.commandEnd.clear();
        interp.commandEnd[2] = ';';
        interp.commandEnd[1] = 2;
        interp.controlEnd.clear();
        interp.controlEnd[2] = ':';
        interp.controlEnd[1] = 2;
        interp.mnemonicTable.clear();
        AppendText(FixedText(Text::mnemonics), interp.mnemonicTable, 0);
        const CharBuffer& table = interp.mnemonicTable;
        for (const int entry : {PA, PU, PD}) {
            const std::int16_t first = table[2 * entry];
            const std::int16_t second = table[2 * entry + 1];
            // Only an entry that the look-up finds for its own letters; byte codes only.
            const bool taken = 2 * entry + 1 <= table.last() && IsLetter(first) && second >= 0 && second <= 255 &&
                               LookUpMnemonic(table, first, second) == entry;
            pairCommands[static_cast<std::size_t>(entry - PA)] = taken ? first + 256 * second : -1;
        }
        interp.misread.found = false;
        interp.misread.mnemonic = {};
        interp.misread.line = 0;
        io.reader.endAtLongLine = interp.misread.table != nullptr;
    }

    // True when the check is on and the instruction first second is one the 1983 reading
    // would draw otherwise than the file means; found then names it.
    bool Misreads(std::int16_t first, std::int16_t second) {
        MisreadCheck& check = interp.misread;
        if (check.table == nullptr || !IsUpper(first) || !IsUpper(second)) return false;
        const Misread kind = (*check.table)[MisreadIndex(static_cast<char>(first), static_cast<char>(second))];
        if (kind == Misread::none || (kind == Misread::afterDrawing && !drawingBegun)) return false;
        check.found = true;
        check.mnemonic = {static_cast<char>(first), static_cast<char>(second)};
        check.line = io.reader.lineNumber;
        return true;
    }

    // The end of the file, or where a long line ended it for the check.
    void NoteEnd() {
        if (!io.reader.endedAtLongLine) return;
        interp.misread.found = true;
        interp.misread.mnemonic = {};
        interp.misread.line = io.reader.lineNumber;
    }

    PairRead ReadPair(float& first, float& second) {
        return quilbar::ReadPair(interp.numbers, io.reader, io.devices, first, second);
    }

    // PA, PU, PD: every pair is plotted as soon as it is read. False at the end of the file.
    bool PlotPairs() {
        std::int16_t ended = 0;
        const int count = ReadShortPairRun(io.reader, pairRun.data(), ended);
        return PlotPairs(count, ended);
    }

    // PlotPairs once the short pairs that begin the list, count of them, are in pairRun and the
    // last one's separator, when it was a ';', is in ended.
    bool PlotPairs(int count, std::int16_t ended) {
        CommandParameters& p = interp.parameters;
        // The short pairs that follow in the line are read at once and plotted together.
        for (;;) {
            if (count > 0) {
                PlotPairList(std::span(pairRun.data(), static_cast<std::size_t>(count)));
                if (ended != 0) return true;
                // A list that goes on in the next line goes on with its short pairs.
                const ShortPairsRead following =
                    ReadFollowingShortPairs(io.reader, io.devices, pairRun.data(), static_cast<int>(pairRun.size()));
                count = following.count;
                ended = following.ended;
                if (count > 0) continue;
            }
            const PairRead read = ReadPair(p.X, p.Y);
            if (read == PairRead::pair) {
                const ShortPair pair{p.X, p.Y};
                PlotPairList(std::span(&pair, 1));
            } else if (read != PairRead::markerLeft) {
                return read == PairRead::listEnded;
            }
            const std::int16_t separator = ReadPairSeparator(interp.numbers, io.reader, io.devices);
            if (separator < 0) return false;
            if (separator != ',') return true;
            count = ReadShortPairRun(io.reader, pairRun.data(), ended);
        }
    }

    // PlotTo for the dot of each pair in turn, leaving X, Y and the pen at the last one.
    void PlotPairList(std::span<const ShortPair> pairs) {
        std::array<DotPoint, maxPairCommandPairs> dots;
        // The last dot is kept as it is made: read back from the array at once, it would wait
        // for the stores that put it there.
        DotPoint last{};
        for (std::size_t k = 0; k < pairs.size(); ++k) dots[k] = last = UnitsToDots(interp.space, pairs[k].x, pairs[k].y);
        interp.parameters.X = pairs.back().x;
        interp.parameters.Y = pairs.back().y;
        interp.pen.penX = last.x;
        interp.pen.penY = last.y;
        DrawPolyline(io.canvas, std::span(dots.data(), pairs.size()), interp.pen.penDown == 1);
    }

    // The text is drawn even when the file ended inside it: an ended collection draws nothing.
    bool Label() {
        Collect(interp.label.labelTerminators);
        DrawText(io.canvas, interp.transform, interp.pen.penX, interp.pen.penY, interp.collected);
        return ReadOne() >= 0 && CommandEnd();
    }

    bool CharacterSize(int entry) {
        CommandParameters& p = interp.parameters;
        const PairRead read = ReadPair(p.w, p.h);
        if (read == PairRead::fileEnded) return false;
        // A list that ended before its first number sets nothing, and its ';' is read
        // already; so does a first number not found while a marker of such a list is left.
        if (read != PairRead::pair) return true;
        if (p.w == 0.0f || p.h == 0.0f) return CommandEnd();
        LabelState& label = interp.label;
        if (entry == SI) {
            label.charHeight = p.h * row.labelDotsPerCm;
            label.charAspect = p.w / p.h;
        } else {
            label.charHeight = 19.1f * (row.labelDotsPerCm * (p.h / 100.0f));
            label.charAspect = ((p.w * 10300.0f) / 7650.0f) / p.h;
        }
        SetupTransform();
        return CommandEnd();
    }

    bool Direction() {
        CommandParameters& p = interp.parameters;
        const PairRead read = ReadPair(p.run, p.rise);
        if (read == PairRead::fileEnded) return false;
        if (read != PairRead::pair) return true;
        if (p.run == 0.0f && p.rise == 0.0f) return CommandEnd();
        interp.label.dirY = -p.run;
        interp.label.dirX = p.rise;
        SetupTransform();
        return CommandEnd();
    }

    bool CharacterPlot() {
        CommandParameters& p = interp.parameters;
        const PairRead read = ReadPair(p.spaces, p.lines);
        if (read == PairRead::fileEnded) return false;
        if (read != PairRead::pair) return true;
        CharacterMove(interp.transform, interp.pen.penX, interp.pen.penY, p.spaces, p.lines);
        return CommandEnd();
    }

    bool Slant() {
        if (!Collect(interp.numbers.separators)) return false;
        ParseReal(interp.label.slant, interp.collected, 0);
        SetupTransform();
        return CommandEnd();
    }

    bool Scale() {
        CommandParameters& p = interp.parameters;
        const PairRead xRange = ReadPair(p.xmin, p.xmax);
        if (xRange == PairRead::fileEnded) return false;
        const PairRead yRange = ReadPair(p.ymin, p.ymax);
        if (yRange == PairRead::fileEnded) return false;
        if (xRange != PairRead::pair || yRange != PairRead::pair) return true;
        if (p.xmin == p.xmax || p.ymin == p.ymax) return CommandEnd();
        ApplyScale(interp.space, p.xmin, p.xmax, p.ymin, p.ymax, row);
        return CommandEnd();
    }

    // Runs one recognised or unrecognised command; false when the plot is over.
    bool Command(int entry) {
        switch (entry) {
            case PA: return PlotPairs();
            case PU: interp.pen.penDown = 0; return PlotPairs();
            case PD: interp.pen.penDown = 1; return PlotPairs();
            case EN: return false;
            case LB: return Label();
            case SI:
            case SR: return CharacterSize(entry);
            case DI: return Direction();
            case CP: return CharacterPlot();
            case SL: return Slant();
            case SC: return Scale();
            default: return CommandEnd();
        }
    }

    void Run() {
        StartPlot();
        RunCommands();
        NoteEnd();
    }

    void RunCommands() {
        for (;;) {
            // Nearly every command is PA, PU or PD with short pairs: their letters and pairs are
            // read at once.
            if (const PairCommandRead read =
                    ReadPairCommand(io.reader, io.devices, pairCommands, pairRun.data(), static_cast<int>(pairRun.size()));
                read.command != 0) {
                const int entry = PA + read.command - 1;
                if (entry == PU) interp.pen.penDown = 0;
                if (entry == PD) interp.pen.penDown = 1;
                drawingBegun = true;
                // A list that ended in the line is all plotted.
                if (read.count > 0 && read.ended != 0) {
                    PlotPairList(std::span(pairRun.data(), static_cast<std::size_t>(read.count)));
                } else if (!PlotPairs(read.count, read.ended)) {
                    return;
                }
                continue;
            }
            const std::int16_t c = ReadOne();
            if (c < 0) return;
            if (c == escapeCode) {
                if (!Collect(interp.controlEnd) || ReadOne() < 0) return;
            } else if (IsLetter(c)) {
                const std::int16_t second = ReadOne();
                if (second < 0) return;
                const int entry = LookUpMnemonic(interp.mnemonicTable, c, second);
                if (entry == 0 && Misreads(c, second)) return;
                if (!Command(entry)) return;
                drawingBegun = drawingBegun || entry != 0;
            }
        }
    }
};

}  // namespace

void InterpretPlotFile(CommandInterpreter& interp, PlotIO io, std::int16_t width,
                       std::int16_t height, const PrinterScale& row) {
    Plot plot{interp, io, width, height, row};
    plot.Run();
}

}  // namespace quilbar
