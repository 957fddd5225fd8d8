#pragma once
// A CharBuffer holding a text, as the program's line reads leave one.

#include <string_view>

#include "host/chars.h"

namespace quilbar::testing {

// text's bytes in elements 2 and up of a buffer of capacity characters, element 1 at the last.
inline CharBuffer BufferOf(std::string_view text, int capacity = 79) {
    CharBuffer buf{capacity};
    for (unsigned char c : text) buf[++buf[1]] = c;
    return buf;
}

}  // namespace quilbar::testing
