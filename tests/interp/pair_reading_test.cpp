// Pairs are read straight from the line when both numbers are short and lie inside it, and
// through the general collecting calls otherwise. These tests hold the two ways to each other:
// the same text, whole on one line or broken across lines anywhere, must give the same numbers,
// leave the same rest of the stream, and draw the same picture.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "interp/command_interpreter.h"
#include "interp/number_parsing.h"
#include "pair_fixture.h"

namespace quilbar {
namespace {

std::uint32_t Bits(float v) { return std::bit_cast<std::uint32_t>(v); }

// Fields at the edges of the short form: digit counts around seven, beyond which the
// digit-by-digit real can differ from the nearest one (60951092 gives 60951088), points,
// signs, and forms only the general path reads.
const std::vector<std::string> fields = {
    "1234", "0", "-56", "12.50", "-.5", "5.", ".", "-0", "-", "1234567", "12345678", "60951092",
    "-91528947", "6095109.2", "0000001", "1.2.3", "1e3", "2E-2", "--5", " 7", "+5", "abc", "3 4",
    "123456.7",
};

TEST(ReadPair, SameNumbersWhereverTheLinesBreak) {
    for (const std::string& first : fields) {
        for (const std::string& second : fields) {
            const std::string pair = first + "," + second + ";";
            const float x = Parse(first);
            const float y = Parse(second);
            // A break right after a blank would drop the blank (trailing blanks are not
            // read) and so change the text itself; those breaks are left out.
            for (std::size_t k = 0; k <= pair.size(); ++k) {
                if (k > 0 && pair[k - 1] == ' ') continue;
                const std::string text = k == pair.size() ? pair + "\r\n" : pair.substr(0, k) + "\r\n" + pair.substr(k) + "\r\n";
                PairFixture r(text);
                float X = untouched, Y = untouched;
                ReadPair(r.numbers, r.reader, *r.devices, X, Y);
                const std::string why = "\"" + first + "\" \"" + second + "\" broken at " + std::to_string(k);
                EXPECT_EQ(Bits(X), Bits(x)) << why;
                EXPECT_EQ(Bits(Y), Bits(y)) << why;
                EXPECT_EQ(r.Rest(), ";") << why;
            }
        }
    }
}

TEST(ReadPair, EndOfFileInsideThePairWhereverTheLinesBreak) {
    // Without the ';' the second collection runs into the end of the file.
    const std::string pair = "1234,5678";
    for (std::size_t k = 0; k <= pair.size(); ++k) {
        PairFixture r(pair.substr(0, k) + "\r\n" + pair.substr(k));
        float X = untouched, Y = untouched;
        ReadPair(r.numbers, r.reader, *r.devices, X, Y);
        EXPECT_EQ(X, fileEndMark) << k;
        EXPECT_EQ(Y, untouched) << k;
    }
}

TEST(ReadPair, EmptyLineInsideAPairIsABlank) {
    const std::string ones(79, '1');
    struct Case { std::string text; float y; std::string rest; };
    const Case cases[] = {
        {"12,3\r\n\r\n4;\r\n", 3.0f, ";"},    // the blank ends the number
        {"12,\r\n\r\n34;\r\n", 34.0f, ";"},   // the blank is the first character of the field
        // The blank counts among the 79 characters of the collection: the last 1 is left.
        {"12,\r\n\r\n" + ones + ";\r\n", Parse(std::string(1, ' ').append(ones, 1)), "1;"},
    };
    for (const auto& c : cases) {
        PairFixture r(c.text);
        float X = untouched, Y = untouched;
        ReadPair(r.numbers, r.reader, *r.devices, X, Y);
        EXPECT_EQ(X, 12.0f) << c.text;
        EXPECT_EQ(Bits(Y), Bits(c.y)) << c.text;
        EXPECT_EQ(r.Rest(), c.rest) << c.text;
    }
}

// A polyline of many pairs, given as lines of at most `width` characters.
std::string Wrapped(const std::string& stream, std::size_t width) {
    std::string text;
    for (std::size_t i = 0; i < stream.size(); i += width) text += stream.substr(i, width) + "\r\n";
    return text;
}

struct Plotted : fixtures::PlotRun {
    explicit Plotted(std::string plotText) { Plot(std::move(plotText)); }
};

TEST(InterpretPlotFile, PolylinesDrawTheSameAtEveryLineWidth) {
    // Short and long numbers, decimals, user units, an empty field and a list that runs on:
    // every way a pair can meet a line end.
    std::string stream = "SC0,2500,0,100;PU;PA10.5,20.25;PD;PA";
    std::uint32_t seed = 7;
    for (int i = 0; i < 300; ++i) {
        seed = seed * 1103515245u + 12345u;
        const int x = static_cast<int>(seed >> 16) % 2500;
        const int y = static_cast<int>(seed >> 8) % 100;
        stream += std::to_string(x) + (i % 7 == 0 ? ".75" : "") + "," + std::to_string(y) + (i % 11 == 0 ? ".5" : "") + ",";
        if (i % 50 == 49) stream += ",";
    }
    stream += "0,0;SC0,10300,0,7650;PU;PD12345678,1,100000,7000,-20,3000;PA5000,5000;";
    const Plotted whole(Wrapped(stream, 76));
    for (std::size_t width = 1; width <= 80; ++width) {
        const Plotted wrapped(Wrapped(stream, width));
        EXPECT_EQ(wrapped.canvas->image.bits, whole.canvas->image.bits) << "lines of " << width;
        EXPECT_EQ(wrapped.canvas->rasterizer.cx, whole.canvas->rasterizer.cx) << "lines of " << width;
        EXPECT_EQ(wrapped.canvas->rasterizer.cy, whole.canvas->rasterizer.cy) << "lines of " << width;
        EXPECT_EQ(wrapped.interp->pen.penX, whole.interp->pen.penX) << "lines of " << width;
        EXPECT_EQ(wrapped.interp->pen.penY, whole.interp->pen.penY) << "lines of " << width;
    }
}

}  // namespace
}  // namespace quilbar
