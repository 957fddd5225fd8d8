#include "interp/number_parsing.h"

namespace quilbar {
namespace {

bool IsDigit(std::int16_t c) { return c >= '0' && c <= '9'; }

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

}  // namespace

void SetupNumberReader(NumberReader& numbers) {
    numbers.separators.clear();
    numbers.separators[2] = ';';
    numbers.separators[3] = ',';
    numbers.separators[1] = 3;
}

void ReadPair(NumberReader& numbers, PlotFileReader& reader, Devices& devices, float& X, float& Y) {
    for (;;) {
        ReadPlotChars(reader, devices, numbers.token, numbers.separators, -1);
        if (numbers.token.atEnd()) {
            X = fileEndMark;
            return;
        }
        if (numbers.token.last() > 1) break;
        // Nothing before the separator: a ';' ends the list, an empty field before ',' is skipped.
        ReadPlotChars(reader, devices, numbers.one, numbers.separators, 1);
        if (numbers.one.atEnd()) {
            X = fileEndMark;
            return;
        }
        if (numbers.one[2] == ';') {
            X = listEndMark;
            return;
        }
    }
    ParseReal(X, numbers.token, 0);
    // The separator behind the first number, whichever it is: a ';' does not end the pair.
    ReadPlotChars(reader, devices, numbers.one, numbers.separators, 1);
    if (numbers.one.atEnd()) {
        X = fileEndMark;
        return;
    }
    ReadPlotChars(reader, devices, numbers.token, numbers.separators, -1);
    if (numbers.token.atEnd()) {
        X = fileEndMark;
        return;
    }
    ParseReal(Y, numbers.token, 0);
}

void ParseReal(float& value, const CharBuffer& buf, std::int16_t pos) {
    float sign = 1.0f;
    float mantissa = 0.0f;
    float fraction = 0.0f;   // 0 until a decimal point is seen
    const int count = buf.last() - 1;
    int k = pos + 1;
    for (;; ++k) {
        if (k > count) return;
        const std::int16_t c = buf[k + 1];
        if (c == '-') sign = -1.0f;
        if (c == '.' || IsDigit(c)) break;
    }
    for (; k <= count; ++k) {
        const std::int16_t c = buf[k + 1];
        if (c == '.') {
            fraction = 1.0f;
        } else if (c == 'E' || c == 'e') {
            std::int16_t exponentPos = static_cast<std::int16_t>(k);
            const std::int16_t exponent = ParseInteger(buf, exponentPos);
            sign = ScaleByExponent(sign, exponent);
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
