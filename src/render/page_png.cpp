#include "render/page_png.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "render/row_deflate.h"

namespace quilbar::render {

namespace {

struct PngFailure {
    std::array<char, 256> message{};
    std::FILE* file = nullptr;
};

// Writes through stdio so that a failed write names the host's reason.
void WritePngBytes(png_structp png, png_bytep data, std::size_t length) {
    // libpng's error pointer also carries the output file, which is why png_set_write_fn gets a
    // null io pointer.
    auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
    if (std::fwrite(data, 1, length, failure->file) != length) {
        std::snprintf(failure->message.data(), failure->message.size(), "%s", std::strerror(errno));
        png_longjmp(png, 1);
    }
}

// Does nothing because WritePagePng flushes once at the end; a null function would select libpng's
// own flush, which expects a FILE as io pointer.
void FlushPngBytes(png_structp) {}

// Must not return to libpng, so it saves the message and jumps to the setjmp in EncodeSheet.
void OnPngError(png_structp png, png_const_charp message) {
    auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
    std::snprintf(failure->message.data(), failure->message.size(), "%s", message);
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

// How many rows up a row may be found to repeat one.
constexpr int earlierRows = 32;

// Bytes of picture gathered before they go out as an IDAT chunk.
constexpr std::size_t idatChunkBytes = std::size_t{1} << 16;

void WriteIdat(png_structp png, RowDeflate& deflate) {
    png_write_chunk(png, reinterpret_cast<png_const_bytep>("IDAT"), deflate.out.data(), deflate.out.size());
    deflate.out.clear();
}

// The libpng part, kept to plain values because its errors come back through longjmp. libpng
// writes the chunks; the picture inside IDAT is the rows' own deflate (row_deflate.h), which
// finds a sheet's repeats at a fraction of zlib's search.
bool EncodeSheet(const PaperPage& page, const PixelGrid& grid, const PixelRowPlan& plan, RowDeflate& deflate,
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
    png_set_write_fn(png, nullptr, WritePngBytes, FlushPngBytes);
    png_set_IHDR(png, info, static_cast<png_uint_32>(grid.width), static_cast<png_uint_32>(grid.height), 1,
                 PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    const auto pixelsPerMetre = static_cast<png_uint_32>((grid.pixelsPerInch * 10000 + 127) / 254);
    png_set_pHYs(png, info, pixelsPerMetre, pixelsPerMetre, PNG_RESOLUTION_METER);
    png_write_info(png, info);
    // The last rows with ink, by y % earlierRows: a row that takes the same as one of them is
    // sent as a repeat of it, not drawn.
    std::array<PlannedRow, earlierRows> earlier{};
    std::array<std::uint64_t, earlierRows> earlierKeys{};
    std::array<bool, earlierRows> earlierInked{};
    PlannedRow row = PlannedRowAt(plan, 0);
    for (int y = 0; y < grid.height; ++y, row = NextPlannedRow(plan, row)) {
        const auto slot = static_cast<std::size_t>(y % earlierRows);
        if (!PlannedRowMayHaveInk(plan, row)) {
            earlierInked[slot] = false;
            DeflateRowOf(deflate, 0xFF);
        } else {
            const std::uint64_t key = PlannedRowKey(plan, row);
            const int reach = std::min(y + 1, earlierRows);   // rows up from y, and 1 more
            int back = 1;
            for (; back < reach; ++back) {
                const auto at = static_cast<std::size_t>((y - back) % earlierRows);
                if (earlierInked[at] && earlierKeys[at] == key && (back == 1 || RowRepeatable(deflate, back)) &&
                    PlannedRowsAlike(plan, earlier[at], row)) {
                    break;
                }
            }
            if (back == reach) {
                DrawPlannedRow(page, grid, plan, row, RowPixels(deflate));
                DeflateRow(deflate);
            } else if (back == 1) {
                DeflateRowAsAbove(deflate);
            } else {
                DeflateRowAsEarlier(deflate, back);
            }
            earlier[slot] = row;
            earlierKeys[slot] = key;
            earlierInked[slot] = true;
        }
        if (deflate.out.size() >= idatChunkBytes) WriteIdat(png, deflate);
    }
    FinishRowDeflate(deflate);
    WriteIdat(png, deflate);
    png_write_chunk(png, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool WritePagePng(const PaperPage& page, const PixelGrid& grid, std::FILE* file, std::string& error) {
    RowDeflate deflate;
    StartRowDeflate(deflate, PixelRowBytes(grid));
    const auto plan = std::make_unique<PixelRowPlan>();
    PlanPixelRows(page, grid, *plan);
    PngFailure failure;
    failure.file = file;
    if (!EncodeSheet(page, grid, *plan, deflate, failure)) {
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
