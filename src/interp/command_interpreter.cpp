#include "interp/command_interpreter.h"

#include "dialogue/plot_file_read_ahead.h"

namespace quilbar {
namespace {

constexpr std::int16_t escapeCode = 27;
constexpr std::int16_t endOfText = 3;   // ETX, the end of a label text

enum Mnemonic : int { PA = 1, PU, PD, EN, LB, SI, DI, CP, SL, SR, SC };

bool IsLetter(std::int16_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool IsMarker(float value) { return value == listEndMark || value == fileEndMark; }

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
    }

    void ReadPair(float& first, float& second) {
        quilbar::ReadPair(interp.numbers, io.reader, io.devices, first, second);
    }

    // PA, PU, PD: every pair is plotted as soon as it is read. False at the end of the file.
    bool PlotPairs() {
        CommandParameters& p = interp.parameters;
        PlotState& pen = interp.pen;
        const bool usualSeparators = UsualSeparators(interp.numbers);
        for (;;) {
            bool lineJustRead = false;
            while (usualSeparators) {
                if (PlotShortPairs() != 0) return true;
                // Nothing taken from a line just read: the pair reading takes it from here.
                if (lineJustRead && io.reader.linePos == 1) break;
                lineJustRead = false;
                // A list that goes on in the next line: that line is read here, as the pair's
                // first request would, so that its pairs are drawn by the short path too.
                if (io.reader.lineEnd < 0 || CharsLeftInLine(io.reader) != 0) break;
                if (const std::int16_t ended = PlotWholeRunLines(); ended >= 0) {
                    if (ended != 0) return true;
                    continue;
                }
                if (!ReadNextLine(io.reader, io.devices, true)) {
                    p.X = fileEndMark;
                    return false;
                }
                lineJustRead = true;
            }
            quilbar::ReadPair(interp.numbers, io.reader, io.devices, p.X, p.Y, lineJustRead);
            if (p.X == fileEndMark) return false;
            if (p.X == listEndMark) return true;
            const DotPoint dot = UnitsToDots(interp.space, p.X, p.Y);
            pen.penX = dot.x;
            pen.penY = dot.y;
            PlotTo(io.rasterizer, io.image, pen.penX, pen.penY, pen.penDown);
            if (SeparatorNext()) {
                // Nothing to collect before it: the collection would hand out no character.
                if (ReadOne() != ',') return true;
                continue;
            }
            if (!Collect(interp.numbers.separators)) return false;
            const std::int16_t separator = ReadOne();
            if (separator < 0) return false;
            if (separator != ',') return true;
        }
    }

    // The pairs of short fields that follow one another in the current line, each plotted as
    // PlotPairs would: the parameters, the pen, the rasterizer and the reader are left as
    // that would leave them, but are kept in registers meanwhile. Returns the separator that
    // ended the list (';'), or 0 when the next pair is not a short one inside this line.
    std::int16_t PlotShortPairs() {
        PlotFileReader& reader = io.reader;
        int pos = reader.linePos;
        // Runs read ahead are taken as they are; any other is read here. The pairs are read
        // first and drawn after, so that reading does not wait on the drawing's stores.
        ShortPair read[maxShortPairsInLine];
        const ShortPair* pairs = read;
        int count = 0;
        std::int16_t ended = 0;
        const LineRunsView ahead = reader.lineRuns;
        const ShortPairRun* run = ahead.runs != nullptr ? FindShortPairRun(*ahead.runs, pos) : nullptr;
        if (run != nullptr) {
            pairs = ahead.pairs + run->first;
            count = run->count;
            pos = run->to;
            ended = run->ended;
        } else {
            count = ReadShortPairRun(reader.lineBuffer.element.data(), reader.lineEnd, pos, read, ended);
        }
        reader.linePos = static_cast<std::int16_t>(pos);
        if (count == 0) return ended;
        PlotPairRun(pairs, count, run != nullptr);
        return ended;
    }

    // The lines read ahead that follow in a list and are each taken whole by their run from
    // their start, taken at once, as PlotShortPairs would take them one by one: one polyline
    // for them all. Returns the separator that ended the list (';'), 0 when it goes on, -1
    // when the next line is not such a line.
    std::int16_t PlotWholeRunLines() {
        PlotFileReadAhead* const ahead = io.devices.plotFile.readAhead;
        if (ahead == nullptr || ahead->drawersStarted == 0) return -1;
        WholeRunLines lines;
        if (!TakeWholeRunLines(*ahead, io.devices.plotFile, lines)) return -1;
        PlotFileReader& reader = io.reader;
        // The last line is used up; its characters, like the others', are never looked at.
        reader.lineEnd = lines.lastLineEnd;
        reader.linePos = lines.lastLineEnd;
        reader.lineRuns = lines.lastRuns;
        PlotPairRun(lines.pairs, lines.count, true);
        return lines.ended;
    }

    // Where PlotTo to the dot of each of pairs leaves the pen: at the last of them inside the
    // image. last is the dot of the last pair.
    void MoveAlong(const ShortPair* pairs, int count, DotPoint last) {
        const RasterImage& image = io.image;
        DotPoint dot = last;
        for (int k = count - 1;;) {
            if (dot.x >= 0 && dot.x < image.width && dot.y >= 0 && dot.y < image.height) {
                io.rasterizer.cx = static_cast<std::int16_t>(dot.x);
                io.rasterizer.cy = static_cast<std::int16_t>(dot.y);
                return;
            }
            if (--k < 0) return;
            dot = UnitsToDots(interp.space, pairs[k].x, pairs[k].y);
        }
    }

    // PlotTo for the dot of each of pairs in turn, as PlotPairs plots them, leaving X, Y and
    // the pen at the last one. Pairs read ahead are left to the read-ahead's drawer when it
    // has one, and the pen moves here as the drawing would move it.
    void PlotPairRun(const ShortPair* pairs, int count, bool readAhead) {
        interp.parameters.X = pairs[count - 1].x;
        interp.parameters.Y = pairs[count - 1].y;
        const PlotSpace space = interp.space;
        const DotPoint last = UnitsToDots(space, pairs[count - 1].x, pairs[count - 1].y);
        interp.pen.penX = last.x;
        interp.pen.penY = last.y;
        const bool drawing = interp.pen.penDown == 1;
        PlotFileReadAhead* const ahead = io.devices.plotFile.readAhead;
        if (readAhead && drawing && ahead != nullptr &&
            DrawAhead(*ahead, io.image, io.rasterizer.cx, io.rasterizer.cy, pairs, count, space)) {
            MoveAlong(pairs, count, last);
            return;
        }
        PenWalk walk(io.rasterizer, io.image);
        for (int k = 0; k < count - 1; ++k) {
            const DotPoint dot = UnitsToDots(space, pairs[k].x, pairs[k].y);
            walk.MoveTo(dot.x, dot.y, drawing);
        }
        walk.MoveTo(last.x, last.y, drawing);
        walk.Store(io.rasterizer);
    }

    // True when the next character is a separator in the current line.
    bool SeparatorNext() const {
        if (CharsLeftInLine(io.reader) == 0) return false;
        const std::int16_t next = *NextCharInLine(io.reader);
        const CharBuffer& separators = interp.numbers.separators;
        for (int k = 2; k <= separators.last(); ++k) {
            if (separators[k] == next) return true;
        }
        return false;
    }

    // The text is drawn even when the file ended inside it: an ended collection draws nothing.
    bool Label() {
        Collect(interp.label.labelTerminators);
        PlotFileReadAhead* const ahead = io.devices.plotFile.readAhead;
        if (ahead != nullptr && DrawLabelAhead(*ahead, io.image, interp.transform, io.rasterizer.cx, io.rasterizer.cy,
                                               interp.pen.penX, interp.pen.penY, interp.collected)) {
            MoveAlongLabel(interp.transform, io.rasterizer, io.image, interp.pen.penX, interp.pen.penY,
                           interp.collected);
        } else {
            DrawLabel(interp.transform, io.rasterizer, io.image, interp.pen.penX, interp.pen.penY,
                      interp.collected);
        }
        return ReadOne() >= 0 && CommandEnd();
    }

    bool CharacterSize(int entry) {
        CommandParameters& p = interp.parameters;
        ReadPair(p.w, p.h);
        // A list that ended before its first number sets nothing; its ';' is read already.
        if (IsMarker(p.w)) return p.w != fileEndMark;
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
        ReadPair(p.run, p.rise);
        if (IsMarker(p.run)) return p.run != fileEndMark;
        if (p.run == 0.0f && p.rise == 0.0f) return CommandEnd();
        interp.label.dirY = -p.run;
        interp.label.dirX = p.rise;
        SetupTransform();
        return CommandEnd();
    }

    bool CharacterPlot() {
        CommandParameters& p = interp.parameters;
        ReadPair(p.spaces, p.lines);
        if (IsMarker(p.spaces)) return p.spaces != fileEndMark;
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
        ReadPair(p.xmin, p.xmax);
        ReadPair(p.ymin, p.ymax);
        if (p.xmin == fileEndMark || p.ymin == fileEndMark) return false;
        if (IsMarker(p.xmin) || IsMarker(p.ymin)) return true;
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
        for (;;) {
            const std::int16_t c = ReadOne();
            if (c < 0) return;
            if (c == escapeCode) {
                if (!Collect(interp.controlEnd) || ReadOne() < 0) return;
            } else if (IsLetter(c)) {
                const std::int16_t second = ReadOne();
                if (second < 0) return;
                if (!Command(LookUpMnemonic(interp.mnemonicTable, c, second))) return;
            }
        }
    }
};

}  // namespace

void InterpretPlotFile(CommandInterpreter& interp, PlotIO io, std::int16_t width,
                       std::int16_t height, const PrinterScale& row) {
    PlotFileReadAhead* const ahead = io.devices.plotFile.readAhead;
    if (ahead != nullptr) StartReadAheadDrawing(*ahead, io.image);
    Plot plot{interp, io, width, height, row};
    plot.Run();
    if (ahead != nullptr) FinishReadAheadDrawing(*ahead, io.image);
}

}  // namespace quilbar
