// Arcs and circles (AA, AR, AT, RT, CI), rectangles (EA, ER, RA, RR), wedges (EW, WG),
// curves (BZ, BR) and ticks (XT, YT), all drawn as chords and lines.

#include <algorithm>
#include <cmath>

#include "prep/converter_internals.h"

namespace quilbar::prep {
namespace {

// Gives the chord angle in degrees that ArcChords divides the sweep by; index is where the
// instruction holds its optional chord parameter. The lower bound of 0.5 keeps that divisor above
// zero and a full circle to 720 chords. With CT1, a deviation of 10 at radius 1000 gives 2 *
// acos(0.99), about 16.2 degrees, so a full circle takes 23 chords.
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
    // The small subtraction keeps a quotient that rounding left a hair above a whole number from
    // costing one more chord; 90 degrees at 5 gives 18. At least one chord remains, so a zero
    // sweep still plots the start point.
    const int n = std::max(1, static_cast<int>(std::ceil(std::fabs(sweep) / chord - 1e-9)));
    for (int k = 1; k <= n; ++k) {
        const double a = start + sweep * k / n * pi / 180.0;
        PlotTo(c, ToPlotter(c, center + Vec{radius * std::cos(a), radius * std::sin(a)}), down);
    }
}

// The pen's position fixes both radius and start angle, so a pen standing on the center has no arc
// to draw. The arc keeps the pen state it finds.
void ArcAbout(Converter& c, Vec center, double sweep) {
    const Vec start = ToUser(c, c.pen.at);
    const double radius = Length(start - center);
    if (radius == 0.0) return;
    ArcChords(c, center, radius, std::atan2(start.y - center.y, start.x - center.x), sweep, ChordAngle(c, 3, radius), c.pen.down);
}

void Circle(Converter& c) {
    const Vec centerAt = c.pen.at;
    const Vec center = ToUser(c, centerAt);
    const double radius = std::fabs(c.params[0]);
    // A negative radius starts the circle on the opposite side: -100 about (0, 0) starts at (-100,
    // 0).
    const double start = c.params[0] < 0.0 ? pi : 0.0;
    ClosePolygon(c);   // in polygon mode a circle is a subpolygon of its own
    MoveTo(c, ToPlotter(c, center + Vec{radius * std::cos(start), radius * std::sin(start)}));
    ArcChords(c, center, radius, start, 360.0, ChordAngle(c, 1, radius), true);
    MoveTo(c, centerAt);
    c.polygon.drawn = false;
    c.polygon.startPending = true;
}

// The corners are worked out in user units, so the sides follow the scaling. The last side goes to
// the saved plotter position itself, not to one converted there and back, so the outline closes
// exactly.
void Rectangle(Converter& c, Vec corner) {
    const Vec startAt = c.pen.at;
    const Vec start = ToUser(c, startAt);
    LineTo(c, ToPlotter(c, {corner.x, start.y}));
    LineTo(c, ToPlotter(c, corner));
    LineTo(c, ToPlotter(c, {start.x, corner.y}));
    LineTo(c, startAt);
    MoveTo(c, startAt);
}

void Wedge(Converter& c) {
    const Vec centerAt = c.pen.at;
    const Vec center = ToUser(c, centerAt);
    const double radius = std::fabs(c.params[0]);
    // A negative radius turns the start by half a circle: radius -100 with start angle 30 begins
    // at 210 degrees.
    const double start = (c.params[1] + (c.params[0] < 0.0 ? 180.0 : 0.0)) * pi / 180.0;
    const double sweep = Clamp(c.params[2], -360.0, 360.0);
    const bool full = std::fabs(sweep) >= 360.0;
    const Vec first = ToPlotter(c, center + Vec{radius * std::cos(start), radius * std::sin(start)});
    // A full sweep is drawn as a plain circle, without the two radius lines that bound a smaller
    // wedge.
    if (full) {
        MoveTo(c, first);
    } else {
        LineTo(c, first);
    }
    ArcChords(c, center, radius, start, sweep, ChordAngle(c, 3, radius), true);
    if (!full) LineTo(c, centerAt);
    MoveTo(c, centerAt);
}

// AT and RT: the arc from the pen through through to end (user units).
void ThreePointArc(Converter& c, Vec through, Vec end) {
    const Vec s = ToUser(c, c.pen.at);
    const bool down = c.pen.down;
    // This case must come before the test for a straight line, which it would also meet, as a and
    // b would then be opposite.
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
    // The limit grows with both lengths, so the test depends on the turn at through and not on the
    // size of the units. It also protects the division below, since d is twice cross.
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
    // The sign of cross tells which way round passes through the middle point. From (10, 0) to
    // (-10, 0), a1 - a0 is pi: by way of (0, 10) cross is 200 and the sweep stays 180 degrees, by
    // way of (0, -10) cross is -200 and it becomes -180.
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
    // The control polygon is measured in output units, after the fit, so smoothness follows the
    // size on paper: a length of 1000 gives 25 chords of about 40 units or less.
    const double polygon = Length(out(p1) - out(p0)) + Length(out(p2) - out(p1)) + Length(out(p3) - out(p2));
    const int n = static_cast<int>(Clamp(std::ceil(polygon / 40.0), 1.0, 200.0));
    const bool down = c.pen.down;
    for (int k = 1; k <= n; ++k) {
        const double t = static_cast<double>(k) / n, r = 1.0 - t;
        const Vec p = p0 * (r * r * r) + p1 * (3.0 * r * r * t) + p2 * (3.0 * r * t * t) + p3 * (t * t * t);
        PlotTo(c, ToPlotter(c, p), down);
    }
}

// The tick lengths are percentages of the P1-P2 distance along the tick: 0.5 of a height of 7650
// is 38.25 units. One line runs from the plus end to the minus end, and the pen then returns to
// where it stood.
void Tick(Converter& c, bool vertical) {
    const Vec at = c.pen.at;
    const double span = vertical ? std::fabs(c.coords.p2.y - c.coords.p1.y) : std::fabs(c.coords.p2.x - c.coords.p1.x);
    const Vec direction = vertical ? Vec{0.0, 1.0} : Vec{1.0, 0.0};
    MoveTo(c, at + direction * (c.labels.tickPlus / 100.0 * span));
    LineTo(c, at - direction * (c.labels.tickMinus / 100.0 * span));
    MoveTo(c, at);
}

}  // namespace

void ArcAbsolute(Converter& c) {
    if (c.paramCount >= 3) ArcAbout(c, {c.params[0], c.params[1]}, c.params[2]);
}

void ArcRelative(Converter& c) {
    if (c.paramCount >= 3) ArcAbout(c, ToUser(c, c.pen.at) + Vec{c.params[0], c.params[1]}, c.params[2]);
}

void ArcThreeAbsolute(Converter& c) {
    if (c.paramCount >= 4) ThreePointArc(c, {c.params[0], c.params[1]}, {c.params[2], c.params[3]});
}

void ArcThreeRelative(Converter& c) {
    // Both points are offsets from the pen's position; the end is not counted from the middle
    // point.
    const Vec user = ToUser(c, c.pen.at);
    if (c.paramCount >= 4) ThreePointArc(c, user + Vec{c.params[0], c.params[1]}, user + Vec{c.params[2], c.params[3]});
}

void CircleInstruction(Converter& c) {
    if (c.paramCount >= 1) Circle(c);
}

// Rectangles and wedges are not allowed in polygon mode; a plotter ignores them there.
void RectangleAbsolute(Converter& c) {
    if (c.paramCount >= 2 && !c.polygon.active) Rectangle(c, {c.params[0], c.params[1]});
}

void RectangleRelative(Converter& c) {
    if (c.paramCount >= 2 && !c.polygon.active) Rectangle(c, ToUser(c, c.pen.at) + Vec{c.params[0], c.params[1]});
}

void WedgeInstruction(Converter& c) {
    if (c.paramCount >= 3 && !c.polygon.active) Wedge(c);
}

// Reads six numbers without looking at paramCount, so the caller must have a whole group in place.
void BezierAbsoluteGroup(Converter& c) {
    const auto& p = c.params;
    Bezier(c, {p[0], p[1]}, {p[2], p[3]}, {p[4], p[5]});
}

void BezierRelativeGroup(Converter& c) {
    const auto& p = c.params;
    const Vec s = ToUser(c, c.pen.at);
    Bezier(c, s + Vec{p[0], p[1]}, s + Vec{p[2], p[3]}, s + Vec{p[4], p[5]});
}

// Only a parameter of exactly 1 selects deviation; none or another value goes back to degrees.
void ChordTolerance(Converter& c) { c.labels.chordMode = c.paramCount >= 1 && c.params[0] == 1.0 ? 1 : 0; }

// A single parameter sets the plus side and leaves no minus side: 2 gives 2 and 0, while no
// parameters give 0.5 on both.
void TickLength(Converter& c) {
    const int n = c.paramCount;
    c.labels.tickPlus = n >= 1 ? c.params[0] : 0.5;
    c.labels.tickMinus = n >= 2 ? c.params[1] : (n >= 1 ? 0.0 : 0.5);
}

// A tick on the X axis stands upright, so its length comes from the P1-P2 height.
void XTick(Converter& c) { Tick(c, true); }
void YTick(Converter& c) { Tick(c, false); }

}  // namespace quilbar::prep
