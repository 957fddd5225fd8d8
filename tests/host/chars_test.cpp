/*
 * Checks how text is appended to a CharBuffer: which bytes end a copy, how the capacity bounds it,
 * and that fixed dialogue texts come out exactly. The tests turn the buffer back into a string
 * through Contents, so a wrong last index shows as well as a wrong character.
 */
#include "host/chars.h"

#include <gtest/gtest.h>

#include <string>

namespace quilbar {
namespace {

std::string Contents(const CharBuffer& buf) {
    std::string s;
    // Characters start at element 2; an empty buffer has last() at 1, which skips the loop.
    for (int k = 2; k <= buf.last(); ++k) s += static_cast<char>(buf[k]);
    return s;
}

TEST(AppendText, CopiesUpToTheTerminatorOrExactlyCount) {
    struct Case { std::string_view text; std::int16_t count; std::string expected; };
    // The count of 30 spans 11 characters, '~', 10 more, '~' and 7 more, so the view must reach
    // beyond its first text.
    const Case cases[] = {
        {FixedText(Text::plotFile), 0, "PLOT FILE? "},           // the trailing blank too
        {FixedText(Text::plotFile), -3, "PLOT FILE? "},          // negative counts as 0
        {FixedText(Text::columnsFull), 4, "0864"},
        {"\x1b\x02\x7e\x7f|", 4, "\x1b\x02\x7e\x7f"},           // count > 0: no byte stops it
        {"AB{CD~", 0, "AB"},                                     // above 'z' stops
        {"AB\tCD~", 0, "AB"},                                    // below ' ' stops
        {FixedText(Text::plotFile), 30, "PLOT FILE? ~B:METAFILE~NO FILE"},  // across texts
        {"", 0, ""},
    };
    for (const auto& c : cases) {
        CharBuffer buf{80};
        AppendText(c.text, buf, c.count);
        EXPECT_EQ(Contents(buf), c.expected) << c.text;
    }
}

TEST(AppendText, AppendsBehindWhatIsThereAndNeverOverflows) {
    CharBuffer buf{80};
    AppendText(FixedText(Text::defaultPlotFile), buf, 0);
    AppendText(FixedText(Text::defaultPlotFile), buf, 0);
    EXPECT_EQ(Contents(buf), "B:METAFILEB:METAFILE");

    const std::string longText(200, 'A');
    CharBuffer full{80};
    AppendText(longText, full, 0);
    // Eighty characters fill elements 2 to 81.
    EXPECT_EQ(full.last(), 81) << "at most 80 bytes are taken";
    AppendText(longText, full, 0);
    EXPECT_EQ(full.last(), 81) << "nothing past the capacity";

    CharBuffer small{4};
    AppendText(longText, small, 0);
    EXPECT_EQ(small.last(), 5);
}

TEST(FixedTexts, HoldTheDialogueExactly) {
    CharBuffer buf{80};
    SetText(buf, Text::printerTypeMenu);
    EXPECT_EQ(Contents(buf), "(1)-EPSON 2-PROW/ITOH 3-OKI92/IDS 4-OKI82 5-IBM ? ");
    // Reusing the buffer shows that SetText replaces: nothing of the longer menu may remain.
    SetText(buf, Text::mnemonics);
    EXPECT_EQ(Contents(buf), "PAPUPDENLBSIDICPSLSRSC");
    SetText(buf, Text::banner);
    EXPECT_EQ(Contents(buf), "QUILBAR 1.0 7-28-83 HP-GL PLOTTER EMULATOR");
}

}  // namespace
}  // namespace quilbar
