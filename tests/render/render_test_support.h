/*
 * Drives the printer interpreter one byte at a time and turns its sheets into sets of dot
 * coordinates that a test can compare with ==. RenderStream starts a new PrinterState, takes a
 * sheet through DotsOnSheet whenever a step reports one done, and ends the stream last.
 * Separately, ReadPng loads a picture file whole and ReadPngBytes decodes it from memory.
 */
#pragma once
// Feeding whole byte streams through the printer interpreter and collecting what it put on
// each sheet, and reading the pictures back.

#include <png.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "render/printer_interpreter.h"

namespace quilbar::render::testing {

// Dots by (column, row in 1/144 inch).
using DotSet = std::set<std::pair<int, int>>;

struct Rendered {
    std::vector<DotSet> pages;          // completed by a form feed or by running off the form
    std::vector<Notice> notices;
    StreamEnd end;
    DotSet lastPage;                    // the sheet left open at the end (when end.lastPage)
    int headColumn = 0, headRow = 0;
};

inline DotSet DotsOnSheet(const PaperPage& page) {
    DotSet dots;
    for (int row = 0; row < formLengthUnits; ++row) {
        for (int w = 0; w < PaperPage::wordsPerRow; ++w) {
            std::uint64_t word = page.dots[static_cast<std::size_t>(row * PaperPage::wordsPerRow + w)];
            // Clearing the lowest set bit each time makes one pass per dot. Bit 0 is the leftmost
            // column of its word, so bit 3 of word 1 is column 67.
            for (; word != 0; word &= word - 1) dots.insert({w * 64 + std::countr_zero(word), row});
        }
    }
    return dots;
}

inline Rendered RenderStream(Family family, std::string_view bytes) {
    auto state = std::make_unique<PrinterState>();
    StartPrinter(*state, family);
    Rendered out;
    for (char c : bytes) {
        const Step step = FeedByte(*state, static_cast<std::uint8_t>(c));
        if (step.notice.kind != NoticeKind::none) out.notices.push_back(step.notice);
        // The sheet must be copied before the next byte is fed, because every sheet is read from
        // the same state->page.
        if (step.pageDone) out.pages.push_back(DotsOnSheet(state->page));
    }
    // Taken before EndStream, so this is where the last byte left the head.
    out.headColumn = state->headColumn;
    out.headRow = state->headRow;
    out.end = EndStream(*state);
    if (out.end.lastPage) out.lastPage = DotsOnSheet(state->page);
    return out;
}

inline std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    // Appending char by char keeps zero bytes, which would end a C string.
    for (int v : values) s += static_cast<char>(v);
    return s;
}

// A PNG read back as 8-bit grey, with its resolution from the pHYs chunk.
struct ReadBack {
    bool ok = false;
    int width = 0, height = 0;
    std::vector<std::uint8_t> grey;
    png_uint_32 pixelsPerMetre = 0;

    // Only pure black counts as ink; x and y must lie inside a picture that was read with ok set.
    bool Ink(int x, int y) const { return grey[static_cast<std::size_t>(y * width + x)] == 0; }
};

inline ReadBack ReadPngBytes(const std::string& bytes) {
    ReadBack back;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) return back;
    image.format = PNG_FORMAT_GRAY;
    back.width = static_cast<int>(image.width);
    back.height = static_cast<int>(image.height);
    back.grey.resize(PNG_IMAGE_SIZE(image));
    // Row stride 0 means tightly packed rows, which Ink's y * width + x relies on.
    back.ok = png_image_finish_read(&image, nullptr, back.grey.data(), 0, nullptr) != 0;
    const std::size_t at = bytes.find("pHYs");
    if (at != std::string::npos && at + 8 <= bytes.size()) {
        // The four bytes after the chunk name are the horizontal resolution, high byte first: 00
        // 00 0B 13 gives 2835. Without the chunk it stays 0.
        for (std::size_t i = 0; i < 4; ++i) back.pixelsPerMetre = back.pixelsPerMetre << 8 | static_cast<std::uint8_t>(bytes[at + 4 + i]);
    }
    return back;
}

// A file that cannot be opened gives an empty string, which ReadPng then reports as ok == false.
inline std::string ReadAll(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

inline ReadBack ReadPng(const std::string& path) { return ReadPngBytes(ReadAll(path)); }

inline const std::string epsonStart = Bytes({0x1B, 0x55, 0x1E, 0x1B, 0x41, 0x07});
inline const std::string ibmStart = Bytes({0x1B, 0x55, 0x1E, 0x1B, 0x41, 0x07, 0x1B, 0x32});
inline const std::string prowriterStart = Bytes({0x1B, 0x54, 0x31, 0x34, 0x1B, 0x3E, 0x1B, 0x51});
inline const std::string okidataStart = Bytes({0x1C, 0x03});

}  // namespace quilbar::render::testing
