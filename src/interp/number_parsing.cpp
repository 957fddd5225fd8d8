#include "interp/number_parsing.h"

#include <algorithm>

namespace quilbar {
namespace {

bool IsMarker(float value) { return value == listEndMark || value == fileEndMark; }

bool IsDigit(std::int16_t c) { return c >= '0' && c <= '9'; }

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
    if (const int length = ReadShortFieldInLine(reader, value); length > 0) return length;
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
        if (next == ';' || next == ',') return ReadPlotChar(reader, devices);
    }
    ReadPlotChars(reader, devices, numbers.field, numbers.separators, -1);
    if (numbers.field.atEnd()) return -1;
    return ReadPlotChar(reader, devices);
}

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
