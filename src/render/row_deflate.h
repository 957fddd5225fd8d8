#pragma once
// The zlib stream of a picture's rows, as a PNG's IDAT chunks hold it. A sheet of dots repeats
// itself down the page (a row the same as the one above, or the same but for the edges of a
// few discs) and along a row (runs of paper or of ink): the coder compares a row with the row
// above and with itself a word at a time, and looks up earlier places only for what is left,
// where a general deflate searches its window at every byte.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace quilbar::render {

// Deflate's window: a row is matched against the one above, so it may be no longer.
inline constexpr int maxRowDeflateStride = 32768;
inline constexpr int maxRunPieces = 8;
static_assert(maxRowDeflateStride <= 65535);   // a place in a row fits 16 bits

struct RowDeflate {
    // Symbols of the block being gathered: a literal byte, or (length << 16 | distance).
    static constexpr std::size_t blockSymbols = std::size_t{1} << 14;
    static constexpr int hashBits = 14;
    static constexpr int hashWays = 2;   // places kept a hash, the latest first

    int stride = 0;   // a row's bytes: its filter byte, then pixels
    // The last ringRows rows (a power of two), each as its pixels after a filter byte of 0: the
    // window a match may reach back into, and the row above. Row r is at (r % ringRows) * stride.
    int ringRows = 0;
    std::vector<std::uint8_t> ring;
    std::vector<std::uint8_t> zeros;        // the row above the first
    std::vector<std::int16_t> ringBytes;    // the byte a ring row holds all along, or -1
    // Of each ring row: whether the stream holds it as its pixels after a filter byte of 0 (not
    // as Up's zeros), and its pixels' sums as aboveSum and aboveWeighted hold them.
    std::vector<std::uint8_t> ringSent;
    std::vector<std::pair<std::int64_t, std::int64_t>> ringSums;
    int aboveByte = -1;                     // the byte the row above is all along, or -1
    // A run over all of a row but two bytes, in matches; none when the row is too long or too
    // short for them.
    std::array<std::uint16_t, maxRunPieces> runPieces{};
    int runPieceCount = 0;
    // A match over a whole row, likewise.
    std::array<std::uint16_t, maxRunPieces> rowPieces{};
    int rowPieceCount = 0;
    int rowIndex = 0;                       // of the row in RowPixels
    // The last row sent as its pixels. A row that repeats the one above but for being all one
    // byte is sent filtered by Up, as zeros; the rows between then hold the pixels of this one.
    int lastPlainRow = -1;
    // Where 4 bytes of a hash last began: (row + 1) << 16 | place in the row, or 0.
    std::vector<std::uint32_t> hashHeads;
    std::vector<std::uint32_t> symbols;
    std::size_t symbolCount = 0;
    std::size_t runSymbols = 0;             // of them, repeated rows and their runs
    std::array<std::uint32_t, 286> literalCounts{};   // of literal/length codes in the block
    std::array<std::uint32_t, 30> distanceCounts{};
    // The pixels of the row above summed, and summed with weight (stride - i) for byte i: its
    // share of the Adler-32, kept from row to row by what changes.
    std::int64_t aboveSum = 0, aboveWeighted = 0;
    std::uint32_t adlerA = 1, adlerB = 0;
    std::uint64_t bits = 0;
    int bitCount = 0;
    std::vector<std::uint8_t> blockOut;    // a block's bits as they are written
    std::vector<std::uint8_t> out;         // the stream written and not yet taken
};

// Starts the stream of rows of pixelBytes bytes (stride pixelBytes + 1 at most
// maxRowDeflateStride): out holds its header.
void StartRowDeflate(RowDeflate& d, int pixelBytes);

// Where the caller puts the next row's pixels before DeflateRow.
inline std::span<std::uint8_t> RowPixels(RowDeflate& d) {
    const auto start = static_cast<std::size_t>(d.rowIndex & (d.ringRows - 1)) * static_cast<std::size_t>(d.stride);
    return std::span<std::uint8_t>(d.ring).subspan(start + 1, static_cast<std::size_t>(d.stride - 1));
}

// Codes the row in RowPixels; out may grow by a block.
void DeflateRow(RowDeflate& d);

// Codes a row the same as the one above (there is one), without RowPixels.
void DeflateRowAsAbove(RowDeflate& d);

// True when the row back rows above, sent as its pixels, is in reach for the next row to repeat.
bool RowRepeatable(const RowDeflate& d, int back);

// Codes a row the same as the one back rows above, RowRepeatable, without RowPixels: one match.
void DeflateRowAsEarlier(RowDeflate& d, int back);

// Codes a row of byte all along, without RowPixels: a sheet's blank rows.
void DeflateRowOf(RowDeflate& d, std::uint8_t byte);

// Ends the stream: out holds the rest of it, its checksum last.
void FinishRowDeflate(RowDeflate& d);

}  // namespace quilbar::render
