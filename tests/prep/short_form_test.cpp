// The check of the short form: what QUILBAR's 1983 reader would misread, cut or never read
// is found, with the line it is on; what it reads whole passes.

#include <gtest/gtest.h>

#include <string>

#include "prep/short_form.h"

namespace quilbar::prep {
namespace {

// Checks texts against the short form, each with the exact message expected for its first fault or
// with none. Each text goes through ShortFormFault whole and then through a ShortFormCheck in two
// pieces, cut at every position, and both ways must give the same answer. The check therefore has
// to carry its line number and any unfinished instruction from one FeedShortForm call to the next,
// and FinishShortForm gives the verdict. A second test covers PointsInsidePlotArea, which looks at
// coordinates and not at form.
struct FormCase {
    // Printed when a case fails, so it should say what is special about the text.
    const char* what;
    // A std::string and not a plain pointer, because one text contains a NUL; its literal needs
    // the s suffix, or the text would end there.
    std::string text;
    LineEnds lineEnds;
    std::string fault;   // empty: the text is in the form
};

TEST(ShortForm, FindsTheFirstFaultAndItsLine) {
    using namespace std::string_literals;
    // crLf is the stricter of the two: it refuses a lone CR or LF, a last line without CR LF and a
    // closing Ctrl-Z, all of which pass under any. A Ctrl-Z with more text behind it is a fault
    // under both.
    constexpr LineEnds crLf = LineEnds::crLf, any = LineEnds::any;
    // Line lengths leave out the CR LF: "PD", 72 digits and ",1;EN;" make 2 + 72 + 6 = 80, and one
    // digit more makes 81. Some literals are split, as in "\x01" "B", because B would otherwise be
    // read as part of the hexadecimal escape. A number reaches to the next comma or semicolon,
    // which is why PU1,1PD2,2; is reported with '1PD2'. The line named is the one where the faulty
    // instruction stands, even if its semicolon follows on the next.
    const FormCase cases[] = {
        {"every command as quilbar-prep writes it",
         "SI0.2,0.3;DI0,1000;SL0.5;SR1,2;SC0,10,0,10;\r\nPU10,20;PD30,40,50,60;PA;LBA;B\x03;CP-1.5,0;EN;\r\n", crLf, ""},
        {"an empty text", "", crLf, ""},
        {"a line of exactly 80 characters", "PD" + std::string(72, '1') + ",1;EN;\r\n", crLf, ""},
        {"a line of 81", "PD" + std::string(73, '1') + ",1;EN;\r\n", crLf, "line 1: 81 characters, more than 80"},
        {"LF alone when CR LF is asked", "PU1,1;\r\nEN;\n", crLf, "line 2: a line end other than CR LF"},
        {"CR alone when CR LF is asked", "PU1,1;\rEN;\r\n", crLf, "line 1: a line end other than CR LF"},
        {"no line end after the last line", "PU1,1;\r\nEN;", crLf, "line 2: no CR LF at its end"},
        {"CR, LF and CR LF mixed, as QUILBAR reads them", "PU1,1;\rPD2,2;\nPD3,3;\r\n\nEN;", any, ""},
        {"a Ctrl-Z at the end of a DOS file", "PU1,1;\r\nEN;\r\n\x1A", any, ""},
        {"a Ctrl-Z before the end: QUILBAR's file ends there", "PU1,1;\r\n\x1APD2,2;\r\nEN;\r\n", any,
         "line 2: Ctrl-Z, where QUILBAR's file ends"},
        {"a Ctrl-Z in the converter's output", "PU1,1;EN;\r\n\x1A", crLf, "line 2: Ctrl-Z, where QUILBAR's file ends"},
        {"a control character in a label", "PU1,1;LBA\x01" "B\x03;EN;\r\n", crLf, "line 1: control character 0x01"},
        {"DEL in a label, which the stroke font draws", "LBA\x7F\x03;EN;\r\n", crLf, ""},
        {"DEL outside a label", "PU1\x7F,1;EN;\r\n", crLf, "line 1: control character 0x7F"},
        {"DEL after a label", "LBA\x03;\x7F" "EN;\r\n", crLf, "line 1: control character 0x7F"},
        {"a NUL between instructions", "PU1,1;\0EN;\r\n"s, crLf, "line 1: control character 0x00"},
        {"ESC, which QUILBAR reads as the start of a device command", "\x1b.N;19:EN;\r\n", crLf,
         "line 1: control character 0x1B"},
        {"characters from 128 up are drawn as '@' and pass", "LB\xE9\xFF\x03;EN;\r\n", crLf, ""},
        {"a command QUILBAR does not know", "PU1,1;PR3,4;\r\n", crLf, "line 1: PR is not one of QUILBAR's commands"},
        {"a lower-case command", "pu1,1;\r\n", crLf, "line 1: pu is not one of QUILBAR's commands"},
        {"an instruction without ';'", "PU1,1;PD2,2\r\n;EN;\r\n", crLf, "line 1: PD without ';'"},
        {"the next instruction without ';' between", "PU1,1PD2,2;\r\n", crLf, "line 1: '1PD2' in PU is not a plain number"},
        {"a label without ETX on its line", "LBAB\r\n\x03;EN;\r\n", crLf, "line 1: a label without ETX on its line"},
        {"a label without ';' after ETX", "LBAB\x03PU1,1;\r\n", crLf, "line 1: a label's ETX not followed by ';'"},
        {"an ETX outside a label", "PU1,1\x03;\r\n", crLf, "line 1: '1\x03' in PU is not a plain number"},
        {"an exponent", "PU1e3,20;\r\n", crLf, "line 1: '1e3' in PU is not a plain number"},
        {"a blank in the numbers", "PU 1,20;\r\n", crLf, "line 1: ' 1' in PU is not a plain number"},
        {"a number without digits after its point", "SL1.;\r\n", crLf, "line 1: '1.' in SL is not a plain number"},
        {"an empty number", "PU1,,2;\r\n", crLf, "line 1: '' in PU is not a plain number"},
        {"a list ending in a comma", "PU1,2,;\r\n", crLf, "line 1: PU ends in a comma"},
        {"half a pair", "PU10,20;PD30;EN;\r\n", crLf, "line 1: PD with 1 number"},
        {"SC with two numbers", "SC0,10;\r\n", crLf, "line 1: SC with 2 numbers"},
        {"SI without numbers: QUILBAR would keep the size", "SI;\r\n", crLf, "line 1: SI with 0 numbers"},
        {"EN with a number", "EN1;\r\n", crLf, "line 1: EN with 1 number"},
        {"an instruction cut short at the line end", "PU1,1;P\r\n", crLf, "line 1: an instruction cut short: 'P'"},
        {"instructions after EN", "PU1,1;EN;\r\nPD2,2;\r\n", crLf, "line 2: instructions after EN, which QUILBAR never reads"},
    };
    for (const FormCase& c : cases) {
        // No fault comes back as an empty optional, which value_or turns into the empty string
        // that the table uses for a text in the form.
        const std::optional<std::string> fault = ShortFormFault(c.text, c.lineEnds);
        EXPECT_EQ(fault.value_or(""), c.fault) << c.what;
        // Read in two pieces, cut anywhere, the text is checked alike.
        for (std::size_t cut = 0; cut <= c.text.size(); ++cut) {
            // A new check for each cut, since it keeps what it has seen; lineEnds is set before
            // the first piece is fed.
            ShortFormCheck check;
            check.lineEnds = c.lineEnds;
            // Cuts 0 and size() make one piece empty, which must change nothing. Others fall
            // inside a number, a label or a CR LF: cut at 7, "PU1,1;\r\nEN;\n" ends its first
            // piece in a CR whose LF is still to come, and that must not be taken for a lone CR.
            FeedShortForm(check, std::string_view(c.text).substr(0, cut));
            FeedShortForm(check, std::string_view(c.text).substr(cut));
            EXPECT_EQ(FinishShortForm(check).value_or(""), c.fault) << c.what << ", cut at " << cut;
        }
    }
}

TEST(ShortForm, PointsOnThePlotArea) {
    // Both corners, 0,0 and 10300,7650, belong to the area, so the limits are inclusive.
    EXPECT_TRUE(PointsInsidePlotArea("PU0,0;PD10300,7650;\r\nPA5000,0;EN;\r\n"));
    // The label runs to its ETX, so the PD99999,1 inside it is text to draw and not a move.
    EXPECT_TRUE(PointsInsidePlotArea("LBPD99999,1;\x03;SC0,99999,0,99999;EN;\r\n")) << "label text and SC are no points";
    EXPECT_FALSE(PointsInsidePlotArea("PU0,0;PD10301,7650;EN;\r\n")) << "X beyond";
    // The first pair of this PD lies exactly on the corner and only the second, 100,7651, is
    // outside by one, so each pair of a list has to be tested, on later lines too.
    EXPECT_FALSE(PointsInsidePlotArea("PU0,0;\r\nPD10300,7650,100,7651;EN;\r\n")) << "Y beyond, on the next line";
    EXPECT_FALSE(PointsInsidePlotArea("PA-1,0;EN;\r\n")) << "below 0";
}

}  // namespace
}  // namespace quilbar::prep
