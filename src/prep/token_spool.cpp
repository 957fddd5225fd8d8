#include "prep/token_spool.h"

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

}  // namespace

bool ReplaySpool(TokenSpool& spool, Converter& c) {
    FlushSpool(spool);
    if (spool.failed) return false;
    SpoolReader r{spool};
    std::int64_t previous[2] = {0, 0};
    int place = 0;
    for (;;) {
        if (!r.Fill(TokenSpool::longestRecord)) return false;
        if (r.at == r.held) return true;
        const unsigned char* in = spool.block.get() + r.at;
        const std::size_t room = r.held - r.at;
        const unsigned char tag = in[0];
        const auto need = [&](std::size_t size) {
            if (room >= size) return true;
            spool.failed = true;
            spool.error = EIO;
            return false;
        };
        if (tag < TokenSpool::wholeShort) {
            const std::int64_t delta = tag % 2 == 0 ? tag / 2 : -(tag + 1) / 2;
            previous[place] += delta;
            ++r.at;
            TakeNumber(c, static_cast<double>(previous[place]));
            place ^= 1;
            continue;
        }
        switch (tag) {
            case TokenSpool::wholeShort: {
                if (!need(3)) return false;
                std::int16_t delta = 0;
                std::memcpy(&delta, in + 1, sizeof delta);
                previous[place] += delta;
                r.at += 3;
                TakeNumber(c, static_cast<double>(previous[place]));
                place ^= 1;
                break;
            }
            case TokenSpool::wholeLong: {
                if (!need(5)) return false;
                std::int32_t whole = 0;
                std::memcpy(&whole, in + 1, sizeof whole);
                previous[place] = whole;
                r.at += 5;
                TakeNumber(c, static_cast<double>(whole));
                place ^= 1;
                break;
            }
            case TokenSpool::real: {
                if (!need(9)) return false;
                double value = 0.0;
                std::memcpy(&value, in + 1, sizeof value);
                r.at += 9;
                TakeNumber(c, value);
                place ^= 1;
                break;
            }
            case TokenSpool::begin: {
                if (!need(3)) return false;
                std::uint16_t index = 0;
                std::memcpy(&index, in + 1, sizeof index);
                r.at += 3;
                place = 0;
                BeginInstruction(c, index);
                break;
            }
            case TokenSpool::text:
                if (!need(2)) return false;
                r.at += 2;
                TakeText(c, in[1]);
                break;
            case TokenSpool::end:
                ++r.at;
                EndInstruction(c);
                break;
            default:
                spool.failed = true;
                spool.error = EIO;
                return false;
        }
    }
}

}  // namespace quilbar::prep
