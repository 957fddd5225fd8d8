#include "prep/encoded_polyline.h"

#include <cmath>

namespace quilbar::prep {
namespace {

void ResetNumber(EncodedPolyline& pe) {
    pe.value = 0;
    pe.place = 1;
    pe.digits = 0;
}

}  // namespace

void StartEncodedPolyline(EncodedPolyline& pe) { pe = EncodedPolyline{}; }

// Each number is sent least significant digit first. In 8-bit mode (base 64) bytes 63..126
// are digits with more to come and 191..254 the last digit; in 7-bit mode (base 32) 63..94
// and 95..126. The lowest bit of the number is its sign: 2n for n, 2n + 1 for -n.
bool FeedEncodedByte(EncodedPolyline& pe, unsigned char byte, EncodedPoint& point) {
    unsigned b = pe.sevenBit ? (byte & 0x7Fu) : byte;
    const bool digit = pe.sevenBit ? (b >= 63 && b <= 126) : ((b >= 63 && b <= 126) || (b >= 191 && b <= 254));
    if (!digit) {
        // Blanks, DEL, control codes, 128..160 and 255 are ignored; flags ignore the eighth bit.
        if (b <= 32 || b == 127 || (b >= 128 && b <= 160) || b == 255) return false;
        switch (b & 0x7Fu) {
            case ':': pe.expect = EncodedPolyline::Expect::penNumber; break;
            case '<': pe.nextPenUp = true; break;
            case '>': pe.expect = EncodedPolyline::Expect::fractionBits; break;
            case '=': pe.nextAbsolute = true; break;
            case '7': pe.sevenBit = true; break;
            default: return false;
        }
        ResetNumber(pe);
        return false;
    }
    const bool last = pe.sevenBit ? b >= 95 : b >= 191;
    const long long digitValue = static_cast<long long>(b) - (last ? (pe.sevenBit ? 95 : 191) : 63);
    if (pe.digits < 8) {
        pe.value += digitValue * pe.place;
        pe.place *= pe.sevenBit ? 32 : 64;
    }
    ++pe.digits;
    if (!last) return false;

    const long long magnitude = pe.value >> 1;
    const long long number = (pe.value & 1) != 0 ? -magnitude : magnitude;
    ResetNumber(pe);
    switch (pe.expect) {
        case EncodedPolyline::Expect::penNumber:
            pe.expect = EncodedPolyline::Expect::x;
            return false;
        case EncodedPolyline::Expect::fractionBits:
            pe.fractionBits = number < -26 ? -26 : (number > 26 ? 26 : static_cast<int>(number));
            pe.expect = EncodedPolyline::Expect::x;
            return false;
        case EncodedPolyline::Expect::x:
            pe.x = std::ldexp(static_cast<double>(number), -pe.fractionBits);
            pe.expect = EncodedPolyline::Expect::y;
            return false;
        case EncodedPolyline::Expect::y:
            point.x = pe.x;
            point.y = std::ldexp(static_cast<double>(number), -pe.fractionBits);
            point.penUp = pe.nextPenUp;
            point.absolute = pe.nextAbsolute;
            pe.nextPenUp = pe.nextAbsolute = false;
            pe.expect = EncodedPolyline::Expect::x;
            return true;
    }
    return false;
}

}  // namespace quilbar::prep
