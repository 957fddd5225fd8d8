#pragma once
// Plotter units onto image dots: the per-printer scale table and the SC mapping.

#include <array>
#include <cstdint>

#include "raster/dot_coordinates.h"

namespace quilbar {

// One row per printer answer 1..4 (Epson and IBM, Prowriter/C.Itoh, Okidata 92/IDS, Okidata 82).
struct PrinterScale {
    float xScale;           // image columns per plotter unit of Y
    float yScale;           // image rows per plotter unit of X
    float labelDotsPerCm;   // character size in cm to charHeight
    float refWidth;
    float refHeight;
};

inline constexpr std::array<PrinterScale, 4> printerScales = {{
    {0.05647f, 0.03466f, 13.64f, 720.0f, 968.0f},   // Epson, IBM
    {0.05647f, 0.0299f, 12.03f, 634.0f, 855.0f},    // Prowriter/C.Itoh
    {0.0627f, 0.0312f, 12.63f, 666.0f, 911.0f},     // Okidata 92/IDS
    {0.05686f, 0.0312f, 13.89f, 800.0f, 994.0f},    // Okidata 82
}};
static_assert(printerScales.size() == 4);

// The current mapping of a plot.
struct PlotSpace {
    float xScale = 0.0f;   // image columns per user unit of Y
    float yScale = 0.0f;   // image rows per user unit of X
    float lastRow = 0.0f;  // the image row of X = 0
};

void InitPlotSpace(PlotSpace& space, std::int16_t height, const PrinterScale& row);

// SC: the ranges' spans rescale the row's factors; xmin and ymin do not shift anything.
void ApplyScale(PlotSpace& space, float xmin, float xmax, float ymin, float ymax,
                const PrinterScale& row);

// (X, Y) in user units to the image dot (x, y), truncated toward zero, saturated to 32 bits.
inline DotPoint UnitsToDots(const PlotSpace& space, float X, float Y) {
    const float x = Y * space.xScale;
    const float y = space.lastRow - (X * space.yScale);
    return {TruncToDot(x), TruncToDot(y)};
}

}  // namespace quilbar
