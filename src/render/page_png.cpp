#include "render/page_png.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

namespace quilbar::render {

namespace {

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }
std::int64_t CeilDiv(std::int64_t a, std::int64_t b) { return -FloorDiv(-a, b); }

// The largest r with r * r <= n, for 0 <= n <= 2^62 (a disc's radius squared): the root
// fits an integer, and the double's few units of error are corrected here.
std::int64_t IntegerRoot(std::int64_t n) {
    auto r = static_cast<std::int64_t>(std::sqrt(static_cast<double>(n)));
    while (r > 0 && r * r > n) --r;
    while ((r + 1) * (r + 1) <= n) ++r;
    return r;
}

PixelGrid MakeGrid(const FamilyGeometry& g, int pixelsPerInch, bool rowsTakePixelAbove) {
    // One pixel is scale units: a multiple of 4 (the margin), of 144 (the rows) and of twice
    // the pitch's columns (a column's centre), so that every position is a whole number.
    const std::int64_t p = pixelsPerInch;
    PixelGrid grid;
    grid.pixelsPerInch = pixelsPerInch;
    grid.width = pixelsPerInch * 17 / 2;
    grid.height = formLengthUnits * pixelsPerInch / unitsPerInch;
    grid.rowsTakePixelAbove = rowsTakePixelAbove;
    grid.scale = 2 * unitsPerInch * g.pitch.columns;
    grid.radius = grid.scale * p / unitsPerInch;
    grid.columnStep = grid.scale * p * g.pitch.inches / g.pitch.columns;
    grid.firstCentreX = grid.scale * p / 4 + grid.columnStep / 2;
    return grid;
}

// Where the centre of a dot in row r (1/144 inch) lies down the sheet.
std::int64_t CentreY(const PixelGrid& grid, int r) {
    const std::int64_t top = r * grid.radius;
    return (grid.rowsTakePixelAbove ? FloorDiv(top, grid.scale) * grid.scale : top) + grid.radius;
}

void Ink(std::span<std::uint8_t> row, int from, int to) {
    for (int x = from; x <= to; ++x) {
        row[static_cast<std::size_t>(x / 8)] &= static_cast<std::uint8_t>(~(0x80u >> (x % 8)));
    }
}

}  // namespace

PixelGrid FamilyGrid(const FamilyGeometry& g) { return MakeGrid(g, g.pixelsPerInch, DotsFallOnPixelCentres(g)); }

PixelGrid GridAt(const FamilyGeometry& g, int pixelsPerInch) { return MakeGrid(g, pixelsPerInch, false); }

void DrawPixelRow(const PaperPage& page, const PixelGrid& grid, int y, std::span<std::uint8_t> row) {
    std::fill(row.begin(), row.end(), std::uint8_t{0xFF});
    const std::int64_t scale = grid.scale;
    const std::int64_t radius = grid.radius;
    const std::int64_t centreOfPixel = (2 * std::int64_t{y} + 1) * (scale / 2);
    // The rows whose disc may reach this pixel row, or whose centre it may hold.
    const auto first = FloorDiv(centreOfPixel - 2 * radius - scale, radius);
    const auto last = FloorDiv(centreOfPixel + 2 * scale, radius);
    const int firstRow = static_cast<int>(std::max<std::int64_t>(first, page.firstInkedRow));
    const int lastRow = static_cast<int>(std::min<std::int64_t>({last, page.lastInkedRow, formLengthUnits - 1}));
    for (int r = firstRow; r <= lastRow; ++r) {
        const std::int64_t centreY = CentreY(grid, r);
        const std::int64_t dy = centreOfPixel - centreY;
        const bool holdsCentre = FloorDiv(centreY, scale) == y;
        if ((dy < -radius || dy > radius) && !holdsCentre) continue;
        // How far left and right of a dot's centre the pixel centres in its disc may lie.
        const std::int64_t reach = dy < -radius || dy > radius ? -1 : IntegerRoot(radius * radius - dy * dy);
        for (int w = 0; w < PaperPage::wordsPerRow; ++w) {
            std::uint64_t word = page.dots[static_cast<std::size_t>(r * PaperPage::wordsPerRow + w)];
            while (word != 0) {
                const int column = w * 64 + std::countr_zero(word);
                word &= word - 1;
                const std::int64_t centreX = grid.firstCentreX + column * grid.columnStep;
                std::int64_t from = 1, to = 0;
                if (reach >= 0) {
                    from = CeilDiv(2 * (centreX - reach) - scale, 2 * scale);
                    to = FloorDiv(2 * (centreX + reach) - scale, 2 * scale);
                }
                if (holdsCentre) {
                    const std::int64_t x = FloorDiv(centreX, scale);
                    from = from > to ? x : std::min(from, x);
                    to = std::max(to, x);
                }
                from = std::max<std::int64_t>(from, 0);
                to = std::min<std::int64_t>(to, grid.width - 1);
                if (from <= to) Ink(row, static_cast<int>(from), static_cast<int>(to));
            }
        }
    }
}

namespace {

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

// The libpng part, kept to plain values because its errors come back through longjmp.
bool EncodeSheet(const PaperPage& page, const PixelGrid& grid, std::span<std::uint8_t> row, PngFailure& failure) {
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
    png_set_write_fn(png, nullptr, WritePngBytes, FlushPngBytes);
    png_set_IHDR(png, info, static_cast<png_uint_32>(grid.width), static_cast<png_uint_32>(grid.height), 1,
                 PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    const auto pixelsPerMetre = static_cast<png_uint_32>((grid.pixelsPerInch * 10000 + 127) / 254);
    png_set_pHYs(png, info, pixelsPerMetre, pixelsPerMetre, PNG_RESOLUTION_METER);
    png_write_info(png, info);
    for (int y = 0; y < grid.height; ++y) {
        DrawPixelRow(page, grid, y, row);
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool WritePagePng(const PaperPage& page, const PixelGrid& grid, std::FILE* file, std::string& error) {
    std::vector<std::uint8_t> row(static_cast<std::size_t>(PixelRowBytes(grid)));
    PngFailure failure;
    failure.file = file;
    if (!EncodeSheet(page, grid, row, failure)) {
        error = failure.message.data();
        return false;
    }
    // A full disk may show only when the last block goes out.
    if (std::fflush(file) != 0 || std::ferror(file) != 0) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

bool WritePageFile(const PaperPage& page, const PixelGrid& grid, const std::string& path, std::string& error,
                   NameSlot* slot) {
    ReplacingFile out;
    const auto fail = [&](int code) {
        error = FailureReason(code);
        DropReplacing(out);
        return false;
    };
    if (!OpenReplacing(out, path, slot)) return fail(errno);
    // The stream has a descriptor of its own: the file's stays open for the commit.
    const int streamFd = ::dup(out.fd);
    std::FILE* file = streamFd >= 0 ? ::fdopen(streamFd, "wb") : nullptr;
    if (file == nullptr) {
        const int code = errno;
        if (streamFd >= 0) ::close(streamFd);
        return fail(code);
    }
    const bool written = WritePagePng(page, grid, file, error);
    const bool closed = std::fclose(file) == 0;
    if (!written) {
        DropReplacing(out);
        return false;
    }
    if (!closed) return fail(errno);
    if (!CommitReplacing(out)) return fail(errno);
    DropReplacing(out);
    return true;
}

}  // namespace quilbar::render
