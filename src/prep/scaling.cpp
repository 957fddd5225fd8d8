// Scaling and clipping: P1-P2 and user units (IP, IR, SC), the window (IW), the fit of
// --fit, and every segment cut to the plot area.

#include <algorithm>
#include <array>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "prep/converter_internals.h"

namespace quilbar::prep {
namespace {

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

// Rounding can put a fitted end of the extent a hair beyond the plot area, where a line lying
// on that edge would be clipped away whole. The offset is moved until both ends of the axis,
// fitted exactly as Fit fits points, land inside; false when they cannot at this scale.
bool PlaceInside(double lo, double hi, double area, double scale, double& offset) {
    const double hair = std::numeric_limits<double>::epsilon() * area;
    for (int k = 0; k < 4 && hi * scale + offset > area; ++k) offset -= hi * scale + offset - area + hair;
    for (int k = 0; k < 4 && lo * scale + offset < 0.0; ++k) offset -= lo * scale + offset - hair;
    return lo * scale + offset >= 0.0 && hi * scale + offset <= area;
}

}  // namespace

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
    c.window = Box{-infinity, -infinity, infinity, infinity};
    if (c.coords.window) {
        const Vec lo = Fit(c, {c.coords.windowBox.x0, c.coords.windowBox.y0});
        const Vec hi = Fit(c, {c.coords.windowBox.x1, c.coords.windowBox.y1});
        c.window = Box{lo.x, lo.y, hi.x, hi.y};
    }
    c.areaClip = Box{std::max(0.0, c.window.x0), std::max(0.0, c.window.y0), std::min(plotAreaWidth, c.window.x1),
                     std::min(plotAreaHeight, c.window.y1)};
    c.clip = c.measuring ? c.window : c.areaClip;
    const Box& w = c.window;
    const Box& a = c.areaClip;
    const auto number = [](const Box& b) { return !std::isnan(b.x0) && !std::isnan(b.y0) && !std::isnan(b.x1) && !std::isnan(b.y1); };
    c.unclipped = Box{};
    if (number(w) && number(a)) {
        c.unclipped = Box{std::max(w.x0, a.x0), std::max(w.y0, a.y0), std::min(w.x1, a.x1), std::min(w.y1, a.y1)};
    }
}

// Liang-Barsky: cuts a..b to box; false when nothing of it is inside. An end that is no
// number or infinitely far has no place to draw.
bool ClipSegment(const Box& box, Vec& a, Vec& b) {
    if (!std::isfinite(a.x) || !std::isfinite(a.y) || !std::isfinite(b.x) || !std::isfinite(b.y)) return false;
    double t0 = 0.0, t1 = 1.0;
    const double dx = b.x - a.x, dy = b.y - a.y;
    if (Inside(box, a, 0.0) && Inside(box, b, 0.0)) {
        // Both ends inside: every edge leaves t0 at 0 and t1 at 1, which the divisions below
        // would only confirm.
        const Vec start = a;
        a = {start.x + 0.0 * dx, start.y + 0.0 * dy};
        b = {start.x + dx, start.y + dy};
        return true;
    }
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

namespace {

// std::lround of a v from 0 to the plot area's size: v - its whole part is exact there.
int RoundHalfUp(double v) {
    const int whole = static_cast<int>(v);
    return v - whole >= 0.5 ? whole + 1 : whole;
}

}  // namespace

PlotterPoint RoundToArea(Vec p) {
    return {RoundHalfUp(Clamp(p.x, 0.0, plotAreaWidth)), RoundHalfUp(Clamp(p.y, 0.0, plotAreaHeight))};
}

// Draws a..b (output units) as far as it lies inside the clip box.
void DrawClipped(Converter& c, Vec a, Vec b) {
    if (!ClipSegment(c.clip, a, b)) return;
    MarkDrawn(c);
    if (c.measuring) return;
    WriteLine(c.writer, RoundToArea(a), RoundToArea(b));
}

namespace {

// std::hypot of whole steps up to this size in x and y, worked out once: the same values,
// without its cost for each of the short strokes curves are made of.
constexpr int tabledStep = 48;

struct StepLengths {
    std::array<double, tabledStep * tabledStep> values{};
    StepLengths() {
        for (int x = 0; x < tabledStep; ++x) {
            for (int y = 0; y < tabledStep; ++y) values[static_cast<std::size_t>(x * tabledStep + y)] = std::hypot(x, y);
        }
    }
};

const StepLengths stepLengths;

inline double StrokeLength(Vec d) {
    const double x = std::fabs(d.x), y = std::fabs(d.y);
    if (x < tabledStep && y < tabledStep) {
        const int wholeX = static_cast<int>(x), wholeY = static_cast<int>(y);
        if (wholeX == x && wholeY == y) return stepLengths.values[static_cast<std::size_t>(wholeX * tabledStep + wholeY)];
    }
    return Length(d);
}

}  // namespace

// MeasureStroke and DrawClipped in one for a stroke whose ends lie inside every box they clip
// to, where each clip keeps the stroke as it is: the same sums, extent and written line, with
// no clipping done. False, with nothing done, for any other stroke.
bool DrawInside(Converter& c, Vec from, Vec to) { return DrawInsideFrom(c, from, to, false) != InsideStroke::none; }

InsideStroke DrawInsideFrom(Converter& c, Vec from, Vec to, bool chained) {
    // The clip box is the window or its part on the plot area, areaClip: inside that part is
    // inside both. Inside areaClip, which the plot area bounds, the ends are finite numbers.
    // Inside with no slack: the same answers, adding no zero to the box's sides. A chained
    // start is the end of the stroke before, found inside then.
    const auto in = [](const Box& box, Vec p) { return p.x >= box.x0 && p.x <= box.x1 && p.y >= box.y0 && p.y <= box.y1; };
    if ((!chained && !in(c.unclipped, from)) || !in(c.unclipped, to)) return InsideStroke::none;
    // What ClipSegment makes of the stroke inside its box: a has the value of from, and b that
    // of to unless rounding moved it.
    const double dx = to.x - from.x, dy = to.y - from.y;
    const Vec a{from.x + 0.0 * dx, from.y + 0.0 * dy}, b{from.x + dx, from.y + dy};
    const bool exact = Same(b, to);
    if (!exact && !in(c.areaClip, b)) return InsideStroke::none;
    // A chained a has the value of the b before, which the extent holds.
    if (!chained) Extend(c.extent, a);
    Extend(c.extent, b);
    DrawnAmounts& d = c.amounts;
    if (Same(a, b)) {
        ++d.dots;
        ++d.dotsInside;
    } else {
        const Vec along = b - a;
        const Vec inside = Vec{a.x + along.x, a.y + along.y} - Vec{a.x + 0.0 * along.x, a.y + 0.0 * along.y};
        if (c.lineLengths) {
            const double length = StrokeLength(along);
            d.length += length;
            d.lengthInside += inside.x == along.x && inside.y == along.y ? length : StrokeLength(inside);
        } else if (!Same(inside, along)) {
            c.lineLengthsWanted = true;
        }
    }
    MarkDrawn(c);
    // Both ends lie on the plot area, where RoundToArea's clamp keeps them as they are; a
    // chained a rounds to the b before, where the writer has left QUILBAR's pen.
    if (!c.measuring) {
        const PlotterPoint start = chained ? c.writer.raster : PlotterPoint{RoundHalfUp(a.x), RoundHalfUp(a.y)};
        WriteLine(c.writer, start, {RoundHalfUp(b.x), RoundHalfUp(b.y)});
    }
    return exact ? InsideStroke::toEnd : InsideStroke::drawn;
}

// PlotPairs' solid lines in a measuring pass, each as DrawInsideFrom takes it and, where that
// does not, MeasureStroke and DrawClipped: the extent and the sums kept in hand from pair to
// pair, where they are not reloaded after every store into c. A stroke chained on has the
// start that the one before had for its end, inside then; its a, of that value, leaves the
// extent as it is, so every stroke's a goes in.
#if defined(__SSE2__)
// x in the low half, y in the high half, as in memory.
inline __m128d Pack(Vec p) { return _mm_set_pd(p.y, p.x); }
inline Vec Unpack(__m128d v) {
    double xy[2];
    _mm_storeu_pd(xy, v);
    return {xy[0], xy[1]};
}

// x and y side by side, each worked out as alone; the extent's sides by MINPD and MAXPD, which
// choose as Extend's std::min and std::max do, their zeros and NaNs alike. With no -0 among
// the fit's offsets no start is -0 (p * scale + offset never is), and adding 0 * a finite step
// to it leaves it as it is: startsAsIs takes it so.
template <bool lineLengths, bool startsAsIs>
void MeasurePairLinesIn(Converter& c, const double* values, int pairs) {
    const __m128d userScale = _mm_set_pd(c.coords.ay, c.coords.ax), userOffset = _mm_set_pd(c.coords.by, c.coords.bx);
    const __m128d fitScale = _mm_set1_pd(c.fit.scale), fitOffset = _mm_set_pd(c.fit.dy, c.fit.dx);
    const __m128d unclippedLo = _mm_set_pd(c.unclipped.y0, c.unclipped.x0), unclippedHi = _mm_set_pd(c.unclipped.y1, c.unclipped.x1);
    const __m128d areaLo = _mm_set_pd(c.areaClip.y0, c.areaClip.x0), areaHi = _mm_set_pd(c.areaClip.y1, c.areaClip.x1);
    const __m128d zero = _mm_setzero_pd();
    const auto in = [](__m128d lo, __m128d hi, __m128d p) { return _mm_movemask_pd(_mm_and_pd(_mm_cmple_pd(lo, p), _mm_cmple_pd(p, hi))) == 3; };
    const auto same = [](__m128d p, __m128d q) { return _mm_movemask_pd(_mm_cmpeq_pd(p, q)) == 3; };
    __m128d lo = _mm_set_pd(c.extent.y0, c.extent.x0), hi = _mm_set_pd(c.extent.y1, c.extent.x1);
    DrawnAmounts d = c.amounts;
    long long dots = 0;   // inside, not yet in d
    bool wanted = false, drawn = false;
    __m128d target = Pack(c.pen.at);
    __m128d from = Pack(Fit(c, c.pen.at));
    bool fromInside = in(unclippedLo, unclippedHi, from);
    for (int k = 0; k < pairs; ++k) {
        target = _mm_add_pd(_mm_mul_pd(userScale, _mm_loadu_pd(values + 2 * k)), userOffset);
        const __m128d to = _mm_add_pd(_mm_mul_pd(target, fitScale), fitOffset);
        const bool toInside = in(unclippedLo, unclippedHi, to);
        const __m128d step = _mm_sub_pd(to, from);
        const __m128d b = _mm_add_pd(from, step);
        if (fromInside & toInside && (same(b, to) || in(areaLo, areaHi, b))) {
            const __m128d a = startsAsIs ? from : _mm_add_pd(from, _mm_mul_pd(zero, step));
            lo = _mm_min_pd(b, _mm_min_pd(a, lo));
            hi = _mm_max_pd(b, _mm_max_pd(a, hi));
            const bool dot = same(a, b);
            dots += dot;
            const __m128d along = _mm_sub_pd(b, a);
            const __m128d part = _mm_sub_pd(_mm_add_pd(a, along), startsAsIs ? a : _mm_add_pd(a, _mm_mul_pd(zero, along)));
            const bool whole = same(part, along);
            if constexpr (lineLengths) {
                if (!dot) {
                    const double length = StrokeLength(Unpack(along));
                    d.length += length;
                    d.lengthInside += whole ? length : StrokeLength(Unpack(part));
                }
            } else {
                wanted |= !dot & !whole;
            }
            drawn = true;
        } else {
            const Vec x0y0 = Unpack(lo), x1y1 = Unpack(hi);
            c.extent = Box{x0y0.x, x0y0.y, x1y1.x, x1y1.y};
            d.dots += dots;
            d.dotsInside += dots;
            dots = 0;
            c.amounts = d;
            MeasureStroke(c, Unpack(from), Unpack(to));
            DrawClipped(c, Unpack(from), Unpack(to));
            lo = _mm_set_pd(c.extent.y0, c.extent.x0);
            hi = _mm_set_pd(c.extent.y1, c.extent.x1);
            d = c.amounts;
        }
        from = to;
        fromInside = toInside;
    }
    const Vec x0y0 = Unpack(lo), x1y1 = Unpack(hi);
    c.extent = Box{x0y0.x, x0y0.y, x1y1.x, x1y1.y};
    d.dots += dots;
    d.dotsInside += dots;
    c.amounts = d;
    if (wanted) c.lineLengthsWanted = true;
    if (drawn) MarkDrawn(c);
    c.pen.at = Unpack(target);
}
#else
template <bool lineLengths>
void MeasurePairLinesIn(Converter& c, const double* values, int pairs) {
    const double ax = c.coords.ax, bx = c.coords.bx, ay = c.coords.ay, by = c.coords.by;
    const FitTransform fit = c.fit;
    const Box unclipped = c.unclipped, areaClip = c.areaClip;
    const auto in = [](const Box& box, Vec p) { return (p.x >= box.x0) & (p.x <= box.x1) & (p.y >= box.y0) & (p.y <= box.y1); };
    Box extent = c.extent;
    DrawnAmounts d = c.amounts;
    bool wanted = false, drawn = false;
    Vec target = c.pen.at;
    Vec from = Fit(c, target);
    bool fromInside = in(unclipped, from);
    for (int k = 0; k < pairs; ++k) {
        target = {ax * values[2 * k] + bx, ay * values[2 * k + 1] + by};
        const Vec to{target.x * fit.scale + fit.dx, target.y * fit.scale + fit.dy};
        const bool toInside = in(unclipped, to);
        const double dx = to.x - from.x, dy = to.y - from.y;
        const Vec a{from.x + 0.0 * dx, from.y + 0.0 * dy}, b{from.x + dx, from.y + dy};
        if (fromInside & toInside & (((b.x == to.x) & (b.y == to.y)) | in(areaClip, b))) {
            Extend(extent, a);
            Extend(extent, b);
            const bool dot = (a.x == b.x) & (a.y == b.y);
            d.dots += dot;
            d.dotsInside += dot;
            const Vec along = b - a;
            const Vec part = Vec{a.x + along.x, a.y + along.y} - Vec{a.x + 0.0 * along.x, a.y + 0.0 * along.y};
            const bool whole = (part.x == along.x) & (part.y == along.y);
            if constexpr (lineLengths) {
                if (!dot) {
                    const double length = StrokeLength(along);
                    d.length += length;
                    d.lengthInside += whole ? length : StrokeLength(part);
                }
            } else {
                wanted |= !dot & !whole;
            }
            drawn = true;
        } else {
            c.extent = extent;
            c.amounts = d;
            MeasureStroke(c, from, to);
            DrawClipped(c, from, to);
            extent = c.extent;
            d = c.amounts;
        }
        from = to;
        fromInside = toInside;
    }
    c.extent = extent;
    c.amounts = d;
    if (wanted) c.lineLengthsWanted = true;
    if (drawn) MarkDrawn(c);
    c.pen.at = target;
}

#endif

[[gnu::noinline]] void MeasurePairLines(Converter& c, const double* values, int pairs) {
#if defined(__SSE2__)
    const auto negativeZero = [](double v) { return v == 0.0 && std::signbit(v); };
    const bool startsAsIs = !negativeZero(c.fit.dx) && !negativeZero(c.fit.dy);
    if (c.lineLengths) {
        MeasurePairLinesIn<true, false>(c, values, pairs);
    } else if (startsAsIs) {
        MeasurePairLinesIn<false, true>(c, values, pairs);
    } else {
        MeasurePairLinesIn<false, false>(c, values, pairs);
    }
#else
    if (c.lineLengths) {
        MeasurePairLinesIn<true>(c, values, pairs);
    } else {
        MeasurePairLinesIn<false>(c, values, pairs);
    }
#endif
}

void MeasureStroke(Converter& c, Vec a, Vec b) {
    if (!ClipSegment(c.window, a, b)) return;
    Extend(c.extent, a);
    Extend(c.extent, b);
    DrawnAmounts& d = c.amounts;
    if (Same(a, b)) {
        ++d.dots;
        if (ClipSegment(c.areaClip, a, b)) ++d.dotsInside;
        return;
    }
    const Vec along = b - a;
    if (!c.lineLengths) {
        if (!ClipSegment(c.areaClip, a, b) || !Same(b - a, along)) c.lineLengthsWanted = true;
        return;
    }
    const double length = Length(along);
    d.length += length;
    if (ClipSegment(c.areaClip, a, b)) {
        const Vec inside = b - a;
        d.lengthInside += inside.x == along.x && inside.y == along.y ? length : Length(inside);
    }
}

void InputP1P2Absolute(Converter& c) { InputP1P2(c, 1.0, 1.0); }
void InputP1P2Relative(Converter& c) { InputP1P2(c, plotAreaWidth / 100.0, plotAreaHeight / 100.0); }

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
    for (int attempt = 0; attempt < 8; ++attempt) {
        fit.scale = scale;
        fit.dx = (plotAreaWidth - scale * width) / 2.0 - scale * extent.x0;
        fit.dy = (plotAreaHeight - scale * height) / 2.0 - scale * extent.y0;
        const bool insideX = PlaceInside(extent.x0, extent.x1, plotAreaWidth, scale, fit.dx);
        const bool insideY = PlaceInside(extent.y0, extent.y1, plotAreaHeight, scale, fit.dy);
        if (insideX && insideY) break;
        scale *= 1.0 - 1e-12;
    }
    return fit;
}

}  // namespace quilbar::prep
