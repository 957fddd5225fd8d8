/*
 * Drives the plot file reader over small texts, large generated files and a file on disk, and
 * compares what it hands out with the expected characters, lines or pairs. A fixture couples one
 * reader with the devices it reads from and turns each request into a string. The reader keeps its
 * own line buffer and end state apart from the open file, so the tests that open another file
 * reset the reader afterwards. The last test runs two readers side by side over the same text, one
 * with the combined pair requests and one with the plain ones, and compares them after every step.
 */
#include "plotfile/plot_file_reader.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/line_files.h"
#include "support/plot_fixture.h"

namespace quilbar {
namespace {

// In both buffers element 1 holds the index of the last used element and the characters start at
// element 2. The stop buffer has room for two characters, which is as many as the tests pass.
struct ReaderFixture : fixtures::PlotFileInMemory {
    CharBuffer out{79};
    CharBuffer stops{2};

    explicit ReaderFixture(std::string plotText) : PlotFileInMemory(std::move(plotText)) {}

    // One request; the characters it handed out, or "<end>".
    std::string Read(std::int16_t mode, std::string_view stopChars = "") {
        // Clearing comes first so that stop characters of an earlier request don't act on this
        // one. With ";," the loop then puts ';' in element 2 and ',' in element 3, and element 1
        // ends at 3.
        stops.clear();
        for (char c : stopChars) stops[++stops[1]] = static_cast<unsigned char>(c);
        ReadPlotChars(reader, *devices, out, stops, mode);
        // The end is asked for before the characters are copied, which keeps it apart from an
        // empty result: a collection that stops at once returns "".
        if (out.atEnd()) return "<end>";
        std::string got;
        for (int k = 2; k <= out.last(); ++k) got += static_cast<char>(out[k]);
        return got;
    }

    // The whole stream, one character at a time, up to the end of the file.
    std::string Stream() {
        std::string all;
        // A request for one character can't return the five characters of "<end>", so the marker
        // is never mistaken for text here.
        for (std::string c = Read(1); c != "<end>"; c = Read(1)) all += c;
        return all;
    }
};

// A line end adds nothing to the stream, which is why "PA1" and "0,5;" join to "PA10,5;". Only a
// line left empty, or emptied by dropping its trailing blanks, gives one blank. In "A\n\rB" the LF
// ends the line "A" and the CR ends an empty one, hence "A B".
TEST(PlotFileReader, JoinsLinesIntoOneStream) {
    struct Case { const char* name; std::string text; std::string stream; };
    const std::string line100(100, 'A');
    // The text with zero bytes is built with its length, 5, because a plain literal would stop at
    // the first zero. The Ctrl-Z behind column 80 shows that the cut-off part of a line is still
    // searched for the end of the file: "B" never arrives.
    const Case cases[] = {
        {"CR LF ends", "PA10,20;\r\nPU;\r\n", "PA10,20;PU;"},
        {"CR ends", "PA10,20;\rPU;\r", "PA10,20;PU;"},
        {"LF ends", "PA10,20;\nPU;\n", "PA10,20;PU;"},
        {"number split across lines", "PA1\r\n0,5;\r\n", "PA10,5;"},
        {"empty line gives one blank", "PA10,\r\n\r\n20;\r\n", "PA10, 20;"},
        {"blank line gives one blank", "PA10,\n    \n20;\n", "PA10, 20;"},
        {"trailing blanks dropped", "PU;   \r\nPD;\r\n", "PU;PD;"},
        {"trailing zero bytes dropped", std::string("PU;\0\0", 5) + "\nPD;", "PU;PD;"},
        {"leading and inner blanks kept", "  P A ;\n", "  P A ;"},
        {"80 characters of a longer line", line100 + "\r\nB\r\n", std::string(80, 'A') + "B"},
        {"last line without end", "PU;\r\nPD;", "PU;PD;"},
        {"Ctrl-Z ends the file", "PU;\x1aPD;\r\n", "PU;"},
        {"Ctrl-Z beyond column 80", line100 + "\x1a" + "\r\nB\r\n", std::string(80, 'A')},
        {"Ctrl-Z first in a line", "PU;\r\n\x1aPD;\r\n", "PU;"},
        {"LF CR is two line ends", "A\n\rB", "A B"},
        {"control bytes are characters", "A\tB\x03;\n", "A\tB\x03;"},
        {"high bytes arrive as they are", "\xe9\xff\n", "\xe9\xff"},
        {"empty file", "", ""},
        {"a lone line end is one empty line", "\r\n", " "},
    };
    for (const auto& c : cases) {
        ReaderFixture f(c.text);
        EXPECT_EQ(f.Stream(), c.stream) << c.name;
    }
}

// A positive mode asks for that many characters; -1 collects until one of the stop characters
// comes next, and leaves that one in the stream.
TEST(PlotFileReader, CollectsUpToAStopCharacter) {
    ReaderFixture f("PA10,20;\r\n");
    EXPECT_EQ(f.Read(1), "P");
    EXPECT_EQ(f.Read(1), "A");
    EXPECT_EQ(f.Read(-1, ";,"), "10");
    EXPECT_EQ(f.Read(-1, ";,"), "") << "the stop character stays the next one";
    EXPECT_EQ(f.Read(1), ",");
    EXPECT_EQ(f.Read(-1, ";,"), "20");
    EXPECT_EQ(f.Read(1), ";");
    EXPECT_EQ(f.Read(1), "<end>");
}

// The collection runs over the line end: 60 x and 19 y make 79, and 40 - 19 = 21 y are left for
// the second call, which then stops at the ';'.
TEST(PlotFileReader, HandsOutAtMost79CharactersACall) {
    ReaderFixture f(std::string(60, 'x') + "\n" + std::string(40, 'y') + ";\n");
    EXPECT_EQ(f.Read(-1, ";"), std::string(60, 'x') + std::string(19, 'y'));
    EXPECT_EQ(f.Read(-1, ";"), std::string(21, 'y')) << "the next call continues with the 80th";
    EXPECT_EQ(f.Read(1), ";");
}

// Here the stop character is the blank that stands for the empty line, not a character of the
// file. Unlike the ',' in the test above, it is gone after the stop, so the next collection starts
// at "B".
TEST(PlotFileReader, BlankOfAnEmptyLineIsPassedOverWhenItStops) {
    ReaderFixture f("A\n\nB;\n");
    EXPECT_EQ(f.Read(1), "A");
    EXPECT_EQ(f.Read(-1, " "), "");
    EXPECT_EQ(f.Read(-1, ";"), "B") << "the blank that stopped the collection is not handed out";
}

TEST(PlotFileReader, EndOfFileIsStickyUntilTheReset) {
    ReaderFixture f("PA1");
    EXPECT_EQ(f.Read(1), "P");
    // The text has no ';', so the collection meets the end of the file with "A1" already taken,
    // and the answer is the end instead of those two characters.
    EXPECT_EQ(f.Read(-1, ";"), "<end>") << "characters of an unfinished token are dropped";
    EXPECT_EQ(f.Read(1), "<end>");
    EXPECT_EQ(f.Read(-1, ";"), "<end>");
    OpenPlotFileFromMemory(*f.devices, "EN;");
    EXPECT_EQ(f.Read(1), "<end>") << "only the reset reads a new file";
    ResetPlotReader(f.reader);
    EXPECT_EQ(f.Stream(), "EN;");
}

// After "EN" the reader still holds ";PA1,1;" of the first line. The reset has to discard it, or
// it would come before "PU;".
TEST(PlotFileReader, SecondFileStartsAtItsFirstLine) {
    ReaderFixture f("EN;PA1,1;\r\n");
    EXPECT_EQ(f.Read(1), "E");
    EXPECT_EQ(f.Read(1), "N");
    OpenPlotFileFromMemory(*f.devices, "PU;\r\n");
    ResetPlotReader(f.reader);
    EXPECT_EQ(f.Stream(), "PU;") << "nothing of the first file's last line comes again";
}

// Only the first 80 characters of a line count as kept: 85 loses 5, 200 loses 120, and "short"
// adds nothing. The counts grow as the lines are read, so the stream is run to its end first.
TEST(PlotFileReader, CountsWhatLongLinesLose) {
    ReaderFixture f(std::string(85, 'a') + "\r\nshort\r\n" + std::string(200, 'b') + "\n");
    f.Stream();
    EXPECT_EQ(f.devices->plotFile.cut.lines, 2);
    EXPECT_EQ(f.devices->plotFile.cut.characters, 5 + 120);
}

// A request that goes on behind a used-up line reads the next line early only when that line
// surely hands out a character: never an empty line (its one blank is ReadyLine's), one of
// blanks, the end of the file or a line not begun; and never while characters are left.
TEST(PlotFileReader, FollowingLineIsReadOnlyWhenItHoldsACharacter) {
    struct Case { std::string text; bool read; std::string next; };
    // The literal with Ctrl-Z is split in two because a hex escape would otherwise take the
    // following '3' as one more digit.
    const Case cases[] = {
        {"1,2,\r\n3,4;\r\n", true, "3"},
        {"1,2,\n-5;\n", true, "-"},
        {"1,2,\r\n\r\n3;", false, " "},
        {"1,2,\n   \n3;", false, " "},
        {"1,2,\n\x1a" "3;", false, "<end>"},
        {"1,2,", false, "<end>"},
        {"1,2,\r", false, "<end>"},
    };
    for (const Case& c : cases) {
        ReaderFixture f(c.text);
        // Four characters are exactly the first line, so it is used up but the next one has not
        // been touched. The line number then tells whether the call below read ahead, and the
        // final request shows that a refusal loses nothing.
        EXPECT_EQ(f.Read(4), "1,2,") << c.text;
        EXPECT_EQ(ReadyFollowingLine(f.reader, *f.devices), c.read) << c.text;
        EXPECT_EQ(f.reader.lineNumber, c.read ? 2 : 1) << c.text;
        EXPECT_EQ(f.Read(1), c.next) << c.text;
    }
    // Two of four characters are taken, so ",3" is still waiting. Reading the next line now would
    // overwrite it; the last request gets it together with the '4' of the second line.
    ReaderFixture f("12,3\r\n4;");
    EXPECT_EQ(f.Read(2), "12");
    EXPECT_FALSE(ReadyFollowingLine(f.reader, *f.devices)) << "the line is not used up";
    EXPECT_EQ(f.Read(3), ",34");
}

// The lines the reader hands out, each with the blanks behind it in the line buffer and its
// bytes, are the file's lines, whether it takes them from the block or has the channel read
// them: from a file read in 64 KiB blocks and from memory.
TEST(PlotFileReader, LinesAreTheFileLinesWhereverTheBlocksEnd) {
    const std::string file = fixtures::LinesAcrossBlocks();
    const auto expected = fixtures::ModelLines(file);
    // The process number in the name keeps test runs at the same time from writing each other's
    // file.
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("quilbar-reader-lines-" + std::to_string(::getpid()));
    // The stream is a temporary, destroyed at the end of this statement, so the bytes are flushed
    // and the file closed before it is opened for reading below.
    std::ofstream(path, std::ios::binary) << file;
    for (const bool fromDisk : {true, false}) {
        ReaderFixture f("");
        if (fromDisk) {
            const int fd = ::open(path.c_str(), O_RDONLY);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(OpenPlotFileDescriptor(*f.devices, fd, path.string()), PlotFileOpen::opened);
        } else {
            OpenPlotFileFromMemory(*f.devices, file);
        }
        ResetPlotReader(f.reader);
        std::size_t count = 0;
        for (; ReadyLine(f.reader, *f.devices); ++count) {
            ASSERT_LT(count, expected.size());
            const auto& line = expected[count];
            const CharBuffer& buf = f.reader.lineBuffer;
            const std::string where = "line " + std::to_string(count) + (fromDisk ? " from the file" : " from memory");
            ASSERT_EQ(buf.last(), line[1]) << where;
            ASSERT_EQ(f.reader.lineEnd, line[1]) << where;
            EXPECT_EQ(f.reader.lineNumber, static_cast<long long>(count + 1)) << where;
            // Elements 2 to 81 are the 80 columns, compared past the line's end too so that
            // remains of a longer line before it would show. The byte copy starts at 0, hence k -
            // 2.
            for (int k = 2; k <= 81; ++k) {
                ASSERT_EQ(buf[k], line[static_cast<std::size_t>(k)]) << where << " element " << k;
                ASSERT_EQ(f.reader.lineBytes[static_cast<std::size_t>(k - 2)], std::clamp<int>(buf[k], 0, 255)) << where << " byte " << k - 2;
            }
            // The non-digits the pair reading takes its fields' ends from: the line's, then all.
            for (int k = 0; k < 128; ++k) {
                // The mask has 128 bits in two words, byte 70 being bit 6 of the second. Bits 80
                // to 127 have no column behind them and must be marked, so a search for the next
                // non-digit finds one even when digits fill the line.
                const bool digit = k < 80 && f.reader.lineBytes[static_cast<std::size_t>(k)] >= '0' &&
                                   f.reader.lineBytes[static_cast<std::size_t>(k)] <= '9';
                const bool marked = ((f.reader.lineNonDigits[static_cast<std::size_t>(k / 64)] >> (k % 64)) & 1u) != 0;
                ASSERT_EQ(marked, !digit) << where << " byte " << k;
            }
            // The whole line in requests of at most 79, the one blank of an empty line too.
            do {
                // A line of 80 characters takes two requests, 79 and then 1. An empty line has
                // none left, but the lower bound still asks for one, which fetches its blank.
                const int left = std::clamp(CharsLeftInLine(f.reader), 1, 79);
                ReadPlotCharsFromLine(f.reader, *f.devices, f.out, f.stops, static_cast<std::int16_t>(left));
                ASSERT_FALSE(f.out.atEnd()) << where;
            } while (CharsLeftInLine(f.reader) > 0);
        }
        // The check inside the loop catches only surplus lines; this one catches missing ones.
        EXPECT_EQ(count, expected.size());
        ClosePlotFile(*f.devices);
    }
    std::filesystem::remove(path);
}

// The requests that take a pair command, or a list's following lines, at once read what the
// plain requests read one by one: the letters with ReadPlotChar, the pairs with
// ReadShortPairRun (and, for a list, ReadyFollowingLine before each line), with the same pairs
// to the bit, the same lines counted, and the same characters left behind them.
TEST(PlotFileReader, PairRequestsReadWhatThePlainRequestsRead) {
    // A command is its first letter plus 256 times its second, so % 256 and / 256 give the letters
    // back in reading order: "PA" is 80 + 256 * 65 = 16720, which splits into 80 and 65.
    constexpr PairCommandLetters commands{'P' + 256 * 'A', 'P' + 256 * 'U', 'P' + 256 * 'D'};
    const std::string pointLines = [] {
        std::string lines;
        for (int k = 0; k < 120; ++k) lines += "PA" + std::to_string(k * 37 % 9999) + "," + std::to_string(k) + ".5;\r\n";
        return lines;
    }();
    // Fourteen numbers, that is seven pairs in 70 characters, fit within the 80 columns and end in
    // a comma, so the list goes on in the next line.
    const std::string listLine = "1001,2002,3003,4004,5005,6006,7007,8008,9009,1111,2222,3333,4444,5555,";
    const std::string texts[] = {
        "PA10,20;\r\nPA30,40;\r\nPA50,60;\r\n",
        "PU1,2;\r\nPD3,4;\nPD5,6;\rPA7,8;\r\n",
        "PA1,2;\r\nPA3,4;\x1aPA5,6;\r\nPA7,8;\r\nPA9,10;\r\nPA11,12;\r\nPA13,14;\r\n",
        "PA1,2;\r\n1,2,\x1a" "3,4,\r\nPA5,6;\r\nPA7,8;\r\nPA9,10;\r\nPA11,12;\r\n",
        "PD1,2,\r\n3,4,\x1a" "5,6;\r\nPA5,6;\r\nPA7,8;\r\nPA9,10;\r\nPA11,12;\r\n",
        "PA1,2;\r\nPA3,4;",
        "PA1,2;\r\nPA3,4;\r",
        "PA1,2;\r\npa3,4;\r\nPa5,6;\r\nPA7,8; \r\nPA9,10;PU11,12;\r\n",
        "PA-5,3;\r\nPA12345678,1;\r\nPA1.5,.25;\r\nPA1.2.3,4;\r\nPA7.,8;\r\n",
        "PA1,2;\r\n\r\nPA3,4;\r\n   \r\nPA5,6,\r\n7,8,\r\n9,10;\r\n",
        "PD1,2,\r\n" + listLine + "\r\n" + listLine + "\n" + listLine + "\r" + "11,12;PU;\r\n",
        "PD1,2,\r\n3,4,5\r\n6;\r\n7,8,\r\n-9,10;\r\n11,12,\r\n\r\n13,14;\r\n",
        "PD1,2,\r\n3;4,5,6,\r\n7,8;\r\n9,10;,\r\n",
        "PA1,2;\r\n" + std::string(90, '5') + "\r\nPA3,4;\r\nPD1,\r\n" + std::string(85, '1') + ",2;\r\n",
        pointLines + "PD1,2,\r\n" + listLine + "\r\n" + pointLines,
        "PA1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24;\r\nPA1;2;\r\n",
    };
    const auto bits = [](const ShortPair& pair) {
        std::uint64_t b = 0;
        std::memcpy(&b, &pair, sizeof b);
        return b;
    };
    for (const bool endAtLongLine : {false, true}) {
        for (const std::string& text : texts) {
            ReaderFixture fast(text), plain(text);
            fast.reader.endAtLongLine = plain.reader.endAtLongLine = endAtLongLine;
            std::array<ShortPair, maxPairCommandPairs> pairs{};
            std::array<ShortPair, maxShortPairsInLine> run{};
            // The plain requests for count pairs that the fast one took, a list's lines when
            // letters is 0; false where they read otherwise.
            const auto same = [&](int letters, int count, std::int16_t ended) {
                // This moves the plain reader forward as it compares, so it must run once for each
                // fast read. One fast read may cover several lines, and the loop repeats the
                // letters, or the step to the next line, until it has as many pairs.
                int taken = 0;
                std::int16_t plainEnded = 0;
                while (taken < count) {
                    if (letters != 0) {
                        if (ReadPlotChar(plain.reader, *plain.devices) != letters % 256) return false;
                        if (ReadPlotChar(plain.reader, *plain.devices) != letters / 256) return false;
                    } else if (!ReadyFollowingLine(plain.reader, *plain.devices)) {
                        return false;
                    }
                    const int got = ReadShortPairRun(plain.reader, run.data(), plainEnded);
                    if (got == 0 || taken + got > count) return false;
                    for (int k = 0; k < got; ++k) {
                        if (bits(run[static_cast<std::size_t>(k)]) != bits(pairs[static_cast<std::size_t>(taken + k)])) return false;
                    }
                    taken += got;
                    // Lines taken at once: each a whole command up to its ';', or a list's lines.
                    if ((letters != 0 ? plainEnded != ';' : plainEnded != 0) && taken < count) return false;
                }
                // An ended value of 0 means the line ran out with the list still open. Beyond the
                // pairs, both readers must agree on how the last run ended, the line they are in
                // and what is left of it, or later requests would drift apart.
                return plainEnded == ended && plain.reader.lineNumber == fast.reader.lineNumber &&
                       CharsLeftInLine(plain.reader) == CharsLeftInLine(fast.reader);
            };
            std::string trace;
            // The bound ends the test even if a reader never reports the end of the file.
            for (int step = 0; step < 2000; ++step) {
                const PairCommandRead read =
                    ReadPairCommand(fast.reader, *fast.devices, commands, pairs.data(), maxPairCommandPairs);
                if (read.command != 0) {
                    trace += "C";
                    // With a count of 0 the comparison loop doesn't run and the plain reader stays
                    // before the letters, so a mismatch in position is expected and accepted. The
                    // block below then reads the two letters to bring it level and confirms that
                    // no pair follows.
                    ASSERT_TRUE(same(commands[static_cast<std::size_t>(read.command - 1)], read.count, read.ended) ||
                                read.count == 0)
                        << text << " after " << trace;
                    if (read.count == 0) {
                        // Only the letters were read.
                        const int letters = commands[static_cast<std::size_t>(read.command - 1)];
                        ASSERT_EQ(ReadPlotChar(plain.reader, *plain.devices), letters % 256) << text;
                        ASSERT_EQ(ReadPlotChar(plain.reader, *plain.devices), letters / 256) << text;
                        std::int16_t ended = 0;
                        ASSERT_EQ(ReadShortPairRun(plain.reader, run.data(), ended), 0) << text;
                    }
                    // An open list is continued line by line until a read reports an ending other
                    // than 0 or takes no pairs; whatever comes next is left to the outer loop.
                    for (std::int16_t ended = read.ended; read.count > 0 && ended == 0;) {
                        const ShortPairsRead following =
                            ReadFollowingShortPairs(fast.reader, *fast.devices, pairs.data(), maxPairCommandPairs);
                        if (following.count == 0) break;
                        trace += "L";
                        ASSERT_TRUE(same(0, following.count, following.ended)) << text << " after " << trace;
                        ended = following.ended;
                    }
                    continue;
                }
                // No command was recognised, so both readers take a single character. This carries
                // them over lower-case letters, blanks and numbers that the combined request
                // declines, and a negative value is the end of the file.
                const std::int16_t c = ReadPlotChar(fast.reader, *fast.devices);
                ASSERT_EQ(c, ReadPlotChar(plain.reader, *plain.devices)) << text << " after " << trace;
                ASSERT_EQ(fast.reader.lineNumber, plain.reader.lineNumber) << text << " after " << trace;
                if (c < 0) break;
                trace += static_cast<char>(c);
            }
            EXPECT_EQ(fast.reader.endedAtLongLine, plain.reader.endedAtLongLine) << text;
        }
    }
}

}  // namespace
}  // namespace quilbar
