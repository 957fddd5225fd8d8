#include "render/row_deflate.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>   // sixteen bytes compared at once
#endif

namespace quilbar::render {

namespace {

constexpr std::uint32_t adlerModulus = 65521;
constexpr int endOfBlock = 256;
constexpr int maxMatch = 258;
constexpr int minMatch = 3;
constexpr std::uint8_t noFilter = 0;
constexpr std::uint8_t upFilter = 2;
constexpr int maxCodeBits = 15;
// A symbol's length field for a whole row of a filter byte, a byte, and a run of it over the rest
// of the row in the pieces of RowDeflate::runPieces; the low 16 bits: the filter byte, the byte.
constexpr std::uint32_t repeatedRun = 0xFFFF;
// A symbol's length field for a whole row the same as the one the low 16 bits tell how many rows
// above, in the pieces of RowDeflate::rowPieces.
constexpr std::uint32_t repeatedRow = 0xFFFE;
// A repeat from the row above or along the row at least this long is taken without looking
// for an earlier place.
constexpr int lookUpBelow = 16;
constexpr int maxCodeLengthBits = 7;

// Length codes 257 to 285: the first length of each and its extra bits (RFC 1951, 3.2.5).
constexpr std::array<int, 29> lengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                            31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<int, 29> lengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                             2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};

// Length code (less 257) of each length from 3 to 258.
constexpr std::array<std::uint8_t, 256> lengthCodes = [] {
    std::array<std::uint8_t, 256> codes{};
    int code = 0;
    for (int length = minMatch; length <= maxMatch; ++length) {
        while (code + 1 < 29 && lengthBase[static_cast<std::size_t>(code + 1)] <= length) ++code;
        codes[static_cast<std::size_t>(length - minMatch)] = static_cast<std::uint8_t>(code);
    }
    return codes;
}();

// Distance codes 0 to 29: each covers 2^extra distances from its base. Past code 3 the codes
// go in pairs whose extra bits grow by one a pair, so the code follows from the distance's
// top two bits.
constexpr int DistanceExtra(int code) { return code < 4 ? 0 : code / 2 - 1; }
constexpr int DistanceBase(int code) { return code < 4 ? code + 1 : ((2 + (code & 1)) << DistanceExtra(code)) + 1; }
constexpr int DistanceCode(int distance) {
    // Codes 2 and 3 follow the rule too; 0 and 1 are picked without a branch.
    const unsigned d = static_cast<unsigned>(distance - 1);
    const unsigned wide = std::max(d, 2u);
    const int width = std::bit_width(wide);
    const int code = 2 * (width - 1) + static_cast<int>((wide >> (width - 2)) & 1u);
    return d < 2 ? static_cast<int>(d) : code;
}
static_assert(DistanceBase(29) == 24577 && DistanceExtra(29) == 13);
static_assert(DistanceCode(1) == 0 && DistanceCode(5) == 4 && DistanceCode(7) == 5 && DistanceCode(1536) == 20 &&
              DistanceCode(1537) == 21 && DistanceCode(32768) == 29);

// The order in which a dynamic block gives its code-length code's lengths.
constexpr std::array<std::uint8_t, 19> codeLengthOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Bits into out, low first, a whole 8 bytes stored at a time: room for them is made before.
struct BitWriter {
    std::uint8_t* at;
    std::uint64_t bits;
    int count;   // below 8 between puts

    // At most 56 - 8 bits at once.
    void Put(std::uint64_t value, int n) {
        bits |= value << count;
        count += n;
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(at, &bits, 8);
        } else {
            for (int i = 0; i < 8; ++i) at[i] = static_cast<std::uint8_t>(bits >> (8 * i));
        }
        const int bytes = count >> 3;
        at += bytes;
        bits = bytes == 8 ? 0 : bits >> (8 * bytes);
        count &= 7;
    }
};

// Huffman code lengths of at most limit bits for counts (zero: the symbol is not coded). At
// least two symbols get a code, so that every code is complete, as some readers demand.
template <std::size_t n>
void BuildLengths(std::array<std::uint32_t, n> counts, int limit, std::array<std::uint8_t, n>& lengths) {
    lengths.fill(0);
    std::array<std::uint16_t, n> symbols{};
    int used = 0;
    for (std::size_t s = 0; s < n; ++s) {
        if (counts[s] != 0) symbols[static_cast<std::size_t>(used++)] = static_cast<std::uint16_t>(s);
    }
    for (std::size_t s = 0; used < 2; ++s) {
        if (counts[s] == 0) {
            counts[s] = 1;
            symbols[static_cast<std::size_t>(used++)] = static_cast<std::uint16_t>(s);
        }
    }
    std::sort(symbols.begin(), symbols.begin() + used,
              [&](std::uint16_t a, std::uint16_t b) { return counts[a] != counts[b] ? counts[a] < counts[b] : a < b; });
    // The tree by two queues: the leaves in order of count, and the inner nodes, which are
    // made in order of weight. Nodes 0 to used - 1 are the leaves, the last node the root.
    std::array<std::uint64_t, 2 * n> weight{};
    std::array<std::uint16_t, 2 * n> parent{};
    for (int i = 0; i < used; ++i) weight[static_cast<std::size_t>(i)] = counts[symbols[static_cast<std::size_t>(i)]];
    int nextLeaf = 0, nextInner = used;
    const auto takeLightest = [&](int made) {
        const bool leaf = nextLeaf < used && (nextInner >= made || weight[static_cast<std::size_t>(nextLeaf)] <=
                                                                       weight[static_cast<std::size_t>(nextInner)]);
        return leaf ? nextLeaf++ : nextInner++;
    };
    for (int made = used; made < 2 * used - 1; ++made) {
        const int a = takeLightest(made);
        const int b = takeLightest(made);
        weight[static_cast<std::size_t>(made)] = weight[static_cast<std::size_t>(a)] + weight[static_cast<std::size_t>(b)];
        parent[static_cast<std::size_t>(a)] = parent[static_cast<std::size_t>(b)] = static_cast<std::uint16_t>(made);
    }
    std::array<int, 2 * n> depth{};
    std::array<int, n + 1> lengthCounts{};   // a depth is below the number of leaves
    for (int node = 2 * used - 3; node >= 0; --node) {
        const auto at = static_cast<std::size_t>(node);
        depth[at] = depth[parent[at]] + 1;
        if (node < used) ++lengthCounts[static_cast<std::size_t>(depth[at])];
    }
    // Codes too long go to the limit; then, while the lengths overfill the code space, one
    // code at the limit goes and a shorter code splits in two a bit longer.
    for (std::size_t length = static_cast<std::size_t>(limit) + 1; length <= n; ++length) {
        lengthCounts[static_cast<std::size_t>(limit)] += lengthCounts[length];
        lengthCounts[length] = 0;
    }
    std::uint64_t space = 0;
    for (int length = 1; length <= limit; ++length) {
        space += static_cast<std::uint64_t>(lengthCounts[static_cast<std::size_t>(length)]) << (limit - length);
    }
    while (space > (std::uint64_t{1} << limit)) {
        --lengthCounts[static_cast<std::size_t>(limit)];
        for (int length = limit - 1; length > 0; --length) {
            if (lengthCounts[static_cast<std::size_t>(length)] != 0) {
                --lengthCounts[static_cast<std::size_t>(length)];
                lengthCounts[static_cast<std::size_t>(length + 1)] += 2;
                break;
            }
        }
        --space;
    }
    // The rarest symbols take the longest codes.
    int next = 0;
    for (int length = limit; length > 0; --length) {
        for (int k = 0; k < lengthCounts[static_cast<std::size_t>(length)]; ++k) {
            lengths[symbols[static_cast<std::size_t>(next++)]] = static_cast<std::uint8_t>(length);
        }
    }
}

std::uint32_t Reversed(std::uint32_t code, int length) {
    std::uint32_t reversed = 0;
    for (int i = 0; i < length; ++i, code >>= 1) reversed = reversed << 1 | (code & 1u);
    return reversed;
}

// The canonical codes of lengths, bit-reversed: deflate sends a code's top bit first.
template <std::size_t n>
void BuildCodes(const std::array<std::uint8_t, n>& lengths, std::array<std::uint16_t, n>& codes) {
    std::array<int, maxCodeBits + 1> counts{};
    for (std::uint8_t length : lengths) ++counts[length];
    counts[0] = 0;
    std::array<std::uint32_t, maxCodeBits + 1> next{};
    std::uint32_t code = 0;
    for (std::size_t length = 1; length <= maxCodeBits; ++length) {
        code = (code + static_cast<std::uint32_t>(counts[length - 1])) << 1;
        next[length] = code;
    }
    for (std::size_t s = 0; s < n; ++s) {
        const int length = lengths[s];
        codes[s] = length == 0 ? 0 : static_cast<std::uint16_t>(Reversed(next[static_cast<std::size_t>(length)]++, length));
    }
}

// A dynamic block's codes for literals and lengths, and for distances.
struct BlockCodes {
    std::array<std::uint8_t, 286> literalLengths{};
    std::array<std::uint8_t, 30> distanceLengths{};
    std::array<std::uint16_t, 286> literalCodeBits{};
    std::array<std::uint16_t, 30> distanceCodeBits{};
    int literalCodes = 286, distanceCodes = 30;   // how many are sent
};

// Both lists of code lengths as one, in runs, and the code they are sent in.
struct CodeLengthCode {
    struct Run {
        std::uint8_t symbol, extra;
    };
    std::array<Run, 286 + 30> runs{};
    int runCount = 0;
    std::array<std::uint8_t, 19> codeLengthLengths{};
    std::array<std::uint16_t, 19> codeLengthCodes{};
    int codeLengthsSent = 19;
};

// The pieces of a repeated row or run with their codes in one, looked up once a block.
struct PieceCodes {
    // Of a repeated row's run, each its length and distance codes.
    std::array<std::uint64_t, maxRunPieces> pieceBits{};
    std::array<int, maxRunPieces> pieceCounts{};
    // Of a whole row, each its length code, to go with the distance of its row.
    std::array<std::uint32_t, maxRunPieces> rowPieceBits{};
    std::array<int, maxRunPieces> rowPieceCounts{};
};

[[gnu::always_inline]] inline void BuildBlockCodes(const RowDeflate& d, BlockCodes& c) {
    BuildLengths(d.literalCounts, maxCodeBits, c.literalLengths);
    BuildLengths(d.distanceCounts, maxCodeBits, c.distanceLengths);
    while (c.literalLengths[static_cast<std::size_t>(c.literalCodes - 1)] == 0) --c.literalCodes;
    while (c.distanceLengths[static_cast<std::size_t>(c.distanceCodes - 1)] == 0) --c.distanceCodes;
    BuildCodes(c.literalLengths, c.literalCodeBits);
    BuildCodes(c.distanceLengths, c.distanceCodeBits);
}

// 16 repeats the length before 3 to 6 times, 17 gives 3 to 10 zeros, 18 gives 11 to 138.
[[gnu::always_inline]] inline void BuildCodeLengthCode(const BlockCodes& c, CodeLengthCode& l) {
    std::array<std::uint8_t, 286 + 30> all{};
    std::copy_n(c.literalLengths.begin(), c.literalCodes, all.begin());
    std::copy_n(c.distanceLengths.begin(), c.distanceCodes, all.begin() + c.literalCodes);
    const int total = c.literalCodes + c.distanceCodes;
    std::array<std::uint32_t, 19> codeLengthCounts{};
    const auto addRun = [&](int symbol, int extra) {
        l.runs[static_cast<std::size_t>(l.runCount++)] = {static_cast<std::uint8_t>(symbol), static_cast<std::uint8_t>(extra)};
        ++codeLengthCounts[static_cast<std::size_t>(symbol)];
    };
    for (int i = 0; i < total;) {
        const std::uint8_t length = all[static_cast<std::size_t>(i)];
        int same = 1;
        while (i + same < total && all[static_cast<std::size_t>(i + same)] == length) ++same;
        i += same;
        if (length == 0) {
            for (; same >= 11; same -= std::min(same, 138)) addRun(18, std::min(same, 138) - 11);
            if (same >= 3) {
                addRun(17, same - 3);
                same = 0;
            }
        } else {
            addRun(length, 0);
            --same;
            for (; same >= 3; same -= std::min(same, 6)) addRun(16, std::min(same, 6) - 3);
        }
        for (; same > 0; --same) addRun(length, 0);
    }
    BuildLengths(codeLengthCounts, maxCodeLengthBits, l.codeLengthLengths);
    BuildCodes(l.codeLengthLengths, l.codeLengthCodes);
    while (l.codeLengthsSent > 4 && l.codeLengthLengths[codeLengthOrder[static_cast<std::size_t>(l.codeLengthsSent - 1)]] == 0) {
        --l.codeLengthsSent;
    }
}

// The block's header: its type, then the code lengths under the code of code lengths.
[[gnu::always_inline]] inline void WriteHeader(BitWriter& w, bool last, const BlockCodes& c, const CodeLengthCode& l) {
    w.Put(last ? 1u : 0u, 1);
    w.Put(2, 2);
    w.Put(static_cast<std::uint32_t>(c.literalCodes - 257), 5);
    w.Put(static_cast<std::uint32_t>(c.distanceCodes - 1), 5);
    w.Put(static_cast<std::uint32_t>(l.codeLengthsSent - 4), 4);
    for (int i = 0; i < l.codeLengthsSent; ++i) w.Put(l.codeLengthLengths[codeLengthOrder[static_cast<std::size_t>(i)]], 3);
    for (int i = 0; i < l.runCount; ++i) {
        const CodeLengthCode::Run run = l.runs[static_cast<std::size_t>(i)];
        w.Put(l.codeLengthCodes[run.symbol], l.codeLengthLengths[run.symbol]);
        if (run.symbol >= 16) w.Put(run.extra, run.symbol == 16 ? 2 : run.symbol == 17 ? 3 : 7);
    }
}

[[gnu::always_inline]] inline void BuildPieceCodes(const RowDeflate& d, const BlockCodes& c, PieceCodes& p) {
    for (int i = 0; i < d.runPieceCount; ++i) {
        const int length = d.runPieces[static_cast<std::size_t>(i)];
        const std::size_t lengthCode = lengthCodes[static_cast<std::size_t>(length - minMatch)];
        const int lengthBits = c.literalLengths[257 + lengthCode];
        const int lengthCount = lengthBits + lengthExtra[lengthCode];
        p.pieceBits[static_cast<std::size_t>(i)] =
            (c.literalCodeBits[257 + lengthCode] | std::uint64_t(static_cast<std::uint32_t>(length - lengthBase[lengthCode])) << lengthBits) |
            std::uint64_t{c.distanceCodeBits[0]} << lengthCount;
        p.pieceCounts[static_cast<std::size_t>(i)] = lengthCount + c.distanceLengths[0];
    }
    for (int i = 0; i < d.rowPieceCount; ++i) {
        const int length = d.rowPieces[static_cast<std::size_t>(i)];
        const std::size_t lengthCode = lengthCodes[static_cast<std::size_t>(length - minMatch)];
        const int lengthBits = c.literalLengths[257 + lengthCode];
        p.rowPieceBits[static_cast<std::size_t>(i)] =
            c.literalCodeBits[257 + lengthCode] | static_cast<std::uint32_t>(length - lengthBase[lengthCode]) << lengthBits;
        p.rowPieceCounts[static_cast<std::size_t>(i)] = lengthBits + lengthExtra[lengthCode];
    }
}

// The block's symbols and its end. Inlined so that the writer stays in registers.
[[gnu::always_inline]] inline void WriteSymbols(BitWriter& w, const RowDeflate& d, const BlockCodes& c, const PieceCodes& p) {
    const auto& literalLengths = c.literalLengths;
    const auto& distanceLengths = c.distanceLengths;
    const auto& literalCodeBits = c.literalCodeBits;
    const auto& distanceCodeBits = c.distanceCodeBits;
    for (std::size_t i = 0; i < d.symbolCount; ++i) {
        const std::uint32_t symbol = d.symbols[i];
        const std::uint32_t length = symbol >> 16;
        if (length == 0) {
            w.Put(literalCodeBits[symbol], literalLengths[symbol]);
            continue;
        }
        if (length == repeatedRun) {
            const std::uint32_t filter = symbol >> 8 & 0xFFu;
            const std::uint32_t byte = symbol & 0xFFu;
            w.Put(literalCodeBits[filter] | std::uint64_t{literalCodeBits[byte]} << literalLengths[filter],
                  literalLengths[filter] + literalLengths[byte]);
            for (int k = 0; k < d.runPieceCount; ++k) w.Put(p.pieceBits[static_cast<std::size_t>(k)], p.pieceCounts[static_cast<std::size_t>(k)]);
            continue;
        }
        if (length == repeatedRow) {
            const int distance = static_cast<int>(symbol & 0xFFFFu) * d.stride;
            const int distanceCode = DistanceCode(distance);
            const int distanceBits = distanceLengths[static_cast<std::size_t>(distanceCode)];
            const std::uint64_t distancePart = distanceCodeBits[static_cast<std::size_t>(distanceCode)] |
                                               std::uint64_t(static_cast<std::uint32_t>(distance - DistanceBase(distanceCode))) << distanceBits;
            const int distanceCount = distanceBits + DistanceExtra(distanceCode);
            for (int k = 0; k < d.rowPieceCount; ++k) {
                const int lengthCount = p.rowPieceCounts[static_cast<std::size_t>(k)];
                w.Put(p.rowPieceBits[static_cast<std::size_t>(k)] | distancePart << lengthCount, lengthCount + distanceCount);
            }
            continue;
        }
        // A match's length code, extra bits, distance code and extra bits in one: at most
        // 15 + 5 + 15 + 13 bits.
        const std::size_t lengthCode = lengthCodes[length - minMatch];
        const int codeBits = literalLengths[257 + lengthCode];
        const int lengthCount = codeBits + lengthExtra[lengthCode];
        const int distance = static_cast<int>(symbol & 0xFFFFu);
        const int distanceCode = DistanceCode(distance);
        const int distanceBits = distanceLengths[static_cast<std::size_t>(distanceCode)];
        const std::uint64_t distancePart = distanceCodeBits[static_cast<std::size_t>(distanceCode)] |
                                           std::uint64_t(static_cast<std::uint32_t>(distance - DistanceBase(distanceCode))) << distanceBits;
        w.Put((literalCodeBits[257 + lengthCode] | std::uint64_t(length - static_cast<std::uint32_t>(lengthBase[lengthCode])) << codeBits) |
                  distancePart << lengthCount,
              lengthCount + distanceBits + DistanceExtra(distanceCode));
    }
    w.Put(literalCodeBits[endOfBlock], literalLengths[endOfBlock]);
}

// The block's symbols under codes of its own (a dynamic block): the code lengths, themselves
// coded by a code of code lengths, then the symbols and the end of the block.
void WriteBlock(RowDeflate& d, bool last) {
    ++d.literalCounts[endOfBlock];
    BlockCodes codes;
    BuildBlockCodes(d, codes);
    CodeLengthCode codeLengths;
    BuildCodeLengthCode(codes, codeLengths);

    // Whole bytes of what is left from the block before, so that fewer than 8 bits wait;
    // then room for the block: the code lengths, at most 6 bytes a symbol and the pieces of a
    // repeated row or run, 8 bytes more for the last store.
    for (; d.bitCount >= 8; d.bitCount -= 8, d.bits >>= 8) d.out.push_back(static_cast<std::uint8_t>(d.bits));
    // The block goes to blockOut, which grows to the most a block has needed and is not
    // cleared again, and then its bytes alone to out.
    const std::size_t room = 4 + 19 + 2 * (286 + 30) + d.symbolCount * 6 + d.runSymbols * 6 * maxRunPieces + 8;
    if (d.blockOut.size() < room) d.blockOut.resize(room);
    BitWriter w{d.blockOut.data(), d.bits, d.bitCount};
    WriteHeader(w, last, codes, codeLengths);
    PieceCodes pieces;
    BuildPieceCodes(d, codes, pieces);
    WriteSymbols(w, d, codes, pieces);
    d.out.insert(d.out.end(), d.blockOut.data(), w.at);
    d.bits = w.bits;
    d.bitCount = w.count;
    d.symbolCount = 0;
    d.runSymbols = 0;
    d.literalCounts.fill(0);
    d.distanceCounts.fill(0);
}

void AddLiteral(RowDeflate& d, std::uint8_t byte) {
    d.symbols[d.symbolCount++] = byte;
    ++d.literalCounts[byte];
}

// A repeat of length bytes from distance back, in matches of at most maxMatch and at least
// minMatch bytes.
void AddMatch(RowDeflate& d, int length, int distance) {
    while (length > 0) {
        const int piece = length > maxMatch ? std::min(maxMatch, length - minMatch) : length;
        d.symbols[d.symbolCount++] = static_cast<std::uint32_t>(piece) << 16 | static_cast<std::uint32_t>(distance);
        ++d.literalCounts[257 + static_cast<std::size_t>(lengthCodes[static_cast<std::size_t>(piece - minMatch)])];
        ++d.distanceCounts[static_cast<std::size_t>(DistanceCode(distance))];
        length -= piece;
    }
}

// How many bytes from a on equal those from b, up to count.
int SameBytes(const std::uint8_t* a, const std::uint8_t* b, int count) {
    int i = 0;
#if defined(__SSE2__)
    // Many a match ends in its first 16 bytes; a sheet's repeats go on for hundreds: then 64 a
    // test, and the 16 that differ.
    if (count >= 16) {
        const auto differ = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(a)), _mm_loadu_si128(reinterpret_cast<const __m128i*>(b))))) &
                            0xFFFFu;
        if (differ != 0) return std::countr_zero(differ);
        i = 16;
    }
    for (; i + 64 <= count; i += 64) {
        const auto same = [&](int at) {
            return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i + at)),
                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i + at)));
        };
        if (_mm_movemask_epi8(_mm_and_si128(_mm_and_si128(same(0), same(16)), _mm_and_si128(same(32), same(48)))) != 0xFFFF) break;
    }
    for (; i + 16 <= count; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        const auto differ = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))) & 0xFFFFu;
        if (differ != 0) return i + std::countr_zero(differ);
    }
#endif
    for (; i + 8 <= count; i += 8) {
        std::uint64_t x = 0, y = 0;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) {
            const std::uint64_t differ = x ^ y;
            return i + (std::endian::native == std::endian::little ? std::countr_zero(differ) : std::countl_zero(differ)) / 8;
        }
    }
    while (i < count && a[i] == b[i]) ++i;
    return i;
}

// How many bytes from a on equal value, up to count.
int BytesOf(const std::uint8_t* a, std::uint8_t value, int count) {
    const std::uint64_t all = 0x0101010101010101u * value;
    int i = 0;
#if defined(__SSE2__)
    const __m128i y = _mm_set1_epi8(static_cast<char>(value));
    for (; i + 16 <= count; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const auto differ = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))) & 0xFFFFu;
        if (differ != 0) return i + std::countr_zero(differ);
    }
#endif
    for (; i + 8 <= count; i += 8) {
        std::uint64_t x = 0;
        std::memcpy(&x, a + i, 8);
        if (x != all) {
            const std::uint64_t differ = x ^ all;
            return i + (std::endian::native == std::endian::little ? std::countr_zero(differ) : std::countl_zero(differ)) / 8;
        }
    }
    while (i < count && a[i] == value) ++i;
    return i;
}

// What a repeat of length bytes from a distance of distanceExtra extra bits saves against
// literals, in estimated bits: a literal some 4, each piece of a match some 6 and the extra bits.
int Saving(int length, int distanceExtra) {
    if (length < minMatch) return 0;
    const int pieces = (length + maxMatch - 1) / maxMatch;
    return 4 * length - pieces * (6 + distanceExtra);
}

std::uint8_t* RingRow(RowDeflate& d, int row) {
    return d.ring.data() + static_cast<std::ptrdiff_t>(row & (d.ringRows - 1)) * d.stride;
}

std::uint32_t HashOf(const std::uint8_t* at) {
    std::uint32_t word = 0;
    std::memcpy(&word, at, 4);
    return word * 2654435761u >> (32 - RowDeflate::hashBits);
}

// The places the 4 bytes from at began lately, the latest first.
std::uint32_t* HeadsOf(RowDeflate& d, const std::uint8_t* at) {
    return d.hashHeads.data() + std::size_t{RowDeflate::hashWays} * HashOf(at);
}

// Keeps place at of row r first among heads; a row past what an entry holds is not kept.
void Remember(std::uint32_t* heads, int r, int at) {
    if (r >= 0xFFFF) return;
    std::copy_backward(heads, heads + RowDeflate::hashWays - 1, heads + RowDeflate::hashWays);
    heads[0] = static_cast<std::uint32_t>(r + 1) << 16 | static_cast<std::uint32_t>(at);
}

// Adds what the pixels change in the sums from the row above to sum and weighted, 16 bytes at
// a time where any differ: for bytes from i, weight (stride - i) on their sum less j on the j-th.
[[gnu::always_inline]] inline void AddRowChange(const std::uint8_t* row, const std::uint8_t* above, int stride, std::int64_t& sum,
                                                std::int64_t& weighted) {
    std::int64_t changeSum = 0, changeWeighted = 0;
    int i = 1;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i lowPlaces = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
    const __m128i highPlaces = _mm_setr_epi16(8, 9, 10, 11, 12, 13, 14, 15);
    __m128i placed = zero;   // the changes weighted by place in their 16 bytes, 4 sums of them
    for (; i + 16 <= stride; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + i));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)) == 0xFFFF) continue;
        // The sums of 8 bytes fit the low 32 bits of theirs, and so do their differences.
        const __m128i sums = _mm_sub_epi64(_mm_sad_epu8(x, zero), _mm_sad_epu8(y, zero));
        const std::int64_t change = std::int64_t{_mm_cvtsi128_si32(sums)} + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums));
        changeSum += change;
        changeWeighted += std::int64_t{stride - i} * change;
        const __m128i low = _mm_sub_epi16(_mm_unpacklo_epi8(x, zero), _mm_unpacklo_epi8(y, zero));
        const __m128i high = _mm_sub_epi16(_mm_unpackhi_epi8(x, zero), _mm_unpackhi_epi8(y, zero));
        placed = _mm_add_epi32(placed, _mm_add_epi32(_mm_madd_epi16(low, lowPlaces), _mm_madd_epi16(high, highPlaces)));
    }
    alignas(16) std::array<std::int32_t, 4> placedSums{};
    _mm_store_si128(reinterpret_cast<__m128i*>(placedSums.data()), placed);
    for (const std::int32_t part : placedSums) changeWeighted -= part;
#endif
    for (; i < stride; ++i) {
        const int delta = row[i] - above[i];
        changeSum += delta;
        changeWeighted += std::int64_t{stride - i} * delta;
    }
    sum += changeSum;
    weighted += changeWeighted;
}

// The longest match at an earlier place with the same next 4 bytes as row + at, rest of them
// left in the row, as found and foundDistance; keeps at as the latest place of its hash.
[[gnu::always_inline]] inline void LookUpEarlier(RowDeflate& d, const std::uint8_t* row, int at, int rest, int& found,
                                                 int& foundDistance) {
    const int stride = d.stride;
    const int r = d.rowIndex;
    std::uint32_t* const heads = HeadsOf(d, row + at);
    for (int way = 0; way < RowDeflate::hashWays; ++way) {
        const std::uint32_t there = heads[way];
        if (there == 0) break;
        const int thereRow = static_cast<int>(there >> 16) - 1;
        const int thereAt = static_cast<int>(there & 0xFFFFu);
        const int distance = (r - thereRow) * stride + at - thereAt;
        if (distance > maxRowDeflateStride) break;
        const std::uint8_t* const from = RingRow(d, thereRow) + thereAt;
        const int limit = std::min(rest, stride - thereAt);
        // Only a longer match counts: one that differs where the longest so far ends is not.
        if (limit <= found || from[found] != row[at + found]) continue;
        const int length = SameBytes(row + at, from, limit);
        if (length > found) {
            found = length;
            foundDistance = distance;
        }
    }
    Remember(heads, r, at);
}

// Row r sent as its pixels: at each place the longest-saving of a run along the row, the same
// bytes in the last plain row (the pixels of the row above), or an earlier place with the same
// next 4 bytes; a literal where none saves, or where a run after it would save more. Adds the
// pixels' change from the row above to sum and weighted.
void SendPlainRow(RowDeflate& d, const std::uint8_t* row, const std::uint8_t* above, std::int64_t& sum,
                  std::int64_t& weighted) {
    const int stride = d.stride;
    const int r = d.rowIndex;
    AddRowChange(row, above, stride, sum, weighted);
    const bool havePlain = d.lastPlainRow >= 0;
    const int plainDistance = havePlain ? (r - d.lastPlainRow) * stride : 0;
    const int plainExtra = havePlain ? DistanceExtra(DistanceCode(plainDistance)) : 0;

    AddLiteral(d, noFilter);
    int plainEnd = 0;               // where the row next differs from the last plain row, once past at
    int runAt = -1, runFound = 0;   // a run looked at already: where it starts, its length
    for (int at = 1; at < stride;) {
        const int rest = stride - at;
        if (havePlain && at >= plainEnd) plainEnd = row[at] != above[at] ? at : at + SameBytes(row + at, above + at, rest);
        const int fromPlain = havePlain ? plainEnd - at : 0;
        int run = 0;
        if (runAt == at) {
            run = runFound;
        } else if (row[at] == row[at - 1]) {
            run = BytesOf(row + at, row[at - 1], rest);
        }
        int found = 0, foundDistance = 0;
        // Earlier places are looked up only where neither repeat goes far.
        if (rest >= 4 && std::max(run, fromPlain) < lookUpBelow) LookUpEarlier(d, row, at, rest, found, foundDistance);
        const int runSaving = Saving(run, 0);
        const int plainSaving = Saving(fromPlain, plainExtra);
        const int foundSaving = found >= minMatch ? Saving(found, DistanceExtra(DistanceCode(foundDistance))) : 0;
        const int best = std::max({runSaving, plainSaving, foundSaving});
        int afterLiteral = 0;
        if (rest > 1 && row[at + 1] == row[at]) {
            afterLiteral = BytesOf(row + at + 1, row[at], rest - 1);
            runAt = at + 1;
            runFound = afterLiteral;
        }
        if (best <= 0 || Saving(afterLiteral, 0) > best) {
            AddLiteral(d, row[at]);
            ++at;
        } else if (best == plainSaving) {
            AddMatch(d, fromPlain, plainDistance);
            at += fromPlain;
        } else if (best == runSaving) {
            AddMatch(d, run, 1);
            at += run;
        } else {
            AddMatch(d, found, foundDistance);
            at += found;
        }
    }
}

}  // namespace

void StartRowDeflate(RowDeflate& d, int pixelBytes) {
    d.stride = pixelBytes + 1;
    // Every row a match may reach back to, and the one being coded.
    d.ringRows = static_cast<int>(std::bit_ceil(static_cast<unsigned>(maxRowDeflateStride / d.stride + 2)));
    d.ring.assign(static_cast<std::size_t>(d.ringRows) * static_cast<std::size_t>(d.stride), 0);
    d.zeros.assign(static_cast<std::size_t>(d.stride), 0);
    d.rowIndex = 0;
    d.lastPlainRow = -1;
    d.hashHeads.assign(std::size_t{RowDeflate::hashWays} << RowDeflate::hashBits, 0);
    d.ringBytes.assign(static_cast<std::size_t>(d.ringRows), 0);
    d.ringSent.assign(static_cast<std::size_t>(d.ringRows), 0);
    d.ringSums.assign(static_cast<std::size_t>(d.ringRows), {0, 0});
    // The pieces a run over all but two bytes of a row goes in, as AddMatch cuts them; a row
    // too long or too short for them is sent symbol by symbol.
    const auto cut = [](int whole, std::array<std::uint16_t, maxRunPieces>& pieces, int& count) {
        count = 0;
        const bool fits = whole >= minMatch && (whole + maxMatch - 1) / maxMatch <= maxRunPieces;
        for (int length = fits ? whole : 0; length > 0;) {
            const int piece = length > maxMatch ? std::min(maxMatch, length - minMatch) : length;
            pieces[static_cast<std::size_t>(count++)] = static_cast<std::uint16_t>(piece);
            length -= piece;
        }
    };
    cut(d.stride - 2, d.runPieces, d.runPieceCount);
    cut(d.stride, d.rowPieces, d.rowPieceCount);
    d.aboveByte = -1;
    // A row adds at most one symbol a byte and the pieces of its matches.
    d.symbols.assign(RowDeflate::blockSymbols + 2 * static_cast<std::size_t>(d.stride), 0);
    d.symbolCount = 0;
    d.runSymbols = 0;
    d.literalCounts.fill(0);
    d.distanceCounts.fill(0);
    d.aboveSum = d.aboveWeighted = 0;
    d.adlerA = 1;
    d.adlerB = 0;
    d.bits = 0;
    d.bitCount = 0;
    d.out.clear();
    d.out.reserve(std::size_t{1} << 18);
    // Deflate in a 32 KiB window (CMF 0x78); FLG 0x01 makes the pair a multiple of 31.
    d.out.push_back(0x78);
    d.out.push_back(0x01);
}

namespace {

// Ends row rowIndex, sent as sentSum and sentWeighted; asPixels: as its pixels after a filter
// byte of 0, so that a later row may repeat it.
void EndRow(RowDeflate& d, std::int64_t sentSum, std::int64_t sentWeighted, bool asPixels) {
    const auto slot = static_cast<std::size_t>(d.rowIndex & (d.ringRows - 1));
    d.ringSent[slot] = asPixels;
    d.ringSums[slot] = {d.aboveSum, d.aboveWeighted};
    const auto a = static_cast<std::int64_t>(d.adlerA);
    d.adlerA = static_cast<std::uint32_t>((a + sentSum) % adlerModulus);
    d.adlerB = static_cast<std::uint32_t>((d.adlerB + d.stride * a + sentWeighted) % adlerModulus);
    ++d.rowIndex;
}

// The filter byte, a byte and a run of it over the rest of the row.
void AddRowRun(RowDeflate& d, std::uint8_t filter, std::uint8_t byte) {
    if (d.runPieceCount == 0) {
        AddLiteral(d, filter);
        AddLiteral(d, byte);
        AddMatch(d, d.stride - 2, 1);
    } else {
        // One symbol for the lot, counted as what it stands for.
        d.symbols[d.symbolCount++] = repeatedRun << 16 | std::uint32_t{filter} << 8 | byte;
        ++d.runSymbols;
        ++d.literalCounts[filter];
        ++d.literalCounts[byte];
        for (int k = 0; k < d.runPieceCount; ++k) {
            ++d.literalCounts[257 + static_cast<std::size_t>(lengthCodes[static_cast<std::size_t>(d.runPieces[static_cast<std::size_t>(k)] - minMatch)])];
        }
        d.distanceCounts[0] += static_cast<std::uint32_t>(d.runPieceCount);
    }
}

// A row the same as the one above and one byte all along: that byte and a run of it.
void SendRepeatedRun(RowDeflate& d, std::uint8_t byte) {
    AddRowRun(d, noFilter, byte);
    d.lastPlainRow = d.rowIndex;
    d.aboveByte = byte;
    EndRow(d, d.aboveSum, d.aboveWeighted, true);
}

}  // namespace

namespace {

// Codes the row in RowPixels; asAbove: it is known to be the same as the row above.
void CodeRow(RowDeflate& d, bool asAbove) {
    if (d.symbolCount >= RowDeflate::blockSymbols) WriteBlock(d, false);
    const int stride = d.stride;
    const int r = d.rowIndex;
    std::uint8_t* const row = RingRow(d, r);
    const std::uint8_t* const above = r > 0 ? RingRow(d, r - 1) : d.zeros.data();
    row[0] = noFilter;
    // A row that repeats the one above goes as one run when it is one byte all along, else
    // as zeros under Up, unless the last plain row would go out of reach.
    const bool repeat = stride - 2 >= minMatch &&
                        (asAbove || (r > 0 && std::memcmp(row + 1, above + 1, static_cast<std::size_t>(stride - 1)) == 0));
    const int aboveOneByte = r > 0 ? d.ringBytes[static_cast<std::size_t>((r - 1) & (d.ringRows - 1))] : -1;
    const bool oneByte = repeat && (asAbove ? aboveOneByte >= 0 : std::memcmp(row + 1, row + 2, static_cast<std::size_t>(stride - 2)) == 0);
    d.ringBytes[static_cast<std::size_t>(r & (d.ringRows - 1))] = static_cast<std::int16_t>(oneByte ? row[1] : -1);
    if (oneByte) {
        SendRepeatedRun(d, row[1]);
        return;
    }
    d.aboveByte = -1;
    if (repeat && std::int64_t{r + 1 - d.lastPlainRow} * stride <= maxRowDeflateStride) {
        AddRowRun(d, upFilter, 0);
        EndRow(d, upFilter, std::int64_t{upFilter} * stride, false);
        return;
    }
    std::int64_t sum = d.aboveSum, weighted = d.aboveWeighted;
    SendPlainRow(d, row, above, sum, weighted);
    d.lastPlainRow = r;
    d.aboveSum = sum;
    d.aboveWeighted = weighted;
    EndRow(d, sum, weighted, true);
}

}  // namespace

void DeflateRow(RowDeflate& d) { CodeRow(d, false); }

void DeflateRowAsAbove(RowDeflate& d) {
    const int r = d.rowIndex;
    std::memcpy(RingRow(d, r) + 1, RingRow(d, r - 1) + 1, static_cast<std::size_t>(d.stride - 1));
    CodeRow(d, true);
}

bool RowRepeatable(const RowDeflate& d, int back) {
    return back >= 1 && back <= d.rowIndex && d.stride >= minMatch && std::int64_t{back} * d.stride <= maxRowDeflateStride &&
           d.ringSent[static_cast<std::size_t>((d.rowIndex - back) & (d.ringRows - 1))];
}

void DeflateRowAsEarlier(RowDeflate& d, int back) {
    if (d.symbolCount >= RowDeflate::blockSymbols) WriteBlock(d, false);
    const int r = d.rowIndex;
    const auto from = static_cast<std::size_t>((r - back) & (d.ringRows - 1));
    // The filter byte and the pixels, as the stream holds them there.
    std::memcpy(RingRow(d, r), RingRow(d, r - back), static_cast<std::size_t>(d.stride));
    d.ringBytes[static_cast<std::size_t>(r & (d.ringRows - 1))] = d.ringBytes[from];
    d.aboveByte = d.ringBytes[from];
    if (d.rowPieceCount == 0) {
        AddMatch(d, d.stride, back * d.stride);
    } else {
        d.symbols[d.symbolCount++] = repeatedRow << 16 | static_cast<std::uint32_t>(back);
        ++d.runSymbols;
        for (int k = 0; k < d.rowPieceCount; ++k) {
            ++d.literalCounts[257 + static_cast<std::size_t>(lengthCodes[static_cast<std::size_t>(d.rowPieces[static_cast<std::size_t>(k)] - minMatch)])];
        }
        d.distanceCounts[static_cast<std::size_t>(DistanceCode(back * d.stride))] += static_cast<std::uint32_t>(d.rowPieceCount);
    }
    d.lastPlainRow = r;
    d.aboveSum = d.ringSums[from].first;
    d.aboveWeighted = d.ringSums[from].second;
    EndRow(d, d.aboveSum, d.aboveWeighted, true);
}

void DeflateRowOf(RowDeflate& d, std::uint8_t byte) {
    const auto slot = static_cast<std::size_t>(d.rowIndex & (d.ringRows - 1));
    if (d.ringBytes[slot] != byte) {
        std::memset(RowPixels(d).data(), byte, static_cast<std::size_t>(d.stride - 1));
        d.ringBytes[slot] = byte;
    }
    if (d.rowIndex == 0 || d.aboveByte != byte || d.stride - 2 < minMatch) {
        DeflateRow(d);
        return;
    }
    if (d.symbolCount >= RowDeflate::blockSymbols) WriteBlock(d, false);
    RingRow(d, d.rowIndex)[0] = noFilter;
    SendRepeatedRun(d, byte);
}

void FinishRowDeflate(RowDeflate& d) {
    WriteBlock(d, true);
    // The last bits, padded to a whole byte; the checksum follows at once.
    for (; d.bitCount > 0; d.bitCount -= 8, d.bits >>= 8) d.out.push_back(static_cast<std::uint8_t>(d.bits));
    d.bitCount = 0;
    d.bits = 0;
    const std::uint32_t adler = d.adlerB << 16 | d.adlerA;
    for (int shift = 24; shift >= 0; shift -= 8) d.out.push_back(static_cast<std::uint8_t>(adler >> shift));
}

}  // namespace quilbar::render
