#pragma once
// The one text type of the program and the fixed texts it is filled from.

#include <array>
#include <cstdint>
#include <string_view>

namespace quilbar {

// A 1-based array of 16-bit words. Element 1 is the index of the last element in use:
// 1 = empty, n characters give n + 1, -1 = end of input after a read. Elements 2 and up
// hold one character code (0..255) each. Capacity is the number of characters it may hold.
struct CharBuffer {
    static constexpr int maxCapacity = 127;

    explicit constexpr CharBuffer(int capacity) : capacity(static_cast<std::int16_t>(capacity)) {}

    constexpr std::int16_t& operator[](int index) { return element[static_cast<std::size_t>(index)]; }
    constexpr std::int16_t operator[](int index) const { return element[static_cast<std::size_t>(index)]; }

    // Element 1: the index of the last element in use.
    constexpr std::int16_t last() const { return element[1]; }
    constexpr bool atEnd() const { return element[1] < 0; }
    constexpr int length() const { return element[1] > 1 ? element[1] - 1 : 0; }
    constexpr void clear() { element[1] = 1; }

    // element[0] is never used: buffers count from 1, element 1 holding the count.
    std::array<std::int16_t, maxCapacity + 2> element{0, 1};
    std::int16_t capacity;
};

// The fixed texts, stored back to back, each ended by '~'. A text is addressed by its first
// byte; AppendText sees the store from there to its end.
inline constexpr std::string_view textStore =
    "QUILBAR 1.0 7-28-83 HP-GL PLOTTER EMULATOR~"
    "PRINTER TYPE: ~"
    "(1)-EPSON 2-PROW/ITOH 3-OKI92/IDS 4-OKI82 5-IBM ? ~"
    "PLOT SIZE: (1)-QUARTER 2-FULL? ~"
    "PLOT FILE? ~"
    "B:METAFILE~"
    "NO FILE. (^C TO EXIT)~"
    "NUMBER OF COPIES? (1) ~"
    "PLEASE WAIT - PROCESSING PLOT FILE~"
    "PLEASE WAIT - DUMPING IMAGE~"
    "ANOTHER Y/(N)? ~"
    "PAPUPDENLBSIDICPSLSRSC~"
    "0432~"
    "0864~";

enum class Text : int {
    banner, printerTypeTitle, printerTypeMenu, plotSize, plotFile, defaultPlotFile, noFile,
    copies, processing, dumping, another, mnemonics, columnsQuarter, columnsFull,
};

// The store from the first byte of text t on.
constexpr std::string_view FixedText(Text t) {
    std::size_t start = 0;
    for (int skipped = 0; skipped < static_cast<int>(t); ++skipped) {
        start = textStore.find('~', start) + 1;
    }
    return textStore.substr(start);
}

static_assert(FixedText(Text::banner).starts_with("QUILBAR 1.0 7-28-83"));
static_assert(FixedText(Text::plotFile).starts_with("PLOT FILE? ~B:METAFILE~"));
static_assert(FixedText(Text::columnsFull).starts_with("0864~"));
static_assert(FixedText(Text::columnsFull).size() == 5);

// Appends characters of text to buf from element (element 1) + 1 on. count <= 0 copies up to
// the first byte below ' ' or above 'z' ('~' among them, not copied); count > 0 copies exactly
// count bytes whatever they are. At most 80 bytes are taken.
void AppendText(std::string_view text, CharBuffer& buf, std::int16_t count);

// Empties buf and appends text t (count 0): the form every prompt and message is built in.
void SetText(CharBuffer& buf, Text t);

}  // namespace quilbar
