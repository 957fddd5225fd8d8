#pragma once
// The numbers of a command's parameter list.

#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dialogue/chars.h"
#include "plotfile/plot_file_reader.h"

namespace quilbar {

// Stored in the first number of a pair instead of a number.
inline constexpr float listEndMark = -8.0e30f;   // the list ended before the pair began
inline constexpr float fileEndMark = -9.0e30f;   // the plot file ended

// The separators between numbers, built once per plot.
struct NumberReader {
    CharBuffer separators{2};   // ';' and ','
};

void SetupNumberReader(NumberReader& numbers);

// Reads the next pair of the parameter list into X and Y. X becomes listEndMark or
// fileEndMark when the list or the file ends first; a number not found leaves its variable.
// lineJustRead: the caller has just replaced the used-up line with ReadNextLine, as the
// pair's first request would have done, and taken nothing from the new line.
void ReadPair(NumberReader& numbers, PlotFileReader& reader, Devices& devices, float& X, float& Y,
              bool lineJustRead = false);

// The real number in buf behind its first pos characters; value is written only when a
// number is found. Single precision, digit by digit, in the order the format defines.
void ParseReal(float& value, const CharBuffer& buf, std::int16_t pos);

// The fast paths of ReadPair, for the fields nearly every plot file is made of.

// A field of the usual form read straight from a line: one to seven digits, perhaps with one
// decimal point among them and a '-' in front, ended by ';' or ',' within the left
// characters. Returns its length and sets value as ParseReal would: (digits * sign) *
// fraction, where seven digits stay below 2^24 and so the digit-by-digit real is exact, and
// fraction is 1.0 times 0.1 once per digit after the point. Any other field: 0, value untouched.
//
// chars lies in a line buffer as ReadLine fills it: behind the line's last character come
// blanks and zeros, never a digit, so the digit loops need no bound of their own.
inline int ReadShortField(const std::int16_t* chars, int left, float& value) {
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
inline int ReadShortPairChars(const std::int16_t* chars, int left, float& x, float& y) {
    if (left <= 0) return 0;
#if defined(__SSE2__)
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chars));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chars + 8));
    // Codes above 255 become 255 and negative ones 0: neither is a digit.
    const __m128i digits = _mm_sub_epi8(_mm_packus_epi16(low, high), _mm_set1_epi8('0'));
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

// True when the separators are ';' and ',', the set the short fields are read with.
inline bool UsualSeparators(const NumberReader& numbers) {
    const CharBuffer& separators = numbers.separators;
    return separators.last() == 3 && separators[2] == ';' && separators[3] == ',';
}

}  // namespace quilbar
