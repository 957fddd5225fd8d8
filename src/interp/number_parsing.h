#pragma once
// The numbers of a command's parameter list: ParseReal for the characters of one number,
// ReadPair for the next two numbers of a list, and the short fields nearly every plot file is
// made of, which are read straight from the line as the fast case of both.

#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "host/chars.h"
#include "plotfile/plot_file_reader.h"

namespace quilbar {

// Stored in the first number of a pair instead of a number.
inline constexpr float listEndMark = -8.0e30f;   // the list ended before the pair began
inline constexpr float fileEndMark = -9.0e30f;   // the plot file ended

inline bool IsMarker(float value) { return value == listEndMark || value == fileEndMark; }

// The separators between numbers, built once per plot, and the buffer a field is collected in.
// The fast cases below take ';' and ',' as the separators, which they always are.
struct NumberReader {
    CharBuffer separators{2};   // ';' and ','
    CharBuffer field{79};
};

void SetupNumberReader(NumberReader& numbers);

// How ReadPair ended: with a pair, or before one because the list or the file ended.
enum class PairRead : std::int8_t { pair, listEnded, fileEnded };

// Reads the next pair of the parameter list into X and Y. When the list or the file ends
// first, X becomes listEndMark or fileEndMark and the result says which; Y is then untouched.
// A number not found leaves its variable as it was (which may be a marker from before: only
// the result tells that the list ended).
PairRead ReadPair(NumberReader& numbers, PlotFileReader& reader, Devices& devices, float& X, float& Y);

// The pair loop's step behind a pair: collects the characters up to the next separator and
// drops them, then reads that separator. Returns it, or -1 at the end of the file.
std::int16_t ReadPairSeparator(NumberReader& numbers, PlotFileReader& reader, Devices& devices);

// The real number in buf behind its first pos characters; value is written only when a
// number is found. Single precision, digit by digit, in the order the format defines.
void ParseReal(float& value, const CharBuffer& buf, std::int16_t pos);

// A field of the usual form read straight from a line: one to seven digits, perhaps with one
// decimal point among them and a '-' in front, ended by ';' or ',' within the left
// characters. Returns its length and sets value as collecting it and ParseReal would:
// (digits * sign) * fraction, where seven digits stay below 2^24 and so the digit-by-digit
// real is exact, and fraction is 1.0 times 0.1 once per digit after the point. Any other
// field: 0, value untouched. chars lies in a line as NextCharInLine gives it, so the digit
// loops need no bound of their own.
//
// This and ReadShortPairChars are always inlined: they sit in the innermost loops of the pair
// reading, where as calls they cost a tenth more instructions on a plain plot.
[[gnu::always_inline]] inline int ReadShortField(const std::int16_t* chars, int left, float& value) {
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
// the digit runs end shows in a mask. Anything else is read field by field.
[[gnu::always_inline]] inline int ReadShortPairChars(const std::int16_t* chars, int left, float& x, float& y) {
    if (left <= 0) return 0;
#if defined(__SSE2__)
    // Codes above 255 become 255 and negative ones 0: neither is a digit.
    const __m128i codes = _mm_packus_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(chars)),
                                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(chars + 8)));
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

// The pairs of short fields that follow one another in the current line, each behind the
// separator of the one before, as ReadPair and ReadPairSeparator would read them one by one:
// up to the first pair that is not a short one, or the first whose second field ends with
// ';' (then kept in ended; 0 otherwise). The reader moves past the last pair's separator.
// Returns how many pairs it put into pairs (room for maxShortPairsInLine).
inline int ReadShortPairRun(PlotFileReader& reader, ShortPair* pairs, std::int16_t& ended) {
    const std::int16_t* const line = reader.lineBuffer.element.data();
    const int lineEnd = reader.lineEnd;
    int pos = reader.linePos;
    int count = 0;
    ended = 0;
    for (;;) {
        const int left = pos < lineEnd ? lineEnd - pos : 0;
        const std::int16_t* const chars = line + pos + 1;
        float x = 0.0f, y = 0.0f;
        const int length = ReadShortPairChars(chars, left, x, y);
        if (length == 0) break;
        const std::int16_t separator = chars[length];
        pos += length + 1;
        pairs[count++] = {x, y};
        if (separator != ',') {
            ended = separator;
            break;
        }
    }
    reader.linePos = static_cast<std::int16_t>(pos);
    return count;
}

}  // namespace quilbar
