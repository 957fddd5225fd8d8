#include "render/page_png.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

namespace quilbar::render {

namespace {

constexpr int maxDotDiameter = 17;

// The disc of a dot: how far it reaches left and right of its centre, by rows above or below.
struct DotShape {
    int radius = 0;
    std::array<int, maxDotDiameter / 2 + 1> halfWidth{};
};

constexpr DotShape ShapeOf(const FamilyGeometry& g) {
    DotShape shape;
    const int d = DotDiameter(g);
    shape.radius = d / 2;
    for (int dy = 0; dy <= shape.radius; ++dy) {
        int dx = 0;
        while ((2 * (dx + 1)) * (2 * (dx + 1)) + (2 * dy) * (2 * dy) <= d * d) ++dx;
        shape.halfWidth[static_cast<std::size_t>(dy)] = dx;
    }
    return shape;
}

static_assert(DotDiameter(familyGeometry[2]) <= maxDotDiameter);
// Five pixels across: rows of 3, 5, 5, 5, 3.
static_assert(ShapeOf(familyGeometry[0]).halfWidth[0] == 2 && ShapeOf(familyGeometry[0]).halfWidth[2] == 1);

void Ink(std::span<std::uint8_t> row, int from, int to) {
    for (int x = from; x <= to; ++x) {
        row[static_cast<std::size_t>(x / 8)] &= static_cast<std::uint8_t>(~(0x80u >> (x % 8)));
    }
}

struct PngFailure {
    std::array<char, 256> message{};
    std::FILE* file = nullptr;
};

// Writes through stdio so that a failed write names the host's reason.
void WritePngBytes(png_structp png, png_bytep data, std::size_t length) {
    auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
    if (std::fwrite(data, 1, length, failure->file) != length) {
        std::snprintf(failure->message.data(), failure->message.size(), "%s", std::strerror(errno));
        png_longjmp(png, 1);
    }
}

void FlushPngBytes(png_structp) {}

void OnPngError(png_structp png, png_const_charp message) {
    auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
    std::snprintf(failure->message.data(), failure->message.size(), "%s", message);
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

}  // namespace

void DrawPixelRow(const PaperPage& page, const FamilyGeometry& g, int y, std::span<std::uint8_t> row) {
    std::fill(row.begin(), row.end(), std::uint8_t{0xFF});
    const DotShape shape = ShapeOf(g);
    const int width = SheetPixels(g).width;
    const int firstRow = std::max(0, (y - 2 * shape.radius) * unitsPerInch / g.pixelsPerInch - 1);
    const int lastRow = std::min(formLengthUnits - 1, y * unitsPerInch / g.pixelsPerInch + 1);
    for (int r = firstRow; r <= lastRow; ++r) {
        const int dy = y - DotCentreY(g, r);
        if (dy < -shape.radius || dy > shape.radius) continue;
        const int reach = shape.halfWidth[static_cast<std::size_t>(dy < 0 ? -dy : dy)];
        for (int w = 0; w < PaperPage::wordsPerRow; ++w) {
            std::uint64_t word = page.dots[static_cast<std::size_t>(r * PaperPage::wordsPerRow + w)];
            while (word != 0) {
                const int column = w * 64 + std::countr_zero(word);
                word &= word - 1;
                const int x = DotCentreX(g, column);
                Ink(row, std::max(0, x - reach), std::min(width - 1, x + reach));
            }
        }
    }
}

namespace {

// The libpng part, kept to plain values because its errors come back through longjmp.
bool EncodeSheet(const PaperPage& page, const FamilyGeometry& g, std::span<std::uint8_t> row,
                 PngFailure& failure) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, OnPngError, OnPngWarning);
    png_infop info = png == nullptr ? nullptr : png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        std::snprintf(failure.message.data(), failure.message.size(), "out of memory");
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    const SheetSize size = SheetPixels(g);
    png_set_write_fn(png, nullptr, WritePngBytes, FlushPngBytes);
    png_set_IHDR(png, info, static_cast<png_uint_32>(size.width), static_cast<png_uint_32>(size.height), 1,
                 PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    const auto pixelsPerMetre = static_cast<png_uint_32>((g.pixelsPerInch * 10000 + 127) / 254);
    png_set_pHYs(png, info, pixelsPerMetre, pixelsPerMetre, PNG_RESOLUTION_METER);
    png_write_info(png, info);
    for (int y = 0; y < size.height; ++y) {
        DrawPixelRow(page, g, y, row);
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool WritePagePng(const PaperPage& page, const FamilyGeometry& g, const std::string& path, std::string& error) {
    std::vector<std::uint8_t> row(static_cast<std::size_t>(PixelRowBytes(g)));
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        error = std::strerror(errno);
        return false;
    }
    PngFailure failure;
    failure.file = file;
    if (!EncodeSheet(page, g, row, failure)) {
        std::fclose(file);
        error = failure.message.data();
        return false;
    }
    // A full disk may show only when the last block goes out.
    const bool flushed = std::fflush(file) == 0 && std::ferror(file) == 0;
    const int flushErrno = errno;
    if (std::fclose(file) != 0 || !flushed) {
        error = std::strerror(flushed ? errno : flushErrno);
        return false;
    }
    return true;
}

}  // namespace quilbar::render
