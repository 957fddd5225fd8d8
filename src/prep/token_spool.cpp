#include "prep/token_spool.h"

#include <array>
#include <cerrno>

#include <sys/types.h>
#include <unistd.h>

#include "host/files.h"
#include "prep/converter_internals.h"

namespace quilbar::prep {

TokenSpool::~TokenSpool() {
    if (fd >= 0) ::close(fd);
}

bool OpenSpool(TokenSpool& spool) {
    spool.fd = MakeKeptFile();
    if (spool.fd < 0) {
        spool.failed = true;
        spool.error = errno;
        return false;
    }
    spool.block = std::make_unique<unsigned char[]>(TokenSpool::blockSize);
    return true;
}

void FlushSpool(TokenSpool& spool) {
    if (!spool.failed && !WriteAll(spool.fd, spool.block.get(), spool.used)) {
        spool.failed = true;
        spool.error = errno != 0 ? errno : EIO;
    }
    spool.used = 0;
}

[[gnu::noinline]] void SpoolPointRun(TokenSpool& s, unsigned char tag, const double* values, int count) {
    int k = 0;   // values[k] and values[k + 1] are a pair
    if (tag != s.pointTag && k + 1 < count) {
        SpoolPoint(s, tag, values[k], values[k + 1]);
        k += 2;
    }
    // The pen is the last point's from here on.
    unsigned char* const block = s.block.get();
    std::size_t used = s.used;
    double lastX = 0.0, lastY = 0.0;
    std::memcpy(&lastX, &s.previous[0], sizeof lastX);
    std::memcpy(&lastY, &s.previous[1], sizeof lastY);
#if defined(__SSE2__)
    double lastXY[2];
    __m128d last = _mm_set_pd(lastY, lastX);
    for (; k + 1 < count; k += 2) {
        if (used > TokenSpool::blockSize - TokenSpool::longestRecord) {
            s.used = used;
            FlushSpool(s);
            used = 0;
        }
        const __m128d point = _mm_loadu_pd(values + k);
        if (PutNearSteps(last, point, block + used)) {
            used += 2;
        } else {
            s.used = used;
            _mm_storeu_pd(lastXY, last);
            std::memcpy(&s.previous[0], &lastXY[0], sizeof lastXY[0]);
            std::memcpy(&s.previous[1], &lastXY[1], sizeof lastXY[1]);
            PutPoint(s, block + used, tag, values[k], values[k + 1]);
            used = s.used;
        }
        last = point;
    }
    _mm_storeu_pd(lastXY, last);
    lastX = lastXY[0];
    lastY = lastXY[1];
#else
    for (; k + 1 < count; k += 2) {
        const double x = values[k], y = values[k + 1];
        if (used > TokenSpool::blockSize - TokenSpool::longestRecord) {
            s.used = used;
            FlushSpool(s);
            used = 0;
        }
        if (PutNearPoint(lastX, lastY, x, y, block + used)) {
            used += 2;
        } else {
            s.used = used;
            std::memcpy(&s.previous[0], &lastX, sizeof lastX);
            std::memcpy(&s.previous[1], &lastY, sizeof lastY);
            PutPoint(s, block + used, tag, x, y);
            used = s.used;
        }
        lastX = x;
        lastY = y;
    }
#endif
    s.used = used;
    std::memcpy(&s.previous[0], &lastX, sizeof lastX);
    std::memcpy(&s.previous[1], &lastY, sizeof lastY);
}

[[gnu::noinline]] void SpoolNumbers(TokenSpool& s, const Converter& c, const double* values, int count) {
    if (!s.pairs) {
        for (int k = 0; k < count; ++k) SpoolNumber(s, c, values[k]);
        return;
    }
    const unsigned char tag = PenTag(TokenSpool::point, c);
    int k = 0;
    if (c.paramCount == 1 && count > 0) {
        SpoolPoint(s, tag, c.params[0], values[0]);
        k = 1;
    }
    SpoolPointRun(s, tag, values + k, count - k);
}

namespace {

// The records of the spool's file, block by block; a record may straddle two blocks.
struct SpoolReader {
    TokenSpool& spool;
    off_t offset = 0;
    std::size_t at = 0, held = 0;
    bool atEnd = false;

    // At least want bytes from at on, unless the file ends first; false on a failed read.
    bool Fill(std::size_t want) {
        if (held - at >= want || atEnd) return true;
        unsigned char* block = spool.block.get();
        std::memmove(block, block + at, held - at);
        held -= at;
        at = 0;
        while (held < TokenSpool::blockSize && !atEnd) {
            const ssize_t n = ::pread(spool.fd, block + held, TokenSpool::blockSize - held, offset);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                spool.failed = true;
                spool.error = errno;
                return false;
            }
            if (n == 0) atEnd = true;
            held += static_cast<std::size_t>(n);
            offset += n;
        }
        return true;
    }
};

// A near point's steps by their bytes, as doubles: a load each instead of a conversion.
struct NearSteps {
    double x[256], y[256];
    constexpr NearSteps() : x{}, y{} {
        for (int b = 0; b < 256; ++b) {
            x[b] = static_cast<double>(b - TokenSpool::nearX);
            y[b] = static_cast<double>(b - TokenSpool::nearY);
        }
    }
};
constexpr NearSteps nearSteps;

// Reads the number at in (room bytes there) for place; the bytes it takes, 0 when it is cut
// short or no number.
std::size_t GetNumber(const unsigned char* in, std::size_t room, std::uint64_t* previous, int place, double& value) {
    if (in[0] < 128) {
        if (room < 2) return 0;
        const std::uint64_t code = (std::uint64_t{in[0]} << 8) | in[1];
        previous[place] ^= code << TokenSpool::lowBits;
        std::memcpy(&value, &previous[place], sizeof value);
        return 2;
    }
    if (in[0] != TokenSpool::real || room < 9) return 0;
    std::memcpy(&value, in + 1, sizeof value);
    std::memcpy(&previous[place], &value, sizeof value);
    return 9;
}

}  // namespace

namespace {

// A replay's state between records: the numbers before (of which the next are told), the
// place of the next plain number, and the points held to be drawn as one list.
struct Replay {
    Converter& c;
    std::uint64_t previous[2] = {0, 0};
    int place = 0;
    unsigned char pointTag = TokenSpool::point;
    // Points in a row with the same pen, drawn at once as ConvertBytes draws a pair list.
    std::array<double, 512> held{};
    int heldCount = 0;
    unsigned char heldTag = TokenSpool::point;

    void DrawHeld() {
        if (heldCount == 0) return;
        c.pen.down = (heldTag - TokenSpool::point) % 2 != 0;
        c.pen.relative = (heldTag - TokenSpool::point) / 2 != 0;
        PlotPairs(c, held.data(), heldCount / 2);
        heldCount = 0;
    }

    void Plot(double x, double y) {
        if (pointTag != heldTag || heldCount == static_cast<int>(held.size())) {
            DrawHeld();
            heldTag = pointTag;
        }
        held[static_cast<std::size_t>(heldCount++)] = x;
        held[static_cast<std::size_t>(heldCount++)] = y;
    }

    // The near points in a row at in, as far as room holds them whole; the bytes taken, 0 when
    // there is no whole one.
    std::size_t NearPoints(const unsigned char* in, std::size_t room) {
        if (room < 2) return 0;
        std::size_t n = 0;
        double x = 0.0, y = 0.0;
        std::memcpy(&x, &previous[0], sizeof x);
        std::memcpy(&y, &previous[1], sizeof y);
        do {
            x += nearSteps.x[in[n]];
            y += nearSteps.y[in[n + 1]];
            n += 2;
            Plot(x, y);
        } while (n + 2 <= room && in[n] < 128);
        std::memcpy(&previous[0], &x, sizeof x);
        std::memcpy(&previous[1], &y, sizeof y);
        return n;
    }

    // The point record at in, of tag; the bytes taken, 0 when it is cut short.
    std::size_t Point(const unsigned char* in, std::size_t room, unsigned char tag) {
        double x = 0.0, y = 0.0;
        std::size_t n = 5;
        if (room >= 5 && in[1] < 128 && in[3] < 128) {   // most points
            previous[0] ^= ((std::uint64_t{in[1]} << 8) | in[2]) << TokenSpool::lowBits;
            previous[1] ^= ((std::uint64_t{in[3]} << 8) | in[4]) << TokenSpool::lowBits;
            std::memcpy(&x, &previous[0], sizeof x);
            std::memcpy(&y, &previous[1], sizeof y);
        } else {
            const std::size_t nx = room > 1 ? GetNumber(in + 1, room - 1, previous, 0, x) : 0;
            const std::size_t ny = nx > 0 && room > 1 + nx ? GetNumber(in + 1 + nx, room - 1 - nx, previous, 1, y) : 0;
            if (ny == 0) return 0;
            n = 1 + nx + ny;
        }
        pointTag = tag;
        Plot(x, y);
        return n;
    }

    // Any other record at in, of tag, handed to the converter after the points held; the
    // bytes taken, 0 when it is cut short or no record.
    std::size_t Other(const unsigned char* in, std::size_t room, unsigned char tag) {
        DrawHeld();
        if (tag >= TokenSpool::pen && tag < TokenSpool::pen + 4) {
            c.pen.down = (tag - TokenSpool::pen) % 2 != 0;
            c.pen.relative = (tag - TokenSpool::pen) / 2 != 0;
            return 1;
        }
        switch (tag) {
            case TokenSpool::begin: {
                if (room < 3) return 0;
                std::uint16_t index = 0;
                std::memcpy(&index, in + 1, sizeof index);
                if (index >= 26 * 26) return 0;
                place = 0;
                BeginInstruction(c, index);
                return 3;
            }
            case TokenSpool::text:
                if (room < 2) return 0;
                TakeText(c, in[1]);
                return 2;
            case TokenSpool::end:
                EndInstruction(c);
                return 1;
            case TokenSpool::lone: {
                double x = 0.0;
                const std::size_t n = room > 1 ? GetNumber(in + 1, room - 1, previous, 0, x) : 0;
                if (n == 0) return 0;
                c.params[0] = x;
                return 1 + n;
            }
            case TokenSpool::number: {
                double value = 0.0;
                const std::size_t n = room > 1 ? GetNumber(in + 1, room - 1, previous, place, value) : 0;
                if (n == 0) return 0;
                TakeNumber(c, value);
                place ^= 1;
                return 1 + n;
            }
            default:
                return 0;
        }
    }
};

}  // namespace

bool ReplaySpool(TokenSpool& spool, Converter& c) {
    FlushSpool(spool);
    if (spool.failed) return false;
    SpoolReader r{spool};
    Replay replay{c};
    for (;;) {
        if (r.held - r.at < TokenSpool::longestRecord && !r.Fill(TokenSpool::longestRecord)) return false;
        if (r.at == r.held) {
            replay.DrawHeld();
            return true;
        }
        const unsigned char* in = spool.block.get() + r.at;
        const std::size_t room = r.held - r.at;
        const unsigned char tag = in[0];
        std::size_t taken = 0;
        if (tag < 128) {
            taken = replay.NearPoints(in, room);
        } else if (tag >= TokenSpool::point && tag < TokenSpool::point + 4) {
            taken = replay.Point(in, room, tag);
        } else {
            taken = replay.Other(in, room, tag);
        }
        if (taken == 0) {
            spool.failed = true;
            spool.error = EIO;
            return false;
        }
        r.at += taken;
    }
}

}  // namespace quilbar::prep
