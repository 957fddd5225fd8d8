#include "raster/line_rasterizer.h"

namespace quilbar {

namespace {

int Abs(int v) { return v < 0 ? -v : v; }

// Up to this length along the major axis a line is walked without branches.
constexpr int shortLine = 24;

// Walks the major axis from one past the start to one before the end. The minor coordinate
// steps when the threshold exceeds the running error; an exact half does not step.
template <bool shallow>
void DrawInterior(RasterImage& image, int sx, int sy, int ex, int ey, int minorStep) {
    const int major = shallow ? Abs(ex - sx) : Abs(ey - sy);
    const int minor = shallow ? Abs(ey - sy) : Abs(ex - sx);
    const int a = major - minor;
    const int b = -minor;
    const int threshold = -((a + b) / 2);
    int error = 0;
    int m = shallow ? sy : sx;
    const int first = (shallow ? sx : sy) + 1;
    const int last = (shallow ? ex : ey) - 1;
    // One step along the major axis, for the longer lines, whose steps come in long runs.
    const auto Step = [&] {
        if (threshold > error) {
            m += minorStep;
            error += a;
        } else {
            error += b;
        }
    };
    if (major <= shortLine) {
        // The steps of a short line follow no pattern a branch could learn: each is taken as
        // a mask, and each dot stored on its own.
        for (int i = first; i <= last; ++i) {
            const int steps = -static_cast<int>(threshold > error);   // all ones when it steps
            m += minorStep & steps;
            error += b + ((a - b) & steps);
            if constexpr (shallow) {
                SetLineDot(image, i, m);
            } else {
                SetLineDot(image, m, i);
            }
        }
        return;
    }
    if constexpr (shallow) {
        // Along a row the dots fill one word after another: they are gathered in a register
        // and stored when the walk leaves the word or the row, rather than one store each.
        if (first > last) return;
        std::size_t word = static_cast<std::size_t>(image.rowStart[static_cast<std::size_t>(m)] + (first >> 4));
        std::uint16_t gathered = 0;
        for (int i = first; i <= last; ++i) {
            Step();
            const std::size_t here = static_cast<std::size_t>(image.rowStart[static_cast<std::size_t>(m)] + (i >> 4));
            if (here != word) {
                image.bits[word] |= gathered;
                gathered = 0;
                word = here;
            }
            gathered = static_cast<std::uint16_t>(gathered | image.bitMask[static_cast<std::size_t>(i & 15)]);
        }
        image.bits[word] |= gathered;
    } else {
        for (int i = first; i <= last; ++i) {
            Step();
            SetLineDot(image, m, i);
        }
    }
}

}  // namespace

void PlotTo(LineRasterizer& rasterizer, RasterImage& image, std::int32_t x, std::int32_t y,
            std::int16_t pen) {
    PenWalk walk(rasterizer, image);
    walk.MoveTo(x, y, pen == 1);
    walk.Store(rasterizer);
}

void DrawLineBetween(RasterImage& image, int cx, int cy, int x, int y) {
    const int adx = Abs(x - cx);
    const int ady = Abs(y - cy);
    // Walk in increasing order of the major axis, so that a line and its reverse set the
    // same dots.
    const bool fromNew = adx <= ady ? y < cy : x < cx;
    const int sx = fromNew ? x : cx;
    const int sy = fromNew ? y : cy;
    const int ex = fromNew ? cx : x;
    const int ey = fromNew ? cy : y;

    const int xStep = ex >= sx ? 1 : -1;
    const int yStep = ey >= sy ? 1 : -1;

    if (ey == sy) {
        // A row's dots from the lower x to the higher one, a word at a time: the bit masks are
        // 1 << (x & 15), so a run of columns in one word is a run of bits.
        const int lo = sx < ex ? sx : ex;
        const int hi = sx < ex ? ex : sx;
        const std::size_t row = static_cast<std::size_t>(image.rowStart[static_cast<std::size_t>(sy)]);
        const int firstWord = lo >> 4;
        const int lastWord = hi >> 4;
        const auto fromLo = static_cast<std::uint16_t>(0xFFFFu << (lo & 15));
        const auto toHi = static_cast<std::uint16_t>(0xFFFFu >> (15 - (hi & 15)));
        if (firstWord == lastWord) {
            image.bits[row + static_cast<std::size_t>(firstWord)] |= static_cast<std::uint16_t>(fromLo & toHi);
        } else {
            image.bits[row + static_cast<std::size_t>(firstWord)] |= fromLo;
            for (int w = firstWord + 1; w < lastWord; ++w) image.bits[row + static_cast<std::size_t>(w)] = 0xFFFF;
            image.bits[row + static_cast<std::size_t>(lastWord)] |= toHi;
        }
    } else if (ex == sx) {
        for (int i = sy; i != ey + yStep; i += yStep) SetLineDot(image, sx, i);
    } else if (adx > ady) {
        DrawInterior<true>(image, sx, sy, ex, ey, yStep);
    } else {
        // A single diagonal step (major 1) has nothing between its ends.
        DrawInterior<false>(image, sx, sy, ex, ey, xStep);
    }
}

}  // namespace quilbar
