// Plotting from the command line, against the built program: the same printer bytes as the
// dialogue for a file it reads whole, other files rewritten as quilbar-prep does, standard
// input and output, and the errors.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "prep/hpgl_converter.h"
#include "support/dialogue_texts.h"
#include "support/program_runner.h"

namespace quilbar {
namespace {

using testing::ProgramRunner;
using testing::RunResult;

// In the short form: lines of at most 80 characters, only the eleven commands, each ended.
const std::string shortForm = "PU100,100;PD5000,5000,2000,7000;SI0.3,0.4;DI0,1;LBHELLO\x03;\r\nPU9000,300;PD9000,7000;EN;\r\n";
// Not in it: commands QUILBAR does not know, a circle, no line ends.
const std::string today = "IN;SP1;PU1000,1000;PD2000,2000;CI500;PU;PA8000,6000;PD;PA9000,6500;";

// The dialogue's printer bytes for the files, one plot each, with these answers.
std::string DialogueBytes(ProgramRunner& runner, const std::vector<std::string>& files, const std::string& type,
                          const std::string& size, const std::string& copies) {
    // The first answer, the printer type, is given once; each file then takes four lines: size,
    // name, copies, and Y or N for another plot. Files A.PLT and B.PLT with type 1, size 2 and one
    // copy give 1, then 2, A.PLT, 1, Y, then 2, B.PLT, 1, N. The N after the last file ends the
    // dialogue.
    std::string answers = type + "\n";
    for (std::size_t k = 0; k < files.size(); ++k) {
        answers += size + "\n" + files[k] + "\n" + copies + "\n" + (k + 1 < files.size() ? "Y\n" : "N\n");
    }
    const RunResult r = runner.Run(answers, "--printer dialogue.prn");
    // An EXPECT, since gtest's ASSERT macros need a function that returns void. After a failed run
    // the function still returns what the file holds, so the caller's comparison goes on with
    // that.
    EXPECT_EQ(r.status, 0) << r.err;
    return testing::ReadWholeFile(runner.dir() / "dialogue.prn");
}

// Runs each case twice, by dialogue and by command line, over the same two files, and compares the
// printer bytes whole.
TEST(CommandLine, AFileTheDialogueReadsWholeIsPlottedAsTheDialoguePlotsIt) {
    ProgramRunner runner;
    runner.AddFile("A.PLT", shortForm);
    // This plot starts with PD and sets no position of its own, so where its first line begins
    // depends on where A.PLT left the pen. A command line that started each file afresh would show
    // up here as different bytes.
    runner.AddFile("B.PLT", "PD3000,3000;PU;EN;\r\n");
    struct Case { const char* type; const char* answer; const char* size; const char* sizeAnswer; int copies; };
    // Each row pairs the command line's words with the dialogue's answers: full is answer 2,
    // okidata92 is answer 3. The six rows take in the five printer types, by number and by name,
    // both sizes, and one to three copies.
    const Case cases[] = {
        {"1", "1", "quarter", "1", 1}, {"epson", "1", "full", "2", 2}, {"prowriter", "2", "quarter", "1", 1},
        {"okidata92", "3", "full", "2", 1}, {"4", "4", "quarter", "1", 3}, {"ibm", "5", "full", "2", 1},
    };
    for (const Case& c : cases) {
        const std::string copies = std::to_string(c.copies);
        // The one size and copy count are given for both files here, as the options on the command
        // line hold for each file named after them.
        const std::string expected = DialogueBytes(runner, {"A.PLT", "B.PLT"}, c.answer, c.sizeAnswer, copies);
        const RunResult r = runner.Run("", std::string("--printer out.prn --type ") + c.type + " --size " + c.size +
                                               " --copies " + copies + " A.PLT B.PLT");
        EXPECT_EQ(r.status, 0) << c.type << ": " << r.err;
        EXPECT_EQ(r.out, "") << "no console text";
        EXPECT_TRUE(testing::ReadWholeFile(runner.dir() / "out.prn") == expected)
            << "type " << c.type << ", size " << c.size << ": the dialogue's bytes, the pen going on from plot to plot";
    }
}

// The expected page comes from lowering the text with prep::ConvertText and giving the result to
// the dialogue, so the rewriting inside quilbar is held to the converter itself, with and without
// --fit.
TEST(CommandLine, AnyOtherFileIsRewrittenFirst) {
    ProgramRunner runner;
    runner.AddFile("today.hgl", today);
    for (const bool fit : {false, true}) {
        // Written anew in each round, so the dialogue reads the text lowered with this round's
        // fit.
        runner.AddFile("LOWERED.PLT", prep::ConvertText(today, fit));
        const std::string expected = DialogueBytes(runner, {"LOWERED.PLT"}, "1", "1", "1");
        const RunResult r = runner.Run("", std::string("--printer out.prn ") + (fit ? "--fit " : "") + "today.hgl");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(testing::ReadWholeFile(runner.dir() / "out.prn") == expected) << (fit ? "fitted" : "as it is");
        EXPECT_NE(r.err.find("quilbar: today.hgl: rewritten for QUILBAR"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("line 1: CI, which the 1983 reading does not draw as meant"), std::string::npos)
            << "names the line and the instruction: " << r.err;
    }
    // The same text under the name in capitals that the dialogue is given below. It isn't
    // converted this time, so the dialogue reads the circle and the other newer commands as they
    // stand.
    runner.AddFile("TODAY.HGL", today);
    const RunResult raw = runner.Run("", "--printer out.prn --raw today.hgl");
    EXPECT_EQ(raw.status, 0);
    EXPECT_TRUE(testing::ReadWholeFile(runner.dir() / "out.prn") == DialogueBytes(runner, {"TODAY.HGL"}, "1", "1", "1"))
        << "--raw reads it as the dialogue does";
}

// The reading is decided by the plot itself: what the 1983 reader skips without changing the
// page keeps its reading, byte for byte and with no notice; what it would draw otherwise than
// meant, or a reading that draws nothing, gives the lowered file's page, never a mixture.
TEST(CommandLine, TheReadingIsDecidedWhilePlotting) {
    ProgramRunner runner;
    const std::string longPart = [] {
        std::string text = "IN;SP1;PU0,0;PD;";
        for (int k = 0; k < 6000; ++k) text += "PA" + std::to_string(k % 10000) + "," + std::to_string(k * 7 % 7000) + ";\r\n";
        return text;
    }();
    // A null reason means the file keeps its 1983 reading without a notice. Otherwise the reason
    // is the text that must follow the opening bracket of the notice, and the page must be the
    // lowered file's.
    struct Case { const char* why; std::string text; const char* reason; };
    const Case cases[] = {
        {"IN and SP before the drawing, pen and speed settings", "IN;SP1;VS10;PW0.3;PU100,100;PD900,900;EN;", nullptr},
        {"letters that are no instruction, a stray lower-case one", "PU100,100;ZZ;pd;PD900,900,100,900;EN;", nullptr},
        {"a pair list over a line end", "PU100,100;PD900,900,\r\n100,900,\r\n100,100;EN;\r\n", nullptr},
        {"DF before the drawing", "DF;SC0,100,0,100;PU10,10;PD90,90;EN;", nullptr},
        {"a circle", "PU100,100;PD900,900;CI50;EN;", "line 1: CI"},
        {"relative plotting on a later line", "PU100,100;PD900,900;\r\nPR10,10;EN;\r\n", "line 2: PR"},
        {"a line type", "LT2;PU100,100;PD900,900;EN;", "line 1: LT"},
        {"IN after the drawing began", "SC0,100,0,100;PU10,10;PD90,90;IN;PU;PA100,100;PD900,100;", "line 1: IN"},
        {"a line over 80 characters", "PU100,100;PD900,900;\r\n" + std::string(81, ' ') + "PU;\r\nEN;\r\n", "line 2 is longer than 80 characters"},
        {"all in lower case: its 1983 reading draws nothing", "pu100,100;pd900,900;", "the 1983 reading of it draws nothing"},
        {"the first today's instruction after a long 1983 part", longPart + "CI300;EN;", "line 6001: CI"},
    };
    for (const Case& c : cases) {
        runner.AddFile("FILE.HGL", c.text);
        // Plotted ahead of the file under test in the same run, it leaves the pen away from its
        // start. The comparison then also shows whether the pen position survives when the second
        // file is rewritten.
        runner.AddFile("FIRST.PLT", "PU3000,3000;PD4000,4000;LBA\x03;");
        const RunResult r = runner.Run("", "--printer out.prn FIRST.PLT FILE.HGL");
        EXPECT_EQ(r.status, 0) << c.why << ": " << r.err;
        std::string expected;
        if (c.reason == nullptr) {
            expected = DialogueBytes(runner, {"FIRST.PLT", "FILE.HGL"}, "1", "1", "1");
            EXPECT_EQ(r.err.find("rewritten"), std::string::npos) << c.why << ": " << r.err;
        } else {
            // Converted without fitting, as the run above passes no --fit.
            runner.AddFile("LOWERED.PLT", prep::ConvertText(c.text, false));
            expected = DialogueBytes(runner, {"FIRST.PLT", "LOWERED.PLT"}, "1", "1", "1");
            // The search text stops after the reason, with the bracket still open, so a row can
            // give just the line and mnemonic and leave the rest of the wording free.
            EXPECT_NE(r.err.find(std::string("FILE.HGL: rewritten for QUILBAR as quilbar-prep does (") + c.reason),
                      std::string::npos) << c.why << ": " << r.err;
        }
        EXPECT_TRUE(testing::ReadWholeFile(runner.dir() / "out.prn") == expected)
            << c.why << ": one reading's page, the pen going on from the plot before";
        // The first dash sends the printer bytes to standard output, the second reads the plot
        // from standard input. A pipe can't be read a second time from its start, so a late change
        // of reading, as in the long row, must work without going back in the input.
        const RunResult piped = runner.Run(c.text, "--printer - -");
        EXPECT_TRUE(piped.out == runner.Run("", "--printer - FILE.HGL").out) << c.why << ": a pipe is read as a file is";
    }
}

TEST(CommandLine, TheExamplesPrintAsTheDialoguePrintsThem) {
    ProgramRunner runner;
    for (const auto& entry : std::filesystem::directory_iterator(QUILBAR_SOURCE_DIR "/examples")) {
        const std::string name = entry.path().filename().string();
        runner.AddFile(name, testing::ReadWholeFile(entry.path()));
        const RunResult r = runner.Run("", "--printer out.prn " + name);
        // The whole error output is compared, so an example that had to be rewritten, or drew any
        // other notice, fails here even if its page is right.
        EXPECT_EQ(r.err, "quilbar: " + name + ": printed\n") << "no notice";
        EXPECT_TRUE(testing::ReadWholeFile(runner.dir() / "out.prn") == DialogueBytes(runner, {name}, "1", "1", "1")) << name;
    }
}

TEST(CommandLine, AFileWithoutDrawingIsNoPlotData) {
    ProgramRunner runner;
    std::string noise;   // as a damaged file might hold
    // A fixed seed gives the same 3000 bytes on every run, so a failure can be repeated. The
    // unsigned arithmetic wraps at 32 bits; the first step gives 3554416254, whose top eight bits
    // are 211. The top bits are taken because the low bits of such a generator repeat after a few
    // steps.
    std::uint32_t state = 12345;
    for (int k = 0; k < 3000; ++k) {
        state = state * 1103515245u + 12345u;
        noise += static_cast<char>(state >> 24);
    }
    runner.AddFile("x.plt", noise);
    runner.AddFile("text.plt", "This is a letter, not a plot.\nIt has words in it.\n");
    // Valid commands, but the pen is never put down, so there is nothing to draw.
    runner.AddFile("moves.plt", "IN;SP1;PU100,100;PU200,200;");
    for (const char* name : {"x.plt", "text.plt", "moves.plt"}) {
        // Put back before each name, so the last check shows that a run with nothing to print
        // leaves an existing output file as it was.
        testing::WriteWholeFile(runner.dir() / "out.prn", "an earlier job");
        const RunResult r = runner.Run("", std::string("--printer out.prn ") + name);
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_NE(r.err.find(std::string("quilbar: ") + name + ": no plot data in it"), std::string::npos) << name << ": " << r.err;
        EXPECT_NE(r.err.find("; nothing printed for it\n"), std::string::npos) << name << ": " << r.err;
        EXPECT_LE(std::count(r.err.begin(), r.err.end(), '\n'), 3) << name << ": a few lines, not one a mnemonic: " << r.err;
        EXPECT_TRUE(testing::ReadWholeFile(runner.dir() / "out.prn") == "an earlier job") << name;
    }
}

// A file whose reading fails part way, whether it keeps the 1983 reading or is lowered: what
// was read is plotted and printed, the failure is named, and the exit status is 1.
TEST(CommandLine, AReadErrorPrintsWhatWasReadAndFailsTheRun) {
    ProgramRunner runner;
    std::string big;
    while (big.size() < 200000) big += "PU100,100;PD" + std::to_string(big.size() % 7000) + ",5000;\r\n";
    const std::string head = big.substr(0, 65536);   // the first block, read before the failure
    struct Case { const char* name; std::string text; std::string expected; };
    runner.AddFile("HEAD.PLT", head);
    // CI10; is five characters and takes the place of the first five, PU100. The length stays
    // 65,536, so this head ends at the same byte as the one the failing read of BIG.HGL gets
    // through. The circle is what makes quilbar lower the file.
    runner.AddFile("LOWERED.PLT", prep::ConvertText("CI10;" + head.substr(5), false));
    // The expected bytes are made while this table is filled, before the launcher is set, so the
    // dialogue runs read their files without the fault.
    const Case cases[] = {
        {"BIG.PLT", big, DialogueBytes(runner, {"HEAD.PLT"}, "1", "1", "1")},
        {"BIG.HGL", "CI10;" + big.substr(5), DialogueBytes(runner, {"LOWERED.PLT"}, "1", "1", "1")},
    };
    for (const Case& c : cases) {
        runner.AddFile(c.name, c.text);
        // The preloaded library is told which file to fail on and after how many bytes, here one
        // block. The ASAN option lets a program built with AddressSanitizer start although another
        // library is loaded ahead of its runtime.
        runner.launcher = std::string("env ASAN_OPTIONS=verify_asan_link_order=0 LD_PRELOAD=") + QUILBAR_READ_FAULT_LIBRARY +
                          " QUILBAR_READ_FAULT=" + c.name + ":65536";
        const RunResult r = runner.Run("", std::string("--printer out.prn ") + c.name);
        // Cleared at once, so that later runs of this runner are free of the fault.
        runner.launcher.clear();
        EXPECT_EQ(r.status, 1) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(std::string("quilbar: reading ") + c.name + ": " + std::strerror(EIO)), std::string::npos)
            << c.name << ": " << r.err;
        EXPECT_TRUE(testing::ReadWholeFile(runner.dir() / "out.prn") == c.expected) << c.name << ": what was read is printed";
    }
}

// The dialogue refuses a name longer than DOS allows; the command line it suggests plots it.
TEST(CommandLine, TheDialoguesHintForARefusedNameWorks) {
    ProgramRunner runner;
    const std::string name = "a plot of twenty-six c.hgl";
    ASSERT_EQ(name.size(), 26u);
    runner.AddFile(name, shortForm);
    // The B: drive prefix makes the answer 28 characters long. The input ends after the name, as
    // the dialogue is expected to stop there.
    const RunResult refused = runner.Run("1\n1\nB:" + name + "\n");
    EXPECT_EQ(refused.status, 1);
    const std::string lead = "the command line plots a file of any name: quilbar ";
    const std::size_t at = refused.err.find(lead);
    ASSERT_NE(at, std::string::npos) << refused.err;
    std::string suggested = refused.err.substr(at + lead.size());
    suggested.erase(suggested.find('\n'));
    // Everything before --type is dropped and an output file put in front; the rest is passed as
    // printed. The name holds spaces, so the hint works just if its own quoting keeps them
    // together.
    const RunResult r = runner.Run("", "--printer out.prn " + suggested.substr(suggested.find("--type")));
    EXPECT_EQ(r.status, 0) << suggested << ": " << r.err;
    runner.AddFile("A.PLT", shortForm);
    EXPECT_TRUE(testing::ReadWholeFile(runner.dir() / "out.prn") == DialogueBytes(runner, {"A.PLT"}, "1", "1", "1"));
}

TEST(CommandLine, StandardInputAndOutput) {
    ProgramRunner runner;
    runner.AddFile("A.PLT", shortForm);
    runner.AddFile("today.hgl", today);
    const std::string expected = DialogueBytes(runner, {"A.PLT"}, "1", "1", "1");
    const RunResult toOutput = runner.Run("", "--printer - A.PLT");
    EXPECT_EQ(toOutput.status, 0);
    EXPECT_TRUE(toOutput.out == expected) << "the printer bytes on standard output";
    const RunResult fromInput = runner.Run(shortForm, "--printer - -");
    EXPECT_TRUE(fromInput.out == expected) << "the plot file from standard input";
    const RunResult lowered = runner.Run(today, "--printer - -");
    EXPECT_TRUE(lowered.out == runner.Run("", "--printer - today.hgl").out) << "a pipe is rewritten as a file is";
    // With a dash as the printer, the default output file must not appear beside the standard
    // output.
    EXPECT_FALSE(std::filesystem::exists(runner.dir() / "quilbar.prn"));
}

// The short options and printer names in any case say what the long ones say.
TEST(CommandLine, ShortOptionsAndNamesInAnyCase) {
    ProgramRunner runner;
    runner.AddFile("A.PLT", shortForm);
    const std::string expected = DialogueBytes(runner, {"A.PLT"}, "5", "2", "2");
    // Three spellings of one request: short options with separate values, short options with the
    // values joined on, and long options with and without an equals sign.
    for (const char* args : {"-t IBM -s full -n 2 -o out.prn A.PLT", "-t5 -sfull -n2 -oout.prn -q A.PLT",
                             "--type=Ibm --size full --copies=2 --printer out.prn A.PLT"}) {
        const RunResult r = runner.Run("", args);
        EXPECT_EQ(r.status, 0) << args << ": " << r.err;
        EXPECT_TRUE(testing::ReadWholeFile(runner.dir() / "out.prn") == expected) << args;
        // Removed so that the next spelling can't pass on the bytes this one left behind.
        std::filesystem::remove(runner.dir() / "out.prn");
    }
    const RunResult epson = runner.Run("", "--type EPSON --printer - A.PLT");
    EXPECT_TRUE(epson.out == DialogueBytes(runner, {"A.PLT"}, "1", "1", "1"));
}

TEST(CommandLine, UsageErrorsNameTheArgument) {
    ProgramRunner runner;
    runner.AddFile("A.PLT", shortForm);
    struct Case { const char* args; const char* message; };
    // Each message is the start of the expected text after the program's name. The copies rows
    // stand just outside the range at both ends, 0 and 32768. The -f row shows that the message
    // gives the long name even when the short one was typed.
    const Case cases[] = {
        {"--bogus A.PLT", "unrecognized option '--bogus'"},
        {"--type 6 A.PLT", "'6' for --type: 1 to 5, or epson, prowriter, okidata92, okidata82, ibm"},
        {"--type=epsn A.PLT", "'epsn' for --type"},
        {"--size half A.PLT", "'half' for --size: quarter or full"},
        {"--copies 0 A.PLT", "'0' for --copies"},
        {"--copies 32768 A.PLT", "'32768' for --copies"},
        {"--copies x2 A.PLT", "'x2' for --copies"},
        {"--printer= A.PLT", "'' for --printer"},
        {"A.PLT --copies", "option '--copies' needs a value"},
        {"--type 2", "'--type' needs FILE arguments"},
        {"--printer -", "'--printer -' needs FILE arguments"},
        {"-t", "option '-t' needs a value"},
        {"-f", "'--fit' needs FILE arguments"},
        {"--printer A.PLT A.PLT", "output A.PLT is an input too: not written over it"},
    };
    for (const Case& c : cases) {
        const RunResult r = runner.Run("", c.args);
        // Status 2 marks a wrong command line, as against 1 for a file that could not be plotted.
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_NE(r.err.find(std::string("quilbar: ") + c.message), std::string::npos) << c.args << ": " << r.err;
        EXPECT_NE(r.err.find("usage: quilbar"), std::string::npos) << c.args;
        EXPECT_EQ(r.out, "") << c.args;
        EXPECT_FALSE(std::filesystem::exists(runner.dir() / "quilbar.prn")) << c.args;
    }
    for (const char* args : {"-h", "--help", "-V", "--version"}) {
        const RunResult r = runner.Run("", args);
        EXPECT_EQ(r.status, 0) << args;
        EXPECT_EQ(r.err, "") << args;
    }
    // A printer file named like a file option is no such option: the dialogue runs.
    const RunResult named = runner.Run("1\n1\nA.PLT\n1\nN\n", "--printer --fit.prn");
    // The word after --printer is taken as its value even though it starts like --fit. No FILE is
    // left, so the answers on standard input are used.
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_GT(std::filesystem::file_size(runner.dir() / "--fit.prn"), 0u);
    EXPECT_EQ(runner.Run("", "-V").out, "quilbar " QUILBAR_VERSION "\n");
    EXPECT_NE(runner.Run("", "--help").out.find("--type T"), std::string::npos);
}

TEST(CommandLine, AFileThatCannotBePlottedIsLeftOut) {
    ProgramRunner runner;
    runner.AddFile("A.PLT", shortForm);
    runner.AddFile("EMPTY.PLT", "");
    std::filesystem::create_directory(runner.dir() / "DIR");
    const std::string one = DialogueBytes(runner, {"A.PLT"}, "1", "1", "1");
    // No --printer here, so the bytes go to quilbar.prn, the default. The good file comes last, so
    // each of the three failures before it must let the run go on, while the exit status still
    // reports them.
    const RunResult r = runner.Run("", "NOSUCH.PLT DIR EMPTY.PLT A.PLT");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.printer == one) << "the one good file is printed";
    for (const char* name : {"NOSUCH.PLT", "DIR", "EMPTY.PLT"}) {
        EXPECT_NE(r.err.find(std::string("quilbar: ") + name + ": "), std::string::npos) << name << ": " << r.err;
    }
    EXPECT_NE(r.err.find("quilbar: A.PLT: printed"), std::string::npos) << "progress";

    const RunResult quiet = runner.Run("", "-q NOSUCH.PLT A.PLT");
    EXPECT_EQ(quiet.status, 1);
    EXPECT_EQ(quiet.err.find("A.PLT: printed"), std::string::npos) << "no progress with -q";
    EXPECT_NE(quiet.err.find("NOSUCH.PLT"), std::string::npos) << "but the error";
    EXPECT_EQ(runner.Run("", "-q A.PLT").err, "");

    // NOSUCH.PLT is the sole file of the next run, so the output must not be emptied before there
    // is something to print.
    testing::WriteWholeFile(runner.dir() / "quilbar.prn", "an earlier job");
    EXPECT_EQ(runner.Run("", "NOSUCH.PLT").printer, "an earlier job") << "nothing printed, nothing replaced";
}

}  // namespace
}  // namespace quilbar
