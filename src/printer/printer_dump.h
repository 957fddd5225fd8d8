#pragma once
// The finished image sent to a dot-matrix printer in graphics mode, one copy per call.

#include <cstdint>

#include "host/devices.h"
#include "raster/raster_image.h"

namespace quilbar {

enum PrinterFamily : std::int16_t {
    epsonPrinter = 1,
    prowriterPrinter = 2,
    okidataPrinter = 3,
    ibmPrinter = 5,
};

// Sends one complete copy of image to the printer channel: start sequence, the bands of
// seven pin rows with their headers and ends, end sequence and form feed. When a stop is
// asked for meanwhile (PrintStop), the band in progress is completed with blank columns and
// its line ended, an Okidata is taken out of graphics mode, the channel flushed, and
// PrintStopped thrown.
void DumpImage(Devices& devices, const RasterImage& image, std::int16_t printerType);

}  // namespace quilbar
