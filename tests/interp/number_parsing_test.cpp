#include "interp/number_parsing.h"
#include "pair_fixture.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <array>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace quilbar {
namespace {

// Bit for bit: the digits are folded in one at a time, so the last place matters.
#define EXPECT_SAME_FLOAT(actual, expected, why) \
    EXPECT_EQ(std::bit_cast<std::uint32_t>(actual), std::bit_cast<std::uint32_t>(expected)) \
        << why << ": " << (actual) << " vs " << (expected)

TEST(ParseReal, ReadsNumbersAsWritten) {
    struct Case { const char* text; float expected; };
    const float tenth = 0.1f;
    const Case cases[] = {
        {"100", 100.0f}, {"-5", -5.0f}, {"--5", -5.0f}, {"+5", 5.0f}, {"- 5", -5.0f},
        {".5", (5.0f * 1.0f) * tenth}, {"5.", 5.0f}, {".", 0.0f},
        {"1.2.3", (123.0f * 1.0f) * tenth},      // a second point restarts the fraction
        {"12.5E1", (125.0f * 10.0f) * tenth},
        {"1e-2", (1.0f * (tenth * tenth)) * 1.0f},
        {"1E+2", 100.0f}, {"1E", 1.0f}, {"E5", 5.0f},
        {"5E3.7", 5000.0f},                      // nothing after the exponent is read
        {"PU200", 200.0f}, {"5-3", 5.0f}, {"1 2", 1.0f},
        {"3.14159", (314159.0f * 1.0f) * (((((tenth * 0.1f) * 0.1f) * 0.1f) * 0.1f))},
        {"-0", -0.0f},
        {"1E-X5", (1.0f * ((((tenth * 0.1f) * 0.1f) * 0.1f) * 0.1f)) * 1.0f},
    };
    for (const auto& c : cases) EXPECT_SAME_FLOAT(Parse(c.text), c.expected, c.text);
}

TEST(ParseReal, LeavesTheValueWithoutANumber) {
    for (const char* text : {"abc", "-", "", "+", "E", "  "}) EXPECT_EQ(Parse(text), untouched) << text;
    float value = untouched;
    CharBuffer ended{79};
    ended[1] = -1;
    ParseReal(value, ended, 0);
    EXPECT_EQ(value, untouched) << "an ended collection holds no number";
}

TEST(ParseReal, FollowsSinglePrecisionBeyondItsRange) {
    EXPECT_TRUE(std::isinf(Parse("1E60")) && Parse("1E60") > 0);
    EXPECT_TRUE(std::isnan(Parse("0E60"))) << "zero mantissa times an infinite scale";
    EXPECT_EQ(Parse("1E-60"), 0.0f);
    EXPECT_EQ(Parse("1E-32768"), 0.0f) << "-32768 repetitions of 0.1";
    EXPECT_TRUE(std::isinf(Parse("1E32767")));
    EXPECT_EQ(Parse("1E65536"), 1.0f) << "the exponent wraps to 0 in 16 bits";
    EXPECT_EQ(Parse("1E32768"), 0.0f) << "the exponent wraps to -32768";
    EXPECT_TRUE(std::isinf(Parse(std::string(60, '9')))) << "the mantissa overflows digit by digit";
    // Fifty fraction digits underflow the running fraction to 0, which then counts as none.
    EXPECT_EQ(Parse("0." + std::string(50, '0') + "5"), 5.0f);
}

TEST(ReadPair, ReadsPairsAndMarkers) {
    constexpr PairRead pair = PairRead::pair, markerLeft = PairRead::markerLeft, listEnded = PairRead::listEnded,
                       fileEnded = PairRead::fileEnded;
    struct Case { const char* text; float x; float y; const char* rest; PairRead read; float xBefore = untouched; };
    const Case cases[] = {
        {"100,200;", 100, 200, ";", pair},
        {" 100 , 200 ;", 100, 200, ";", pair},
        {",100,200;", 100, 200, ";", pair},               // an empty first field is skipped
        {";", listEndMark, untouched, "", listEnded},
        {",;", listEndMark, untouched, "", listEnded},
        {"100,;", 100, untouched, ";", pair},              // no second number: Y keeps its value
        {"100;PA300,400;", 100, 300, ",400;", pair},      // the second number comes from the next command
        {"100 200;PA300;", 100, 300, ";", pair},          // Y from the text behind the ';'
        {"100,200", fileEndMark, untouched, "", fileEnded},   // the file ends while the second is collected
        {"100", fileEndMark, untouched, "", fileEnded},
        {"", fileEndMark, untouched, "", fileEnded},
        {"abc,5;", untouched, 5, ";", pair},              // text without a number leaves X
        // A marker left in X by an earlier list is no number, and no end: the pair was read.
        {"-,5;", listEndMark, 5, ";", markerLeft, listEndMark},
        {"-,5;", fileEndMark, 5, ";", markerLeft, fileEndMark},
    };
    for (const auto& c : cases) {
        PairFixture f(c.text);
        float x = c.xBefore, y = untouched;
        EXPECT_EQ(ReadPair(f.numbers, f.reader, *f.devices, x, y), c.read) << c.text;
        EXPECT_EQ(x, c.x) << c.text;
        EXPECT_EQ(y, c.y) << c.text;
        EXPECT_EQ(f.Rest(), c.rest) << c.text;
    }
}

TEST(ReadPair, SplitsAFirstNumberLongerThan79Characters) {
    // 79 characters give X, the 80th stands in for the separator, the rest gives Y.
    PairFixture f(std::string(77, 'x') + "1\r\n2345,6;\r\n");
    float x = untouched, y = untouched;
    ReadPair(f.numbers, f.reader, *f.devices, x, y);
    EXPECT_EQ(x, 12.0f);
    EXPECT_EQ(y, 45.0f);
    EXPECT_EQ(f.Rest(), ",6;");
}

// ReadShortPairChars as two ReadShortField calls, the second behind the first's separator.
int ShortPairByFields(const std::int16_t* chars, int left, float& x, float& y) {
    float first = untouched, second = untouched;
    const int a = ReadShortField(chars, left, first);
    if (a == 0) return 0;
    const int b = ReadShortField(chars + a + 1, left - a - 1, second);
    if (b == 0) return 0;
    x = first;
    y = second;
    return a + 1 + b;
}

// The pair reader that looks at many characters at once reads every pair, and every limit of
// the line, as the field reader does: chosen pairs, and random text of the characters that
// matter, each with the blanks and zeros that follow a line in its buffer.
TEST(ReadShortPairChars, ReadsAsTheFieldReaderDoes) {
    const std::vector<std::u16string> chosen = {
        u"1425,6400,", u"865,1843;", u"1,2,", u"1234567,7654321,", u"12345678,1,", u"1,12345678,",
        u"11.61,29.59,", u"-5,-.5;", u"-,5,", u".,.,", u"5.,-0.0000001,", u"1.2.3,4,", u"12,34",
        u"0,0;PU", u"9999999;9999999;", u"1e5,2,", u"1 ,2,", u"\u0130,5,", u"5,\u0131,", u"\uFFB1,5,",
    };
    std::mt19937 random(19830728);
    const std::u16string alphabet = u"0123456789012345678901234567890123456789,,,,;.-x ";
    std::vector<std::u16string> texts = chosen;
    for (int n = 0; n < 20000; ++n) {
        std::u16string t;
        const int length = static_cast<int>(random() % 30);
        for (int k = 0; k < length; ++k) t += alphabet[random() % alphabet.size()];
        texts.push_back(t);
    }
    for (const std::u16string& text : texts) {
        std::array<std::int16_t, CharBuffer::maxCapacity + 2> line{};
        for (std::size_t k = 0; k < 80; ++k) line[k + 2] = k < text.size() ? static_cast<std::int16_t>(text[k]) : ' ';
        for (int start = 0; start <= 1; ++start) {
            for (int left = 0; left <= static_cast<int>(text.size()) - start; ++left) {
                const std::int16_t* chars = &line[static_cast<std::size_t>(start) + 2];
                float x = untouched, y = untouched, ex = untouched, ey = untouched;
                const int length = ReadShortPairChars(chars, left, x, y);
                ASSERT_EQ(length, ShortPairByFields(chars, left, ex, ey)) << std::string(text.begin(), text.end()) << " " << left;
                EXPECT_SAME_FLOAT(x, ex, "x");
                EXPECT_SAME_FLOAT(y, ey, "y");
            }
        }
    }
}

}  // namespace
}  // namespace quilbar
