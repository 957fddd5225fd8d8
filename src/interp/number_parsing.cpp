#include "interp/number_parsing.h"

#include <algorithm>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quilbar {
namespace {

bool IsMarker(float value) { return value == listEndMark || value == fileEndMark; }

bool IsDigit(std::int16_t c) { return c >= '0' && c <= '9'; }

// The short field and pair readers are always inlined: they sit in the innermost loops of the
// pair reading, where as calls they cost a tenth more instructions on a plain plot.
[[gnu::always_inline]] inline int ShortField(const std::int16_t* chars, int left, float& value) {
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
std::uint32_t DigitsValue(std::uint64_t digits, int n) {
    std::uint64_t v = digits << (8 * (8 - n));
    v = v * 10 + (v >> 8);
    v = (((v & 0x000000FF000000FFu) * (100 + (1000000ull << 32))) +
         (((v >> 16) & 0x000000FF000000FFu) * (1 + (10000ull << 32)))) >> 32;
    return static_cast<std::uint32_t>(v);
}

// Nearly every pair is two runs of digits and is read from sixteen characters at once: where
// the digit runs end shows in a mask. Anything else is read field by field.
// bytes: the same characters as bytes, when the line's are at hand (they load at once, where
// the elements' sixteen would wait for the stores that put them there); else nullptr.
[[gnu::always_inline]] inline int ShortPairChars(const std::int16_t* chars, int left, float& x, float& y,
                                                 const std::uint8_t* bytes = nullptr) {
    if (left <= 0) return 0;
#if defined(__SSE2__)
    // Codes above 255 become 255 and negative ones 0: neither is a digit.
    const __m128i codes = bytes != nullptr ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes))
                                           : _mm_packus_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(chars)),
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
    const int firstLength = ShortField(chars, left, first);
    if (firstLength == 0) return 0;
    const int secondLength = ShortField(chars + firstLength + 1, left - firstLength - 1, second);
    if (secondLength == 0) return 0;
    x = first;
    y = second;
    return firstLength + 1 + secondLength;
}



// sign times 10 (or 0.1) repeated count times. Once the product is 0 or infinite, further
// factors leave it as it is, so the loop may stop there with the same result.
float ScaleByExponent(float sign, std::int16_t exponent) {
    if (exponent > 0) {
        for (int i = 0; i < exponent && sign - sign == 0.0f; ++i) sign = sign * 10.0f;
    } else {
        for (int i = 0; i < -exponent && sign != 0.0f; ++i) sign = sign * 0.1f;
    }
    return sign;
}

// One field of the parameter list: the characters a collecting request with the separators as
// stop set hands out, with ParseReal applied to them. Returns their number, or -1 at the end
// of the file; value is written only when they hold a number and the file did not end.
int ReadField(NumberReader& numbers, PlotFileReader& reader, Devices& devices, float& value) {
    if (!ReadyLine(reader, devices)) return -1;
    if (const int length = ShortField(NextCharInLine(reader), CharsLeftInLine(reader), value); length > 0) {
        reader.linePos = static_cast<std::int16_t>(reader.linePos + length);
        return length;
    }
    CharBuffer& field = numbers.field;
    ReadPlotCharsFromLine(reader, devices, field, numbers.separators, -1);
    if (field.atEnd()) return -1;
    ParseReal(value, field, 0);
    return field.length();
}

}  // namespace

void SetupNumberReader(NumberReader& numbers) {
    numbers.separators.clear();
    numbers.separators[2] = ';';
    numbers.separators[3] = ',';
    numbers.separators[1] = 3;
}

PairRead ReadPair(NumberReader& numbers, PlotFileReader& reader, Devices& devices, float& X, float& Y) {
    const auto fileEnded = [&X] {
        X = fileEndMark;
        return PairRead::fileEnded;
    };
    for (;;) {
        const int length = ReadField(numbers, reader, devices, X);
        if (length < 0) return fileEnded();
        if (length > 0) break;
        // Nothing before the separator: a ';' ends the list, an empty field before ',' is skipped.
        const std::int16_t separator = ReadPlotChar(reader, devices);
        if (separator < 0) return fileEnded();
        if (separator == ';') {
            X = listEndMark;
            return PairRead::listEnded;
        }
    }
    // The separator behind the first number, whichever it is: a ';' does not end the pair.
    if (ReadPlotChar(reader, devices) < 0) return fileEnded();
    if (ReadField(numbers, reader, devices, Y) < 0) return fileEnded();
    return IsMarker(X) ? PairRead::markerLeft : PairRead::pair;
}

std::int16_t ReadPairSeparator(NumberReader& numbers, PlotFileReader& reader, Devices& devices) {
    // Nearly always the separator is next: the collection would then hand out nothing.
    if (CharsLeftInLine(reader) > 0) {
        const std::int16_t next = *NextCharInLine(reader);
        if (next == ';' || next == ',') {
            ++reader.linePos;
            return next;
        }
    }
    ReadPlotChars(reader, devices, numbers.field, numbers.separators, -1);
    if (numbers.field.atEnd()) return -1;
    return ReadPlotChar(reader, devices);
}

int ReadShortPairRun(PlotFileReader& reader, ShortPair* pairs, std::int16_t& ended) {
    const std::int16_t* const line = reader.lineBuffer.element.data();
    const int lineEnd = reader.lineEnd;
    int pos = reader.linePos;
    int count = 0;
    ended = 0;
    for (;;) {
        const int left = pos < lineEnd ? lineEnd - pos : 0;
        const std::int16_t* const chars = line + pos + 1;
        float x = 0.0f, y = 0.0f;
        // Element k of the line is its byte k - 2.
        const int length = ShortPairChars(chars, left, x, y, reader.lineBytes != nullptr ? reader.lineBytes + pos - 1 : nullptr);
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

// The fast cases as the tests call them.
int ReadShortField(const std::int16_t* chars, int left, float& value) { return ShortField(chars, left, value); }

int ReadShortPairChars(const std::int16_t* chars, int left, float& x, float& y) { return ShortPairChars(chars, left, x, y); }

void ParseReal(float& value, const CharBuffer& buf, std::int16_t pos) {
    if (pos < 0) return;
    // Character k is element k + 1; never past the buffer, whatever its element 1 says.
    const int count = std::min<int>(buf.last() - 1, static_cast<int>(buf.element.size()) - 2);
    const auto character = [&buf](int k) { return buf[k + 1]; };
    float sign = 1.0f;
    float mantissa = 0.0f;
    float fraction = 0.0f;   // 0 until a decimal point is seen
    int k = pos + 1;
    for (;; ++k) {
        if (k > count) return;
        const std::int16_t c = character(k);
        if (c == '-') sign = -1.0f;
        if (c == '.' || IsDigit(c)) break;
    }
    for (; k <= count; ++k) {
        const std::int16_t c = character(k);
        if (c == '.') {
            fraction = 1.0f;   // a second point starts the fraction again
        } else if (c == 'E' || c == 'e') {
            std::int16_t exponentPos = static_cast<std::int16_t>(k);
            sign = ScaleByExponent(sign, ParseInteger(buf, exponentPos));
            break;
        } else if (IsDigit(c)) {
            mantissa = mantissa * 10.0f + static_cast<float>(c - '0');
            if (fraction != 0.0f) fraction = fraction * 0.1f;
        } else {
            break;
        }
    }
    if (fraction == 0.0f) fraction = 1.0f;
    value = (mantissa * sign) * fraction;
}

}  // namespace quilbar
