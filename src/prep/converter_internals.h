#pragma once
// What the converter's source files share: vector arithmetic, the coordinate transforms, and
// the functions each file offers the others and the instruction table. The files are
// hpgl_converter.cpp (instructions and state), scaling.cpp (scaling and clipping),
// lines.cpp (pen lines, line types and polygons), shapes.cpp (arcs, circles and the other
// figures) and labels.cpp (labels).

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "prep/hpgl_converter.h"

namespace quilbar::prep {

inline constexpr double pi = 3.14159265358979323846;
inline constexpr double infinity = std::numeric_limits<double>::infinity();

inline Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y}; }
inline Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y}; }
inline Vec operator*(Vec a, double s) { return {a.x * s, a.y * s}; }
inline double Dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y; }
inline double Length(Vec a) { return std::hypot(a.x, a.y); }
inline bool Same(Vec a, Vec b) { return a.x == b.x && a.y == b.y; }

inline void Extend(Box& box, Vec p) {
    box.x0 = std::min(box.x0, p.x);
    box.y0 = std::min(box.y0, p.y);
    box.x1 = std::max(box.x1, p.x);
    box.y1 = std::max(box.y1, p.y);
}

// A hundredth of a plotter unit of slack: a fitted drawing's extreme characters end exactly on
// the edge, give or take rounding, and QUILBAR truncates that little onto the edge dot.
inline bool Inside(const Box& box, Vec p, double slack = 0.01) {
    return p.x >= box.x0 - slack && p.x <= box.x1 + slack && p.y >= box.y0 - slack && p.y <= box.y1 + slack;
}

inline double Clamp(double v, double lo, double hi) { return std::max(lo, std::min(hi, v)); }

// An instruction's selector (a line type, a mode, a position) as an integer; numbers far
// beyond any meaning are held at a million so that the conversion stays defined.
inline int WholeNumber(double v) { return static_cast<int>(Clamp(v, -1000000.0, 1000000.0)); }

inline Vec Fit(const Converter& c, Vec p) { return {p.x * c.fit.scale + c.fit.dx, p.y * c.fit.scale + c.fit.dy}; }
inline Vec Unfit(const Converter& c, Vec p) { return {(p.x - c.fit.dx) / c.fit.scale, (p.y - c.fit.dy) / c.fit.scale}; }

inline Vec ToPlotter(const Converter& c, Vec u) {
    const CoordinateState& s = c.coords;
    return {s.ax * u.x + s.bx, s.ay * u.y + s.by};
}
inline Vec ToUser(const Converter& c, Vec p) {
    const CoordinateState& s = c.coords;
    return {(p.x - s.bx) / s.ax, (p.y - s.by) / s.ay};
}
inline Vec UserDelta(const Converter& c, Vec d) { return {c.coords.ax * d.x, c.coords.ay * d.y}; }

// Where a mnemonic's count and handling are kept: AA to ZZ, 0 to 675.
constexpr int MnemonicIndex(char first, char second) { return (first - 'A') * 26 + (second - 'A'); }

// hpgl_converter.cpp: instructions and state.
// The steps a token takes into the instruction it belongs to, also for a spool's replay.
void BeginInstruction(Converter& c, int mnemonicIndex);
void TakeNumber(Converter& c, double value);
void TakeText(Converter& c, unsigned char byte);   // a label, symbol or encoded byte
void EndInstruction(Converter& c);
void MarkDrawn(Converter& c);
void CountNotConverted(Converter& c);
// The notice line of a drawing cut off at the edge beyond tolerance, else nothing; and the one
// of a fitted drawing, with what of it lay outside before (amounts of its own coordinates).
std::string CutNotice(const DrawnAmounts& amounts);
std::string FitNotice(const DrawnAmounts& before);

// scaling.cpp: scaling and clipping.
void UpdateScaling(CoordinateState& s);
void UpdateClip(Converter& c);
bool ClipSegment(const Box& box, Vec& a, Vec& b);
PlotterPoint RoundToArea(Vec p);
void DrawClipped(Converter& c, Vec a, Vec b);
// Adds a..b (output units), a pen-down stroke, to the extent and the amounts drawn.
void MeasureStroke(Converter& c, Vec a, Vec b);
// MeasureStroke then DrawClipped of a solid stroke, done at once when it lies inside; false,
// with nothing done, when it does not.
bool DrawInside(Converter& c, Vec a, Vec b);
// DrawInside, telling whether the stroke drawn ends exactly at b: the next stroke from b, with
// nothing done between, can then be drawn chained to it, its start taken as this one's end.
enum class InsideStroke : std::uint8_t { none, drawn, toEnd };
InsideStroke DrawInsideFrom(Converter& c, Vec a, Vec b, bool chained);
// PlotPairs' solid lines from the pen through pairs pairs of values in a measuring pass, the
// pen left at the last.
void MeasurePairLines(Converter& c, const double* values, int pairs);
void InputP1P2Absolute(Converter& c);   // IP
void InputP1P2Relative(Converter& c);   // IR
void Scale(Converter& c);               // SC
void InputWindow(Converter& c);         // IW

// lines.cpp: pen lines, line types and polygons.
void ResetDash(Converter& c);
void MoveTo(Converter& c, Vec p);
void LineTo(Converter& c, Vec p);
void PlotTo(Converter& c, Vec p, bool down);
void DrawSegment(Converter& c, Vec a, Vec b);
void ClosePolygon(Converter& c);
void BeginPlotAbsolute(Converter& c);   // PA
void BeginPlotRelative(Converter& c);   // PR
void BeginPenUp(Converter& c);          // PU
void BeginPenDown(Converter& c);        // PD
void PlotPairGroup(Converter& c);       // each pair of PA, PR, PU, PD
// PlotPairGroup for each of pairs pairs of values in turn, params set to each.
void PlotPairs(Converter& c, const double* values, int pairs);
void BeginEncoded(Converter& c);        // PE
void EncodedByte(Converter& c, unsigned char byte);
void EndEncoded(Converter& c);
void PolygonMode(Converter& c);         // PM
void FillPolygon(Converter& c);         // FP
void LineType(Converter& c);            // LT
void UserLineType(Converter& c);        // UL

// shapes.cpp: arcs, circles, rectangles, wedges, curves and ticks.
void ArcAbsolute(Converter& c);         // AA
void ArcRelative(Converter& c);         // AR
void ArcThreeAbsolute(Converter& c);    // AT
void ArcThreeRelative(Converter& c);    // RT
void CircleInstruction(Converter& c);   // CI
void RectangleAbsolute(Converter& c);   // EA, RA
void RectangleRelative(Converter& c);   // ER, RR
void WedgeInstruction(Converter& c);    // EW, WG
void BezierAbsoluteGroup(Converter& c); // each curve of BZ
void BezierRelativeGroup(Converter& c); // each curve of BR
void ChordTolerance(Converter& c);      // CT
void TickLength(Converter& c);          // TL
void XTick(Converter& c);               // XT
void YTick(Converter& c);               // YT

// labels.cpp: labels.
void BeginLabel(Converter& c);          // LB
void LabelCharacter(Converter& c, unsigned char ch);
void EndLabel(Converter& c);
void DrawSymbol(Converter& c);
void SymbolCharacter(Converter& c, unsigned char ch);   // SM
void SizeAbsolute(Converter& c);        // SI
void SizeRelative(Converter& c);        // SR
void DirectionAbsolute(Converter& c);   // DI
void DirectionRelative(Converter& c);   // DR
void Slant(Converter& c);               // SL
void CharacterPlot(Converter& c);       // CP
void LabelOrigin(Converter& c);         // LO

}  // namespace quilbar::prep
