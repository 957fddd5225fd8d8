// The built quilbar-render run as a user runs it, in a directory of its own.

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "render_test_support.h"

namespace quilbar::render::testing {
namespace {

namespace fs = std::filesystem;

// The tests compare these texts with the program's output byte for byte: help must begin with
// usage, and a usage error must end with usage and then tryHelp. A change of wording in the
// program needs the same change here.
const std::string usage = "usage: quilbar-render [--family NAME] [--dpi N] [-q] [-o PREFIX|-] [INPUT|-]...\n";
const std::string tryHelp = "Try 'quilbar-render --help' for more information.\n";

// The stream is a temporary that closes at the semicolon, so the bytes are in the file before a
// program started next can read it. An existing file is replaced.
void WriteAll(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A status of -1 means that the shell did not end by a normal exit, so it matches none of the
// statuses 0, 1 and 2 that the tests expect.
struct Result {
    int status = -1;
    std::string out, err;
};

class RenderProgram : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep test processes that run at the same time out of
        // each other's files. A directory left by an earlier process with the same id is cleared
        // before use.
        dir = fs::temp_directory_path() / ("quilbar-render-run-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs the program with args (shell words) in dir, standard input from input. before runs
    // in the same shell first; output replaces the redirection of standard output.
    Result Run(const std::string& args, const std::string& input = "", const std::string& before = "",
               const std::string& output = "> stdout.txt") {
        // Written even when input is empty, so that the program reads an empty file and never
        // waits on the terminal of whoever runs the tests.
        WriteAll(dir / "stdin.bin", input);
        // Emptied first because output may send standard output elsewhere, as to /dev/full.
        // Without this, out would then hold what the previous Run in the same directory printed.
        WriteAll(dir / "stdout.txt", "");
        // before must be empty or end in "&&", since the program's path follows it directly. If it
        // fails, the program does not run. The redirections at the end belong to the program
        // alone, so stderr.txt holds none of the messages of the commands in before.
        const std::string command = "cd '" + dir.string() + "' && " + before + " '" QUILBAR_RENDER_BINARY "' " + args +
                                    " < stdin.bin " + output + " 2> stderr.txt";
        const int status = std::system(command.c_str());
        Result r;
        // std::system gives a wait status, not an exit code, so it has to be unpacked before it
        // can be compared with 0, 1 or 2.
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = ReadAll((dir / "stdout.txt").string());
        r.err = ReadAll((dir / "stderr.txt").string());
        return r;
    }

    int PngCount() const {
        int n = 0;
        // The comparison adds 1 or 0. It looks at the name only, so a directory with a .png name
        // would count too.
        for (const auto& entry : fs::directory_iterator(dir)) n += entry.path().extension() == ".png";
        return n;
    }

    // The names in dir besides the files Run keeps there.
    std::set<std::string> Left() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
        for (const char* own : {"stdin.bin", "stdout.txt", "stderr.txt"}) names.erase(own);
        return names;
    }

    fs::path dir;
};

// A short whole page: the start sequence, a few bytes of graphics in which the data byte 3 is sent
// doubled, and the form feed (0x0C) that ends the page. Joining two of these strings gives a
// stream of two pages.
const std::string okidataPage = okidataStart + Bytes({0x01, 3, 3, 3, 2, 0x0C});

TEST_F(RenderProgram, HelpAndVersionGoToStandardOutput) {
    for (const char* args : {"--help", "-h"}) {
        SCOPED_TRACE(args);
        const Result help = Run(args);
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.out.substr(0, usage.size()), usage);
        EXPECT_NE(help.out.find("--dpi"), std::string::npos);
        EXPECT_EQ(help.err, "");
    }
    for (const char* args : {"--version", "-V"}) {
        SCOPED_TRACE(args);
        const Result version = Run(args);
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.out, "quilbar-render " QUILBAR_VERSION "\n");
        EXPECT_EQ(version.err, "");
    }
}

TEST_F(RenderProgram, UsageErrorsNameTheArgumentAndGiveStatusTwo) {
    WriteAll(dir / "a.prn", okidataPage);
    struct Case {
        const char* args;
        const char* message;
    };
    // 9 and 1225 lie one step outside the range 10 to 1224. '72dpi' and ' 72' show that the whole
    // word must be a number, and 99999999999 is more than a 32-bit int holds. The args pass
    // through the shell, so '' in a case becomes an empty argument.
    const Case cases[] = {
        {"--bogus", "unrecognized option '--bogus'"},
        {"-x", "unrecognized option '-x'"},
        {"--help=yes", "unrecognized option '--help=yes'"},
        {"-qV", "unrecognized option '-qV'"},
        {"--family", "option '--family' needs a value"},
        {"--family okidata9", "unknown family 'okidata9' (epson, ibm, prowriter, okidata, okidata82)"},
        {"--family=", "unknown family '' (epson, ibm, prowriter, okidata, okidata82)"},
        {"-o", "option '-o' needs a value"},
        {"--output", "option '--output' needs a value"},
        {"-o ''", "option '-o' needs a PREFIX that is not empty"},
        {"--output=", "option '--output' needs a PREFIX that is not empty"},
        {"--dpi", "option '--dpi' needs a value"},
        {"--dpi 9", "invalid --dpi '9' (a whole number from 10 to 1224)"},
        {"--dpi=1225", "invalid --dpi '1225' (a whole number from 10 to 1224)"},
        {"--dpi 72dpi", "invalid --dpi '72dpi' (a whole number from 10 to 1224)"},
        {"--dpi ' 72'", "invalid --dpi ' 72' (a whole number from 10 to 1224)"},
        {"--dpi 99999999999", "invalid --dpi '99999999999' (a whole number from 10 to 1224)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        // A good page waits on standard input, so the argument alone can be the reason for status
        // 2. The count of 0 below then shows that nothing was drawn before the arguments were
        // refused.
        const Result r = Run(c.args, okidataPage);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "quilbar-render: " + std::string(c.message) + "\n" + usage + tryHelp);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(PngCount(), 0);
    }
}

TEST_F(RenderProgram, InputThatCannotBeUsedGivesStatusOne) {
    struct Case {
        const char* args;
        std::string input;
        std::string err;
    };
    // On Linux a directory can be opened for reading and fails only when it is read, hence "cannot
    // read" for folder but "cannot open" for missing.prn.
    fs::create_directory(dir / "folder");
    // With --family nothing has to be recognised at the start of the stream, so empty input gets
    // as far as "holds no page". The -q case expects the same text: quiet drops notices, not
    // errors.
    const Case cases[] = {
        {"missing.prn", "", "quilbar-render: cannot open missing.prn: No such file or directory\n"},
        {"folder", "", "quilbar-render: cannot read folder: Is a directory\n"},
        {"", "HELLO",
         "quilbar-render: cannot tell the printer family from the start of standard input (no start sequence of "
         "epson, ibm, prowriter or okidata); give --family\n"},
        {"--family okidata", "", "quilbar-render: standard input holds no page\n"},
        {"-q --family okidata", "", "quilbar-render: standard input holds no page\n"},
        {"-o /nonexistent-dir/p", okidataPage, "quilbar-render: cannot write /nonexistent-dir/p-1.png: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Result r = Run(c.args, c.input);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(RenderProgram, OnePngPerPageEachNamedAsItIsWritten) {
    // Two copies from standard input: two identical pages.
    const Result piped = Run("-o copies -", okidataPage + okidataPage);
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "quilbar-render: wrote copies-1.png\nquilbar-render: wrote copies-2.png\n");
    const std::string first = ReadAll((dir / "copies-1.png").string());
    // These eight bytes are the signature that begins every PNG file.
    EXPECT_EQ(first.substr(0, 8), "\x89PNG\r\n\x1A\n");
    // Equal bytes also mean that nothing which differs between pages, such as a page number or a
    // time, may go into the file.
    EXPECT_EQ(ReadAll((dir / "copies-2.png").string()), first);
    EXPECT_FALSE(fs::exists(dir / "copies-3.png"));

    // The names come from the input file, or are page-N for standard input.
    WriteAll(dir / "plot.prn", okidataPage);
    EXPECT_EQ(Run("plot.prn").err, "quilbar-render: wrote plot-1.png\n");
    EXPECT_EQ(Run("", okidataPage).err, "quilbar-render: wrote page-1.png\n");
    // The whole set is compared, so a working file left behind by any of the runs above would fail
    // here.
    EXPECT_EQ(Left(), (std::set<std::string>{"copies-1.png", "copies-2.png", "plot.prn", "plot-1.png", "page-1.png"}));

    // An existing page is replaced whole.
    WriteAll(dir / "plot-1.png", "an older page");
    EXPECT_EQ(Run("plot.prn").status, 0);
    EXPECT_EQ(ReadAll((dir / "plot-1.png").string()), first);
}

// Several inputs: their pages numbered on across them, named after the first; an input that
// is empty, or holds no page, is named and ends the run.
TEST_F(RenderProgram, SeveralInputsNumberTheirPagesAcrossThem) {
    WriteAll(dir / "one.prn", okidataPage + okidataPage);
    WriteAll(dir / "two.prn", okidataPage);
    WriteAll(dir / "empty.prn", "");
    const Result both = Run("one.prn two.prn");
    EXPECT_EQ(both.status, 0);
    EXPECT_EQ(both.err, "quilbar-render: wrote one-1.png\nquilbar-render: wrote one-2.png\nquilbar-render: wrote one-3.png\n");
    EXPECT_FALSE(fs::exists(dir / "two-1.png"));

    // two.prn is given twice and read twice, with standard input between, so the run writes p-1 to
    // p-3. With one-1 to one-3 from the run before, the count below is 6.
    const Result piped = Run("-q -o p two.prn - two.prn", okidataPage);
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(PngCount(), 6);
    EXPECT_TRUE(fs::exists(dir / "p-3.png"));

    struct Case {
        const char* args;
        int status;
        const char* err;
    };
    // An empty input is called empty while the family must be found from its content, but "holds
    // no page" once --family is given. The last case has status 2, as a usage error has, not the 1
    // of an input that fails.
    const Case cases[] = {
        {"-q -o e two.prn empty.prn", 1, "quilbar-render: empty.prn is empty\n"},
        {"-q -o e", 1, "quilbar-render: standard input is empty\n"},
        {"-q -o e --family epson empty.prn", 1, "quilbar-render: empty.prn holds no page\n"},
        {"-q -o two two-1.png", 2, "quilbar-render: output two-1.png is an input too: not written over it\n"},
    };
    // Printer data under a .png name: with -o two the first page would get this very name. It is
    // written only now, after the PNG files have been counted.
    WriteAll(dir / "two-1.png", okidataPage);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Result r = Run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_TRUE(ReadAll((dir / "two-1.png").string()) == okidataPage) << "the input is as it was";
}

TEST_F(RenderProgram, DamagedStreamIsDrawnAndReported) {
    // The start sequence takes 6 bytes, so "AB" is at offset 6 and the command at 8. Its count is
    // 0x60 + 3 * 256 = 864 data bytes, of which 10 follow, leaving it 854 short.
    const std::string stream = epsonStart + "AB" + Bytes({0x1B, 'L', 0x60, 3}) + std::string(10, '\x7F');
    const Result r = Run("-o cut", stream);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "quilbar-render: offset 6: 2 bytes 41 42 not understood\n"
              "quilbar-render: offset 8: the stream ends inside the graphics data of this command, 854 bytes short\n"
              "quilbar-render: the stream ends without a form feed; its last page is cut-1.png\n"
              "quilbar-render: wrote cut-1.png\n");
    EXPECT_TRUE(fs::exists(dir / "cut-1.png"));

    // A stream without any start sequence is drawn when the family is given.
    const Result told = Run("--family prowriter -o told", "HELLO\x0C");
    // Damage that can be drawn around is reported but still gives status 0. This stream ends in a
    // form feed, so no notice about a missing one is expected.
    EXPECT_EQ(told.status, 0);
    EXPECT_EQ(told.err, "quilbar-render: offset 0: 5 bytes 48 45 4C 4C 4F not understood\nquilbar-render: wrote told-1.png\n");
    EXPECT_TRUE(fs::exists(dir / "told-1.png"));

    // Quiet: the same pages, nothing said.
    const Result quiet = Run("-q -o quiet", stream);
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(ReadAll((dir / "quiet-1.png").string()), ReadAll((dir / "cut-1.png").string()));
}

// A page that cannot be written whole leaves no file behind, nor harms the one it would have
// replaced; the run stops there with status 1.
TEST_F(RenderProgram, WriteFailuresLeaveNoCutShortPage) {
    struct Case {
        const char* what;
        std::string args, before, output;
        std::string err;
        std::set<std::string> left;
        const char* firstPageAfter;   // what p-1.png holds after the run, when it must be a file
    };
    const std::string twoPages = okidataPage + okidataPage;
    // The limit of ulimit holds for the shell and the program it starts, not for the test, and the
    // old page is written before it is set. The program must report the failed write itself, not
    // die of the signal SIGXFSZ. Writes to /dev/full always fail for lack of space, and >&- starts
    // the program with standard output closed.
    const Case cases[] = {
        {"a directory where the page should go", "-o p", "mkdir p-1.png &&", "> stdout.txt",
         "quilbar-render: cannot write p-1.png: Is a directory\n", {"p-1.png"}, nullptr},
        {"the second page refused after the first", "-o p", "mkdir p-2.png &&", "> stdout.txt",
         "quilbar-render: wrote p-1.png\nquilbar-render: cannot write p-2.png: Is a directory\n", {"p-1.png", "p-2.png"},
         "\x89PNG"},
        {"a file size limit that the page outgrows", "-o p", "echo old page > p-1.png && ulimit -f 1 &&", "> stdout.txt",
         "quilbar-render: cannot write p-1.png: File too large\n", {"p-1.png"}, "old page\n"},
        {"a full disk under standard output", "-o -", "", "> /dev/full",
         "quilbar-render: cannot write standard output: No space left on device\n", {}, nullptr},
        {"standard output closed", "-o -", "", ">&-", "quilbar-render: cannot write standard output: Bad file descriptor\n",
         {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs an empty directory, or mkdir p-1.png would fail on what the case before
        // left. Left returns a finished set, so removing files does not disturb the loop.
        for (const std::string& name : Left()) fs::remove_all(dir / name);
        const Result r = Run(c.args, twoPages, c.before, c.output);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        // An exact comparison, so a partly written file under any other name shows up as well.
        EXPECT_EQ(Left(), c.left);
        if (c.firstPageAfter != nullptr) {
            const std::string kept = ReadAll((dir / "p-1.png").string());
            EXPECT_EQ(kept.substr(0, std::string(c.firstPageAfter).size()), c.firstPageAfter);
        }
    }
}

TEST_F(RenderProgram, StandardOutputTakesTheFirstPage) {
    // One data byte differs from okidataPage, so the two pictures differ and a match with
    // file-1.png proves that the first page was sent.
    const std::string pageTwo = okidataStart + Bytes({0x7F, 3, 2, 0x0C});
    ASSERT_EQ(Run("-q -o file -", okidataPage + pageTwo).status, 0);

    const Result one = Run("-o -", okidataPage);
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(one.out, ReadAll((dir / "file-1.png").string()));
    EXPECT_EQ(one.err, "quilbar-render: wrote page 1 to standard output\n");

    // The first dash is the value of --output and means standard output; the second is the input.
    // Three pages go in and one comes out, hence the "2 more pages" below.
    const Result two = Run("--output=- -", okidataPage + pageTwo + pageTwo);
    EXPECT_EQ(two.status, 0);
    EXPECT_EQ(two.out, one.out);
    EXPECT_EQ(two.err,
              "quilbar-render: wrote page 1 to standard output\n"
              "quilbar-render: 2 more pages not written: standard output takes the first page only; -o PREFIX writes "
              "them all\n");

    const Result quiet = Run("-q -o -", okidataPage + pageTwo);
    EXPECT_EQ(quiet.out, one.out);
    EXPECT_EQ(quiet.err, "");
    // Both files come from the first run, so the runs to standard output wrote none of their own.
    EXPECT_EQ(Left(), (std::set<std::string>{"file-1.png", "file-2.png"}));
}

TEST_F(RenderProgram, DpiSetsThePictureResolution) {
    // The count 1, 0 means one data byte, here 0x40.
    const std::string epsonPage = epsonStart + Bytes({0x1B, 'L', 1, 0, 0x40, 0x0C});
    struct Case {
        const char* args;
        int width, height;
        png_uint_32 pixelsPerMetre;
    };
    // The sheet is 8.5 by 11 inches: at 72 per inch, 612 by 792 pixels. PNG keeps the resolution
    // per metre as a whole number: 72 / 0.0254 = 2834.6, rounded to 2835. The last case gives no
    // --dpi, and its 3060 by 3960 is 360 per inch.
    const Case cases[] = {
        {"--dpi 72", 612, 792, 2835},
        {"--dpi=10", 85, 110, 394},
        {"--dpi 300", 2550, 3300, 11811},
        {"", 3060, 3960, 14173},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Result r = Run(std::string(c.args) + " -o -", epsonPage);
        EXPECT_EQ(r.status, 0);
        const ReadBack back = ReadPngBytes(r.out);
        ASSERT_TRUE(back.ok);
        EXPECT_EQ(back.width, c.width);
        EXPECT_EQ(back.height, c.height);
        EXPECT_EQ(back.pixelsPerMetre, c.pixelsPerMetre);
    }
    // The Epson's own grid is its true places at 360 per inch.
    EXPECT_EQ(Run("--dpi 360 -o -", epsonPage).out, Run("-o -", epsonPage).out);
}

// A circle plotted by quilbar for an Okidata printer, previewed as each Okidata: round on its
// own printer, narrow where the Okidata 82's wider columns are drawn at the 92's pitch.
TEST_F(RenderProgram, CirclesComeOutRoundOnTheirPrinter) {
    // A circle of radius 2500 plotter units in the middle of the plot area, as 180 chords.
    std::string plot = "PU;PA7650,3825;PD;\r\n";
    for (int i = 1; i <= 180; ++i) {
        const double angle = 2 * 3.14159265358979 * i / 180;
        plot += "PA" + std::to_string(static_cast<int>(std::lround(5150 + 2500 * std::cos(angle)))) + "," +
                std::to_string(static_cast<int>(std::lround(3825 + 2500 * std::sin(angle)))) + ";\r\n";
    }
    plot += "PU;\r\n";
    WriteAll(dir / "CIRCLE.HGL", plot);

    struct Case {
        int printerAnswer;
        const char* family;
        double widthOverHeight;
    };
    // The last ratio is about 0.907, far enough from 1.0 for the tolerance of 0.01 to tell a
    // narrow circle from a round one.
    const Case cases[] = {
        {3, "okidata", 1.0},
        {4, "okidata82", 1.0},
        {4, "okidata", 0.05686 / 0.0627},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.family) + " from printer answer " + std::to_string(c.printerAnswer));
        // printf feeds quilbar its answers one to a line, the printer first. The status of a
        // pipeline is that of its last command, so the preview runs only if quilbar succeeds.
        const std::string quilbar = "printf '" + std::to_string(c.printerAnswer) +
                                    "\\n2\\nCIRCLE.HGL\\n1\\nN\\n' | '" QUILBAR_BINARY "' --printer circle.prn > /dev/null &&";
        const Result r = Run("-q --family " + std::string(c.family) + " -o - circle.prn", "", quilbar);
        ASSERT_EQ(r.status, 0) << r.err;
        const ReadBack back = ReadPngBytes(r.out);
        ASSERT_TRUE(back.ok);
        // The bounds start inside out, so a page without ink leaves right at -1 and stops at the
        // assertion below, before any size is worked out.
        int left = back.width, right = -1, top = back.height, bottom = -1;
        for (int y = 0; y < back.height; ++y) {
            for (int x = 0; x < back.width; ++x) {
                if (!back.Ink(x, y)) continue;
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
        ASSERT_GE(right, left);
        // 5000 plotter units of X down the page: 157 image rows at 0.0312 a unit (both ends
        // inked), two pin rows of 1/72 inch each, 4.36 inches.
        const double height = (bottom - top + 1) / 360.0;
        EXPECT_NEAR(height, 157 * 2 / 72.0, 0.01);
        // Width in inches over height in inches, so this checks the shape, while the line above
        // checks the size.
        EXPECT_NEAR((right - left + 1) / 360.0 / height, c.widthOverHeight, 0.01);
    }
}

}  // namespace
}  // namespace quilbar::render::testing
