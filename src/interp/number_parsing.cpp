#include "interp/number_parsing.h"

#include <algorithm>

namespace quilbar {
namespace {

// One collecting ReadPlotChars call hands out at most this many characters.
constexpr int fieldLimit = 79;

bool IsDigit(std::int16_t c) { return c >= '0' && c <= '9'; }
bool IsExponent(std::int16_t c) { return c == 'E' || c == 'e'; }

// sign times 10 (or 0.1) repeated count times. Once the product is 0 or infinite, further
// factors leave it as it is, so the loop may stop there with the same result.
float ScaleByExponent(float sign, std::int32_t exponent) {
    if (exponent > 0) {
        for (std::int32_t i = 0; i < exponent && sign - sign == 0.0f; ++i) sign = sign * 10.0f;
    } else {
        for (std::int32_t i = 0; i < -exponent && sign != 0.0f; ++i) sign = sign * 0.1f;
    }
    return sign;
}

// Up to this mantissa, mantissa * 10 + digit stays at or below 2^24, where every step of the
// real computation is exact: counting in an integer gives the same real.
constexpr std::uint32_t exactMantissaLimit = 1677720;
static_assert(exactMantissaLimit * 10 + 9 <= (1u << 24) && (exactMantissaLimit + 1) * 10 + 9 > (1u << 24));

// ParseReal taking one character at a time, so that a number can be parsed while it is read,
// also across line ends. The phases are the steps of ParseReal: looking for the start, the
// number loop, and after an 'E' the exponent as ParseInteger reads it (non-digits skipped, a
// '-' among them makes it negative, then the digits, 16-bit with wrapping).
struct NumberScan {
    enum class Phase : std::uint8_t { seeking, number, exponentSign, exponentDigits, done };
    Phase phase = Phase::seeking;
    float sign = 1.0f;
    float fraction = 0.0f;            // 0 until a decimal point is seen
    float mantissa = 0.0f;            // once it has left exactMantissa
    std::uint32_t exactMantissa = 0;
    bool exact = true;                // the mantissa is still held in exactMantissa
    bool exponentSeen = false;
    bool exponentNegative = false;
    std::uint16_t exponent = 0;
};

void FoldDigit(NumberScan& scan, std::uint32_t digit) {
    if (scan.exact && scan.exactMantissa <= exactMantissaLimit) {
        scan.exactMantissa = scan.exactMantissa * 10 + digit;
    } else {
        if (scan.exact) scan.mantissa = static_cast<float>(scan.exactMantissa);
        scan.exact = false;
        scan.mantissa = scan.mantissa * 10.0f + static_cast<float>(digit);
    }
    if (scan.fraction != 0.0f) scan.fraction = scan.fraction * 0.1f;
}

void Feed(NumberScan& scan, std::int16_t c) {
    using Phase = NumberScan::Phase;
    switch (scan.phase) {
        case Phase::seeking:
            if (c == '-') scan.sign = -1.0f;
            if (c != '.' && !IsDigit(c)) return;
            scan.phase = Phase::number;
            [[fallthrough]];
        case Phase::number:
            if (IsDigit(c)) {
                FoldDigit(scan, static_cast<std::uint32_t>(c - '0'));
            } else if (c == '.') {
                scan.fraction = 1.0f;   // a second point starts the fraction again
            } else if (IsExponent(c)) {
                scan.exponentSeen = true;
                scan.phase = Phase::exponentSign;
            } else {
                scan.phase = Phase::done;
            }
            return;
        case Phase::exponentSign:
            if (!IsDigit(c)) {
                if (c == '-') scan.exponentNegative = true;
                return;
            }
            scan.phase = Phase::exponentDigits;
            [[fallthrough]];
        case Phase::exponentDigits:
            if (IsDigit(c)) {
                scan.exponent = static_cast<std::uint16_t>(scan.exponent * 10u + static_cast<unsigned>(c - '0'));
            } else {
                scan.phase = Phase::done;
            }
            return;
        case Phase::done:
            return;
    }
}

// Writes value when the characters fed held a number; leaves it otherwise.
void Finish(const NumberScan& scan, float& value) {
    if (scan.phase == NumberScan::Phase::seeking) return;
    float sign = scan.sign;
    if (scan.exponentSeen) {
        // An 'E' without digits behind it leaves the exponent at 0, whatever its sign.
        const std::uint16_t e = scan.exponentNegative ? static_cast<std::uint16_t>(0u - scan.exponent) : scan.exponent;
        sign = ScaleByExponent(sign, static_cast<std::int16_t>(e));
    }
    const float mantissa = scan.exact ? static_cast<float>(scan.exactMantissa) : scan.mantissa;
    const float fraction = scan.fraction == 0.0f ? 1.0f : scan.fraction;
    value = (mantissa * sign) * fraction;
}

bool IsStop(std::int16_t c, std::int16_t first, std::int16_t second) { return c == first || c == second; }

// One field of the parameter list: what a collecting ReadPlotChars call with the separators
// as stop set would hand out (at most 79 characters, lines read as they are used up, -1 when
// the file ends first), with ParseReal applied to it as it passes. Returns the number of
// characters, or -1 at the end of the file; value is written only when the field holds a
// number and the file did not end. lineJustRead: the caller has replaced the line already.
int ReadField(PlotFileReader& reader, Devices& devices, std::int16_t first, std::int16_t second,
              float& value, bool lineJustRead) {
    // A used-up line is replaced first, as the collecting call does; the new line is then
    // looked at without that check, so that an empty line still hands out its element 2.
    if (!lineJustRead && reader.lineEnd < 0) return -1;
    if (!lineJustRead && reader.linePos >= reader.lineEnd) {
        if (!ReadNextLine(reader, devices)) return -1;
        lineJustRead = true;
    }
    const int left = CharsLeftInLine(reader);
    if (left > 0 && first == ';' && second == ',') {
        const int length = ReadShortField(NextCharInLine(reader), left, value);
        if (length > 0) {
            reader.linePos = static_cast<std::int16_t>(reader.linePos + length);
            return length;
        }
    }
    NumberScan scan;
    int taken = 0;
    for (;;) {
        if (!lineJustRead && reader.linePos >= reader.lineEnd && !ReadNextLine(reader, devices)) return -1;
        lineJustRead = false;
        if (taken >= fieldLimit) break;
        const int inLine = std::min(std::max(reader.lineEnd - reader.linePos, 1), fieldLimit - taken);
        const std::int16_t* chars = NextCharInLine(reader);
        int i = 0;
        while (i < inLine && !IsStop(chars[i], first, second)) Feed(scan, chars[i++]);
        taken += i;
        reader.linePos = static_cast<std::int16_t>(reader.linePos + i);
        if (i < inLine) break;   // a separator is next: it stays unread
    }
    Finish(scan, value);
    return taken;
}

}  // namespace

void SetupNumberReader(NumberReader& numbers) {
    numbers.separators.clear();
    numbers.separators[2] = ';';
    numbers.separators[3] = ',';
    numbers.separators[1] = 3;
}

void ReadPair(NumberReader& numbers, PlotFileReader& reader, Devices& devices, float& X, float& Y,
              bool lineJustRead) {
    // The separators set holds two characters (';' and ','); a set of one would repeat it,
    // an empty one stop nowhere.
    const CharBuffer& separators = numbers.separators;
    const std::int16_t first = separators.last() >= 2 ? separators[2] : -1;
    const std::int16_t second = separators.last() >= 3 ? separators[3] : first;
    for (;;) {
        const int length = ReadField(reader, devices, first, second, X, lineJustRead);
        lineJustRead = false;
        if (length < 0) {
            X = fileEndMark;
            return;
        }
        if (length > 0) break;
        // Nothing before the separator: a ';' ends the list, an empty field before ',' is skipped.
        const std::int16_t separator = ReadPlotChar(reader, devices);
        if (separator < 0) {
            X = fileEndMark;
            return;
        }
        if (separator == ';') {
            X = listEndMark;
            return;
        }
    }
    // The separator behind the first number, whichever it is: a ';' does not end the pair.
    if (ReadPlotChar(reader, devices) < 0) {
        X = fileEndMark;
        return;
    }
    if (ReadField(reader, devices, first, second, Y, false) < 0) X = fileEndMark;
}

void ParseReal(float& value, const CharBuffer& buf, std::int16_t pos) {
    const int stored = static_cast<int>(buf.element.size()) - 2;   // never read past the buffer
    const int count = std::min<int>(buf.last() - 1, stored);
    if (pos < 0) return;
    NumberScan scan;
    for (int k = pos + 1; k <= count; ++k) Feed(scan, buf[k + 1]);
    Finish(scan, value);
}

}  // namespace quilbar
