// Plot files through the built program into the printer file, read back at chosen dots.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/program_runner.h"

namespace quilbar {
namespace {

using testing::ProgramRunner;

// The printed page of an Epson or IBM stream as pin rows of printed columns: each band is
// ESC L n1 n2, then n1 + 256 n2 bytes with the top pin in bit 6, then CR LF.
std::vector<std::vector<bool>> EpsonPage(const std::string& stream, std::size_t startLength) {
    std::vector<std::vector<bool>> pins;
    std::size_t i = startLength;
    while (i + 4 <= stream.size() && stream[i] == '\x1b' && stream[i + 1] == 'L') {
        const std::size_t n = static_cast<unsigned char>(stream[i + 2]) + 256u * static_cast<unsigned char>(stream[i + 3]);
        const std::string band = stream.substr(i + 4, n);
        for (int pin = 0; pin < 7; ++pin) {
            std::vector<bool> row(n);
            for (std::size_t x = 0; x < n; ++x) row[x] = (static_cast<unsigned char>(band[x]) >> (6 - pin)) & 1;
            pins.push_back(row);
        }
        i += 4 + n + 2;
    }
    return pins;
}

std::string Plot(ProgramRunner& runner, const std::string& answers) {
    const auto result = runner.Run(answers);
    EXPECT_EQ(result.status, 0) << result.err;
    return result.printer;
}

TEST(EndToEnd, QuarterSizeEpsonPutsEachImageDotOnOnePrinterDot) {
    ProgramRunner runner;
    // The plot area's X = 0 edge is the top printed line; its Y = 0 edge the left column.
    runner.AddFile("EDGES.HGL", "PU0,0;PD0,7650;PU0,0;PD10300,0;PU5000,3000;PD5000,3000;EN;\r\n");
    const auto page = EpsonPage(Plot(runner, "1\n1\nEDGES.HGL\n1\nN\n"), 6);
    ASSERT_EQ(page.size(), 357u);
    ASSERT_EQ(page[0].size(), 432u);
    for (std::size_t x = 0; x < 432; ++x) EXPECT_TRUE(page[0][x]) << "top line, column " << x;
    for (std::size_t y = 0; y < 357; ++y) EXPECT_TRUE(page[y][0]) << "left column, pin row " << y;
    // (5000, 3000) is image dot (169, 182): printed row 356 - 182 = 174, column 169.
    EXPECT_TRUE(page[174][169]);
    int set = 0;
    for (const auto& row : page)
        for (bool dot : row) set += dot;
    EXPECT_EQ(set, 432 + 357 - 1 + 1) << "nothing else on the page";
}

TEST(EndToEnd, FullSizeEpsonPrintsTwoByTwo) {
    ProgramRunner runner;
    runner.AddFile("DOT.HGL", "PU5000,3000;PD5000,3000;\r\n");
    const auto page = EpsonPage(Plot(runner, "1\n2\nDOT.HGL\n1\nN\n"), 6);
    ASSERT_EQ(page.size(), 102u * 7u);
    // Every image row takes two pin rows; bands overlap by one pin row, so image row r
    // (counted from the top) lands on pin rows 2r and 2r + 1 of the printed page.
    int set = 0;
    for (std::size_t y = 0; y < page.size(); ++y)
        for (std::size_t x = 0; x < page[y].size(); ++x) {
            if (!page[y][x]) continue;
            ++set;
            EXPECT_TRUE(x == 2 * 169 || x == 2 * 169 + 1) << x;
        }
    EXPECT_EQ(set, 4);
}

TEST(EndToEnd, LabelsAndScalingReachThePaper) {
    ProgramRunner runner;
    // "I" at the plot origin: its stem runs along the printed line from image column 0.
    runner.AddFile("LABEL.HGL", "PU0,0;LBI\x03;SC0,100,0,100;PU100,100;PD100,100;\r\n");
    const auto page = EpsonPage(Plot(runner, "\n\nLABEL.HGL\n\n\n"), 6);
    ASSERT_EQ(page.size(), 357u);
    // The stem of "I" is u = 3, v = 0..8; with the start transform (xv = 1.01681, yu = -0.5833)
    // u = 3 lands on image row trunc(356 - 1.75) = 354 (printed row 2), v = 0..8 on columns 0..8.
    for (std::size_t x = 0; x <= 8; ++x) EXPECT_TRUE(page[2][x]) << x;
    EXPECT_FALSE(page[2][9]);
    EXPECT_TRUE(page[356][431]) << "SC0,100,0,100 puts (100, 100) on the far corner";
}

}  // namespace
}  // namespace quilbar
