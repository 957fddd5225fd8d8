#pragma once
// What a conversion hands its instructions, kept in an unnamed file so that it can be done a
// second time with the fit found in the first without reading and tokenizing the text again:
// the instructions begun and ended, their numbers and their text bytes, in order. Whatever
// the instructions do with them depends on the fit; what they are handed does not.
//
// Each record opens with one byte. 0 to 191: a whole number, the one before it at the same
// place (first or second since the instruction began, by turns) plus the zigzag code of the
// byte (0, -1, 1, -2, ...: -96 to 95). The others are followed by the bytes they name:
// wholeShort a 16-bit difference from the number before, wholeLong the 32-bit number itself,
// real the double as it is; begin the 16-bit mnemonic index; text the byte; end nothing.
// Multi-byte fields are in the machine's byte order: the file lives only as long as the run.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

namespace quilbar::prep {

struct Converter;

struct TokenSpool {
    static constexpr std::size_t blockSize = 1 << 16;
    static constexpr std::size_t longestRecord = 9;
    enum Tag : unsigned char { wholeShort = 192, wholeLong, real, begin, text, end };

    int fd = -1;                              // the unnamed file, owned
    std::unique_ptr<unsigned char[]> block;   // records on their way to it
    std::size_t used = 0;
    std::int64_t previous[2] = {0, 0};        // the last whole number at each place
    int place = 0;
    bool failed = false;                      // a write failed: the spool is of no use
    int error = 0;

    TokenSpool() = default;
    TokenSpool(const TokenSpool&) = delete;
    TokenSpool& operator=(const TokenSpool&) = delete;
    ~TokenSpool();
};

// Opens the spool's file; false, with error set, when none can be made.
bool OpenSpool(TokenSpool& spool);

// Writes the records held to the file.
void FlushSpool(TokenSpool& spool);

inline unsigned char* SpoolRoom(TokenSpool& s) {
    if (s.used > TokenSpool::blockSize - TokenSpool::longestRecord) FlushSpool(s);
    return s.block.get() + s.used;
}

inline void SpoolNumber(TokenSpool& s, double value) {
    unsigned char* out = SpoolRoom(s);
    const int place = s.place;
    s.place ^= 1;
    // NaN fails both comparisons; -0 must come back as -0.
    if (value >= -2147483648.0 && value <= 2147483647.0) {
        const auto whole = static_cast<std::int32_t>(value);
        if (static_cast<double>(whole) == value && (whole != 0 || !std::signbit(value))) {
            const std::int64_t delta = std::int64_t{whole} - s.previous[place];
            s.previous[place] = whole;
            if (delta >= -96 && delta < 96) {
                out[0] = static_cast<unsigned char>(delta >= 0 ? 2 * delta : -2 * delta - 1);
                s.used += 1;
            } else if (delta >= INT16_MIN && delta <= INT16_MAX) {
                const auto shortDelta = static_cast<std::int16_t>(delta);
                out[0] = TokenSpool::wholeShort;
                std::memcpy(out + 1, &shortDelta, sizeof shortDelta);
                s.used += 1 + sizeof shortDelta;
            } else {
                out[0] = TokenSpool::wholeLong;
                std::memcpy(out + 1, &whole, sizeof whole);
                s.used += 1 + sizeof whole;
            }
            return;
        }
    }
    out[0] = TokenSpool::real;
    std::memcpy(out + 1, &value, sizeof value);
    s.used += 1 + sizeof value;
}

inline void SpoolBegin(TokenSpool& s, int mnemonicIndex) {
    unsigned char* out = SpoolRoom(s);
    const auto index = static_cast<std::uint16_t>(mnemonicIndex);
    out[0] = TokenSpool::begin;
    std::memcpy(out + 1, &index, sizeof index);
    s.used += 1 + sizeof index;
    s.place = 0;
}

inline void SpoolText(TokenSpool& s, unsigned char byte) {
    unsigned char* out = SpoolRoom(s);
    out[0] = TokenSpool::text;
    out[1] = byte;
    s.used += 2;
}

inline void SpoolEnd(TokenSpool& s) {
    unsigned char* out = SpoolRoom(s);
    out[0] = TokenSpool::end;
    s.used += 1;
}

// Hands everything spooled to c, a conversion started afresh, as the text's tokens handed it
// the first time; false, with error set, when the spool failed or cannot be read back.
bool ReplaySpool(TokenSpool& spool, Converter& c);

}  // namespace quilbar::prep
