#include "render/row_deflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace quilbar::render {
namespace {

using Rows = std::vector<std::vector<std::uint8_t>>;

// How many rows up from y the nearest row the same as it lies that the coder can repeat, or 0.
int EarlierAlike(const Rows& rows, std::size_t y, const RowDeflate& d) {
    for (std::size_t back = 2; back <= y; ++back) {
        if (rows[y - back] == rows[y] && RowRepeatable(d, static_cast<int>(back))) return static_cast<int>(back);
    }
    return 0;
}

// The rows through the coder; each of oneByte's rows (when not -1) goes by DeflateRowOf, each
// row the same as the one above by DeflateRowAsAbove when asAbove, and one the same as a row
// further up that RowRepeatable allows by DeflateRowAsEarlier when asEarlier.
std::vector<std::uint8_t> Deflate(const Rows& rows, int pixelBytes, const std::vector<int>& oneByte = {},
                                  bool asAbove = false, bool asEarlier = false) {
    auto d = std::make_unique<RowDeflate>();
    StartRowDeflate(*d, pixelBytes);
    std::vector<std::uint8_t> stream;
    for (std::size_t y = 0; y < rows.size(); ++y) {
        if (y < oneByte.size() && oneByte[y] >= 0) {
            DeflateRowOf(*d, static_cast<std::uint8_t>(oneByte[y]));
        } else if (asAbove && y > 0 && rows[y] == rows[y - 1]) {
            DeflateRowAsAbove(*d);
        } else if (const int back = asEarlier ? EarlierAlike(rows, y, *d) : 0; back != 0) {
            DeflateRowAsEarlier(*d, back);
        } else {
            std::copy(rows[y].begin(), rows[y].end(), RowPixels(*d).begin());
            DeflateRow(*d);
        }
        stream.insert(stream.end(), d->out.begin(), d->out.end());
        d->out.clear();
    }
    FinishRowDeflate(*d);
    stream.insert(stream.end(), d->out.begin(), d->out.end());
    return stream;
}

// zlib's reading of the stream (which checks its Adler-32), the PNG filters undone: the rows
// as a reader of the picture gets them. Empty when zlib refuses it.
Rows Inflate(const std::vector<std::uint8_t>& stream, std::size_t rowCount, int pixelBytes) {
    const std::size_t stride = static_cast<std::size_t>(pixelBytes) + 1;
    std::vector<std::uint8_t> raw(rowCount * stride + 1);
    uLongf size = static_cast<uLongf>(raw.size());
    if (uncompress(raw.data(), &size, stream.data(), static_cast<uLong>(stream.size())) != Z_OK || size != rowCount * stride) return {};
    Rows rows;
    std::vector<std::uint8_t> above(static_cast<std::size_t>(pixelBytes), 0);
    for (std::size_t y = 0; y < rowCount; ++y) {
        const std::uint8_t* at = raw.data() + y * stride;
        std::vector<std::uint8_t> row(at + 1, at + stride);
        if (at[0] == 2) {
            for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<std::uint8_t>(row[i] + above[i]);
        } else if (at[0] != 0) {
            return {};
        }
        rows.push_back(row);
        above = row;
    }
    return rows;
}

Rows Uniform(std::size_t count, int pixelBytes, std::uint8_t byte) {
    return Rows(count, std::vector<std::uint8_t>(static_cast<std::size_t>(pixelBytes), byte));
}

// Rows like a sheet's: paper with a few discs' edges, the same discs a few rows on, and rows
// repeated.
Rows SheetLike(std::mt19937& random, std::size_t count, int pixelBytes) {
    Rows rows;
    std::vector<std::uint8_t> row(static_cast<std::size_t>(pixelBytes), 0xFF);
    for (std::size_t y = 0; y < count; ++y) {
        if (random() % 3 != 0) {
            for (int k = 0; k < 3; ++k) {
                const std::size_t at = random() % row.size();
                row[at] = random() % 2 == 0 ? 0xFF : static_cast<std::uint8_t>(random());
            }
        }
        rows.push_back(row);
    }
    return rows;
}

// Bytes drawn so that their counts follow the Fibonacci numbers, with no two alike side by
// side: an unbounded Huffman code would give the rarest more than 15 bits.
Rows Skewed(std::mt19937& random, std::size_t count, int pixelBytes) {
    std::vector<std::uint8_t> pool;
    for (std::uint32_t symbol = 0, a = 1, b = 1; symbol < 21; ++symbol, b = a + b, a = b - a) pool.insert(pool.end(), a, static_cast<std::uint8_t>(symbol * 7));
    Rows rows;
    for (std::size_t y = 0; y < count; ++y) {
        std::vector<std::uint8_t> row(static_cast<std::size_t>(pixelBytes));
        for (std::size_t i = 0; i < row.size(); ++i) {
            do {
                row[i] = pool[random() % pool.size()];
            } while (i > 0 && row[i] == row[i - 1]);
        }
        rows.push_back(row);
    }
    return rows;
}

TEST(RowDeflate, ZlibReadsBackEveryRow) {
    std::mt19937 random(11);
    struct Case {
        std::string name;
        int pixelBytes;
        Rows rows;
    };
    std::vector<Case> cases;
    cases.push_back({"paper", 383, Uniform(200, 383, 0xFF)});
    cases.push_back({"ink", 1301, Uniform(40, 1301, 0x00)});
    cases.push_back({"sheet-like", 383, SheetLike(random, 3000, 383)});
    cases.push_back({"sheet-like, widest", 1301, SheetLike(random, 600, 1301)});
    // A row of a whole window: the row above is as far back as a match may reach.
    cases.push_back({"window-wide", maxRowDeflateStride - 1, SheetLike(random, 6, maxRowDeflateStride - 1)});
    // Too short for a match over a whole row.
    for (int bytes : {1, 2, 3, 4}) cases.push_back({"short " + std::to_string(bytes), bytes, SheetLike(random, 50, bytes)});
    Rows noise;
    for (int y = 0; y < 60; ++y) {
        std::vector<std::uint8_t> row(500);
        for (auto& byte : row) byte = static_cast<std::uint8_t>(random());
        noise.push_back(row);
    }
    cases.push_back({"noise", 500, noise});
    cases.push_back({"skewed", 700, Skewed(random, 60, 700)});
    // A row repeated that is not one byte all along, then repeated past the window.
    Rows repeated(200, SheetLike(random, 1, 1301)[0]);
    repeated[0][5] = 0x12;
    repeated[0][6] = 0x34;
    std::fill(repeated.begin() + 1, repeated.end(), repeated[0]);
    cases.push_back({"one row repeated", 1301, repeated});
    // Rows that come back a few rows on, as a sheet's rows through discs do: some after rows
    // sent as the one above, one of paper all along, and further apart than the window.
    const Rows few = SheetLike(random, 5, 1301);
    Rows returning;
    for (int y = 0; y < 300; ++y) {
        const int pick = static_cast<int>(random() % 9);
        returning.push_back(pick < 5 ? few[static_cast<std::size_t>(pick)] : pick < 7 && y > 0 ? returning.back()
                                       : pick == 7 ? Uniform(1, 1301, 0xFF)[0] : SheetLike(random, 1, 1301)[0]);
    }
    cases.push_back({"rows returning", 1301, returning});
    Rows narrowReturning;
    for (int y = 0; y < 400; ++y) narrowReturning.push_back(few[static_cast<std::size_t>(y * 7 % 5)]);
    cases.push_back({"rows returning, far apart", 1301, narrowReturning});
    const Rows fewShort = SheetLike(random, 3, 2);
    Rows shortReturning;
    for (int y = 0; y < 40; ++y) shortReturning.push_back(fewShort[static_cast<std::size_t>(y % 3)]);
    cases.push_back({"short rows returning", 2, shortReturning});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(Inflate(Deflate(c.rows, c.pixelBytes), c.rows.size(), c.pixelBytes) == c.rows);
        EXPECT_TRUE(Inflate(Deflate(c.rows, c.pixelBytes, {}, true), c.rows.size(), c.pixelBytes) == c.rows);
        EXPECT_TRUE(Inflate(Deflate(c.rows, c.pixelBytes, {}, true, true), c.rows.size(), c.pixelBytes) == c.rows);
    }
}

// Rows given as one byte all along, between rows given whole, and the first of them.
TEST(RowDeflate, RowsOfOneByteMixWithRowsGivenWhole) {
    std::mt19937 random(5);
    const int pixelBytes = 120;
    Rows rows = SheetLike(random, 400, pixelBytes);
    std::vector<int> oneByte(rows.size(), -1);
    for (std::size_t y = 0; y < rows.size(); ++y) {
        const int pick = static_cast<int>(random() % 8);
        if (y < 3 || pick < 3) {
            oneByte[y] = pick == 0 ? 0x00 : 0xFF;
            rows[y].assign(rows[y].size(), static_cast<std::uint8_t>(oneByte[y]));
        }
    }
    EXPECT_TRUE(Inflate(Deflate(rows, pixelBytes, oneByte), rows.size(), pixelBytes) == rows);
    EXPECT_TRUE(Inflate(Deflate(rows, pixelBytes, oneByte, true), rows.size(), pixelBytes) == rows);
    EXPECT_TRUE(Inflate(Deflate(rows, pixelBytes, oneByte, true, true), rows.size(), pixelBytes) == rows);
}

}  // namespace
}  // namespace quilbar::render
