#pragma once
// Plot files for the benchmarks, made from a fixed seed so that every run measures the same
// bytes. Except in the mixed kind and today's kinds (longpd, pstoedit), lines end with CR LF
// and stay under 80 characters, and only the eleven commands occur.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace quilbar::bench {

enum class PlotKind : std::int8_t {
    drawing,   // charts: frames, axes with tick labels, titles, long polylines of short steps, SC
    labels,    // label text with size, direction, slant and character moves
    vectors,   // long random pen-down vectors across the whole plot area
    points,    // the charts of drawing with every pair an instruction of its own on its own
               // line, PA after the first ("PAx,y;"), as many plotting programs write them
    mixed,     // damaged and careless text: any line ends and lengths, stray bytes (not CR LF
               // lines under 80 characters, and not only the eleven commands)
    longpd,    // today's: one PD line of the whole size, a random walk over the plot area
    pstoedit,  // today's: filled outlines as pstoedit writes them, one a line (LF), each
               // pair a PD of its own, with its set-up and fill instructions
};

// The kind named by text ("drawing", "labels", "vectors", "points", "mixed", "longpd",
// "pstoedit"); false for any
// other name.
bool ParsePlotKind(std::string_view text, PlotKind& kind);

// Writes a plot file of kind to out, at least targetBytes long (it ends after the drawing
// that reaches the target). Returns the number of bytes written.
long long WritePlotFile(std::FILE* out, PlotKind kind, long long targetBytes, std::uint64_t seed);

// The same plot file in memory, for the micro-benchmarks.
std::string MakePlotText(PlotKind kind, long long targetBytes, std::uint64_t seed);

}  // namespace quilbar::bench
