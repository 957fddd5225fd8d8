#pragma once
// What a conversion hands its instructions, kept in an unnamed file so that it can be done a
// second time with the fit found in the first without reading and tokenizing the text again:
// the instructions begun and ended, their numbers and their text bytes, in order. Whatever
// the instructions do with them depends on the fit; what they are handed does not.
//
// The pairs of PA, PR, PU and PD, nearly all of a file, go as points: the pen's state (down,
// relative) and the two numbers in one record, and their instructions' beginnings and ends are
// left out; the pen's state goes ahead of any other instruction as well.
//
// Each record opens with one byte. Below 128 it is a near point, in two bytes: the pen's state
// of the point before, x that point's x plus the first byte less 64, y its y plus the second
// less 128, sums that give the very doubles; a drawing's points mostly lie that close, and a
// spool half the size costs half the file writing and reading. Any other point goes as point
// + 0 to 3 (pen down 1, relative 2) and its two numbers; a number alone as number and the
// number. A number goes in two bytes (the first below 128) when it differs from the one before
// it at the same place (first or second since an instruction began, by turns; a point's x and
// y) only in bits 37 to 51, those bits of the exclusive or; any other as real with its 8
// bytes. The other records are followed by what they name: begin the 16-bit mnemonic index;
// text the byte; end nothing; lone a number, a pair's first with no second; pen + 0 to 3
// nothing. Multi-byte fields are in the machine's byte order: the file lives only as long as
// the run.

#include <cstdint>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "prep/converter_internals.h"

namespace quilbar::prep {

struct TokenSpool {
    static constexpr std::size_t blockSize = 1 << 16;
    static constexpr std::size_t longestRecord = 1 + 2 * 9;
    enum Tag : unsigned char { real = 192, begin, text, end, lone, number, point, pen = point + 4 };
    static constexpr int lowBits = 37;          // of a double, left the same by a short number
    static constexpr int nearX = 64, nearY = 128;   // a near point's steps: -nearX to nearX - 1, and y's

    int fd = -1;                              // the unnamed file, owned
    std::unique_ptr<unsigned char[]> block;   // records on their way to it
    std::size_t used = 0;
    std::uint64_t previous[2] = {0, 0};       // the last double at each place, its bits
    int place = 0;
    unsigned char pointTag = 0;               // the last point's, what a near point takes
    bool pairs = false;                       // the instruction is PA, PR, PU or PD
    bool failed = false;                      // a write failed: the spool is of no use
    int error = 0;

    TokenSpool() = default;
    TokenSpool(const TokenSpool&) = delete;
    TokenSpool& operator=(const TokenSpool&) = delete;
    ~TokenSpool();
};

// Opens the spool's file; false, with error set, when none can be made.
bool OpenSpool(TokenSpool& spool);

// Writes the records held to the file.
void FlushSpool(TokenSpool& spool);

inline unsigned char* SpoolRoom(TokenSpool& s) {
    if (s.used > TokenSpool::blockSize - TokenSpool::longestRecord) FlushSpool(s);
    return s.block.get() + s.used;
}

// Writes value at out as the number at place; the bytes written.
inline std::size_t PutNumber(TokenSpool& s, unsigned char* out, int place, double value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    const std::uint64_t change = bits ^ s.previous[place];
    s.previous[place] = bits;
    if ((change & ((std::uint64_t{1} << TokenSpool::lowBits) - 1)) == 0 && (change >> 52) == 0) {
        const auto code = static_cast<unsigned>(change >> TokenSpool::lowBits);   // 15 bits
        out[0] = static_cast<unsigned char>(code >> 8);
        out[1] = static_cast<unsigned char>(code & 0xFF);
        return 2;
    }
    out[0] = TokenSpool::real;
    std::memcpy(out + 1, &value, sizeof value);
    return 1 + sizeof value;
}

inline unsigned char PenTag(TokenSpool::Tag base, const Converter& c) {
    return static_cast<unsigned char>(base + (c.pen.down ? 1 : 0) + (c.pen.relative ? 2 : 0));
}

// A pair instruction's first number, left without a second when the instruction is over.
inline void SpoolLone(TokenSpool& s, const Converter& c) {
    if (c.paramCount != 1) return;
    unsigned char* out = SpoolRoom(s);
    out[0] = TokenSpool::lone;
    s.used += 1 + PutNumber(s, out + 1, 0, c.params[0]);
}

// c about to begin the instruction of mnemonicIndex.
inline void SpoolBegin(TokenSpool& s, const Converter& c, int mnemonicIndex) {
    if (s.pairs) SpoolLone(s, c);
    s.pairs = mnemonicIndex == MnemonicIndex('P', 'A') || mnemonicIndex == MnemonicIndex('P', 'R') ||
              mnemonicIndex == MnemonicIndex('P', 'U') || mnemonicIndex == MnemonicIndex('P', 'D');
    if (s.pairs) return;
    unsigned char* out = SpoolRoom(s);
    out[0] = PenTag(TokenSpool::pen, c);
    out[1] = TokenSpool::begin;
    const auto index = static_cast<std::uint16_t>(mnemonicIndex);
    std::memcpy(out + 2, &index, sizeof index);
    s.used += 2 + sizeof index;
    s.place = 0;
}

#if defined(__SSE2__)
// PutNearPoint on x and y side by side: point after last.
inline bool PutNearSteps(__m128d last, __m128d point, unsigned char* out) {
    const __m128d low = _mm_set_pd(-TokenSpool::nearY, -TokenSpool::nearX);
    const __m128d high = _mm_set_pd(TokenSpool::nearY, TokenSpool::nearX);
    const __m128d step = _mm_sub_pd(point, last);
    if (_mm_movemask_pd(_mm_and_pd(_mm_cmpge_pd(step, low), _mm_cmplt_pd(step, high))) != 3) return false;
    const __m128i whole = _mm_cvttpd_epi32(step);
    const __m128d sum = _mm_add_pd(last, _mm_cvtepi32_pd(whole));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_castpd_si128(sum), _mm_castpd_si128(point))) != 0xFFFF) return false;
    const __m128i bytes = _mm_add_epi32(whole, _mm_set_epi32(0, 0, TokenSpool::nearY, TokenSpool::nearX));
    out[0] = static_cast<unsigned char>(_mm_cvtsi128_si32(bytes));
    out[1] = static_cast<unsigned char>(_mm_cvtsi128_si32(_mm_srli_si128(bytes, 4)));
    return true;
}
#endif

// The near point of x and y after the point before, lastX and lastY, when they are one: its
// two bytes at out.
inline bool PutNearPoint(double lastX, double lastY, double x, double y, unsigned char* out) {
#if defined(__SSE2__)
    return PutNearSteps(_mm_set_pd(lastY, lastX), _mm_set_pd(y, x), out);
#else
    const double dx = x - lastX, dy = y - lastY;
    // One branch for the four bounds: a drawing's points are mostly near.
    const bool inRange = (dx >= -TokenSpool::nearX) & (dx < TokenSpool::nearX) & (dy >= -TokenSpool::nearY) & (dy < TokenSpool::nearY);
    if (!inRange) return false;
    const int stepX = static_cast<int>(dx), stepY = static_cast<int>(dy);
    const double nearX = lastX + static_cast<double>(stepX), nearY = lastY + static_cast<double>(stepY);
    // Bits, not values: -0 is not 0, nor a sum that rounds another double.
    std::uint64_t bits[4];
    std::memcpy(&bits[0], &nearX, sizeof nearX);
    std::memcpy(&bits[1], &x, sizeof x);
    std::memcpy(&bits[2], &nearY, sizeof nearY);
    std::memcpy(&bits[3], &y, sizeof y);
    if (((bits[0] ^ bits[1]) | (bits[2] ^ bits[3])) != 0) return false;
    out[0] = static_cast<unsigned char>(stepX + TokenSpool::nearX);
    out[1] = static_cast<unsigned char>(stepY + TokenSpool::nearY);
    return true;
#endif
}

// The point x, y with the pen of tag in full, at out (room made), as the point after any.
inline void PutPoint(TokenSpool& s, unsigned char* out, unsigned char tag, double x, double y) {
    s.pointTag = tag;
    out[0] = tag;
    std::size_t n = 1 + PutNumber(s, out + 1, 0, x);
    n += PutNumber(s, out + n, 1, y);
    s.used += n;
}

// The point x, y with the pen of tag, room for it made.
inline void SpoolPoint(TokenSpool& s, unsigned char tag, double x, double y) {
    unsigned char* out = SpoolRoom(s);
    if (tag == s.pointTag) {
        double lastX = 0.0, lastY = 0.0;
        std::memcpy(&lastX, &s.previous[0], sizeof lastX);
        std::memcpy(&lastY, &s.previous[1], sizeof lastY);
        if (PutNearPoint(lastX, lastY, x, y, out)) {
            std::memcpy(&s.previous[0], &x, sizeof x);
            std::memcpy(&s.previous[1], &y, sizeof y);
            s.used += 2;
            return;
        }
    }
    PutPoint(s, out, tag, x, y);
}

// c about to take value.
inline void SpoolNumber(TokenSpool& s, const Converter& c, double value) {
    if (s.pairs) {
        // The first of a pair waits for the second.
        if (c.paramCount == 1) SpoolPoint(s, PenTag(TokenSpool::point, c), c.params[0], value);
        return;
    }
    unsigned char* out = SpoolRoom(s);
    out[0] = TokenSpool::number;
    s.used += 1 + PutNumber(s, out + 1, s.place, value);
    s.place ^= 1;
}

// c about to take count numbers in a row, values, with no token between them: SpoolNumber of
// each, the pairs' near points kept in hand meanwhile. Out of line: the loop that reads the
// numbers runs faster without it.
void SpoolNumbers(TokenSpool& s, const Converter& c, const double* values, int count);

// The points of count numbers, values, pairs after one another, with the pen of tag: SpoolPoint
// of each pair.
void SpoolPointRun(TokenSpool& s, unsigned char tag, const double* values, int count);

// c, in an instruction of pairs and with none of a pair taken, about to take pairs pairs of
// values: SpoolNumber of each number, the pen the same for them all.
inline void SpoolPairs(TokenSpool& s, const Converter& c, const double* values, int pairs) {
    const unsigned char tag = PenTag(TokenSpool::point, c);
    if (pairs == 1) {
        SpoolPoint(s, tag, values[0], values[1]);
    } else {
        SpoolPointRun(s, tag, values, 2 * pairs);
    }
}

inline void SpoolText(TokenSpool& s, unsigned char byte) {
    unsigned char* out = SpoolRoom(s);
    out[0] = TokenSpool::text;
    out[1] = byte;
    s.used += 2;
}

// c about to end its instruction.
inline void SpoolEnd(TokenSpool& s, const Converter& c) {
    if (s.pairs) {
        SpoolLone(s, c);
        s.pairs = false;
        return;
    }
    unsigned char* out = SpoolRoom(s);
    out[0] = TokenSpool::end;
    s.used += 1;
}

// Hands everything spooled to c, a conversion started afresh, as the text's tokens handed it
// the first time; false, with error set, when the spool failed or cannot be read back. c's
// count of instructions read leaves out PA, PR, PU and PD.
bool ReplaySpool(TokenSpool& spool, Converter& c);

}  // namespace quilbar::prep
