/*
 * Fills character buffers, each append continuing behind the index in element 1.
 */
#include "host/chars.h"

namespace quilbar {

void AppendText(std::string_view text, CharBuffer& buf, std::int16_t count) {
    // From an empty buffer, base 1, three characters fill elements 2 to 4.
    const int base = buf[1];
    int copied = 0;
    const std::size_t available = text.size() < 80 ? text.size() : 80;
    for (std::size_t i = 0; i < available; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (count <= 0 && (byte < ' ' || byte > 'z')) break;
        // Never past the buffer's capacity, whatever its element 1 said.
        if (base + copied + 1 > buf.capacity + 1) break;
        ++copied;
        buf[base + copied] = static_cast<std::int16_t>(byte);
        if (count > 0 && copied >= count) break;
    }
    buf[1] = static_cast<std::int16_t>(base + copied);
}

void SetText(CharBuffer& buf, Text t) {
    buf.clear();
    // The view runs to the store's end; count 0 stops the copy at this text's '~'.
    AppendText(FixedText(t), buf, 0);
}

}  // namespace quilbar
