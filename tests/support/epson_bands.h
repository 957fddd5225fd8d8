#pragma once
// An Epson printer stream read back as the bands a printer takes, for the tests of a stopped
// print: where the stream ends, whole bands only or in the middle of one.

#include <cstddef>
#include <string>

namespace quilbar::testing {

// The Epson stream read as bands: each ESC L n1 n2, its n bytes, CR LF, between the set-up at
// each copy's start and the form feed at its end. Returns the number of whole bands, and in
// end what follows the last of them.
inline std::size_t EpsonBands(const std::string& stream, std::string& end) {
    std::size_t i = 0, bands = 0;
    while (i < stream.size()) {
        if (stream.compare(i, 6, "\x1bU\x1e\x1b" "A\x07") == 0) {
            i += 6;
        } else if (stream.compare(i, 2, "\x1bL") == 0 && i + 4 <= stream.size()) {
            const std::size_t n = static_cast<unsigned char>(stream[i + 2]) + 256u * static_cast<unsigned char>(stream[i + 3]);
            if (i + 4 + n + 2 > stream.size() || stream.compare(i + 4 + n, 2, "\r\n") != 0) break;
            i += 4 + n + 2;
            ++bands;
        } else if (stream[i] == '\x0c') {
            ++i;
        } else {
            break;
        }
    }
    end = stream.substr(i);
    return bands;
}

}  // namespace quilbar::testing
