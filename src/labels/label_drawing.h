#pragma once
// Label texts drawn with the stroke font, and the label origin moved by characters and lines.

#include <array>
#include <cstdint>

#include "host/chars.h"
#include "labels/stroke_font.h"
#include "raster/line_rasterizer.h"

namespace quilbar {

// The label parameters, kept by the interpreter and reset at the start of every plot.
struct LabelState {
    float charHeight = 5.0f;   // image-y dots standing for the 8 units of the cell height
    float charAspect = 0.7f;   // character width (6 units) as a fraction of charHeight
    float dirX = 0.0f;         // writing direction in image dots, unit length after set-up
    float dirY = -1.0f;
    float slant = 0.0f;        // u shifted by slant * v
    CharBuffer labelTerminators{2};
};

// The linear map from glyph units to image dots, with its value at every point of the font:
// pointX[i], pointY[i] is (xu * u + xv * v, yu * u + yv * v) for FontPoints()[i], where the
// point lies from its character's origin, filled with the map.
struct LabelTransform {
    float xu = 0.0f, xv = 0.0f, yu = 0.0f, yv = 0.0f;
    float advanceX = 0.0f, advanceY = 0.0f;
    std::array<float, paddedFontPointCount> pointX{};
    std::array<float, paddedFontPointCount> pointY{};
};

// Turns the label parameters into transform and its offsets; writes dirY and dirX back at unit
// length. A direction of length 0 changes nothing.
void SetupLabelTransform(LabelTransform& transform, float charHeight, float charAspect,
                         float& dirY, float& dirX, float slant, std::int16_t width,
                         std::int16_t height, float refWidth, float refHeight);

// Draws text with its first character's origin at (x, y), one PlotTo per glyph point.
void DrawLabel(const LabelTransform& transform, LineRasterizer& rasterizer, RasterImage& image,
               std::int32_t x, std::int32_t y, const CharBuffer& text);

// Moves the label origin (x, y) by spaces character spaces and lines text lines; the sums
// saturate at the 32-bit limits.
void CharacterMove(const LabelTransform& transform, std::int32_t& x, std::int32_t& y,
                   float spaces, float lines);

}  // namespace quilbar
