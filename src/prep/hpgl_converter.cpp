// Instructions and state: the table of what each instruction does, the tokens handed to it,
// the resets of IN and DF, pages and the end, and the conversion's entry points.

#include "prep/hpgl_converter.h"

#include <memory>

#include "prep/convert_file.h"
#include "prep/converter_internals.h"
#include "prep/token_spool.h"

namespace quilbar::prep {

// What the converter does with one instruction. Its numbers are taken groupSize at a time by
// group, or else all together by end when the instruction is over; text takes the bytes of
// its label text, its symbol or its encoded data. notConverted says what is lost when the
// instruction cannot be expressed; such instructions are counted and named on standard error.
struct Instruction {
    // begin runs as soon as the mnemonic arrives, before any number of the instruction has been
    // taken. A null member skips its step, so an instruction with all of them null still takes its
    // tokens and does nothing with them.
    void (*begin)(Converter&) = nullptr;
    // With 0 the numbers collect in params until end. With a group size EndInstruction does not
    // call end, and an incomplete last group is dropped: PA with three numbers plots one pair and
    // loses the third number.
    int groupSize = 0;
    void (*group)(Converter&) = nullptr;
    void (*end)(Converter&) = nullptr;
    void (*text)(Converter&, unsigned char) = nullptr;
    // An instruction whose handlers may call CountNotConverted needs a text here, because
    // ConversionNotices appends it as a string wherever the count is not zero.
    const char* notConverted = nullptr;
};

// Reports a page end late, at the first drawing that follows it. Clearing pageBreak makes one page
// end count once, however much is drawn after it.
void MarkDrawn(Converter& c) {
    if (c.pageBreak) {
        ++c.notConverted[static_cast<std::size_t>(MnemonicIndex('P', 'G'))];
        c.pageBreak = false;
    }
    c.drawnOnPage = true;
}

// Counts against the instruction that began last, so mnemonicIndex must be set before a handler
// runs.
void CountNotConverted(Converter& c) { ++c.notConverted[static_cast<std::size_t>(c.mnemonicIndex)]; }

namespace {

// The shared reset of IN (initialize true) and DF. The coordinate state is replaced as a whole, so
// DF has to save P1 and P2 first and put them back before UpdateScaling works on that state. The
// writer, the counts and the page flags are left alone, so a reset in mid-file loses no output and
// no notices.
void ResetDefaults(Converter& c, bool initialize) {
    const Vec p1 = c.coords.p1, p2 = c.coords.p2;
    c.coords = CoordinateState{};
    if (initialize) {
        c.pen = PenState{};
    } else {
        c.coords.p1 = p1;
        c.coords.p2 = p2;
        // DF returns to absolute plotting but keeps the rest of the pen state, which IN replaces
        // entirely.
        c.pen.relative = false;
    }
    c.line = LineStyle{};
    c.polygon = PolygonState{};
    c.labels = LabelSettings{};
    c.cursor.chained = false;
    UpdateScaling(c.coords);
    UpdateClip(c);
}

void Initialize(Converter& c) { ResetDefaults(c, true); }
void Defaults(Converter& c) { ResetDefaults(c, false); }
// From here on HandleToken ignores what is left of the input; FinishConversion still closes the
// writer.
void End(Converter& c) { c.ended = true; }

// A page end matters only when something is drawn after it, over the page before.
void Page(Converter& c) {
    // A second page end with nothing drawn in between leaves pageBreak set, so two page ends in a
    // row count once at the next drawing.
    if (c.drawnOnPage) c.pageBreak = true;
    c.drawnOnPage = false;
}

// Whole turns such as 0, 360 or -720 leave a remainder of zero and change nothing; 90 is counted.
// Without a number nothing is counted.
void Rotate(Converter& c) {
    if (c.paramCount >= 1 && std::fmod(c.params[0], 360.0) != 0.0) CountNotConverted(c);
}

// A missing number counts as zero, so ES alone or ES0,0 reports nothing.
void ExtraSpace(Converter& c) {
    if ((c.paramCount >= 1 && c.params[0] != 0.0) || (c.paramCount >= 2 && c.params[1] != 0.0)) CountNotConverted(c);
}

void TextPath(Converter& c) {
    if (c.paramCount >= 1 && c.params[0] != 0.0) CountNotConverted(c);
}

// Counting in begin records the instruction even when it has no numbers; the ones it has are
// collected and ignored.
constexpr Instruction unknownInstruction{.begin = CountNotConverted, .notConverted = "unknown instruction"};
// Pens, widths, speeds, fills, fonts, character sets, paper, output requests, comments:
// nothing of them shows in QUILBAR's one-pen outline drawing.
constexpr Instruction dropped{};

constexpr Instruction NotConverted(const char* reason) { return {.begin = CountNotConverted, .notConverted = reason}; }

struct InstructionEntry {
    char first, second;
    Instruction instruction;
};

// The order of the entries does not matter, but of two entries for one mnemonic the later would
// win. For RO, ES, DV and the page ends the text is only the wording of a notice: their handlers
// decide from the numbers, or from later drawing, whether anything is counted.
constexpr InstructionEntry instructionList[] = {
    {'P', 'A', {.begin = BeginPlotAbsolute, .groupSize = 2, .group = PlotPairGroup}},
    {'P', 'R', {.begin = BeginPlotRelative, .groupSize = 2, .group = PlotPairGroup}},
    {'P', 'U', {.begin = BeginPenUp, .groupSize = 2, .group = PlotPairGroup}},
    {'P', 'D', {.begin = BeginPenDown, .groupSize = 2, .group = PlotPairGroup}},
    {'P', 'E', {.begin = BeginEncoded, .end = EndEncoded, .text = EncodedByte}},
    {'A', 'A', {.end = ArcAbsolute}}, {'A', 'R', {.end = ArcRelative}},
    {'A', 'T', {.end = ArcThreeAbsolute}}, {'R', 'T', {.end = ArcThreeRelative}},
    {'C', 'I', {.end = CircleInstruction}},
    {'E', 'A', {.end = RectangleAbsolute}}, {'R', 'A', {.end = RectangleAbsolute}},
    {'E', 'R', {.end = RectangleRelative}}, {'R', 'R', {.end = RectangleRelative}},
    {'E', 'W', {.end = WedgeInstruction}}, {'W', 'G', {.end = WedgeInstruction}},
    {'B', 'Z', {.groupSize = 6, .group = BezierAbsoluteGroup}},
    {'B', 'R', {.groupSize = 6, .group = BezierRelativeGroup}},
    {'P', 'M', {.end = PolygonMode}}, {'E', 'P', dropped}, {'F', 'P', {.end = FillPolygon}},
    {'I', 'N', {.end = Initialize}}, {'D', 'F', {.end = Defaults}},
    {'I', 'P', {.end = InputP1P2Absolute}}, {'I', 'R', {.end = InputP1P2Relative}},
    {'S', 'C', {.end = Scale}}, {'I', 'W', {.end = InputWindow}},
    {'R', 'O', {.end = Rotate, .notConverted = "rotated coordinate system"}},
    {'L', 'T', {.end = LineType}}, {'U', 'L', {.end = UserLineType}},
    {'L', 'B', {.begin = BeginLabel, .end = EndLabel, .text = LabelCharacter}},
    {'S', 'I', {.end = SizeAbsolute}}, {'S', 'R', {.end = SizeRelative}},
    {'D', 'I', {.end = DirectionAbsolute}}, {'D', 'R', {.end = DirectionRelative}},
    {'S', 'L', {.end = Slant}}, {'C', 'P', {.end = CharacterPlot}}, {'L', 'O', {.end = LabelOrigin}},
    {'C', 'T', {.end = ChordTolerance}}, {'S', 'M', {.text = SymbolCharacter}},
    {'T', 'L', {.end = TickLength}}, {'X', 'T', {.end = XTick}}, {'Y', 'T', {.end = YTick}},
    {'E', 'N', {.end = End}},
    // Every page end is counted as PG, once something is drawn over the page before.
    {'P', 'G', {.end = Page, .notConverted = "a further page, drawn over the first"}},
    {'F', 'R', {.end = Page}}, {'A', 'F', {.end = Page}}, {'A', 'H', {.end = Page}},
    {'E', 'S', {.end = ExtraSpace, .notConverted = "extra space between characters"}},
    {'D', 'V', {.end = TextPath, .notConverted = "text written downward or backward"}},
    {'B', 'L', NotConverted("buffered label")}, {'P', 'B', NotConverted("buffered label")},
    {'U', 'C', NotConverted("user-defined character")}, {'D', 'L', NotConverted("downloaded character")},
    {'D', 'T', dropped}, {'S', 'P', dropped}, {'P', 'W', dropped}, {'V', 'S', dropped},
    {'P', 'C', dropped}, {'N', 'P', dropped}, {'C', 'R', dropped}, {'M', 'C', dropped},
    {'P', 'P', dropped}, {'T', 'R', dropped}, {'W', 'U', dropped}, {'L', 'A', dropped},
    {'F', 'T', dropped}, {'P', 'T', dropped}, {'S', 'V', dropped}, {'A', 'S', dropped},
    {'B', 'P', dropped}, {'P', 'S', dropped}, {'Q', 'L', dropped}, {'M', 'T', dropped},
    {'O', 'P', dropped}, {'O', 'S', dropped}, {'O', 'E', dropped}, {'O', 'I', dropped},
    {'O', 'A', dropped}, {'O', 'C', dropped}, {'O', 'D', dropped}, {'O', 'F', dropped},
    {'O', 'G', dropped}, {'O', 'H', dropped}, {'O', 'L', dropped}, {'O', 'O', dropped},
    {'O', 'T', dropped}, {'O', 'W', dropped}, {'E', 'C', dropped}, {'D', 'C', dropped},
    {'D', 'P', dropped}, {'I', 'M', dropped}, {'C', 'A', dropped}, {'C', 'S', dropped},
    {'S', 'A', dropped}, {'S', 'S', dropped}, {'S', 'D', dropped}, {'A', 'D', dropped},
    {'S', 'B', dropped}, {'T', 'D', dropped}, {'C', 'F', dropped}, {'L', 'M', dropped},
    {'C', 'C', dropped}, {'C', 'M', dropped}, {'F', 'I', dropped}, {'F', 'N', dropped},
    {'K', 'Y', dropped}, {'G', 'C', dropped}, {'G', 'M', dropped}, {'V', 'A', dropped},
    {'V', 'C', dropped}, {'V', 'N', dropped}, {'F', 'S', dropped}, {'I', 'V', dropped},
    {'R', 'P', dropped}, {'M', 'G', dropped}, {'W', 'D', dropped}, {'C', 'O', dropped},
    {'C', 'V', dropped}, {'D', 'S', dropped}, {'N', 'R', dropped}, {'R', 'F', dropped},
    {'U', 'F', dropped}, {'A', 'C', dropped}, {'S', 'T', dropped}, {'G', 'P', dropped},
};

// Filling with unknownInstruction first gives each unlisted mnemonic a valid entry, so a lookup
// needs no test for a missing one.
constexpr std::array<Instruction, 26 * 26> BuildInstructionTable() {
    std::array<Instruction, 26 * 26> table{};
    table.fill(unknownInstruction);
    for (const InstructionEntry& e : instructionList) {
        table[static_cast<std::size_t>(MnemonicIndex(e.first, e.second))] = e.instruction;
    }
    return table;
}

constexpr std::array<Instruction, 26 * 26> instructionTable = BuildInstructionTable();

}  // namespace

void BeginInstruction(Converter& c, int mnemonicIndex) {
    if (c.spool != nullptr) SpoolBegin(*c.spool, c, mnemonicIndex);
    c.mnemonicIndex = mnemonicIndex;
    c.instruction = &instructionTable[static_cast<std::size_t>(c.mnemonicIndex)];
    c.paramCount = 0;
    ++c.instructionsRead;
    if (c.instruction->notConverted == unknownInstruction.notConverted) ++c.unknownInstructions;
    if (c.instruction->begin != nullptr) c.instruction->begin(c);
}

namespace {

// TakeNumber once the spool has the number.
inline void TakeSpooledNumber(Converter& c, double value) {
    const Instruction& in = *c.instruction;
    if (c.paramCount < static_cast<int>(c.params.size())) c.params[static_cast<std::size_t>(c.paramCount++)] = value;
    if (in.groupSize > 0 && c.paramCount == in.groupSize) {
        if (in.group == PlotPairGroup) {
            PlotPairGroup(c);   // a direct call, which the pair lists of most files are made of
        } else {
            in.group(c);
        }
        c.paramCount = 0;
    }
}

}  // namespace

void TakeNumber(Converter& c, double value) {
    if (c.spool != nullptr) SpoolNumber(*c.spool, c, value);
    TakeSpooledNumber(c, value);
}

void TakeText(Converter& c, unsigned char byte) {
    if (c.instruction->text == nullptr) return;
    if (c.spool != nullptr) SpoolText(*c.spool, byte);
    c.instruction->text(c, byte);
}

void EndInstruction(Converter& c) {
    if (c.spool != nullptr) SpoolEnd(*c.spool, c);
    const Instruction& in = *c.instruction;
    if (in.groupSize == 0 && in.end != nullptr) in.end(c);
    c.instruction = nullptr;
    c.paramCount = 0;
}

namespace {

// EndInstruction and then BeginInstruction of the same instruction, times times over, for one
// of pairs (which has no end to call, and a begin that sets what drawing its pairs keeps as it
// is), its spool records made.
void RepeatInstruction(Converter& c, int times) {
    c.paramCount = 0;
    c.instructionsRead += times;
    if (c.instruction->notConverted == unknownInstruction.notConverted) c.unknownInstructions += times;
    if (c.instruction->begin != nullptr) c.instruction->begin(c);
}

void HandleToken(Converter& c, const Token& t) {
    if (c.ended) return;
    if (t.kind == TokenKind::instruction) {
        BeginInstruction(c, MnemonicIndex(t.mnemonic[0], t.mnemonic[1]));
        return;
    }
    if (c.instruction == nullptr) return;
    switch (t.kind) {
        case TokenKind::number: TakeNumber(c, t.value); break;
        case TokenKind::labelChar:
        case TokenKind::encodedByte: TakeText(c, t.byte); break;
        case TokenKind::end: EndInstruction(c); break;
        case TokenKind::instruction: break;
    }
}

// A part of the drawing by what there is of it: a share of the line length, and counts of dots
// and label characters; the parts with nothing of them are left out. outside is what is not
// inside; a share is neither 0 % nor 100 % while a part is out and a part is in.
std::string PartsOutside(const DrawnAmounts& a) {
    std::string text;
    const auto add = [&](const std::string& part) { text += (text.empty() ? "" : ", ") + part; };
    const double out = a.length - a.lengthInside;
    if (a.length > 0.0 && out > 0.0) {
        char share[32] = "all";
        if (a.lengthInside > 0.0) std::snprintf(share, sizeof share, "%.1f %%", Clamp(100.0 * out / a.length, 0.1, 99.9));
        add(std::string(share) + " of the line length");
    }
    if (a.dots > a.dotsInside) add(std::to_string(a.dots - a.dotsInside) + " of " + std::to_string(a.dots) + (a.dots == 1 ? " dot" : " dots"));
    if (a.characters > a.charactersInside) {
        add(std::to_string(a.characters - a.charactersInside) + " of " + std::to_string(a.characters) +
            (a.characters == 1 ? " label character" : " label characters"));
    }
    return text;
}

}  // namespace

void StartConversion(Converter& c, const ConvertSettings& settings) {
    c = Converter{};
    c.measuring = settings.measuring;
    c.spool = settings.spool;
    c.lineLengths = settings.lineLengths;
    c.fit = settings.fit;
    if (!(c.fit.scale > 0.0) || !std::isfinite(c.fit.scale)) c.fit = FitTransform{};
    UpdateScaling(c.coords);
    UpdateClip(c);
    if (!c.measuring) {
        StartWriter(c.writer, settings.text, settings.file, settings.fd);
        // The file's pen starts where the plot before left QUILBAR's: a line drawn from there
        // before any move is written as drawn on from the pen, with no move to a place of its own.
        const Vec start = Fit(c, c.pen.at);
        if (Inside(c.clip, start)) StartAtPen(c.writer, RoundToArea(start));
    }
}

void ConvertBytes(Converter& c, std::string_view bytes) {
    Token token;
    for (;;) {
        if (c.instruction != nullptr && c.instruction->groupSize > 0 && !c.ended) {
            // Pair lists and curves, number after number without a token between, read a batch
            // at a time.
            std::array<double, 256> values;
            for (;;) {
                const int count = NextPlainNumbers(c.tokenizer, bytes, values.data(), static_cast<int>(values.size()));
                if (c.instruction->group == PlotPairGroup) {
                    // TakeNumber's steps, pairs at a time.
                    int k = 0;
                    if (c.paramCount == 1 && count > 0) TakeNumber(c, values[static_cast<std::size_t>(k++)]);
                    const int pairs = (count - k) / 2;
                    if (c.spool != nullptr) SpoolPairs(*c.spool, c, values.data() + k, pairs);
                    PlotPairs(c, values.data() + k, pairs);
                    for (k += 2 * pairs; k < count; ++k) TakeNumber(c, values[static_cast<std::size_t>(k)]);
                } else if (c.spool != nullptr && count > 4) {
                    // A long run to the spool at once.
                    SpoolNumbers(*c.spool, c, values.data(), count);
                    for (int k = 0; k < count; ++k) TakeSpooledNumber(c, values[static_cast<std::size_t>(k)]);
                } else {
                    for (int k = 0; k < count; ++k) TakeNumber(c, values[static_cast<std::size_t>(k)]);
                }
                if (count < static_cast<int>(values.size())) break;
            }
        }
        bool ended = false;
        std::array<char, 2> mnemonic{};
        // Instructions of a pair each, one after another, as most files of one pair a line have.
        std::array<double, 2> pair;
        std::array<double, 256> pairs;
        while (!c.ended) {
            if (c.instruction != nullptr && c.instruction->group == PlotPairGroup &&
                MnemonicIndex(c.tokenizer.mnemonic[0], c.tokenizer.mnemonic[1]) == c.mnemonicIndex) {
                // The instruction in progress again and again, as pstoedit's PD and gnuplot's PA
                // come: each ended and begun again, which repeats its begin as it was, and the
                // pairs drawn in one.
                const int count = NextRepeatedPairs(c.tokenizer, bytes, pairs.data(), static_cast<int>(pairs.size()));
                if (count > 0) {
                    if (c.spool != nullptr) {
                        // Past the first end, the ends and beginnings come with no pair in
                        // part and record nothing but the points.
                        SpoolEnd(*c.spool, c);
                        SpoolBegin(*c.spool, c, c.mnemonicIndex);
                        SpoolPairs(*c.spool, c, pairs.data(), count / 2);
                    }
                    RepeatInstruction(c, count / 2);
                    PlotPairs(c, pairs.data(), count / 2);
                    continue;
                }
            }
            if (!NextPairInstruction(c.tokenizer, bytes, ended, mnemonic, pair)) break;
            const int index = MnemonicIndex(mnemonic[0], mnemonic[1]);
            if (ended && c.instruction != nullptr) EndInstruction(c);
            if (c.ended) break;
            BeginInstruction(c, index);
            if (c.instruction->group == PlotPairGroup) {
                if (c.spool != nullptr) SpoolPairs(*c.spool, c, pair.data(), 1);
                PlotPairs(c, pair.data(), 1);
            } else {
                TakeNumber(c, pair[0]);
                TakeNumber(c, pair[1]);
            }
        }
        // An instruction ended by ';' and the next begun, handled as their tokens would be.
        if (NextInstruction(c.tokenizer, bytes, ended, mnemonic)) {
            if (!c.ended && ended && c.instruction != nullptr) EndInstruction(c);
            if (!c.ended) BeginInstruction(c, MnemonicIndex(mnemonic[0], mnemonic[1]));
            continue;
        }
        if (!NextToken(c.tokenizer, bytes, token)) break;
        HandleToken(c, token);
    }
}

// The tokens the tokenizer still gives out once told that the input is over are handled before the
// writer is closed, because they may still draw.
void FinishConversion(Converter& c) {
    FinishTokens(c.tokenizer);
    std::string_view none;
    Token token;
    while (NextToken(c.tokenizer, none, token)) HandleToken(c, token);
    if (!c.measuring) FinishWriter(c.writer);
}

bool CutBeyondTolerance(const DrawnAmounts& a) {
    constexpr double lengthTolerance = 0.01;
    return a.length - a.lengthInside > lengthTolerance * a.length || a.dots > a.dotsInside ||
           a.characters > a.charactersInside;
}

std::string CutNotice(const DrawnAmounts& amounts) {
    if (!CutBeyondTolerance(amounts)) return {};
    return "quilbar-prep: cut off at the edge of the plot area 10300 x 7650: " + PartsOutside(amounts) +
           " (--fit scales the drawing to fit)\n";
}

std::string FitNotice(const DrawnAmounts& before) {
    const std::string parts = PartsOutside(before);
    if (parts.empty()) return "quilbar-prep: fitted to the plot area; all of the drawing lay inside it\n";
    return "quilbar-prep: fitted to the plot area; outside it lay " + parts + "\n";
}

std::string ConversionNotices(const Converter& c) {
    std::string report;
    for (int index = 0; index < static_cast<int>(c.notConverted.size()); ++index) {
        const long long count = c.notConverted[static_cast<std::size_t>(index)];
        if (count == 0) continue;
        report += report.empty() ? "quilbar-prep: not converted: " : ", ";
        report += static_cast<char>('A' + index / 26);
        report += static_cast<char>('A' + index % 26);
        report += ' ';
        report += std::to_string(count);
    }
    if (!report.empty()) report += '\n';
    report += CutNotice(c.amounts);
    if (const long long dropped = c.controlCharactersLeftOut; dropped > 0) {
        report += "quilbar-prep: " + std::to_string(dropped);
        report += dropped == 1 ? " control character in a label left out\n" : " control characters in labels left out\n";
    }
    return report;
}

std::string ConvertText(std::string_view input, bool fit, std::string* notices) {
    std::string text;
    const ConvertResult result = ConvertFile(ConvertSource{.memory = input}, ConvertSink{.text = &text}, fit ? FitMode::always : FitMode::never);
    if (notices != nullptr) *notices = NoticeLines(result);
    return text;
}

}  // namespace quilbar::prep
