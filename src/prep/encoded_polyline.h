#pragma once
// The data of PE (polyline encoded): flags and base-64 or base-32 numbers turned into points.

#include <cstdint>

namespace quilbar::prep {

struct EncodedPoint {
    double x = 0.0, y = 0.0;   // in the file's current units
    bool penUp = false;        // move with the pen up ('<' came before it)
    bool absolute = false;     // absolute coordinates ('=' came before it); relative otherwise
};

// One PE instruction's decoding state; StartEncodedPolyline sets it up for each PE.
struct EncodedPolyline {
    enum class Expect : std::uint8_t { x, y, penNumber, fractionBits };
    bool sevenBit = false;
    int fractionBits = 0;
    Expect expect = Expect::x;
    bool nextPenUp = false, nextAbsolute = false;
    long long value = 0, place = 1;
    int digits = 0;
    double x = 0.0;
};

void StartEncodedPolyline(EncodedPolyline& pe);

// Takes one data byte; returns true when it completes a coordinate pair, stored in point.
bool FeedEncodedByte(EncodedPolyline& pe, unsigned char byte, EncodedPoint& point);

}  // namespace quilbar::prep
