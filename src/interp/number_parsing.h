#pragma once
// The numbers of a command's parameter list.

#include <cstdint>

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
void ReadPair(NumberReader& numbers, PlotFileReader& reader, Devices& devices, float& X, float& Y);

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

// True when the separators are ';' and ',', the set the short fields are read with.
inline bool UsualSeparators(const NumberReader& numbers) {
    const CharBuffer& separators = numbers.separators;
    return separators.last() == 3 && separators[2] == ';' && separators[3] == ',';
}

// ReadPair when both numbers are short fields inside the current line, with the usual
// separators: X, Y and the reader as ReadPair leaves them. Returns the separator behind Y,
// which is the next character; 0, with nothing changed, for any other pair.
inline std::int16_t ReadShortPair(PlotFileReader& reader, float& X, float& Y) {
    const int left = CharsLeftInLine(reader);
    const std::int16_t* chars = NextCharInLine(reader);
    float x = 0.0f, y = 0.0f;
    const int first = ReadShortField(chars, left, x);
    if (first == 0) return false;
    const int second = ReadShortField(chars + first + 1, left - first - 1, y);
    if (second == 0) return false;
    X = x;
    Y = y;
    const int length = first + 1 + second;
    reader.linePos = static_cast<std::int16_t>(reader.linePos + length);
    return chars[length];
}

}  // namespace quilbar
