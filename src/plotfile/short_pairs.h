#pragma once
// The short fields nearly every plot file is made of, read straight from a line as the line
// reader stores it: the fast paths of the number reading, and what the read-ahead prepares.

#include <array>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quilbar {

// A field of the usual form read straight from a line: one to seven digits, perhaps with one
// decimal point among them and a '-' in front, ended by ';' or ',' within the left
// characters. Returns its length and sets value as ParseReal would: (digits * sign) *
// fraction, where seven digits stay below 2^24 and so the digit-by-digit real is exact, and
// fraction is 1.0 times 0.1 once per digit after the point. Any other field: 0, value untouched.
//
// chars lies in a line buffer as ReadLine fills it: behind the line's last character come
// blanks and zeros, never a digit, so the digit loops need no bound of their own. Char is
// the buffer's element (std::int16_t) or a byte, for a copy of the line in bytes: the codes
// are the same, and so is everything read from them.
//
// This and ReadShortPairChars are always inlined: they sit in the innermost loops of the pair
// reading, where as calls they cost a tenth more instructions on a plain plot.
template <typename Char>
[[gnu::always_inline]] inline int ReadShortField(const Char* chars, int left, float& value) {
    if (left <= 0) return 0;
    const int start = chars[0] == '-' ? 1 : 0;
    std::uint32_t digits = 0;
    int i = start;
    for (;; ++i) {
        const auto digit = static_cast<std::uint32_t>(chars[i] - '0');
        if (digit > 9) break;
        digits = digits * 10 + digit;
    }
    int count = i - start;
    float fraction = 1.0f;
    if (chars[i] == '.') {
        for (++i;; ++i) {
            const auto digit = static_cast<std::uint32_t>(chars[i] - '0');
            if (digit > 9) break;
            digits = digits * 10 + digit;
            fraction = fraction * 0.1f;
        }
        count = i - start - 1;
    }
    if (i >= left || (chars[i] != ';' && chars[i] != ',') || i == start || count > 7) return 0;
    value = (static_cast<float>(digits) * (start != 0 ? -1.0f : 1.0f)) * fraction;
    return i;
}

// The value of n digits (1 <= n <= 7), given as the numbers 0..9 in the low bytes of
// digits, the first digit lowest: they are moved to the top so that zeros lead, then summed
// in pairs, fours and eights at once.
inline std::uint32_t DigitsValue(std::uint64_t digits, int n) {
    std::uint64_t v = digits << (8 * (8 - n));
    v = v * 10 + (v >> 8);
    v = (((v & 0x000000FF000000FFu) * (100 + (1000000ull << 32))) +
         (((v >> 16) & 0x000000FF000000FFu) * (1 + (10000ull << 32)))) >> 32;
    return static_cast<std::uint32_t>(v);
}

// Two short fields one after the other, the second behind the first one's separator: their
// length with that separator between them, and their values in x and y, as ReadShortField
// reads them; 0 when either is not a short field, x and y then untouched. The 16 characters
// from chars on must lie in the line buffer.
//
// Nearly every pair is two runs of digits and is read from sixteen characters at once: where
// the digit runs end shows in a mask. Anything else is read a character at a time.
template <typename Char>
[[gnu::always_inline]] inline int ReadShortPairChars(const Char* chars, int left, float& x, float& y) {
    static_assert(sizeof(Char) == 1 || sizeof(Char) == 2);
    if (left <= 0) return 0;
#if defined(__SSE2__)
    __m128i codes;
    if constexpr (sizeof(Char) == 1) {
        codes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chars));
    } else {
        // Codes above 255 become 255 and negative ones 0: neither is a digit.
        codes = _mm_packus_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(chars)),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(chars + 8)));
    }
    const __m128i digits = _mm_sub_epi8(codes, _mm_set1_epi8('0'));
    const __m128i isDigit = _mm_cmpeq_epi8(_mm_min_epu8(digits, _mm_set1_epi8(9)), digits);
    const std::uint32_t notDigit = ~static_cast<std::uint32_t>(_mm_movemask_epi8(isDigit));
    const int n1 = __builtin_ctz(notDigit);
    const int s2 = n1 + 1;
    const int n2 = __builtin_ctz(notDigit >> s2);
    const int length = s2 + n2;
    const std::int16_t sep1 = chars[n1];
    const std::int16_t sep2 = chars[n1 < 8 ? length : 0];
    if (n1 >= 1 && n1 <= 7 && n2 >= 1 && n2 <= 7 && length < left && (sep1 == ',' || sep1 == ';') &&
        (sep2 == ',' || sep2 == ';')) {
        const auto lowDigits = static_cast<std::uint64_t>(_mm_cvtsi128_si64(digits));
        const auto highDigits = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(digits, digits)));
        const unsigned __int128 all = (static_cast<unsigned __int128>(highDigits) << 64) | lowDigits;
        const auto secondDigits = static_cast<std::uint64_t>(all >> (8 * s2));
        x = static_cast<float>(DigitsValue(lowDigits, n1));
        y = static_cast<float>(DigitsValue(secondDigits, n2));
        return length;
    }
#endif
    float first = 0.0f, second = 0.0f;
    const int firstLength = ReadShortField(chars, left, first);
    if (firstLength == 0) return 0;
    const int secondLength = ReadShortField(chars + firstLength + 1, left - firstLength - 1, second);
    if (secondLength == 0) return 0;
    x = first;
    y = second;
    return firstLength + 1 + secondLength;
}

struct ShortPair {
    float x;
    float y;
};

// A pair takes four characters at least: a line of 80 holds no more than this many.
inline constexpr int maxShortPairsInLine = 81 / 4 + 1;

// The pairs of short fields that follow one another in a line from linePos on (pos: the
// index of the last character taken, as PlotFileReader counts), each behind the separator of
// the one before: up to the first pair that is not a short one, or the first whose second
// field ends with ';' (kept in ended; 0 otherwise). pos moves past the last pair's
// separator. line is the line buffer's elements, lineEnd its element 1.
template <typename Char>
int ReadShortPairRun(const Char* line, int lineEnd, int& pos, ShortPair* pairs, std::int16_t& ended) {
    int count = 0;
    ended = 0;
    for (;;) {
        const int left = pos < lineEnd ? lineEnd - pos : 0;
        const Char* const chars = line + pos + 1;
        float x = 0.0f, y = 0.0f;
        const int length = ReadShortPairChars(chars, left, x, y);
        if (length == 0) return count;
        const std::int16_t separator = chars[length];
        pos += length + 1;
        pairs[count++] = {x, y};
        if (separator != ',') {
            ended = separator;
            return count;
        }
    }
}

// The runs of short pairs of one line, read ahead for the places the interpreter reads them
// from: the line's start, and behind the mnemonics PA, PU and PD (whose 'P' may end the line
// before).
struct ShortPairRun {
    std::uint8_t from;    // linePos where the run starts
    std::uint8_t to;      // linePos behind it
    std::uint8_t first;   // its first pair among the line's pairs
    std::uint8_t count;
    std::int16_t ended;
};

struct LineRuns {
    static constexpr int maxRuns = 8;   // more starts in a line are read when they are met
    std::array<ShortPairRun, maxRuns> runs;
    std::uint8_t runCount = 0;
};

// A line's runs and the pairs they index.
struct LineRunsView {
    const LineRuns* runs = nullptr;   // nullptr: nothing was read ahead for the line
    const ShortPair* pairs = nullptr;
};

// The run read ahead from linePos pos, or nullptr when there is none.
inline const ShortPairRun* FindShortPairRun(const LineRuns& lineRuns, int pos) {
    for (int k = 0; k < lineRuns.runCount; ++k) {
        if (lineRuns.runs[static_cast<std::size_t>(k)].from == pos) return &lineRuns.runs[static_cast<std::size_t>(k)];
    }
    return nullptr;
}

// A line in bytes, indexed as the line buffer is: element 2 is its first character. Element
// 1 (the count) is not held; behind the 80 characters come zeros, for the 16-byte loads.
using ByteLine = std::array<std::uint8_t, 2 + 80 + 16>;

// The places behind a PA, PU or PD: bit i of the result stands for linePos i (2 <= i <= 81).
// The 'P' before linePos 2 lies in the line before, and is not looked for.
inline std::array<std::uint64_t, 2> MnemonicEnds(const ByteLine& line) {
    const auto isSecondLetter = [](std::uint8_t c) { return c == 'A' || c == 'U' || c == 'D'; };
#if defined(__SSE2__)
    // Sixteen places at a time: the letter there, and a 'P' one place before.
    unsigned __int128 ends = 0;
    for (int from = 2; from <= 81; from += 16) {
        const auto* at = line.data() + from;
        const __m128i taken = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at - 1));
        const __m128i second = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(taken, _mm_set1_epi8('A')),
                                                         _mm_cmpeq_epi8(taken, _mm_set1_epi8('U'))),
                                            _mm_cmpeq_epi8(taken, _mm_set1_epi8('D')));
        const __m128i behind = _mm_and_si128(second, _mm_cmpeq_epi8(before, _mm_set1_epi8('P')));
        ends |= static_cast<unsigned __int128>(static_cast<std::uint32_t>(_mm_movemask_epi8(behind))) << from;
    }
    if (isSecondLetter(line[2])) ends |= 4u;
    return {static_cast<std::uint64_t>(ends), static_cast<std::uint64_t>(ends >> 64)};
#else
    std::array<std::uint64_t, 2> ends{};
    for (int from = 2; from <= 81; ++from) {
        const bool behind = isSecondLetter(line[static_cast<std::size_t>(from)]) &&
                            (from == 2 || line[static_cast<std::size_t>(from - 1)] == 'P');
        ends[static_cast<std::size_t>(from >> 6)] |= std::uint64_t{behind} << (from & 63);
    }
    return ends;
#endif
}

// Fills lineRuns for a line, and pairs with their pairs (room for maxShortPairsInLine): the
// runs that begin with a short pair, from its start and from behind each PA, PU and PD.
// lineEnd is the line's element 1 (at most 81). Returns the number of pairs.
inline int FindLineRuns(const ByteLine& line, int lineEnd, LineRuns& lineRuns, ShortPair* pairs) {
    lineRuns.runCount = 0;
    int pairsUsed = 0;
    // The starts to try, one bit per linePos: the line's start, and behind mnemonics.
    std::array<std::uint64_t, 2> starts = MnemonicEnds(line);
    starts[0] |= 2u;
    int from = 1;
    while (lineRuns.runCount < LineRuns::maxRuns && from < lineEnd) {
        // The next start at or behind from.
        std::uint64_t bits = starts[static_cast<std::size_t>(from >> 6)] & (~std::uint64_t{0} << (from & 63));
        if (bits != 0) {
            from = (from & ~63) + __builtin_ctzll(bits);
        } else if (from < 64 && starts[1] != 0) {
            from = 64 + __builtin_ctzll(starts[1]);
        } else {
            break;
        }
        if (from >= lineEnd) break;
        int pos = from;
        std::int16_t ended = 0;
        const int count = ReadShortPairRun(line.data(), lineEnd, pos, pairs + pairsUsed, ended);
        if (count == 0) {
            ++from;
            continue;
        }
        lineRuns.runs[lineRuns.runCount++] = {static_cast<std::uint8_t>(from), static_cast<std::uint8_t>(pos),
                                              static_cast<std::uint8_t>(pairsUsed), static_cast<std::uint8_t>(count),
                                              ended};
        pairsUsed += count;
        from = pos;   // a run holds no letter: the next start lies behind it
    }
    return pairsUsed;
}

}  // namespace quilbar
