/*
 * Fills the unit-to-dot mapping; ApplyScale leaves lastRow alone, so InitPlotSpace has to run
 * first.
 */
#include "interp/plot_space.h"

namespace quilbar {

void InitPlotSpace(PlotSpace& space, std::int16_t height, const PrinterScale& row) {
    space.lastRow = static_cast<float>(height - 1);
    space.xScale = row.xScale;
    space.yScale = row.yScale;
}

void ApplyScale(PlotSpace& space, float xmin, float xmax, float ymin, float ymax,
                const PrinterScale& row) {
    // X runs along image rows, so its span sets yScale: 10300 gives row.yScale itself, 5150
    // doubles it.
    space.yScale = row.yScale * (10300.0f / (xmax - xmin));
    space.xScale = row.xScale * (7650.0f / (ymax - ymin));
}

}  // namespace quilbar
