#include "host/devices.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace quilbar {
namespace {

CharBuffer Text(std::string_view s, int capacity = 80) {
    CharBuffer buf{capacity};
    for (unsigned char c : s) buf[++buf[1]] = c;
    return buf;
}

struct MemoryDevices {
    std::unique_ptr<Devices> devices = std::make_unique<Devices>();
    std::string input, printer, console;
    explicit MemoryDevices(std::string consoleInput = "") : input(std::move(consoleInput)) {
        OpenMemoryDevices(*devices, printer, console, input);
    }
};

TEST(WriteChars, SendsExactlyTheBytes) {
    MemoryDevices m;
    WriteChars(*m.devices, Channel::printer, Text(""));
    WriteChars(*m.devices, Channel::printer, Text("\x1b\x40"));
    CharBuffer all{127};
    for (int b = 0; b < 127; ++b) all[++all[1]] = static_cast<std::int16_t>(b + 129);
    WriteChars(*m.devices, Channel::printer, all);
    Flush(*m.devices, Channel::printer);
    ASSERT_EQ(m.printer.size(), 2u + 127u);
    EXPECT_EQ(m.printer.substr(0, 2), "\x1b\x40");
    EXPECT_EQ(static_cast<unsigned char>(m.printer.back()), 255);

    WriteLine(*m.devices, Channel::consoleOut, Text("PRINTER TYPE: "));
    WriteLine(*m.devices, Channel::consoleOut, Text(""));
    EXPECT_EQ(m.console, "PRINTER TYPE: \n\r\n\r");
}

std::string Line(const CharBuffer& buf) {
    if (buf.atEnd()) return "<end>";
    std::string s;
    for (int k = 2; k <= buf.last(); ++k) s += static_cast<char>(buf[k]);
    return s;
}

TEST(ReadLine, ConsoleLines) {
    MemoryDevices m(std::string(50, 'a') + "\r\nB  \r   \r\nC\nD\x1a\n  x\n" + std::string(200, 'z') + "\n\x1a\nafter\n");
    CharBuffer buf{80};
    const auto read = [&] {
        ReadLine(*m.devices, Channel::consoleIn, buf, 40);
        return Line(buf);
    };
    EXPECT_EQ(read(), std::string(40, 'a')) << "the first 40 characters";
    EXPECT_EQ(read(), "B") << "trailing blanks do not count; CR LF is one line end";
    EXPECT_EQ(read(), "") << "a line of blanks is empty";
    EXPECT_EQ(read(), "C");
    EXPECT_EQ(read(), "D\x1a") << "Ctrl-Z later in a line is a character";
    EXPECT_EQ(read(), "  x") << "leading blanks count";
    EXPECT_EQ(read(), std::string(40, 'z'));
    EXPECT_EQ(buf[42], 0) << "only maxChars characters are written";
    EXPECT_EQ(read(), "<end>") << "a line starting with Ctrl-Z";
    EXPECT_EQ(read(), "<end>") << "the end of input stays";
    EXPECT_EQ(m.console, std::string(8, '\n')) << "one line feed per line read, the Ctrl-Z line included";
}

TEST(ReadLine, PhysicalEndOfTheConsole) {
    MemoryDevices m("last");
    CharBuffer buf{80};
    ReadLine(*m.devices, Channel::consoleIn, buf, 40);
    EXPECT_EQ(Line(buf), "last") << "bytes without a line end still form a line";
    buf[2] = 'Q';
    ReadLine(*m.devices, Channel::consoleIn, buf, 40);
    EXPECT_EQ(buf.last(), -1);
    EXPECT_EQ(buf[2], 'Q') << "the characters stay as they were";
    EXPECT_EQ(m.console, "\n") << "no line feed for the end itself";
}

TEST(ParseInteger, FindsTheNextSignedNumber) {
    struct Case { const char* text; std::int16_t pos, value, posAfter; };
    const Case cases[] = {
        {"12", 0, 12, 3}, {"  7X", 0, 7, 4}, {"-X5", 0, -5, 4}, {"5-3", 0, 5, 2},
        {"5-3", 2, 3, 4},            // the '-' was used up ending the first number
        {"ABC", 0, 0, 0}, {"", 0, 0, 0},
        {"65537", 0, 1, 6},          // wraps modulo 2^16
        {"40000", 0, -25536, 6},
        {"-32768", 0, -32768, 7},
        {"A3", 0, 3, 3},
    };
    for (const auto& c : cases) {
        std::int16_t pos = c.pos;
        EXPECT_EQ(ParseInteger(Text(c.text), pos), c.value) << c.text;
        EXPECT_EQ(pos, c.posAfter) << c.text;
    }
    CharBuffer ended = Text("12");
    ended[1] = -1;
    std::int16_t pos = 0;
    EXPECT_EQ(ParseInteger(ended, pos), 0) << "an ended answer holds no digits";
}

}  // namespace
}  // namespace quilbar
