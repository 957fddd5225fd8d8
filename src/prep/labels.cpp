// Labels: LB text cut into pieces that fit one line and stay inside the plot area, placed
// with moves and CP; the label settings (SI, SR, DI, DR, SL, LO) written as QUILBAR needs
// them; SM's symbol on every point.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string_view>
#include <utility>

#include "labels/stroke_font.h"
#include "prep/converter_internals.h"

namespace quilbar::prep {
namespace {

// QUILBAR's labels measured in plotter units on its first printer row: the character size in
// image dots divided by the image rows per plotter unit of X.
constexpr double rowsPerUnit = 0.03466;
constexpr double labelDotsPerCm = 13.64;
constexpr double unitsPerCm = labelDotsPerCm / rowsPerUnit;
constexpr double standardHeight = 5.0 / rowsPerUnit;   // its start size: 5 dots
constexpr double standardAspect = 0.7;
constexpr double labelPitch = 8.94;    // glyph units from one character to the next
constexpr double spacePitch = 8.95;    // glyph units of one CP space
constexpr double linePitch = 16.0;     // glyph units of one CP line
constexpr int maxLabelText = 76;       // "LB", the text, ETX and ';' fill one 80-character line
// QUILBAR's other printer rows draw labels 0.88 to 1.15 times as large against the plot
// (along either axis); a character is kept only when it stays inside the plot area at both.
constexpr std::array<double, 2> rowSpread = {0.88, 1.15};
// SR's sizes are per cent of P1-P2; QUILBAR's own SR takes 7650 plotter units as 19.1 cm.
constexpr double percentUnitsToCm = 19.1 / 765000.0;
constexpr std::string_view restoreSize = "SI0.256598,0.366569;";   // 5 dots high, aspect 0.7
constexpr std::string_view restoreDirection = "DI1,0;";
constexpr std::string_view restoreSlant = "SL0;";

// The characters of the stroke font nearest to those it lacks, by their look: U+00A0 to U+00FF,
// U+0100 to U+017F, the Greek letters and a few signs of today's programs.
constexpr std::string_view latin1Glyphs =
    " !cL*Y|S\"Ca<--R-"
    "o+23'uP.,1o>///?"
    "AAAAAAACEEEEIIII"
    "DNOOOOOxOUUUUYPs"
    "aaaaaaaceeeeiiii"
    "dnooooo/ouuuuypy";
constexpr std::string_view latinExtendedGlyphs =
    "AaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGgGgGgHhHhIiIiIiIiIiIiJjKkkLlLlLlLlLlNnNnNnnNnOoOoOoOoRrRrRrSsSsSsSsTtTtTtUuUuUuUuUuUuWwYyYZzZzZzs";
constexpr std::string_view greekCapitalGlyphs = "ABLAEZHOIKAMNEONP?ETYOXYO";
constexpr std::string_view greekSmallGlyphs = "abydeznoikluveonpsotuoxww";
static_assert(latin1Glyphs.size() == 96 && latinExtendedGlyphs.size() == 128);
static_assert(greekCapitalGlyphs.size() == 25 && greekSmallGlyphs.size() == 25);
constexpr std::pair<std::uint32_t, char> otherGlyphs[] = {
    {0x2010, '-'}, {0x2011, '-'}, {0x2012, '-'}, {0x2013, '-'}, {0x2014, '-'}, {0x2015, '-'},
    {0x2018, '\''}, {0x2019, '\''}, {0x201A, ','}, {0x201B, '\''}, {0x201C, '"'}, {0x201D, '"'},
    {0x201E, '"'}, {0x201F, '"'}, {0x2020, '+'}, {0x2022, '*'}, {0x2026, '.'}, {0x2030, '%'},
    {0x2032, '\''}, {0x2033, '"'}, {0x2039, '<'}, {0x203A, '>'}, {0x20AC, 'E'}, {0x2122, 'T'},
    {0x2126, 'O'}, {0x2212, '-'}, {0x2215, '/'}, {0x2217, '*'}, {0x2219, '.'}, {0x221E, 'o'},
    {0x2248, '~'}, {0x2260, '#'}, {0x2264, '<'}, {0x2265, '>'}, {0xFEFF, ' '},
};

struct LabelMetric {
    Vec along, up;             // unit vectors of the writing direction and of the character's up
    double unitU = 0.0;        // output units per glyph unit across (6 to a character)
    double unitV = 0.0;        // output units per glyph unit up (8 to a character)
    double slant = 0.0;
};

bool StandardArea(const Converter& c) {
    return c.coords.p1.x == 0.0 && c.coords.p1.y == 0.0 && c.coords.p2.x == plotAreaWidth &&
           c.coords.p2.y == plotAreaHeight;
}

// The character width and height in centimetres that QUILBAR is to draw.
void LabelSizeCm(const Converter& c, double& width, double& height) {
    const LabelSettings& s = c.labels;
    switch (s.size) {
        case LabelSettings::Size::standard:
            height = standardHeight / unitsPerCm;
            width = height * standardAspect;
            break;
        case LabelSettings::Size::centimetres:
            width = s.width;
            height = s.height;
            break;
        case LabelSettings::Size::percent:
            width = s.width * std::fabs(c.coords.p2.x - c.coords.p1.x) * percentUnitsToCm;
            height = s.height * std::fabs(c.coords.p2.y - c.coords.p1.y) * percentUnitsToCm;
            break;
    }
    width *= c.fit.scale;
    height *= c.fit.scale;
}

// A direction that is no number or has no length (DR against a P1 and P2 too far apart to
// subtract, or on one line) is the start direction, where the glyphs then go too.
Vec LabelDirection(const Converter& c) {
    const LabelSettings& s = c.labels;
    Vec d{s.run, s.rise};
    if (s.relativeDirection) d = {s.run * (c.coords.p2.x - c.coords.p1.x), s.rise * (c.coords.p2.y - c.coords.p1.y)};
    if (!std::isfinite(d.x) || !std::isfinite(d.y) || (d.x == 0.0 && d.y == 0.0)) return {1.0, 0.0};
    return d;
}

LabelMetric CurrentMetric(const Converter& c) {
    LabelMetric m;
    double width = 0.0, height = 0.0;
    LabelSizeCm(c, width, height);
    m.unitU = width * unitsPerCm / 6.0;
    m.unitV = height * unitsPerCm / 8.0;
    const Vec d = LabelDirection(c);
    m.along = d * (1.0 / Length(d));
    m.up = {-m.along.y, m.along.x};
    m.slant = c.labels.slant;
    return m;
}

// A label size for SI: never 0 (QUILBAR would ignore it), never beyond what prints plainly.
double SizeValue(double v) {
    const double magnitude = Clamp(std::fabs(v), 0.000001, 1000000.0);
    return std::copysign(magnitude, v);
}

int Instruction2(char* out, std::string_view mnemonic, double a, double b, int decimals) {
    int n = 0;
    out[n++] = mnemonic[0];
    out[n++] = mnemonic[1];
    n += FormatNumber(a, decimals, out + n);
    out[n++] = ',';
    n += FormatNumber(b, decimals, out + n);
    out[n++] = ';';
    out[n] = '\0';
    return n;
}

std::string_view SizeInstruction(const Converter& c, char* out) {
    const LabelSettings& s = c.labels;
    if (s.size == LabelSettings::Size::standard && c.fit.scale == 1.0) return {};
    if (s.size == LabelSettings::Size::percent && StandardArea(c) && c.fit.scale == 1.0) {
        return {out, static_cast<std::size_t>(Instruction2(out, "SR", Clamp(s.width, -1e6, 1e6), Clamp(s.height, -1e6, 1e6), 6))};
    }
    double width = 0.0, height = 0.0;
    LabelSizeCm(c, width, height);
    return {out, static_cast<std::size_t>(Instruction2(out, "SI", SizeValue(width), SizeValue(height), 6))};
}

std::string_view DirectionInstruction(const Converter& c, char* out) {
    const Vec d = LabelDirection(c);
    if (d.y == 0.0 && d.x > 0.0) return {};
    const double scale = 1000.0 / std::max(std::fabs(d.x), std::fabs(d.y));
    return {out, static_cast<std::size_t>(Instruction2(out, "DI", d.x * scale, d.y * scale, 3))};
}

std::string_view SlantInstruction(const Converter& c, char* out) {
    if (c.labels.slant == 0.0) return {};
    int n = 0;
    out[n++] = 'S';
    out[n++] = 'L';
    n += FormatNumber(Clamp(c.labels.slant, -1e6, 1e6), 6, out + n);
    out[n++] = ';';
    out[n] = '\0';
    return {out, static_cast<std::size_t>(n)};
}

// Brings one of QUILBAR's label settings to the wanted one; an empty wish means its start
// value, which restore brings back.
void SyncSetting(PlotWriter& w, std::array<char, 48>& held, std::string_view wanted, std::string_view restore) {
    const std::string_view now(held.data());
    std::string_view write;
    if (wanted.empty()) {
        if (now.empty() || now == restore) return;
        write = restore;
    } else {
        if (now == wanted) return;
        write = wanted;
    }
    WriteInstruction(w, write);
    std::memcpy(held.data(), write.data(), write.size());
    held[write.size()] = '\0';
}

void SyncLabelSettings(Converter& c) {
    char text[48];
    SyncSetting(c.writer, c.writer.sizeText, SizeInstruction(c, text), restoreSize);
    SyncSetting(c.writer, c.writer.directionText, DirectionInstruction(c, text), restoreDirection);
    SyncSetting(c.writer, c.writer.slantText, SlantInstruction(c, text), restoreSlant);
}

Vec GlyphOffset(const LabelMetric& m, double u, double v) {
    return m.along * (m.unitU * (u + m.slant * v)) + m.up * (m.unitV * v);
}

// The box of a character's strokes in glyph units, as the stroke font draws it; empty (u0 > u1)
// for a glyph that draws nothing.
struct GlyphBox {
    double u0 = 1.0, u1 = 0.0, v0 = 0.0, v1 = 0.0;
};

constexpr GlyphBox MakeGlyphBox(const GlyphPoint* points, int count) {
    GlyphBox box;
    for (int k = 1; k < count; ++k) {
        if (points[k].pen != 1) continue;
        for (const GlyphPoint& p : {points[k - 1], points[k]}) {
            const double u = p.u, v = p.v;
            if (box.u0 > box.u1) {
                box = {u, u, v, v};
            } else {
                box = {std::min(box.u0, u), std::max(box.u1, u), std::min(box.v0, v), std::max(box.v1, v)};
            }
        }
    }
    return box;
}

const GlyphBox& BoxOfCode(unsigned char code) {
    static const std::array<GlyphBox, 96> boxes = [] {
        std::array<GlyphBox, 96> all{};
        for (int code = 32; code < 128; ++code) {
            int count = 0;
            const GlyphPoint* points = GlyphPointsOfCode(code, count);
            all[static_cast<std::size_t>(code - 32)] = MakeGlyphBox(points, count);
        }
        return all;
    }();
    return boxes[static_cast<std::size_t>(GlyphNumber(code) - 1)];
}

// The box of the strokes of character index (its code given) of a run starting at origin, as
// drawn on each printer row (each axis spread on its own), and in finite whether all of it is a
// number; false when the glyph draws nothing.
bool CharacterBox(const LabelMetric& m, Vec origin, int index, unsigned char code, Box& box, bool& finite) {
    const GlyphBox& glyph = BoxOfCode(code);
    if (glyph.u0 > glyph.u1) return false;
    box = Box{};
    finite = true;
    for (double u : {glyph.u0, glyph.u1}) {
        for (double v : {glyph.v0, glyph.v1}) {
            const Vec offset = GlyphOffset(m, u + labelPitch * index, v);
            for (double spread : rowSpread) {
                const Vec p{origin.x + offset.x * spread, origin.y + offset.y * spread};
                finite = finite && std::isfinite(p.x) && std::isfinite(p.y);
                Extend(box, p);
            }
        }
    }
    return true;
}

// Whether the whole of inner lies inside box, with Inside's slack.
bool Within(const Box& box, const Box& inner) { return Inside(box, {inner.x0, inner.y0}) && Inside(box, {inner.x1, inner.y1}); }

// Whether each character of a run stays inside the clip box, in kept; and, a character that
// draws strokes inside the window being part of the drawing, its box taken into the extent and
// the character counted, as inside when it stays on the plot area.
void MeasureRun(Converter& c, const LabelMetric& m, const unsigned char* text, int n, Vec origin, std::array<bool, 256>& kept) {
    for (int k = 0; k < n; ++k) {
        Box box;
        bool finite = true;
        const bool drawn = CharacterBox(m, origin, k, text[k], box, finite);
        const bool inWindow = !drawn || (finite && Within(c.window, box));
        const bool onArea = !drawn || (finite && Within(c.areaClip, box));
        kept[static_cast<std::size_t>(k)] = c.measuring ? inWindow : onArea;   // the clip box is the one or the other
        if (text[k] == ' ' || !drawn || !inWindow) continue;
        Extend(c.extent, {box.x0, box.y0});
        Extend(c.extent, {box.x1, box.y1});
        ++c.amounts.characters;
        if (onArea) ++c.amounts.charactersInside;
    }
}

// Puts QUILBAR's label origin at q: by CP when the label chain goes on, else by a move.
void PlaceLabelOrigin(Converter& c, const LabelMetric& m, Vec q) {
    PlotWriter& w = c.writer;
    if ((c.cursor.chained || w.startPending) && w.labelChain) {
        const Vec delta = q - Vec{w.penX, w.penY};
        const double sv = Dot(delta, m.up) / m.unitV;
        const double su = Dot(delta, m.along) / m.unitU - m.slant * sv;
        char text[48];
        const int n = Instruction2(text, "CP", Clamp(su / spacePitch, -1e6, 1e6), Clamp(sv / linePitch, -1e6, 1e6), 4);
        if (std::string_view(text, static_cast<std::size_t>(n)) != "CP0,0;") WriteInstruction(w, std::string_view(text, static_cast<std::size_t>(n)));
        w.penX = q.x;
        w.penY = q.y;
        return;
    }
    const PlotterPoint p = RoundToArea(q);
    if (!w.labelChain && w.rasterKnown && w.penX == p.x && w.penY == p.y) return;
    WriteMove(w, p);
}

void WritePiece(Converter& c, const LabelMetric& m, const unsigned char* text, int count, Vec q) {
    MarkDrawn(c);
    if (c.measuring) {
        c.cursor.chained = true;
        return;
    }
    SyncLabelSettings(c);
    PlaceLabelOrigin(c, m, q);
    c.writer.startPending = false;
    c.writer.drew = true;
    std::array<char, maxLineLength + 1> instruction{};
    instruction[0] = 'L';
    instruction[1] = 'B';
    std::memcpy(instruction.data() + 2, text, static_cast<std::size_t>(count));
    instruction[static_cast<std::size_t>(2 + count)] = 3;
    instruction[static_cast<std::size_t>(3 + count)] = ';';
    WriteInstruction(c.writer, std::string_view(instruction.data(), static_cast<std::size_t>(count + 4)));
    c.writer.rasterKnown = false;   // QUILBAR's rasterizer stays at the last stroke of the text
    c.writer.labelChain = true;
    c.cursor.chained = true;
}

// Writes the n characters of text from origin on: characters that would leave the plot area
// are left out (blanks too, at the ends), the rest go out in pieces that fit one line.
void WriteLabelRun(Converter& c, const LabelMetric& m, const unsigned char* text, int n, Vec origin) {
    if (m.unitU == 0.0 || m.unitV == 0.0) return;
    const Vec advance = m.along * (labelPitch * m.unitU);
    std::array<bool, 256> kept;
    n = std::min(n, static_cast<int>(kept.size()));
    MeasureRun(c, m, text, n, origin, kept);
    const auto inside = [&](int k) { return kept[static_cast<std::size_t>(k)]; };
    int i = 0;
    while (i < n) {
        while (i < n && (text[i] == ' ' || !inside(i))) ++i;
        if (i >= n) break;
        int last = i;
        for (int j = i + 1; j < n && j - i < maxLabelText; ++j) {
            if (text[j] != ' ' && !inside(j)) break;
            if (text[j] != ' ') last = j;
        }
        WritePiece(c, m, text + i, last - i + 1, origin + advance * i);
        i = last + 1;
    }
}

// The shift of a label line of n characters for the label origin (LO) in effect.
Vec LabelOriginShift(const Converter& c, const LabelMetric& m, int n) {
    int origin = c.labels.origin;
    if (origin == 21) origin = 1;
    const int position = origin % 10;
    const int column = (position - 1) / 3;   // left, centre, right
    const int row = (position - 1) % 3;      // bottom, centre, top
    const double length = (n - 1) * labelPitch + 6.0;
    double u = column == 0 ? 0.0 : (column == 1 ? -length / 2.0 : -length);
    double v = row == 0 ? 0.0 : (row == 1 ? -4.0 : -8.0);
    if (origin > 10) {
        u += column == 0 ? 3.0 : (column == 2 ? -3.0 : 0.0);
        v += row == 0 ? 4.0 : (row == 2 ? -4.0 : 0.0);
    }
    return m.along * (u * m.unitU) + m.up * (v * m.unitV);
}

// Label origins at the left end of the text leave the pen behind the label; the others
// put it back where the label began.
bool LabelsConcatenate(int origin) {
    const int position = origin % 10;
    return origin == 21 || (position >= 1 && position <= 3);
}

void FlushLabelRun(Converter& c) {
    LabelCursor& k = c.cursor;
    if (k.runLength == 0) return;
    const LabelMetric m = CurrentMetric(c);
    if (k.atLineStart) {
        k.lineOffset = LabelOriginShift(c, m, k.runLength);
        k.atLineStart = false;
    }
    WriteLabelRun(c, m, k.run.data(), k.runLength, k.at + k.lineOffset);
    k.at = k.at + m.along * (labelPitch * m.unitU * k.runLength);
    k.runLength = 0;
}

void CursorFromPen(Converter& c) {
    if (c.cursor.chained) return;
    c.cursor.at = Fit(c, c.pen.at);
    c.cursor.lineStart = c.cursor.at;
}

// SI and SR without numbers bring the start size back; a size of 0 is ignored.
void SetLabelSize(Converter& c, bool percent) {
    const int n = c.paramCount;
    const auto& p = c.params;
    if (n == 0) {
        c.labels.size = percent ? LabelSettings::Size::percent : LabelSettings::Size::standard;
        c.labels.width = percent ? 0.75 : 0.0;
        c.labels.height = percent ? 1.5 : 0.0;
    } else if (n >= 2 && p[0] != 0.0 && p[1] != 0.0) {
        c.labels.size = percent ? LabelSettings::Size::percent : LabelSettings::Size::centimetres;
        c.labels.width = p[0];
        c.labels.height = p[1];
    }
}

void SetDirection(Converter& c, bool relative) {
    const int n = c.paramCount;
    const auto& p = c.params;
    if (n == 0) {
        c.labels.run = 1.0;
        c.labels.rise = 0.0;
        c.labels.relativeDirection = relative;
    } else if (n >= 2 && (p[0] != 0.0 || p[1] != 0.0)) {
        c.labels.run = p[0];
        c.labels.rise = p[1];
        c.labels.relativeDirection = relative;
    }
}

// One character of label text, after UTF-8 and Latin-1 are resolved: a printable one goes
// into the run, a control character moves the cursor or is left out.
void LabelCode(Converter& c, std::uint32_t code) {
    LabelCursor& k = c.cursor;
    if (code >= 32) {
        const unsigned char ch = NearestGlyph(code);
        if (ch == 0) {
            ++c.controlCharactersLeftOut;
            return;
        }
        k.run[static_cast<std::size_t>(k.runLength++)] = ch;
        if (k.runLength == static_cast<int>(k.run.size())) FlushLabelRun(c);
        return;
    }
    switch (code) {
        case '\r':
            FlushLabelRun(c);
            k.at = k.lineStart;
            k.atLineStart = true;
            break;
        case '\n': {
            FlushLabelRun(c);
            const LabelMetric m = CurrentMetric(c);
            const Vec down = m.up * (-linePitch * m.unitV);
            k.at = k.at + down;
            k.lineStart = k.lineStart + down;
            break;
        }
        case '\b': {
            FlushLabelRun(c);
            const LabelMetric m = CurrentMetric(c);
            k.at = k.at - m.along * (labelPitch * m.unitU);
            break;
        }
        default:   // other control characters print nothing, and QUILBAR must not read them
            ++c.controlCharactersLeftOut;
            break;
    }
}

// The bytes of a UTF-8 sequence cut short are Latin-1 characters each.
void EndUtf8(Converter& c) {
    LabelCursor& k = c.cursor;
    const int count = k.utf8Count;
    k.utf8Count = 0;
    k.utf8Pending = 0;
    for (int i = 0; i < count; ++i) LabelCode(c, k.utf8Bytes[static_cast<std::size_t>(i)]);
}

}  // namespace

void BeginLabel(Converter& c) {
    CursorFromPen(c);
    LabelCursor& k = c.cursor;
    k.start = k.at;
    k.atLineStart = true;
    k.runLength = 0;
    k.utf8Pending = 0;
    k.utf8Count = 0;
    k.lineOffset = {};
}

unsigned char NearestGlyph(std::uint32_t code) {
    if (code >= 32 && code <= 127) return static_cast<unsigned char>(code);
    if (code < 0xA0) return 0;   // C0 and C1 controls
    const auto pick = [](std::string_view table, std::uint32_t first, std::uint32_t code) {
        return static_cast<unsigned char>(table[code - first]);
    };
    if (code <= 0xFF) return pick(latin1Glyphs, 0xA0, code);
    if (code >= 0x100 && code <= 0x17F) return pick(latinExtendedGlyphs, 0x100, code);
    if (code >= 0x391 && code <= 0x3A9) return pick(greekCapitalGlyphs, 0x391, code);
    if (code >= 0x3B1 && code <= 0x3C9) return pick(greekSmallGlyphs, 0x3B1, code);
    for (const auto& [from, to] : otherGlyphs) {
        if (from == code) return static_cast<unsigned char>(to);
    }
    return '?';
}

void LabelCharacter(Converter& c, unsigned char ch) {
    LabelCursor& k = c.cursor;
    if (k.utf8Pending > 0) {
        // The first continuation byte of E0, ED, F0 and F4 is narrower: no overlong form, no
        // surrogate, nothing beyond U+10FFFF.
        unsigned char lo = 0x80, hi = 0xBF;
        if (k.utf8Count == 1) {
            const unsigned char lead = k.utf8Bytes[0];
            if (lead == 0xE0) lo = 0xA0;
            if (lead == 0xED) hi = 0x9F;
            if (lead == 0xF0) lo = 0x90;
            if (lead == 0xF4) hi = 0x8F;
        }
        if (ch >= lo && ch <= hi) {
            k.utf8Bytes[static_cast<std::size_t>(k.utf8Count++)] = ch;
            k.utf8Code = (k.utf8Code << 6) | (ch & 0x3Fu);
            if (--k.utf8Pending == 0) {
                k.utf8Count = 0;
                LabelCode(c, k.utf8Code);
            }
            return;
        }
        EndUtf8(c);
    }
    if (ch >= 0xC2 && ch <= 0xF4) {
        k.utf8Pending = ch >= 0xF0 ? 3 : (ch >= 0xE0 ? 2 : 1);
        k.utf8Bytes[0] = ch;
        k.utf8Count = 1;
        k.utf8Code = ch & (ch >= 0xF0 ? 0x07u : (ch >= 0xE0 ? 0x0Fu : 0x1Fu));
        return;
    }
    LabelCode(c, ch);
}

void EndLabel(Converter& c) {
    EndUtf8(c);
    FlushLabelRun(c);
    if (!LabelsConcatenate(c.labels.origin)) c.cursor.at = c.cursor.start;
    c.pen.at = Unfit(c, c.cursor.at);
    c.cursor.chained = true;
}

// SM: the symbol centred on each point of a line.
void DrawSymbol(Converter& c) {
    const LabelMetric m = CurrentMetric(c);
    const unsigned char symbol = c.labels.symbol;
    c.cursor.chained = false;
    WriteLabelRun(c, m, &symbol, 1, Fit(c, c.pen.at) + GlyphOffset(m, -3.0, -4.0));
    c.cursor.chained = false;
}

void CharacterPlot(Converter& c) {
    const LabelMetric m = CurrentMetric(c);
    CursorFromPen(c);
    LabelCursor& k = c.cursor;
    const Vec line = m.up * (linePitch * m.unitV);
    if (c.paramCount < 2) {   // CP alone: carriage return and line feed
        k.lineStart = k.lineStart - line;
        k.at = k.lineStart;
    } else {
        k.at = k.at + m.along * (c.params[0] * labelPitch * m.unitU) + line * c.params[1];
        k.lineStart = k.lineStart + line * c.params[1];
    }
    c.pen.at = Unfit(c, k.at);
    k.chained = true;
}

// A control character as the symbol would print nothing; written into a label, QUILBAR would
// read it as a line end or the end of the file. 0 turns the symbol off.
void SymbolCharacter(Converter& c, unsigned char ch) {
    const unsigned char glyph = ch == 0 ? 0 : NearestGlyph(ch);
    if (ch != 0 && glyph == 0) ++c.controlCharactersLeftOut;
    c.labels.symbol = glyph;
}

void SizeAbsolute(Converter& c) { SetLabelSize(c, false); }
void SizeRelative(Converter& c) { SetLabelSize(c, true); }

void DirectionAbsolute(Converter& c) { SetDirection(c, false); }
void DirectionRelative(Converter& c) { SetDirection(c, true); }

void Slant(Converter& c) { c.labels.slant = c.paramCount >= 1 ? c.params[0] : 0.0; }

void LabelOrigin(Converter& c) {
    const int origin = c.paramCount >= 1 ? WholeNumber(c.params[0]) : 1;
    if ((origin >= 1 && origin <= 9) || (origin >= 11 && origin <= 19) || origin == 21) c.labels.origin = origin;
    c.cursor.chained = false;
}

}  // namespace quilbar::prep
