/*
 * Checks plot text by drawing it twice: the interpreter draws it on one canvas, and the test makes
 * the same strokes on a second canvas with the drawing primitives. Run feeds text to the
 * interpreter, the Expect helpers build up the other drawing in stroke order, and
 * ExpectSameDrawing then compares dots and rasterizer position. A fixture can run several plots in
 * a row, so what one plot leaves for the next is tested too. Further tests read the interpreter's
 * pen and label values directly, or feed it malformed and extreme text.
 */
#include "interp/command_interpreter.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "raster/dot_coordinates.h"
#include "support/char_text.h"
#include "support/plot_fixture.h"

namespace quilbar {
namespace {

// The width is a whole number of 16-dot words, 432 / 16 = 27, which the word count in
// HostileTextEndsQuietly relies on.
constexpr std::int16_t imageWidth = 432, imageHeight = 357;
const PrinterScale& row1 = printerScales[0];

// Plots drawn by the interpreter, and the same plots drawn by hand with the drawing
// primitives on a canvas of their own.
struct InterpreterFixture : fixtures::PlotRun {
    std::unique_ptr<Canvas> expected = std::make_unique<Canvas>();

    // The expected image needs the same size as the plotted one, because the two bit stores are
    // compared whole.
    InterpreterFixture() : PlotRun(imageWidth, imageHeight, row1) { SetupImage(expected->image, 8, imageWidth, imageHeight); }

    // Calling it again on one fixture is a new plot of the same run: the pen and the rasterizer
    // position carry over, while scale and label settings start afresh.
    void Run(std::string_view plotText) { Plot(std::string(plotText)); }

    // The dot of plotter point (X, Y) with the row's own factors.
    static DotPoint Dot(float X, float Y) {
        // The space is built anew on each call, so an SC in the plot text has no effect here. A
        // test of scaled points passes the units already multiplied out.
        PlotSpace space;
        InitPlotSpace(space, imageHeight, row1);
        return UnitsToDots(space, X, Y);
    }

    // Draws from wherever the previous expected stroke or label ended, so calls must follow the
    // order of the plot text. With pen 0 it only moves.
    void ExpectPlotTo(float X, float Y, std::int16_t pen) {
        const DotPoint d = Dot(X, Y);
        PlotTo(expected->rasterizer, expected->image, d.x, d.y, pen);
    }

    // The label settings a plot has before any SI, SR, DI or SL: height 5, aspect 0.7, direction
    // (-1, 0), no slant. LabelCommandsReachTheTransform finds the same height and dirY after an
    // empty plot.
    static LabelTransform StartTransform() {
        LabelTransform t;
        float dirY = -1.0f, dirX = 0.0f;
        SetupLabelTransform(t, 5.0f, 0.7f, dirY, dirX, 0.0f, imageWidth, imageHeight, row1.refWidth, row1.refHeight);
        return t;
    }

    // The label's strokes move the expected rasterizer, so a pen-down PlotTo after it starts at
    // the last stroke, not at (x, y).
    void ExpectLabel(const LabelTransform& t, std::int32_t x, std::int32_t y, std::string_view text) {
        DrawLabel(t, expected->rasterizer, expected->image, x, y, testing::BufferOf(text));
    }

    int DotsSet() const {
        int n = 0;
        for (int y = 0; y < imageHeight; ++y)
            for (int x = 0; x < imageWidth; ++x) n += TestDot(canvas->image, x, y);
        return n;
    }

    // The position is compared as well as the dots because a pen-up move leaves no dot. Without it
    // a case that ends in such a move, like the one for "P;", would pass even if the move were
    // lost.
    void ExpectSameDrawing(const std::string& why) {
        EXPECT_EQ(canvas->image.bits, expected->image.bits) << why;
        EXPECT_EQ(canvas->rasterizer.cx, expected->rasterizer.cx) << why;
        EXPECT_EQ(canvas->rasterizer.cy, expected->rasterizer.cy) << why;
    }
};

const std::string etx = "\x03";
const std::string esc = "\x1b";

TEST(InterpretPlotFile, DrawsWhatTheCommandsSay) {
    struct Case {
        const char* why;
        std::string text;
        std::function<void(InterpreterFixture&)> expect;
    };
    // Two cases turn on where a command ends. In "P;PD100,100;PA200,200;" the first ';' counts as
    // the command's second letter, so skipping runs through the ';' after PD100,100 and the pen
    // stays up for PA. In "SC;PD;PA100,100;PA200,200;" the search for the second range uses up PD
    // and the first PA, so only an unscaled pen-up move to 200,200 is left.
    const Case cases[] = {
        {"pen up move, then two connected lines", "PU;PA100,100;PD;PA200,100,200,200;EN;",
         [](InterpreterFixture& f) {
             f.ExpectPlotTo(100, 100, 0);
             f.ExpectPlotTo(200, 100, 1);
             f.ExpectPlotTo(200, 200, 1);
         }},
        {"PD with pairs draws from the rasterizer's start", "PD100,100;",
         [](InterpreterFixture& f) { f.ExpectPlotTo(100, 100, 1); }},
        {"lower case is not a command", "pa100,100;PD;PA200,200;",
         [](InterpreterFixture& f) { f.ExpectPlotTo(200, 200, 1); }},
        {"unknown commands are skipped through their ';'", "AP5,5;PS5,5;PD;PA300,300;",
         [](InterpreterFixture& f) { f.ExpectPlotTo(300, 300, 1); }},
        {"P; swallows the next command", "P;PD100,100;PA200,200;",
         [](InterpreterFixture& f) { f.ExpectPlotTo(200, 200, 0); }},
        {"IN and SP skipped", "IN;SP1;PU2000,3000;PD;PA2500,3000;",
         [](InterpreterFixture& f) {
             f.ExpectPlotTo(2000, 3000, 0);
             f.ExpectPlotTo(2500, 3000, 1);
         }},
        {"escape sequence skipped through ':'", esc + ".N;19:PD;PA400,400;",
         [](InterpreterFixture& f) { f.ExpectPlotTo(400, 400, 1); }},
        {"escape without ':' loses what its collection took", esc + ".N;19;PD;PA400,400;",
         [](InterpreterFixture&) {}},
        {"the file ends inside a pair", "PD;PA100,100;PA200,200",
         [](InterpreterFixture& f) { f.ExpectPlotTo(100, 100, 1); }},
        {"nothing after EN", "PD;PA100,100;EN;PA200,200;",
         [](InterpreterFixture& f) { f.ExpectPlotTo(100, 100, 1); }},
        {"SC then PA lands where the full plot area did", "SC0,100,0,100;PD;PA100,100;",
         [](InterpreterFixture& f) { f.ExpectPlotTo(10300, 7650, 1); }},
        {"SC with an empty range changes nothing", "SC0,0,0,100;PD;PA100,100;",
         [](InterpreterFixture& f) { f.ExpectPlotTo(100, 100, 1); }},
        {"SI; with no numbers costs nothing else", "SI;PD;PA100,100;",
         [](InterpreterFixture& f) { f.ExpectPlotTo(100, 100, 1); }},
        {"CP; with no numbers costs nothing else", "CP;PD;PA100,100;",
         [](InterpreterFixture& f) { f.ExpectPlotTo(100, 100, 1); }},
        {"SC; reads its second pair from what follows", "SC;PD;PA100,100;PA200,200;",
         [](InterpreterFixture& f) { f.ExpectPlotTo(200, 200, 0); }},
        {"a label at the pen", "PU1000,2000;LBHELLO" + etx + ";",
         [](InterpreterFixture& f) {
             f.ExpectPlotTo(1000, 2000, 0);
             const DotPoint d = f.Dot(1000, 2000);
             f.ExpectLabel(f.StartTransform(), d.x, d.y, "HELLO");
         }},
        {"';' and ',' inside a label are text", "PU1000,2000;LBA;B,C" + etx + ";",
         [](InterpreterFixture& f) {
             f.ExpectPlotTo(1000, 2000, 0);
             const DotPoint d = f.Dot(1000, 2000);
             f.ExpectLabel(f.StartTransform(), d.x, d.y, "A;B,C");
         }},
        {"a pen-down pair after a label draws from its last stroke", "PU1000,2000;LBA" + etx + ";PD;PA2000,2000;",
         [](InterpreterFixture& f) {
             f.ExpectPlotTo(1000, 2000, 0);
             const DotPoint d = f.Dot(1000, 2000);
             f.ExpectLabel(f.StartTransform(), d.x, d.y, "A");
             f.ExpectPlotTo(2000, 2000, 1);
         }},
        {"zero sizes and directions change nothing", "SI0,0.3;SR1.5,0;DI0,0;PU1000,2000;LBA" + etx + ";",
         [](InterpreterFixture& f) {
             f.ExpectPlotTo(1000, 2000, 0);
             const DotPoint d = f.Dot(1000, 2000);
             f.ExpectLabel(f.StartTransform(), d.x, d.y, "A");
         }},
        {"a label longer than 79 characters loses its rest",
         "PU5000,0;\r\nLB" + std::string(60, '.') + "\r\n" + std::string(19, '.') + "XYZ" + etx + "WV;\r\nPD;PA5000,500;",
         [](InterpreterFixture& f) {
             // The carriage return and line feed inside the label do not count: 60 + 19 dots make
             // the 79 characters kept, and XYZ is dropped. WV after the end character is skipped
             // through its ';', so PD and PA still take effect.
             f.ExpectPlotTo(5000, 0, 0);
             const DotPoint d = f.Dot(5000, 0);
             f.ExpectLabel(f.StartTransform(), d.x, d.y, std::string(79, '.'));
             f.ExpectPlotTo(5000, 500, 1);
         }},
    };
    for (const auto& c : cases) {
        // A new fixture for each case, since pen and rasterizer position would otherwise carry
        // over from the case before.
        InterpreterFixture f;
        f.Run(c.text);
        c.expect(f);
        f.ExpectSameDrawing(c.why);
    }
}

TEST(InterpretPlotFile, KeepsThePenStateAcrossCommands) {
    InterpreterFixture f;
    f.Run("PU;PA100,100;PD;PA200,100,200,200;EN;");
    EXPECT_EQ(f.interp->pen.penDown, 1);
    const DotPoint last = InterpreterFixture::Dot(200, 200);
    // The pen is held in dots, not in plotter units.
    EXPECT_EQ(f.interp->pen.penX, last.x);
    EXPECT_EQ(f.interp->pen.penY, last.y);

    // Plotter X runs against the image's y and plotter Y along its x, so a far negative X gives a
    // penY below the last row while Y = 0 gives penX 0.
    f.Run("PU-100000,0;");
    EXPECT_EQ(f.interp->pen.penX, 0);
    EXPECT_GT(f.interp->pen.penY, imageHeight) << "a point off the image still moves the pen";
    // The first plot's lines are gone, so a new plot starts on an empty image.
    EXPECT_EQ(f.DotsSet(), 0);
}

TEST(InterpretPlotFile, SecondPlotGoesOnFromTheFirst) {
    InterpreterFixture f;
    f.Run("SC0,100,0,100;PU;PA50,50;");
    f.Run("PD;PA100,100;");   // a new plot starts with the row's factors again
    // SC0,100,0,100 makes one user unit 10300 / 100 = 103 plotter units in X and 7650 / 100 = 76.5
    // in Y, so PA50,50 lands on 5150,3825.
    f.ExpectPlotTo(50 * 103.0f, 50 * 76.5f, 0);
    // Starts the expected image again as a new plot does, but leaves the rasterizer alone, so the
    // next line begins at the first plot's last point.
    SetupImage(f.expected->image, 8, imageWidth, imageHeight);
    f.ExpectPlotTo(100, 100, 1);
    f.ExpectSameDrawing("a line from the previous plot's last point");
}

// The value the plot file's text stands for, as the number parser reads it.
float Parsed(std::string_view text) {
    const CharBuffer buf = testing::BufferOf(text);
    // Set beforehand because a field without a number leaves the variable as it was.
    float value = 0.0f;
    ParseReal(value, buf, 0);
    return value;
}

TEST(InterpretPlotFile, LabelCommandsReachTheTransform) {
    InterpreterFixture f;
    f.Run("SI0.285,0.375;");
    // These are exact float comparisons, so the operands come from the plot parser and not from
    // literals, which might round differently. SI gives width, then height: 0.285 / 0.375 is an
    // aspect of 0.76.
    EXPECT_EQ(f.interp->label.charHeight, Parsed("0.375") * 13.64f);
    EXPECT_EQ(f.interp->label.charAspect, Parsed("0.285") / Parsed("0.375"));
    f.Run("SR1,2;");
    // SR takes percentages of the plot area: 2 is the height, 1 the width. The width is scaled by
    // 10300 / 7650 before the division by the height, giving about 0.673. The order of operations
    // matters to the last bit.
    EXPECT_EQ(f.interp->label.charHeight, 19.1f * (13.64f * (2.0f / 100.0f)));
    EXPECT_EQ(f.interp->label.charAspect, ((1.0f * 10300.0f) / 7650.0f) / 2.0f);
    f.Run("SL0.5;");
    EXPECT_EQ(f.interp->label.slant, 0.5f);
    f.Run("SL0.5;SL;");
    EXPECT_EQ(f.interp->label.slant, 0.5f) << "SL without a number keeps the slant";
    f.Run("DI0,1;");
    EXPECT_EQ(f.interp->label.dirX, 1.0f);
    EXPECT_EQ(f.interp->label.dirY, -0.0f);
    f.Run("DI3,4;");
    // DI is normalised to length 1 and turned to the image's axes: the run 3 becomes dirY = -3/5
    // and the rise 4 becomes dirX = 4/5.
    EXPECT_EQ(f.interp->label.dirY, -3.0f / 5.0f);
    EXPECT_EQ(f.interp->label.dirX, 4.0f / 5.0f);
    f.Run("");
    EXPECT_EQ(f.interp->label.charHeight, 5.0f) << "every plot starts from the defaults";
    EXPECT_EQ(f.interp->label.dirY, -1.0f);
}

TEST(InterpretPlotFile, CharacterPlotMovesOnlyThePen) {
    InterpreterFixture f;
    f.Run("PU1000,2000;CP1,0;");
    const DotPoint start = InterpreterFixture::Dot(1000, 2000);
    EXPECT_EQ(f.interp->pen.penX, start.x);
    // In the default direction text advances towards smaller y, so one character to the right
    // lowers penY and leaves penX alone.
    EXPECT_EQ(f.interp->pen.penY, start.y - 5);
    EXPECT_EQ(f.canvas->rasterizer.cy, start.y) << "the rasterizer stays where it was";
    f.Run("CP0,-1;");
    // Counted from the first plot's pen position, which the new plot takes over. One line down is
    // towards smaller x.
    EXPECT_EQ(f.interp->pen.penX, start.x - 16);
    f.Run("CP1E30,1E30;CP1E30,1E30;");
    EXPECT_EQ(f.interp->pen.penX, maxDot) << "moves saturate instead of wrapping";
}

// Whatever the text, reading must reach the end of the file, the rasterizer must stay inside the
// image, and no later plot may be affected. The last text is built with an explicit length so that
// its zero bytes are kept.
TEST(InterpretPlotFile, HostileTextEndsQuietly) {
    const std::string texts[] = {
        esc + std::string(500, '.'),
        "LB" + std::string(1000, 'x'),
        "PA" + std::string(300, '9') + "," + std::string(300, '9') + ";",
        "PD;PA1E60,0E60;PA-1E60,1E-60;",
        "SI1E38,1E-38;LBA" + etx + ";SR1E38,1E-38;LBA" + etx + ";",
        "DI1E38,1E38;SL1E38;LBW" + etx + ";CP1E38,-1E38;LBW" + etx + ";",
        "SC0,1E-38,0,1E-38;PD;PA1,1;PA1E38,1E38;",
        std::string("PA\0,\0;", 6) + "\xff\xfe;",
    };
    const std::size_t imageWords = static_cast<std::size_t>(imageWidth / 16) * imageHeight;
    for (const auto& text : texts) {
        InterpreterFixture f;
        f.Run(text);
        // A negative lineEnd is the reader's mark for the end of the file.
        EXPECT_LT(f.reader.lineEnd, 0) << "read to the end of the file: " << text.substr(0, 20);
        const LineRasterizer& at = f.canvas->rasterizer;
        // Unlike the interpreter's pen, which may lie off the image, the rasterizer position has
        // to be a dot of the image.
        EXPECT_TRUE(at.cx >= 0 && at.cx < imageWidth && at.cy >= 0 && at.cy < imageHeight) << text.substr(0, 20);
        // The bit store is larger than this image's 27 * 357 = 9639 words, so a stroke past the
        // last row would show up in the words after them.
        for (std::size_t w = imageWords; w < f.canvas->image.bits.size(); ++w) {
            EXPECT_EQ(f.canvas->image.bits[w], 0) << "a dot beyond the image's rows: " << text.substr(0, 20);
        }
        // The next plot of the run is drawn as on a fresh start.
        f.Run("PU0,0;PD5000,5000;");
        // The absolute pen-up move brings both rasterizers to the same dot, so it does not matter
        // where the hostile plot left its own.
        f.ExpectPlotTo(0, 0, 0);
        f.ExpectPlotTo(5000, 5000, 1);
        f.ExpectSameDrawing("the plot after " + text.substr(0, 20));
    }
}

// A plot that ends inside a list leaves its marker in the command's variables; the next plot
// of the run must not take it for the end of its own list or file. A field without a number
// leaves the variable as it was, so "-" finds the marker there.
TEST(InterpretPlotFile, MarkerOfAnEarlierPlotEndsNothing) {
    struct Case { const char* why; const char* first; std::string second; std::function<void(InterpreterFixture&)> expect; };
    // Each second plot ends up drawing just this line from the rasterizer's start, which shows
    // that the commands after the bad pair were still read.
    const auto line = [](InterpreterFixture& f) { f.ExpectPlotTo(2000, 2000, 1); };
    const Case cases[] = {
        {"PA: the pair is not drawn and the list goes on", "PA", "PD-,5,2000,2000;", line},
        {"PA: then the next command", "PA", "PA-,;PD;PA2000,2000;", line},
        {"PU", "PU", "PU-,5;PD2000,2000;", line},
        {"SI", "SI", "SI-,1;PD2000,2000;", line},
        {"SR", "SR", "SR-,;PD2000,2000;", line},
        {"DI", "DI", "DI-,1;PD2000,2000;", line},
        {"CP", "CP", "CP-,1;PD2000,2000;", line},
        {"SC, first range", "SC", "SC-,5,1,2;PD2000,2000;", line},
        {"SC, second range", "SC1,2,", "SC1,2,-,4;PD2000,2000;", line},
    };
    for (const auto& c : cases) {
        InterpreterFixture f;
        f.Run(c.first);   // the file ends while the list's first pair is read
        // The interpreter has begun a second plot by the time the drawings are compared, so the
        // expected image is set up again too.
        SetupImage(f.expected->image, 8, imageWidth, imageHeight);
        f.Run(c.second);
        c.expect(f);
        f.ExpectSameDrawing(c.why);
    }
    // Nothing is set by a pair whose first number is such a marker.
    InterpreterFixture f;
    f.Run("SI");
    f.Run("SI-,1;");
    // Still the default height: the 1 in the second field is not used either, since the pair is
    // dropped as a whole.
    EXPECT_EQ(f.interp->label.charHeight, 5.0f);
    f.Run("DI");
    f.Run("DI-,1;");
    EXPECT_EQ(f.interp->label.dirX, 0.0f);
}

}  // namespace
}  // namespace quilbar
