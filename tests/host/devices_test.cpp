/*
 * Checks character output, line input, number parsing and plot-file opening of the device layer,
 * mostly with strings standing in for printer and console. The tests share one buffer layout:
 * characters start at element 2, element 1 holds the index of the last one, and -1 there marks the
 * end of input. Text goes in through a string or file, ReadLine fills a buffer, and the test
 * compares its elements. The plot-file tests work in a temporary current directory, which they
 * leave again before deleting it.
 */
#include "host/devices.h"
#include "support/char_text.h"
#include "support/line_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace quilbar {
namespace {

// The devices go on using these very strings after the constructor, so an instance must stay where
// it was built while they are in use.
struct MemoryDevices {
    std::unique_ptr<Devices> devices = std::make_unique<Devices>();
    std::string input, printer, console;
    explicit MemoryDevices(std::string consoleInput = "") : input(std::move(consoleInput)) {
        OpenMemoryDevices(*devices, printer, console, input);
    }
};

TEST(WriteChars, SendsExactlyTheBytes) {
    MemoryDevices m;
    WriteChars(*m.devices, Channel::printer, testing::BufferOf("", 80));
    WriteChars(*m.devices, Channel::printer, testing::BufferOf("\x1b\x40", 80));
    CharBuffer all{127};
    // Element 1 is raised before it serves as the index, so the values 129 to 255 fill elements 2
    // to 128.
    for (int b = 0; b < 127; ++b) all[++all[1]] = static_cast<std::int16_t>(b + 129);
    WriteChars(*m.devices, Channel::printer, all);
    Flush(*m.devices, Channel::printer);
    ASSERT_EQ(m.printer.size(), 2u + 127u);
    EXPECT_EQ(m.printer.substr(0, 2), "\x1b\x40");
    EXPECT_EQ(static_cast<unsigned char>(m.printer.back()), 255);

    WriteLine(*m.devices, Channel::consoleOut, testing::BufferOf("PRINTER TYPE: ", 80));
    WriteLine(*m.devices, Channel::consoleOut, testing::BufferOf("", 80));
    EXPECT_EQ(m.console, "PRINTER TYPE: \n\r\n\r");
}

// An empty line gives "", because its last index lies below 2; the end of input has to be told
// apart first.
std::string Line(const CharBuffer& buf) {
    if (buf.atEnd()) return "<end>";
    std::string s;
    for (int k = 2; k <= buf.last(); ++k) s += static_cast<char>(buf[k]);
    return s;
}

TEST(ReadLine, ConsoleLines) {
    // The ten 'a' beyond the limit of 40 are dropped, not returned as a next line. A CR alone, an
    // LF alone and CR LF each end a line.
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
    // Forty characters fill elements 2 to 41, so 42 is the first that must stay untouched.
    EXPECT_EQ(buf[42], 0) << "only maxChars characters are written";
    EXPECT_EQ(read(), "<end>") << "a line starting with Ctrl-Z";
    // The line "after" is still in the input here, but the Ctrl-Z line has ended it for good.
    EXPECT_EQ(read(), "<end>") << "the end of input stays";
    EXPECT_EQ(m.console, std::string(8, '\n')) << "one line feed per line read, the Ctrl-Z line included";
}

TEST(ReadLine, PhysicalEndOfTheConsole) {
    MemoryDevices m("last");
    CharBuffer buf{80};
    ReadLine(*m.devices, Channel::consoleIn, buf, 40);
    EXPECT_EQ(Line(buf), "last") << "bytes without a line end still form a line";
    // The marker replaces the 'l' of "last", so a read that rewrote the characters at the end
    // would show.
    buf[2] = 'Q';
    ReadLine(*m.devices, Channel::consoleIn, buf, 40);
    EXPECT_EQ(buf.last(), -1);
    EXPECT_EQ(buf[2], 'Q') << "the characters stay as they were";
    EXPECT_EQ(m.console, "\n") << "no line feed for the end itself";
}

TEST(ParseInteger, FindsTheNextSignedNumber) {
    // pos counts the characters used up, including the one that ends the number: "  7X" gives 4,
    // and "12", ended by the end of the text, gives 3. Without a number it stays 0 here. A '-'
    // holds across other characters, so "-X5" is -5.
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
        EXPECT_EQ(ParseInteger(testing::BufferOf(c.text, 80), pos), c.value) << c.text;
        EXPECT_EQ(pos, c.posAfter) << c.text;
    }
    CharBuffer ended = testing::BufferOf("12", 80);
    // The digits are still in elements 2 and 3; the end mark alone must make the result 0.
    ended[1] = -1;
    std::int16_t pos = 0;
    EXPECT_EQ(ParseInteger(ended, pos), 0) << "an ended answer holds no digits";
}

// The look-up finds a directory entry and the open takes it by name: whatever the name stands
// for by then must be the file that was found, and is never waited on.
TEST(OpenPlotFileEntry, TakesOnlyTheFileThatWasFound) {
    std::string pattern = (std::filesystem::temp_directory_path() / "quilbar-entry-XXXXXX").string();
    const std::filesystem::path dir = ::mkdtemp(pattern.data());
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    std::ofstream("a.plt") << "PU;";
    // A regular file, so the link case must be refused for leading to a different file, not for
    // its type.
    std::ofstream("OTHER") << "PD;";
    struct Case { const char* why; void (*swap)(); bool opens; };
    const Case cases[] = {
        {"unchanged", [] {}, true},
        {"a FIFO put in its place", [] { std::filesystem::remove("a.plt"); ::mkfifo("a.plt", 0600); }, false},
        {"a link to another file", [] { std::filesystem::remove("a.plt"); std::filesystem::create_symlink("OTHER", "a.plt"); }, false},
        {"removed", [] { std::filesystem::remove("a.plt"); }, false},
    };
    for (const Case& c : cases) {
        // The case before may have left a FIFO or a link: writing to the FIFO would wait for a
        // reader, and writing through the link would change OTHER.
        std::filesystem::remove("a.plt");
        std::ofstream("a.plt") << "PU;";
        PlotFileEntry entry;
        ASSERT_TRUE(FindPlotFile("A.PLT", entry)) << c.why;
        EXPECT_EQ(entry.name, "a.plt");
        // The swap has to come between look-up and open, while entry still describes the file
        // found.
        c.swap();
        ::alarm(10);   // an open that waits fails the test instead of holding it up
        const int fd = OpenPlotFileEntry(entry);
        ::alarm(0);
        EXPECT_EQ(fd >= 0, c.opens) << c.why;
        if (fd >= 0) ::close(fd);
    }
    std::filesystem::current_path(before);
    std::filesystem::remove_all(dir);
}

TEST(ReadLine, PlotFileLinesAreTheSameWhereverTheBlocksEnd) {
    const std::string file = fixtures::LinesAcrossBlocks();
    constexpr std::size_t block = 65536;
    // Puts the CR at offset 65535, the last byte of the first block, and its LF first in the
    // second; they must still count as one line end.
    ASSERT_EQ(file.substr(block - 16, 17), std::string(15, 'a') + "\r\n");
    // Here the LF is the last byte of the second block, so the next line starts exactly on a
    // boundary.
    ASSERT_EQ(file.substr(2 * block - 32, 32), std::string(31, 'a') + "\n");
    const auto expected = fixtures::ModelLines(file);

    std::string pattern = (std::filesystem::temp_directory_path() / "quilbar-lines-XXXXXX").string();
    const std::filesystem::path dir = ::mkdtemp(pattern.data());
    std::ofstream(dir / "LINES.PLT", std::ios::binary) << file;
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir);

    for (const bool fromDisk : {true, false}) {
        MemoryDevices m;
        if (fromDisk) {
            CharBuffer name = testing::BufferOf("LINES.PLT", 80);
            ASSERT_EQ(OpenPlotFile(*m.devices, name), PlotFileOpen::opened);
        } else {
            OpenPlotFileFromMemory(*m.devices, file);
        }
        // One buffer serves all lines of a source, so what a longer line leaves behind a shorter
        // one is compared too, up to element 81.
        CharBuffer buf{80};
        std::size_t count = 0;
        for (;; ++count) {
            ReadLine(*m.devices, Channel::plotFile, buf, 80);
            if (buf.atEnd()) break;
            // Stops a reader that returns too many lines before expected is indexed past its end;
            // the count after the loop catches too few.
            ASSERT_LT(count, expected.size());
            const auto& line = expected[count];
            ASSERT_EQ(buf.last(), line[1]) << "line " << count << (fromDisk ? " from the file" : " from memory");
            for (int k = 2; k <= 81; ++k) ASSERT_EQ(buf[k], line[static_cast<std::size_t>(k)]) << "line " << count << " element " << k;
        }
        EXPECT_EQ(count, expected.size());
        ClosePlotFile(*m.devices);
    }
    std::filesystem::current_path(before);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quilbar
