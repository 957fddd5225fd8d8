#include "prep/hpgl_converter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace quilbar::prep {
namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double infinity = std::numeric_limits<double>::infinity();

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
// Dash patterns shorter than this are finer than QUILBAR's dots and are drawn solid.
constexpr double minimumDashPattern = 30.0;
constexpr std::string_view restoreSize = "SI0.256598,0.366569;";   // 5 dots high, aspect 0.7
constexpr std::string_view restoreDirection = "DI1,0;";
constexpr std::string_view restoreSlant = "SL0;";

struct InstructionEntry {
    char first, second;
    Op op;
};

constexpr InstructionEntry instructionList[] = {
    {'P', 'A', Op::plotAbsolute}, {'P', 'R', Op::plotRelative}, {'P', 'U', Op::penUp},
    {'P', 'D', Op::penDown}, {'P', 'E', Op::encoded},
    {'A', 'A', Op::arcAbsolute}, {'A', 'R', Op::arcRelative}, {'A', 'T', Op::arcThreeAbsolute},
    {'R', 'T', Op::arcThreeRelative}, {'C', 'I', Op::circle},
    {'E', 'A', Op::edgeRectAbsolute}, {'E', 'R', Op::edgeRectRelative},
    {'R', 'A', Op::fillRectAbsolute}, {'R', 'R', Op::fillRectRelative},
    {'E', 'W', Op::edgeWedge}, {'W', 'G', Op::fillWedge},
    {'B', 'Z', Op::bezierAbsolute}, {'B', 'R', Op::bezierRelative},
    {'P', 'M', Op::polygonMode}, {'E', 'P', Op::edgePolygon}, {'F', 'P', Op::fillPolygon},
    {'I', 'N', Op::initialize}, {'D', 'F', Op::defaults}, {'I', 'P', Op::inputP1P2},
    {'I', 'R', Op::inputRelative}, {'S', 'C', Op::scale}, {'I', 'W', Op::inputWindow},
    {'R', 'O', Op::rotate}, {'L', 'T', Op::lineType}, {'U', 'L', Op::userLineType},
    {'L', 'B', Op::label}, {'S', 'I', Op::sizeAbsolute}, {'S', 'R', Op::sizeRelative},
    {'D', 'I', Op::directionAbsolute}, {'D', 'R', Op::directionRelative}, {'S', 'L', Op::slant},
    {'C', 'P', Op::characterPlot}, {'L', 'O', Op::labelOrigin}, {'C', 'T', Op::chordTolerance},
    {'S', 'M', Op::symbolMode}, {'T', 'L', Op::tickLength}, {'X', 'T', Op::xTick},
    {'Y', 'T', Op::yTick}, {'E', 'N', Op::end},
    {'P', 'G', Op::page}, {'F', 'R', Op::page}, {'A', 'F', Op::page}, {'A', 'H', Op::page},
    {'E', 'S', Op::extraSpace}, {'D', 'V', Op::textPath},
    {'B', 'L', Op::notConverted}, {'P', 'B', Op::notConverted}, {'U', 'C', Op::notConverted},
    {'D', 'L', Op::notConverted},
    // Pens, widths, speeds, fills, fonts, character sets, paper, output requests, comments:
    // nothing of them shows in QUILBAR's one-pen outline drawing.
    {'D', 'T', Op::dropped}, {'S', 'P', Op::dropped}, {'P', 'W', Op::dropped}, {'V', 'S', Op::dropped},
    {'P', 'C', Op::dropped}, {'N', 'P', Op::dropped}, {'C', 'R', Op::dropped}, {'M', 'C', Op::dropped},
    {'P', 'P', Op::dropped}, {'T', 'R', Op::dropped}, {'W', 'U', Op::dropped}, {'L', 'A', Op::dropped},
    {'F', 'T', Op::dropped}, {'P', 'T', Op::dropped}, {'S', 'V', Op::dropped}, {'A', 'S', Op::dropped},
    {'B', 'P', Op::dropped}, {'P', 'S', Op::dropped}, {'Q', 'L', Op::dropped}, {'M', 'T', Op::dropped},
    {'O', 'P', Op::dropped}, {'O', 'S', Op::dropped}, {'O', 'E', Op::dropped}, {'O', 'I', Op::dropped},
    {'O', 'A', Op::dropped}, {'O', 'C', Op::dropped}, {'O', 'D', Op::dropped}, {'O', 'F', Op::dropped},
    {'O', 'G', Op::dropped}, {'O', 'H', Op::dropped}, {'O', 'L', Op::dropped}, {'O', 'O', Op::dropped},
    {'O', 'T', Op::dropped}, {'O', 'W', Op::dropped}, {'E', 'C', Op::dropped}, {'D', 'C', Op::dropped},
    {'D', 'P', Op::dropped}, {'I', 'M', Op::dropped}, {'C', 'A', Op::dropped}, {'C', 'S', Op::dropped},
    {'S', 'A', Op::dropped}, {'S', 'S', Op::dropped}, {'S', 'D', Op::dropped}, {'A', 'D', Op::dropped},
    {'S', 'B', Op::dropped}, {'T', 'D', Op::dropped}, {'C', 'F', Op::dropped}, {'L', 'M', Op::dropped},
    {'C', 'C', Op::dropped}, {'C', 'M', Op::dropped}, {'F', 'I', Op::dropped}, {'F', 'N', Op::dropped},
    {'K', 'Y', Op::dropped}, {'G', 'C', Op::dropped}, {'G', 'M', Op::dropped}, {'V', 'A', Op::dropped},
    {'V', 'C', Op::dropped}, {'V', 'N', Op::dropped}, {'F', 'S', Op::dropped}, {'I', 'V', Op::dropped},
    {'R', 'P', Op::dropped}, {'M', 'G', Op::dropped}, {'W', 'D', Op::dropped}, {'C', 'O', Op::dropped},
    {'C', 'V', Op::dropped}, {'D', 'S', Op::dropped}, {'N', 'R', Op::dropped}, {'R', 'F', Op::dropped},
    {'U', 'F', Op::dropped}, {'A', 'C', Op::dropped}, {'S', 'T', Op::dropped}, {'G', 'P', Op::dropped},
};

constexpr int MnemonicIndex(char first, char second) { return (first - 'A') * 26 + (second - 'A'); }

constexpr std::array<Op, 26 * 26> BuildOpTable() {
    std::array<Op, 26 * 26> table{};
    for (const InstructionEntry& e : instructionList) table[static_cast<std::size_t>(MnemonicIndex(e.first, e.second))] = e.op;
    return table;
}

constexpr std::array<Op, 26 * 26> opTable = BuildOpTable();
static_assert(opTable[MnemonicIndex('P', 'A')] == Op::plotAbsolute);
static_assert(opTable[MnemonicIndex('G', 'P')] == Op::dropped);
static_assert(opTable[MnemonicIndex('Z', 'Z')] == Op::unknown);

// Line types 1 to 8: the lengths of the pen-down and pen-up parts in turn, per cent of the
// pattern length; a 0 pen-down part is a dot.
constexpr std::array<std::array<double, 8>, 8> fixedPatterns = {{
    {0, 100},
    {50, 50},
    {70, 30},
    {80, 10, 0, 10},
    {70, 10, 10, 10},
    {50, 10, 10, 10, 10, 10},
    {70, 10, 0, 10, 0, 10},
    {50, 10, 0, 10, 10, 10, 0, 10},
}};
constexpr std::array<int, 8> fixedPatternParts = {2, 2, 2, 4, 4, 6, 6, 8};
static_assert(fixedPatterns.size() == fixedPatternParts.size());

Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y}; }
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y}; }
Vec operator*(Vec a, double s) { return {a.x * s, a.y * s}; }
double Dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y; }
double Length(Vec a) { return std::hypot(a.x, a.y); }
bool Same(Vec a, Vec b) { return a.x == b.x && a.y == b.y; }

void Extend(Box& box, Vec p) {
    box.x0 = std::min(box.x0, p.x);
    box.y0 = std::min(box.y0, p.y);
    box.x1 = std::max(box.x1, p.x);
    box.y1 = std::max(box.y1, p.y);
}

// A hundredth of a plotter unit of slack: a fitted drawing's extreme characters end exactly on
// the edge, give or take rounding, and QUILBAR truncates that little onto the edge dot.
bool Inside(const Box& box, Vec p) {
    constexpr double slack = 0.01;
    return p.x >= box.x0 - slack && p.x <= box.x1 + slack && p.y >= box.y0 - slack && p.y <= box.y1 + slack;
}

double Clamp(double v, double lo, double hi) { return std::max(lo, std::min(hi, v)); }

// An instruction's selector (a line type, a mode, a position) as an integer; numbers far
// beyond any meaning are held at a million so that the conversion stays defined.
int WholeNumber(double v) { return static_cast<int>(Clamp(v, -1000000.0, 1000000.0)); }

Vec Fit(const Converter& c, Vec p) { return {p.x * c.fit.scale + c.fit.dx, p.y * c.fit.scale + c.fit.dy}; }
Vec Unfit(const Converter& c, Vec p) { return {(p.x - c.fit.dx) / c.fit.scale, (p.y - c.fit.dy) / c.fit.scale}; }

Vec ToPlotter(const Converter& c, Vec u) {
    const CoordinateState& s = c.coords;
    return {s.ax * u.x + s.bx, s.ay * u.y + s.by};
}
Vec ToUser(const Converter& c, Vec p) {
    const CoordinateState& s = c.coords;
    return {(p.x - s.bx) / s.ax, (p.y - s.by) / s.ay};
}
Vec UserDelta(const Converter& c, Vec d) { return {c.coords.ax * d.x, c.coords.ay * d.y}; }

// SC maps P1 to (xmin, ymin) and P2 to (xmax, ymax); type 1 keeps the units square, placed
// by left and bottom per cent in the room left over; type 2 gives plotter units per user unit.
void UpdateScaling(CoordinateState& s) {
    s.ax = s.ay = 1.0;
    s.bx = s.by = 0.0;
    if (!s.scaling) return;
    const double spanX = s.p2.x - s.p1.x, spanY = s.p2.y - s.p1.y;
    const auto& r = s.range;
    if (s.type == 2) {
        s.ax = r[1];
        s.ay = r[3];
        s.bx = s.p1.x - r[0] * s.ax;
        s.by = s.p1.y - r[2] * s.ay;
        return;
    }
    s.ax = spanX / (r[1] - r[0]);
    s.ay = spanY / (r[3] - r[2]);
    double extraX = 0.0, extraY = 0.0;
    if (s.type == 1) {
        const double square = std::min(std::fabs(s.ax), std::fabs(s.ay));
        s.ax = std::copysign(square, s.ax);
        s.ay = std::copysign(square, s.ay);
        extraX = (spanX - s.ax * (r[1] - r[0])) * s.left / 100.0;
        extraY = (spanY - s.ay * (r[3] - r[2])) * s.bottom / 100.0;
    }
    s.bx = s.p1.x + extraX - r[0] * s.ax;
    s.by = s.p1.y + extraY - r[2] * s.ay;
}

void UpdateClip(Converter& c) {
    c.clip = c.measuring ? Box{-infinity, -infinity, infinity, infinity} : Box{0.0, 0.0, plotAreaWidth, plotAreaHeight};
    if (!c.coords.window) return;
    const Vec lo = Fit(c, {c.coords.windowBox.x0, c.coords.windowBox.y0});
    const Vec hi = Fit(c, {c.coords.windowBox.x1, c.coords.windowBox.y1});
    c.clip.x0 = std::max(c.clip.x0, lo.x);
    c.clip.y0 = std::max(c.clip.y0, lo.y);
    c.clip.x1 = std::min(c.clip.x1, hi.x);
    c.clip.y1 = std::min(c.clip.y1, hi.y);
}

// Liang-Barsky: cuts a..b to box; false when nothing of it is inside.
bool ClipSegment(const Box& box, Vec& a, Vec& b) {
    double t0 = 0.0, t1 = 1.0;
    const double dx = b.x - a.x, dy = b.y - a.y;
    auto edge = [&](double p, double q) {
        if (p == 0.0) return q >= 0.0;
        const double r = q / p;
        if (p < 0.0) {
            if (r > t1) return false;
            t0 = std::max(t0, r);
        } else {
            if (r < t0) return false;
            t1 = std::min(t1, r);
        }
        return true;
    };
    if (!edge(-dx, a.x - box.x0) || !edge(dx, box.x1 - a.x) || !edge(-dy, a.y - box.y0) || !edge(dy, box.y1 - a.y)) {
        return false;
    }
    const Vec start = a;
    a = {start.x + t0 * dx, start.y + t0 * dy};
    b = {start.x + t1 * dx, start.y + t1 * dy};
    return true;
}

PlotterPoint RoundToArea(Vec p) {
    return {static_cast<int>(std::lround(Clamp(p.x, 0.0, plotAreaWidth))),
            static_cast<int>(std::lround(Clamp(p.y, 0.0, plotAreaHeight)))};
}

void MarkDrawn(Converter& c) {
    if (c.pageBreak) {
        ++c.notConverted[static_cast<std::size_t>(MnemonicIndex('P', 'G'))];
        c.pageBreak = false;
    }
    c.drawnOnPage = true;
}

// Draws a..b (output units) as far as it lies inside the clip box.
void DrawClipped(Converter& c, Vec a, Vec b) {
    if (!ClipSegment(c.clip, a, b)) return;
    MarkDrawn(c);
    if (c.measuring) {
        Extend(c.extent, a);
        Extend(c.extent, b);
        return;
    }
    WriteLine(c.writer, RoundToArea(a), RoundToArea(b));
}

void ResetDash(Converter& c) {
    c.line.element = 0;
    c.line.elementDone = 0.0;
}

const double* CurrentPattern(const Converter& c, int& parts) {
    const auto index = static_cast<std::size_t>(c.line.type - 1);
    if (c.line.userCount[index] > 0) {
        parts = c.line.userCount[index];
        return c.line.user[index].data();
    }
    parts = fixedPatternParts[index];
    return fixedPatterns[index].data();
}

double PatternLength(const Converter& c) {
    double length = 0.0;
    if (c.line.lengthInMm) {
        length = c.line.length * 40.0;
    } else {
        length = c.line.length / 100.0 * Length(c.coords.p2 - c.coords.p1);
    }
    return length * c.fit.scale;
}

// Moves the pattern on by distance without drawing.
void AdvancePattern(Converter& c, double distance, const double* pattern, int parts, double length) {
    distance = std::fmod(distance, length);
    for (int guard = 0; guard <= 2 * parts && distance > 0.0; ++guard) {
        const double rest = pattern[c.line.element] * length / 100.0 - c.line.elementDone;
        if (distance < rest) {
            c.line.elementDone += distance;
            return;
        }
        distance -= rest;
        c.line.element = (c.line.element + 1) % parts;
        c.line.elementDone = 0.0;
    }
}

// Draws a..b (output units) in the current line type; the pattern runs on from the previous
// segment of the same pen-down stroke.
void DrawDashed(Converter& c, Vec a, Vec b) {
    if (c.line.type == 0) {   // dots at the points only
        DrawClipped(c, a, a);
        DrawClipped(c, b, b);
        return;
    }
    int parts = 0;
    const double* pattern = CurrentPattern(c, parts);
    double length = PatternLength(c);
    if (length < minimumDashPattern) {
        DrawClipped(c, a, b);
        return;
    }
    const double total = Length(b - a);
    if (c.line.adaptive) {
        length = total / std::max(1.0, std::round(total / length));
        ResetDash(c);
    }
    if (total == 0.0) {
        if (c.line.element % 2 == 0) DrawClipped(c, a, a);
        return;
    }
    Vec from = a, to = b;
    if (!ClipSegment(c.clip, from, to)) {
        AdvancePattern(c, total, pattern, parts, length);
        return;
    }
    const Vec along = (b - a) * (1.0 / total);
    double t = Length(from - a);
    const double stop = Length(to - a);
    AdvancePattern(c, t, pattern, parts, length);
    while (t < stop) {
        const double part = pattern[c.line.element] * length / 100.0;
        const double step = std::max(0.0, std::min(part - c.line.elementDone, stop - t));
        if (c.line.element % 2 == 0) DrawClipped(c, a + along * t, a + along * (t + step));
        t += step;
        c.line.elementDone += step;
        if (c.line.elementDone >= part - 1e-9) {
            c.line.element = (c.line.element + 1) % parts;
            c.line.elementDone = 0.0;
        }
    }
    AdvancePattern(c, total - stop, pattern, parts, length);
}

void DrawSegment(Converter& c, Vec a, Vec b) {
    const Vec from = Fit(c, a), to = Fit(c, b);
    if (c.line.solid || c.measuring) {
        DrawClipped(c, from, to);
    } else {
        DrawDashed(c, from, to);
    }
}

void MoveTo(Converter& c, Vec p) {
    if (c.polygon.active && c.polygon.startPending) {
        c.polygon.start = p;
        c.polygon.startPending = false;
    }
    c.pen.at = p;
    ResetDash(c);
    c.cursor.chained = false;
}

void LineTo(Converter& c, Vec p) {
    if (c.polygon.active) {
        if (c.polygon.startPending) {
            c.polygon.start = c.pen.at;
            c.polygon.startPending = false;
        }
        c.polygon.drawn = true;
    }
    DrawSegment(c, c.pen.at, p);
    c.pen.at = p;
    c.cursor.chained = false;
}

void PlotTo(Converter& c, Vec p, bool down) {
    if (down) {
        LineTo(c, p);
    } else {
        MoveTo(c, p);
    }
}

// Closes the subpolygon being defined back to its first point, as PM1 and PM2 do. The
// outline is drawn as it is defined, so EP and FP have nothing left to draw but the closing
// edges made with the pen up, which only a fill has.
void ClosePolygon(Converter& c) {
    PolygonState& poly = c.polygon;
    if (poly.active && poly.drawn && !poly.startPending && !Same(c.pen.at, poly.start)) {
        if (c.pen.down) {
            LineTo(c, poly.start);
        } else if (poly.openEdgeCount < static_cast<int>(poly.openEdges.size())) {
            poly.openEdges[static_cast<std::size_t>(poly.openEdgeCount++)] = {c.pen.at, poly.start};
        }
    }
    poly.drawn = false;
    poly.startPending = true;
}

void FillPolygonOutline(Converter& c) {
    PolygonState& poly = c.polygon;
    for (int k = 0; k < poly.openEdgeCount; ++k) {
        const auto& edge = poly.openEdges[static_cast<std::size_t>(k)];
        ResetDash(c);
        DrawSegment(c, edge[0], edge[1]);
    }
    poly.openEdgeCount = 0;
}

// ---- Labels ----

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

Vec LabelDirection(const Converter& c) {
    const LabelSettings& s = c.labels;
    if (!s.relativeDirection) return {s.run, s.rise};
    return {s.run * (c.coords.p2.x - c.coords.p1.x), s.rise * (c.coords.p2.y - c.coords.p1.y)};
}

LabelMetric CurrentMetric(const Converter& c) {
    LabelMetric m;
    double width = 0.0, height = 0.0;
    LabelSizeCm(c, width, height);
    m.unitU = width * unitsPerCm / 6.0;
    m.unitV = height * unitsPerCm / 8.0;
    const Vec d = LabelDirection(c);
    const double len = Length(d);
    m.along = len > 0.0 ? d * (1.0 / len) : Vec{1.0, 0.0};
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

// A character's cell in glyph units: 6 across, from the descender (v = -2) to the top (8).
constexpr std::array<double, 2> cellAcross = {0.0, 6.0};
constexpr std::array<double, 2> cellUp = {-2.0, 8.0};

// The corners of character index of a run starting at origin, as drawn on each printer row.
template <typename Visit>
void ForEachCorner(const LabelMetric& m, Vec origin, int index, Visit visit) {
    for (double u : cellAcross) {
        for (double v : cellUp) {
            const Vec offset = GlyphOffset(m, u + labelPitch * index, v);
            for (double sx : rowSpread) {
                for (double sy : rowSpread) {
                    if (!visit(Vec{origin.x + offset.x * sx, origin.y + offset.y * sy})) return;
                }
            }
        }
    }
}

// Whether character index of a run starting at origin stays inside the clip box.
bool CharacterInside(const Converter& c, const LabelMetric& m, Vec origin, int index) {
    bool inside = true;
    ForEachCorner(m, origin, index, [&](Vec p) { return inside = Inside(c.clip, p); });
    return inside;
}

// Puts QUILBAR's label origin at q: by CP when the label chain goes on, else by a move.
void PlaceLabelOrigin(Converter& c, const LabelMetric& m, Vec q) {
    PlotWriter& w = c.writer;
    if (c.cursor.chained && w.labelChain) {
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
        for (int k = 0; k < count; ++k) {
            if (text[k] == ' ') continue;
            ForEachCorner(m, q, k, [&](Vec p) {
                Extend(c.extent, p);
                return true;
            });
        }
        c.cursor.chained = true;
        return;
    }
    SyncLabelSettings(c);
    PlaceLabelOrigin(c, m, q);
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
void WriteLabelRun(Converter& c, const unsigned char* text, int n, Vec origin) {
    const LabelMetric m = CurrentMetric(c);
    if (m.unitU == 0.0 || m.unitV == 0.0) return;
    const Vec advance = m.along * (labelPitch * m.unitU);
    int i = 0;
    while (i < n) {
        while (i < n && (text[i] == ' ' || !CharacterInside(c, m, origin, i))) ++i;
        if (i >= n) break;
        int last = i;
        for (int j = i + 1; j < n && j - i < maxLabelText; ++j) {
            if (text[j] != ' ' && !CharacterInside(c, m, origin, j)) break;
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
    WriteLabelRun(c, k.run.data(), k.runLength, k.at + k.lineOffset);
    k.at = k.at + m.along * (labelPitch * m.unitU * k.runLength);
    k.runLength = 0;
}

void CursorFromPen(Converter& c) {
    if (c.cursor.chained) return;
    c.cursor.at = Fit(c, c.pen.at);
    c.cursor.lineStart = c.cursor.at;
}

void BeginLabel(Converter& c) {
    CursorFromPen(c);
    LabelCursor& k = c.cursor;
    k.start = k.at;
    k.atLineStart = true;
    k.runLength = 0;
    k.utf8Pending = 0;
    k.lineOffset = {};
}

void LabelCharacter(Converter& c, unsigned char ch) {
    LabelCursor& k = c.cursor;
    if (k.utf8Pending > 0) {
        if (ch >= 0x80 && ch <= 0xBF) {   // the rest of a UTF-8 character: one glyph for it
            --k.utf8Pending;
            return;
        }
        k.utf8Pending = 0;
    }
    if (ch >= 0xC2 && ch <= 0xF4) k.utf8Pending = ch >= 0xF0 ? 3 : (ch >= 0xE0 ? 2 : 1);
    if (ch >= 32 && ch != 127) {
        k.run[static_cast<std::size_t>(k.runLength++)] = ch;
        if (k.runLength == static_cast<int>(k.run.size())) FlushLabelRun(c);
        return;
    }
    const LabelMetric m = CurrentMetric(c);
    switch (ch) {
        case '\r':
            FlushLabelRun(c);
            k.at = k.lineStart;
            k.atLineStart = true;
            break;
        case '\n': {
            FlushLabelRun(c);
            const Vec down = m.up * (-linePitch * m.unitV);
            k.at = k.at + down;
            k.lineStart = k.lineStart + down;
            break;
        }
        case '\b':
            FlushLabelRun(c);
            k.at = k.at - m.along * (labelPitch * m.unitU);
            break;
        default: break;   // other control codes print nothing
    }
}

void EndLabel(Converter& c) {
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
    WriteLabelRun(c, &symbol, 1, Fit(c, c.pen.at) + GlyphOffset(m, -3.0, -4.0));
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

// ---- Arcs, circles, rectangles, wedges, curves ----

double ChordAngle(const Converter& c, int index, double radius) {
    if (c.paramCount <= index) return 5.0;
    double v = std::fabs(c.params[static_cast<std::size_t>(index)]);
    if (c.labels.chordMode == 1) {   // CT1: the chord parameter is the largest deviation
        if (radius <= 0.0) return 5.0;
        v = 2.0 * std::acos(Clamp(1.0 - v / radius, -1.0, 1.0)) * 180.0 / pi;
    }
    return Clamp(v, 0.5, 180.0);
}

// Chords along the arc about center (user units) from angle start (radians) through sweep
// degrees, each point plotted with the pen down or up.
void ArcChords(Converter& c, Vec center, double radius, double start, double sweep, double chord, bool down) {
    sweep = Clamp(sweep, -360.0, 360.0);
    const int n = std::max(1, static_cast<int>(std::ceil(std::fabs(sweep) / chord - 1e-9)));
    for (int k = 1; k <= n; ++k) {
        const double a = start + sweep * k / n * pi / 180.0;
        PlotTo(c, ToPlotter(c, center + Vec{radius * std::cos(a), radius * std::sin(a)}), down);
    }
}

void ArcAbout(Converter& c, Vec center, double sweep) {
    const Vec start = ToUser(c, c.pen.at);
    const double radius = Length(start - center);
    if (radius == 0.0) return;
    ArcChords(c, center, radius, std::atan2(start.y - center.y, start.x - center.x), sweep, ChordAngle(c, 3, radius), c.pen.down);
}

void Circle(Converter& c) {
    const Vec centerAt = c.pen.at;
    const Vec center = ToUser(c, centerAt);
    const bool down = c.pen.down;
    const double radius = std::fabs(c.params[0]);
    const double start = c.params[0] < 0.0 ? pi : 0.0;
    ClosePolygon(c);   // in polygon mode a circle is a subpolygon of its own
    MoveTo(c, ToPlotter(c, center + Vec{radius * std::cos(start), radius * std::sin(start)}));
    ArcChords(c, center, radius, start, 360.0, ChordAngle(c, 1, radius), true);
    MoveTo(c, centerAt);
    c.polygon.drawn = false;
    c.polygon.startPending = true;
    c.pen.down = down;
}

void Rectangle(Converter& c, Vec corner) {
    const Vec startAt = c.pen.at;
    const Vec start = ToUser(c, startAt);
    const bool down = c.pen.down;
    LineTo(c, ToPlotter(c, {corner.x, start.y}));
    LineTo(c, ToPlotter(c, corner));
    LineTo(c, ToPlotter(c, {start.x, corner.y}));
    LineTo(c, startAt);
    MoveTo(c, startAt);
    c.pen.down = down;
}

void Wedge(Converter& c) {
    const Vec centerAt = c.pen.at;
    const Vec center = ToUser(c, centerAt);
    const bool down = c.pen.down;
    const double radius = std::fabs(c.params[0]);
    const double start = (c.params[1] + (c.params[0] < 0.0 ? 180.0 : 0.0)) * pi / 180.0;
    const double sweep = Clamp(c.params[2], -360.0, 360.0);
    const bool full = std::fabs(sweep) >= 360.0;
    const Vec first = ToPlotter(c, center + Vec{radius * std::cos(start), radius * std::sin(start)});
    if (full) {
        MoveTo(c, first);
    } else {
        LineTo(c, first);
    }
    ArcChords(c, center, radius, start, sweep, ChordAngle(c, 3, radius), true);
    if (full) {
        MoveTo(c, centerAt);
    } else {
        LineTo(c, centerAt);
    }
    MoveTo(c, centerAt);
    c.pen.down = down;
}

// AT and RT: the arc from the pen through through to end (user units).
void ThreePointArc(Converter& c, Vec through, Vec end) {
    const Vec s = ToUser(c, c.pen.at);
    const bool down = c.pen.down;
    if (Same(s, end)) {   // a full circle with s and through at the ends of a diameter
        const Vec center = (s + through) * 0.5;
        const double radius = Length(s - center);
        if (radius > 0.0) {
            ArcChords(c, center, radius, std::atan2(s.y - center.y, s.x - center.x), 360.0, ChordAngle(c, 4, radius), down);
        }
        return;
    }
    const Vec a = through - s, b = end - through;
    const double cross = a.x * b.y - a.y * b.x;
    if (std::fabs(cross) <= 1e-9 * Length(a) * Length(b) || Length(a) == 0.0 || Length(b) == 0.0) {
        PlotTo(c, ToPlotter(c, end), down);
        return;
    }
    const double s2 = Dot(s, s), t2 = Dot(through, through), e2 = Dot(end, end);
    const double d = 2.0 * (s.x * (through.y - end.y) + through.x * (end.y - s.y) + end.x * (s.y - through.y));
    const Vec center = {(s2 * (through.y - end.y) + t2 * (end.y - s.y) + e2 * (s.y - through.y)) / d,
                        (s2 * (end.x - through.x) + t2 * (s.x - end.x) + e2 * (through.x - s.x)) / d};
    const double a0 = std::atan2(s.y - center.y, s.x - center.x);
    const double a1 = std::atan2(end.y - center.y, end.x - center.x);
    double sweep = a1 - a0;
    if (cross > 0.0) {
        while (sweep <= 0.0) sweep += 2.0 * pi;
    } else {
        while (sweep >= 0.0) sweep -= 2.0 * pi;
    }
    const double radius = Length(s - center);
    ArcChords(c, center, radius, a0, sweep * 180.0 / pi, ChordAngle(c, 4, radius), down);
}

void Bezier(Converter& c, Vec p1, Vec p2, Vec p3) {
    const Vec p0 = ToUser(c, c.pen.at);
    auto out = [&](Vec u) { return Fit(c, ToPlotter(c, u)); };
    const double polygon = Length(out(p1) - out(p0)) + Length(out(p2) - out(p1)) + Length(out(p3) - out(p2));
    const int n = static_cast<int>(Clamp(std::ceil(polygon / 40.0), 1.0, 200.0));
    const bool down = c.pen.down;
    for (int k = 1; k <= n; ++k) {
        const double t = static_cast<double>(k) / n, r = 1.0 - t;
        const Vec p = p0 * (r * r * r) + p1 * (3.0 * r * r * t) + p2 * (3.0 * r * t * t) + p3 * (t * t * t);
        PlotTo(c, ToPlotter(c, p), down);
    }
}

void Tick(Converter& c, bool vertical) {
    const Vec at = c.pen.at;
    const bool down = c.pen.down;
    const double span = vertical ? std::fabs(c.coords.p2.y - c.coords.p1.y) : std::fabs(c.coords.p2.x - c.coords.p1.x);
    const Vec direction = vertical ? Vec{0.0, 1.0} : Vec{1.0, 0.0};
    MoveTo(c, at + direction * (c.labels.tickPlus / 100.0 * span));
    LineTo(c, at - direction * (c.labels.tickMinus / 100.0 * span));
    MoveTo(c, at);
    c.pen.down = down;
}

// ---- Configuration ----

void ResetDefaults(Converter& c, bool initialize) {
    const Vec p1 = c.coords.p1, p2 = c.coords.p2;
    c.coords = CoordinateState{};
    if (initialize) {
        c.pen = PenState{};
    } else {
        c.coords.p1 = p1;
        c.coords.p2 = p2;
        c.pen.relative = false;
    }
    c.line = LineStyle{};
    c.polygon = PolygonState{};
    c.labels = LabelSettings{};
    c.cursor.chained = false;
    UpdateScaling(c.coords);
    UpdateClip(c);
}

void SetP1P2(Converter& c, Vec p1, Vec p2) {
    if (p2.x == p1.x) p2.x += 1.0;
    if (p2.y == p1.y) p2.y += 1.0;
    c.coords.p1 = p1;
    c.coords.p2 = p2;
    UpdateScaling(c.coords);
}

void InputP1P2(Converter& c, double unitX, double unitY) {
    const auto& p = c.params;
    if (c.paramCount == 0) {
        SetP1P2(c, {0.0, 0.0}, {plotAreaWidth, plotAreaHeight});
    } else if (c.paramCount < 4) {
        if (c.paramCount < 2) return;
        const Vec p1{p[0] * unitX, p[1] * unitY};
        SetP1P2(c, p1, p1 + (c.coords.p2 - c.coords.p1));
    } else {
        SetP1P2(c, {p[0] * unitX, p[1] * unitY}, {p[2] * unitX, p[3] * unitY});
    }
}

void Scale(Converter& c) {
    CoordinateState& s = c.coords;
    const auto& p = c.params;
    if (c.paramCount == 0) {
        s.scaling = false;
    } else if (c.paramCount >= 4) {
        const int type = c.paramCount >= 5 ? WholeNumber(p[4]) : 0;
        if (type == 2 ? (p[1] == 0.0 || p[3] == 0.0) : (p[0] == p[1] || p[2] == p[3])) return;
        s.scaling = true;
        s.type = type;
        s.range = {p[0], p[1], p[2], p[3]};
        s.left = c.paramCount >= 7 ? p[5] : 50.0;
        s.bottom = c.paramCount >= 7 ? p[6] : 50.0;
    }
    UpdateScaling(s);
}

void InputWindow(Converter& c) {
    if (c.paramCount == 0) {
        c.coords.window = false;
    } else if (c.paramCount >= 4) {
        const Vec a = ToPlotter(c, {c.params[0], c.params[1]}), b = ToPlotter(c, {c.params[2], c.params[3]});
        c.coords.window = true;
        c.coords.windowBox = Box{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
    }
    UpdateClip(c);
}

void LineType(Converter& c) {
    LineStyle& l = c.line;
    const auto& p = c.params;
    if (c.paramCount == 0) {
        if (!l.solid) {
            l.previousSolid = l.solid;
            l.previousType = l.type;
            l.previousAdaptive = l.adaptive;
        }
        l.solid = true;
    } else {
        const int type = WholeNumber(p[0]);
        if (type == 99) {
            l.solid = l.previousSolid;
            l.type = l.previousType;
            l.adaptive = l.previousAdaptive;
        } else if (type >= -8 && type <= 8) {
            l.solid = false;
            l.type = std::abs(type);
            l.adaptive = type < 0;
            if (c.paramCount >= 2 && p[1] > 0.0) l.length = p[1];
            l.lengthInMm = c.paramCount >= 3 && p[2] == 1.0;
        }
    }
    ResetDash(c);
}

void UserLineType(Converter& c) {
    LineStyle& l = c.line;
    if (c.paramCount == 0) {
        l.userCount = {};
        return;
    }
    const int index = std::abs(WholeNumber(c.params[0]));
    if (index < 1 || index > 8) return;
    auto& pattern = l.user[static_cast<std::size_t>(index - 1)];
    const int parts = std::min(c.paramCount - 1, static_cast<int>(pattern.size()));
    double sum = 0.0;
    for (int k = 0; k < parts; ++k) sum += std::max(0.0, c.params[static_cast<std::size_t>(k + 1)]);
    if (parts < 1 || sum <= 0.0) {
        l.userCount[static_cast<std::size_t>(index - 1)] = 0;
        return;
    }
    for (int k = 0; k < parts; ++k) pattern[static_cast<std::size_t>(k)] = std::max(0.0, c.params[static_cast<std::size_t>(k + 1)]) * 100.0 / sum;
    l.userCount[static_cast<std::size_t>(index - 1)] = parts;
    ResetDash(c);
}

void CountNotConverted(Converter& c) { ++c.notConverted[static_cast<std::size_t>(c.mnemonicIndex)]; }

// ---- Dispatch ----

void PlotPair(Converter& c, double x, double y) {
    const Vec target = c.pen.relative ? c.pen.at + UserDelta(c, {x, y}) : ToPlotter(c, {x, y});
    PlotTo(c, target, c.pen.down);
    if (c.labels.symbol != 0) DrawSymbol(c);
}

void ExecuteGroup(Converter& c) {
    const auto& p = c.params;
    switch (c.op) {
        case Op::plotAbsolute:
        case Op::plotRelative:
        case Op::penUp:
        case Op::penDown: PlotPair(c, p[0], p[1]); break;
        case Op::bezierAbsolute: Bezier(c, {p[0], p[1]}, {p[2], p[3]}, {p[4], p[5]}); break;
        case Op::bezierRelative: {
            const Vec s = ToUser(c, c.pen.at);
            Bezier(c, s + Vec{p[0], p[1]}, s + Vec{p[2], p[3]}, s + Vec{p[4], p[5]});
            break;
        }
        default: break;
    }
}

void BeginInstruction(Converter& c, const std::array<char, 2>& mnemonic) {
    c.mnemonicIndex = MnemonicIndex(mnemonic[0], mnemonic[1]);
    c.op = opTable[static_cast<std::size_t>(c.mnemonicIndex)];
    c.paramCount = 0;
    c.groupSize = 0;
    switch (c.op) {
        case Op::unknown:
        case Op::notConverted: CountNotConverted(c); break;
        case Op::plotAbsolute: c.pen.relative = false; c.groupSize = 2; break;
        case Op::plotRelative: c.pen.relative = true; c.groupSize = 2; break;
        case Op::penUp: c.pen.down = false; c.groupSize = 2; break;
        case Op::penDown: c.pen.down = true; c.groupSize = 2; break;
        case Op::bezierAbsolute:
        case Op::bezierRelative: c.groupSize = 6; break;
        case Op::encoded:
            StartEncodedPolyline(c.encoded);
            c.encodedPoint = false;
            break;
        case Op::label: BeginLabel(c); break;
        default: break;
    }
}

void Execute(Converter& c) {
    const auto& p = c.params;
    const int n = c.paramCount;
    const Vec user = ToUser(c, c.pen.at);
    switch (c.op) {
        case Op::encoded:
            if (c.encodedPoint) c.pen.down = !c.encodedLastUp;
            break;
        case Op::arcAbsolute:
            if (n >= 3) ArcAbout(c, {p[0], p[1]}, p[2]);
            break;
        case Op::arcRelative:
            if (n >= 3) ArcAbout(c, user + Vec{p[0], p[1]}, p[2]);
            break;
        case Op::arcThreeAbsolute:
            if (n >= 4) ThreePointArc(c, {p[0], p[1]}, {p[2], p[3]});
            break;
        case Op::arcThreeRelative:
            if (n >= 4) ThreePointArc(c, user + Vec{p[0], p[1]}, user + Vec{p[2], p[3]});
            break;
        case Op::circle:
            if (n >= 1) Circle(c);
            break;
        case Op::edgeRectAbsolute:
        case Op::fillRectAbsolute:
            if (n >= 2 && !c.polygon.active) Rectangle(c, {p[0], p[1]});
            break;
        case Op::edgeRectRelative:
        case Op::fillRectRelative:
            if (n >= 2 && !c.polygon.active) Rectangle(c, user + Vec{p[0], p[1]});
            break;
        case Op::edgeWedge:
        case Op::fillWedge:
            if (n >= 3 && !c.polygon.active) Wedge(c);
            break;
        case Op::polygonMode: {
            const int mode = n >= 1 ? WholeNumber(p[0]) : 0;
            if (mode == 0) {
                c.polygon = PolygonState{};
                c.polygon.active = true;
                c.polygon.start = c.pen.at;
            } else if (c.polygon.active) {
                ClosePolygon(c);
                if (mode == 2) c.polygon.active = false;
            }
            break;
        }
        case Op::fillPolygon:
            if (!c.polygon.active) FillPolygonOutline(c);
            break;
        case Op::initialize: ResetDefaults(c, true); break;
        case Op::defaults: ResetDefaults(c, false); break;
        case Op::inputP1P2: InputP1P2(c, 1.0, 1.0); break;
        case Op::inputRelative: InputP1P2(c, plotAreaWidth / 100.0, plotAreaHeight / 100.0); break;
        case Op::scale: Scale(c); break;
        case Op::inputWindow: InputWindow(c); break;
        case Op::rotate:
            if (n >= 1 && std::fmod(p[0], 360.0) != 0.0) CountNotConverted(c);
            break;
        case Op::lineType: LineType(c); break;
        case Op::userLineType: UserLineType(c); break;
        case Op::sizeAbsolute:
        case Op::sizeRelative:
            if (n == 0) {
                const bool percent = c.op == Op::sizeRelative;
                c.labels.size = percent ? LabelSettings::Size::percent : LabelSettings::Size::standard;
                c.labels.width = percent ? 0.75 : 0.0;
                c.labels.height = percent ? 1.5 : 0.0;
            } else if (n >= 2 && p[0] != 0.0 && p[1] != 0.0) {
                c.labels.size = c.op == Op::sizeRelative ? LabelSettings::Size::percent : LabelSettings::Size::centimetres;
                c.labels.width = p[0];
                c.labels.height = p[1];
            }
            break;
        case Op::directionAbsolute:
        case Op::directionRelative:
            if (n == 0) {
                c.labels.run = 1.0;
                c.labels.rise = 0.0;
                c.labels.relativeDirection = c.op == Op::directionRelative;
            } else if (n >= 2 && (p[0] != 0.0 || p[1] != 0.0)) {
                c.labels.run = p[0];
                c.labels.rise = p[1];
                c.labels.relativeDirection = c.op == Op::directionRelative;
            }
            break;
        case Op::slant: c.labels.slant = n >= 1 ? p[0] : 0.0; break;
        case Op::characterPlot: CharacterPlot(c); break;
        case Op::labelOrigin: {
            const int origin = n >= 1 ? WholeNumber(p[0]) : 1;
            if ((origin >= 1 && origin <= 9) || (origin >= 11 && origin <= 19) || origin == 21) c.labels.origin = origin;
            c.cursor.chained = false;
            break;
        }
        case Op::chordTolerance: c.labels.chordMode = n >= 1 && p[0] == 1.0 ? 1 : 0; break;
        case Op::tickLength:
            c.labels.tickPlus = n >= 1 ? p[0] : 0.5;
            c.labels.tickMinus = n >= 2 ? p[1] : (n >= 1 ? 0.0 : 0.5);
            break;
        case Op::xTick: Tick(c, true); break;
        case Op::yTick: Tick(c, false); break;
        case Op::end: c.ended = true; break;
        case Op::page:
            if (c.drawnOnPage) c.pageBreak = true;
            c.drawnOnPage = false;
            break;
        case Op::extraSpace:
            if ((n >= 1 && p[0] != 0.0) || (n >= 2 && p[1] != 0.0)) CountNotConverted(c);
            break;
        case Op::textPath:
            if (n >= 1 && p[0] != 0.0) CountNotConverted(c);
            break;
        default: break;
    }
}

void HandleToken(Converter& c, const Token& t) {
    if (c.ended) return;
    switch (t.kind) {
        case TokenKind::instruction: BeginInstruction(c, t.mnemonic); break;
        case TokenKind::number:
            if (c.paramCount < static_cast<int>(c.params.size())) c.params[static_cast<std::size_t>(c.paramCount++)] = t.value;
            if (c.groupSize > 0 && c.paramCount == c.groupSize) {
                ExecuteGroup(c);
                c.paramCount = 0;
            }
            break;
        case TokenKind::labelChar:
            if (c.op == Op::label) LabelCharacter(c, t.byte);
            if (c.op == Op::symbolMode) c.labels.symbol = t.byte;
            break;
        case TokenKind::labelEnd:
            if (c.op == Op::label) EndLabel(c);
            break;
        case TokenKind::encodedByte: {
            EncodedPoint point;
            if (c.op == Op::encoded && FeedEncodedByte(c.encoded, t.byte, point)) {
                const Vec target = point.absolute ? ToPlotter(c, {point.x, point.y}) : c.pen.at + UserDelta(c, {point.x, point.y});
                PlotTo(c, target, !point.penUp);
                c.encodedPoint = true;
                c.encodedLastUp = point.penUp;
                if (c.labels.symbol != 0) DrawSymbol(c);
            }
            break;
        }
        case TokenKind::end:
            if (c.groupSize == 0) Execute(c);
            c.op = Op::dropped;
            c.paramCount = 0;
            c.groupSize = 0;
            break;
    }
}

const char* NotConvertedReason(int index) {
    const char m[3] = {static_cast<char>('A' + index / 26), static_cast<char>('A' + index % 26), '\0'};
    const std::string_view mnemonic(m, 2);
    if (mnemonic == "RO") return "rotated coordinate system";
    if (mnemonic == "ES") return "extra space between characters";
    if (mnemonic == "DV") return "text written downward or backward";
    if (mnemonic == "BL" || mnemonic == "PB") return "buffered label";
    if (mnemonic == "UC") return "user-defined character";
    if (mnemonic == "DL") return "downloaded character";
    if (mnemonic == "PG") return "a further page, drawn over the first";
    return "unknown instruction";
}

}  // namespace

void StartConversion(Converter& c, const ConvertSettings& settings) {
    c = Converter{};
    c.measuring = settings.measuring;
    c.fit = settings.fit;
    if (!(c.fit.scale > 0.0) || !std::isfinite(c.fit.scale)) c.fit = FitTransform{};
    if (!c.measuring) StartWriter(c.writer, settings.text, settings.file);
    UpdateScaling(c.coords);
    UpdateClip(c);
}

void ConvertBytes(Converter& c, std::string_view bytes) {
    Token token;
    while (NextToken(c.tokenizer, bytes, token)) HandleToken(c, token);
}

void FinishConversion(Converter& c) {
    FinishTokens(c.tokenizer);
    std::string_view none;
    Token token;
    while (NextToken(c.tokenizer, none, token)) HandleToken(c, token);
    if (!c.measuring) FinishWriter(c.writer);
}

FitTransform FitToPlotArea(const Box& extent) {
    if (!(extent.x0 <= extent.x1) || !(extent.y0 <= extent.y1)) return FitTransform{};
    const double width = extent.x1 - extent.x0, height = extent.y1 - extent.y0;
    double scale = 1.0;
    if (width > 0.0 && height > 0.0) {
        scale = std::min(plotAreaWidth / width, plotAreaHeight / height);
    } else if (width > 0.0) {
        scale = plotAreaWidth / width;
    } else if (height > 0.0) {
        scale = plotAreaHeight / height;
    }
    FitTransform fit;
    fit.scale = scale;
    fit.dx = (plotAreaWidth - scale * width) / 2.0 - scale * extent.x0;
    fit.dy = (plotAreaHeight - scale * height) / 2.0 - scale * extent.y0;
    return fit;
}

std::string NotConvertedReport(const Converter& c) {
    std::string report;
    for (int index = 0; index < static_cast<int>(c.notConverted.size()); ++index) {
        const long long count = c.notConverted[static_cast<std::size_t>(index)];
        if (count == 0) continue;
        report += "quilbar-prep: ";
        report += static_cast<char>('A' + index / 26);
        report += static_cast<char>('A' + index % 26);
        report += " not converted (";
        report += NotConvertedReason(index);
        report += "): ";
        report += std::to_string(count);
        report += count == 1 ? " time\n" : " times\n";
    }
    return report;
}

std::string ConvertText(std::string_view input, bool fit, std::string* report) {
    auto c = std::make_unique<Converter>();
    ConvertSettings settings;
    if (fit) {
        settings.measuring = true;
        StartConversion(*c, settings);
        ConvertBytes(*c, input);
        FinishConversion(*c);
        settings.fit = FitToPlotArea(c->extent);
        settings.measuring = false;
    }
    std::string text;
    settings.text = &text;
    StartConversion(*c, settings);
    ConvertBytes(*c, input);
    FinishConversion(*c);
    if (report != nullptr) *report = NotConvertedReport(*c);
    return text;
}

}  // namespace quilbar::prep
