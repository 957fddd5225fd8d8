// Pen lines: moves and lines with the pen up or down, the line types (LT, UL) drawn as
// dashes, and polygons (PM, EP, FP) drawn as they are defined.

#include <algorithm>
#include <cmath>

#include "prep/converter_internals.h"

namespace quilbar::prep {
namespace {

// Dash patterns shorter than this are finer than QUILBAR's dots and are drawn solid.
constexpr double minimumDashPattern = 30.0;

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
    const double start = Length(from - a);
    const double stop = Length(to - a);
    AdvancePattern(c, start, pattern, parts, length);
    // The part inside is walked from its own start: counted from an a far outside, a dash's
    // step would be lost in rounding and the walk would not end.
    const double inside = Length(to - from);
    for (double t = 0.0; t < inside;) {
        const double part = pattern[c.line.element] * length / 100.0;
        const double step = std::max(0.0, std::min(part - c.line.elementDone, inside - t));
        if (c.line.element % 2 == 0) DrawClipped(c, from + along * t, from + along * (t + step));
        t += step;
        c.line.elementDone += step;
        if (c.line.elementDone >= part - 1e-9) {
            c.line.element = (c.line.element + 1) % parts;
            c.line.elementDone = 0.0;
        }
    }
    AdvancePattern(c, total - stop, pattern, parts, length);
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

}  // namespace

void ResetDash(Converter& c) {
    c.line.element = 0;
    c.line.elementDone = 0.0;
}

void DrawSegment(Converter& c, Vec a, Vec b) {
    const Vec from = Fit(c, a), to = Fit(c, b);
    const bool solid = c.line.solid || c.measuring;
    if (solid && DrawInside(c, from, to)) return;
    MeasureStroke(c, from, to);
    if (solid) {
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
    if (c.writer.startPending) {   // the file places its pen: QUILBAR's must be moved there
        c.writer.startPending = false;
        c.writer.labelChain = false;
    }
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

void BeginPlotAbsolute(Converter& c) { c.pen.relative = false; }
void BeginPlotRelative(Converter& c) { c.pen.relative = true; }
void BeginPenUp(Converter& c) { c.pen.down = false; }
void BeginPenDown(Converter& c) { c.pen.down = true; }

namespace {

// LineTo of a solid line, the common case of a pair list, in one, with what it calls worked in.
[[gnu::flatten]] void DrawPairLine(Converter& c, Vec target) {
    const Vec from = Fit(c, c.pen.at), to = Fit(c, target);
    if (!DrawInside(c, from, to)) {
        MeasureStroke(c, from, to);
        DrawClipped(c, from, to);
    }
    c.pen.at = target;
    c.cursor.chained = false;
}

}  // namespace

void PlotPairGroup(Converter& c) {
    const Vec target = c.pen.relative ? c.pen.at + UserDelta(c, {c.params[0], c.params[1]}) : ToPlotter(c, {c.params[0], c.params[1]});
    if (c.pen.down && (c.line.solid || c.measuring) && c.labels.symbol == 0) {
        if (c.polygon.active) {   // LineTo's part in a polygon's outline
            if (c.polygon.startPending) {
                c.polygon.start = c.pen.at;
                c.polygon.startPending = false;
            }
            c.polygon.drawn = true;
        }
        DrawPairLine(c, target);
        return;
    }
    PlotTo(c, target, c.pen.down);
    if (c.labels.symbol != 0) DrawSymbol(c);
}

[[gnu::flatten]] void PlotPairs(Converter& c, const double* values, int pairs) {
    int k = 0;
    for (; k < pairs && !(c.pen.down && !c.pen.relative && (c.line.solid || c.measuring) && c.labels.symbol == 0); ++k) {
        c.params[0] = values[2 * k];
        c.params[1] = values[2 * k + 1];
        PlotPairGroup(c);
    }
    if (k == pairs) return;
    // Solid lines from pair to pair, which change nothing of what led here: each line starts
    // where the one before ended, fitted then as it would be now. A polygon's outline starts
    // with the first of them, as PlotPairGroup has it.
    if (c.polygon.active) {
        if (c.polygon.startPending) {
            c.polygon.start = c.pen.at;
            c.polygon.startPending = false;
        }
        c.polygon.drawn = true;
    }
    if (c.measuring) {
        MeasurePairLines(c, values + 2 * k, pairs - k);
        c.cursor.chained = false;
        c.params[0] = values[2 * pairs - 2];
        c.params[1] = values[2 * pairs - 1];
        return;
    }
    Vec from = Fit(c, c.pen.at);
    bool chained = false;
    for (; k < pairs; ++k) {
        const Vec target = ToPlotter(c, {values[2 * k], values[2 * k + 1]});
        const Vec to = Fit(c, target);
        const InsideStroke drawn = DrawInsideFrom(c, from, to, chained);
        if (drawn == InsideStroke::none) {
            MeasureStroke(c, from, to);
            DrawClipped(c, from, to);
        }
        chained = drawn == InsideStroke::toEnd;
        c.pen.at = target;
        from = to;
    }
    c.cursor.chained = false;
    c.params[0] = values[2 * pairs - 2];
    c.params[1] = values[2 * pairs - 1];
}

void BeginEncoded(Converter& c) {
    StartEncodedPolyline(c.encoded);
    c.encodedPoint = false;
}

void EncodedByte(Converter& c, unsigned char byte) {
    EncodedPoint point;
    if (!FeedEncodedByte(c.encoded, byte, point)) return;
    const Vec target = point.absolute ? ToPlotter(c, {point.x, point.y}) : c.pen.at + UserDelta(c, {point.x, point.y});
    PlotTo(c, target, !point.penUp);
    c.encodedPoint = true;
    c.encodedLastUp = point.penUp;
    if (c.labels.symbol != 0) DrawSymbol(c);
}

// PE leaves the pen as its last point had it.
void EndEncoded(Converter& c) {
    if (c.encodedPoint) c.pen.down = !c.encodedLastUp;
}

void PolygonMode(Converter& c) {
    const int mode = c.paramCount >= 1 ? WholeNumber(c.params[0]) : 0;
    if (mode == 0) {
        c.polygon = PolygonState{};
        c.polygon.active = true;
        c.polygon.start = c.pen.at;
    } else if (c.polygon.active) {
        ClosePolygon(c);
        if (mode == 2) c.polygon.active = false;
    }
}

void FillPolygon(Converter& c) {
    if (!c.polygon.active) FillPolygonOutline(c);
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

}  // namespace quilbar::prep
