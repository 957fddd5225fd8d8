#include "interp/plot_space.h"

#include "raster/dot_coordinates.h"

namespace quilbar {

void InitPlotSpace(PlotSpace& space, std::int16_t height, const PrinterScale& row) {
    space.lastRow = static_cast<float>(height - 1);
    space.xScale = row.xScale;
    space.yScale = row.yScale;
}

void ApplyScale(PlotSpace& space, float xmin, float xmax, float ymin, float ymax,
                const PrinterScale& row) {
    space.yScale = row.yScale * (10300.0f / (xmax - xmin));
    space.xScale = row.xScale * (7650.0f / (ymax - ymin));
}

DotPoint UnitsToDots(const PlotSpace& space, float X, float Y) {
    const float x = Y * space.xScale;
    const float y = space.lastRow - (X * space.yScale);
    return {TruncToDot(x), TruncToDot(y)};
}

}  // namespace quilbar
