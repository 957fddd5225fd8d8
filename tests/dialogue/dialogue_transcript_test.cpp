// The operator dialogue, byte for byte, against the built program.

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/dialogue_texts.h"
#include "support/program_runner.h"

namespace quilbar {
namespace {

using testing::ProgramRunner;
using testing::RunResult;
using namespace testing;

// The table test runs the built program on typed dialogues and compares the console output, the
// exit status, the length of the printer stream and its first bytes with what each row expects.
// The tests after it use the same runner for what a row cannot hold: directories that change
// between runs, command-line options, closed streams and messages on standard error. One test
// starts the program itself on a pseudo-terminal, because end of input behaves differently there
// than with redirected input.
const std::string epsonStart = "\x1b\x55\x1e\x1b\x41\x07";
// Built from epsonStart, so it must stay below it: strings at namespace scope are initialized in
// the order they are written. An IBM stream also passes a check for epsonStart, so the IBM row has
// to name this longer start.
const std::string ibmStart = epsonStart + "\x1b\x32";
const std::string prowriterStart = "\x1b\x54\x31\x34\x1b\x3e\x1b\x51";
const std::string okidataStart = "\x1c\x03";

struct Transcript {
    const char* why;
    std::string input;
    std::string output;
    // Length of the whole stream, over all plots and copies of the dialogue: three copies of a
    // quarter-size plot make 3 * epsonQuarter.
    std::size_t printerBytes;
    // Compared as a prefix only. An empty string matches whatever was printed, so in rows that
    // print nothing the count of 0 does the checking.
    std::string printerStart;
    // Rows are filled by position, so a row that sets copies has to write the status first, even
    // when it is 0.
    int status = 0;
    int copies = 1;   // the printer bytes are this many identical copies
};

TEST(Dialogue, Transcripts) {
    // Carries its own line end, so it is one complete answer to the file question.
    const std::string plot = "PLOT\n";
    // Each input line answers one question, in the order printer type, plot size, file, copies,
    // another. In "all defaults" the two empty lines take the default type and size, PLOT names
    // the file, and the last two empty lines mean one copy and no further plot. A refused answer
    // uses up a line and repeats its question: 6, -1 and 12 are refused before 2 is taken, hence
    // four printer questions. Where the input ends early, the questions still to come are expected
    // on the console all the same.
    const Transcript cases[] = {
        {"all defaults", "\n\n" + plot + "\n\n", banner + printerQuestion + OnePlot(1), epsonQuarter, epsonStart},
        {"printer 0 is Epson", "0\n\n" + plot + "\n\n", banner + printerQuestion + OnePlot(1), epsonQuarter, epsonStart},
        {"printer X is Epson", "X\n\n" + plot + "\n\n", banner + printerQuestion + OnePlot(1), epsonQuarter, epsonStart},
        {"printer 5 is IBM", "5\n\n" + plot + "\n\n", banner + printerQuestion + OnePlot(1), ibmQuarter, ibmStart},
        {"out of range asks again", "6\n-1\n12\n2\n\n" + plot + "\n\n",
         banner + Repeat(printerQuestion, 4) + OnePlot(1), prowriterQuarter, prowriterStart},
        {"A3 is Okidata 92", "A3\n\n" + plot + "\n\n", banner + printerQuestion + OnePlot(1), okidataQuarter, okidataStart},
        {"-2 is refused", "-2\n4\n\n" + plot + "\n\n", banner + Repeat(printerQuestion, 2) + OnePlot(1), okidataQuarter, okidataStart},
        {"plot size 2 is full", "\n2\n" + plot + "\n\n", banner + printerQuestion + OnePlot(1), epsonFull, epsonStart},
        {"plot size 3 is quarter", "\n3\n" + plot + "\n\n", banner + printerQuestion + OnePlot(1), epsonQuarter, epsonStart},
        {"copies 0 prints one", "\n\n" + plot + "0\n\n", banner + printerQuestion + OnePlot(1), epsonQuarter, epsonStart},
        {"copies 3", "\n\n" + plot + "3\n\n", banner + printerQuestion + OnePlot(3), 3 * epsonQuarter, epsonStart, 0, 3},
        {"another YES goes on", "\n\n" + plot + "\nYES\n2\n" + plot + "\nN\n",
         banner + printerQuestion + OnePlot(1) + OnePlot(1), epsonQuarter + epsonFull, epsonStart},
        {"another y goes on", "\n\n" + plot + "\ny\n\n" + plot + "\n\n",
         banner + printerQuestion + OnePlot(1) + OnePlot(1), 2 * epsonQuarter, epsonStart},
        {"another with a blank first stops", "\n\n" + plot + "\n Y\n", banner + printerQuestion + OnePlot(1), epsonQuarter, epsonStart},
        {"lower-case name finds the file", "\n\nplot\n\n\n", banner + printerQuestion + OnePlot(1), epsonQuarter, epsonStart},
        {"drive prefix is dropped", "\n\nb:Plot\n\n\n", banner + printerQuestion + OnePlot(1), epsonQuarter, epsonStart},
        {"empty file asks again", "\n\nEMPTY\nPLOT\n\n\n",
         banner + printerQuestion + sizeQuestion + fileQuestion + noFile + fileQuestion + copiesQuestion + processing +
             dumping + anotherQuestion,
         epsonQuarter, epsonStart},
        {"a Ctrl-Z file is empty", "\n\nCTRLZ\nPLOT\n\n\n",
         banner + printerQuestion + sizeQuestion + fileQuestion + noFile + fileQuestion + copiesQuestion + processing +
             dumping + anotherQuestion,
         epsonQuarter, epsonStart},
        {"PRN gives no data", "\n\nPRN\nPLOT\n\n\n",
         banner + printerQuestion + sizeQuestion + fileQuestion + noFile + fileQuestion + copiesQuestion + processing +
             dumping + anotherQuestion,
         epsonQuarter, epsonStart},
        {"CON reads the plot from the console", "\n\nCON\n\nPD;PA5000,5000;\n\x1a\n",
         banner + printerQuestion + sizeQuestion + fileQuestion + copiesQuestion + processing + "\n\n" + dumping +
             "ANOTHER Y/(N)? ",
         epsonQuarter, epsonStart},
        {"end of input at the printer type", "", banner + "PRINTER TYPE: \n\r(1)-EPSON 2-PROW/ITOH 3-OKI92/IDS 4-OKI82 5-IBM ? "
             "PLOT SIZE: (1)-QUARTER 2-FULL? PLOT FILE? ", 0, ""},
        {"Ctrl-Z at the printer type", "\x1a\nignored\n", banner + printerQuestion + "PLOT SIZE: (1)-QUARTER 2-FULL? PLOT FILE? ", 0, ""},
        {"end of input at the plot size", "3\n", banner + printerQuestion + "PLOT SIZE: (1)-QUARTER 2-FULL? PLOT FILE? ", 0, ""},
        {"end of input at the copies", "\n\nPLOT",
         banner + printerQuestion + sizeQuestion + fileQuestion + "NUMBER OF COPIES? (1) " + processing + dumping +
             "ANOTHER Y/(N)? ",
         epsonQuarter, epsonStart},
        {"not found", "\n\nNOSUCH\n", banner + printerQuestion + sizeQuestion + fileQuestion +
             "? Error: File not found error in file NOSUCH\r\n  Error Code 1004, Status  000A\r\n", 0, "", 1},
        {"default name", "\n\n\n", banner + printerQuestion + sizeQuestion + fileQuestion +
             "? Error: File not found error in file B:METAFILE\r\n  Error Code 1004, Status  000A\r\n", 0, "", 1},
        {"name part too long", "\n\nb:toolongname.x  \n", banner + printerQuestion + sizeQuestion + fileQuestion +
             "? Error: File name error in file b:toolongname.x\r\n  Error Code 1005, Status  0007\r\n", 0, "", 1},
        {"extension too long", "\n\nPLOT.TEXT\n", banner + printerQuestion + sizeQuestion + fileQuestion +
             "? Error: File name error in file PLOT.TEXT\r\n  Error Code 1002, Status  0007\r\n", 0, "", 1},
        {"empty name part", "\n\nA:.HGL\n", banner + printerQuestion + sizeQuestion + fileQuestion +
             "? Error: File name error in file A:.HGL\r\n  Error Code 1005, Status  0007\r\n", 0, "", 1},
        {"inner blank", "\n\nMY PLOT\n", banner + printerQuestion + sizeQuestion + fileQuestion +
             "? Error: File name error in file MY PLOT\r\n  Error Code 1007, Status  0007\r\n", 0, "", 1},
        {"path separator", "\n\n../PLOT\n", banner + printerQuestion + sizeQuestion + fileQuestion +
             "? Error: File name error in file ../PLOT\r\n  Error Code 1007, Status  0007\r\n", 0, "", 1},
        {"a directory is not a plot file", "\n\nSUBDIR\n", banner + printerQuestion + sizeQuestion + fileQuestion +
             "? Error: File not found error in file SUBDIR\r\n  Error Code 1004, Status  000A\r\n", 0, "", 1},
        {"only 21 characters of the name", "\n\nABCDEFGHIJKLMNOPQRSTUVWXYZ\n", banner + printerQuestion + sizeQuestion +
             fileQuestion + "? Error: File name error in file ABCDEFGHIJKLMNOPQRSTU\r\n  Error Code 1005, Status  0007\r\n",
         0, "", 1},
    };
    for (const auto& c : cases) {
        ProgramRunner runner;
        // The pen stays up, so PLOT draws nothing, yet a full stream is expected: its length does
        // not depend on the drawing. The CON row does draw a line and expects the same
        // epsonQuarter.
        runner.AddFile("PLOT", "PU;PA100,100;\r\n");
        runner.AddFile("EMPTY", "");
        // Plot commands follow the Ctrl-Z, so reading past it would find data and the expected "no
        // file" answer would not appear.
        runner.AddFile("CTRLZ", "\x1aPD;PA1,1;");
        // An entry that exists but is no regular file; its row expects the same error codes as a
        // name that is not there.
        std::filesystem::create_directory(runner.dir() / "SUBDIR");
        const RunResult r = runner.Run(c.input);
        EXPECT_EQ(r.out, c.output) << c.why;
        EXPECT_EQ(r.status, c.status) << c.why;
        EXPECT_EQ(r.printer.size(), c.printerBytes) << c.why;
        // substr stops at the end of a short stream, so too few bytes fail the comparison instead
        // of throwing.
        EXPECT_EQ(r.printer.substr(0, c.printerStart.size()), c.printerStart) << c.why;
        // With one copy this is the whole stream and the loop below does not run. A length that
        // does not divide evenly has already been reported by the size check.
        const std::size_t one = r.printer.size() / static_cast<std::size_t>(c.copies);
        for (int k = 1; k < c.copies; ++k) {
            EXPECT_TRUE(r.printer.substr(0, one) == r.printer.substr(static_cast<std::size_t>(k) * one, one))
                << c.why << ": copy " << k + 1 << " is the first's";
        }
    }
}

// Needs a file system that tells upper from lower case; otherwise the three names would be one
// file. Only the console output is checked: after "NO FILE" the next empty line asks for the
// default name, which does not exist here, so those runs end in an error.
TEST(Dialogue, CaseOfTheFileName) {
    ProgramRunner runner;
    runner.AddFile("plot.hgl", "PD;PA100,100;");
    runner.AddFile("PLOT.HGL", "");
    runner.AddFile("Plot.hgl", "");
    // Only plot.hgl has data: "NO FILE" tells which of the three was opened.
    EXPECT_NE(runner.Run("\n\nplot.hgl\n\n\n").out.find("NO FILE"), std::string::npos)
        << "the exact upper-case match wins";
    // Leaves Plot.hgl and plot.hgl. 'P' (0x50) sorts before 'p' (0x70), so the empty Plot.hgl is
    // taken although plot.hgl is exactly what was typed.
    std::filesystem::remove(runner.dir() / "PLOT.HGL");
    EXPECT_NE(runner.Run("\n\nplot.hgl\n\n\n").out.find("NO FILE"), std::string::npos)
        << "then the smallest in byte order: Plot.hgl";
    std::filesystem::remove(runner.dir() / "Plot.hgl");
    EXPECT_EQ(runner.Run("\n\nPLOT.HGL\n\n\n").out.find("NO FILE"), std::string::npos);
}

TEST(Dialogue, PrinterGivenOnTheCommandLine) {
    ProgramRunner runner;
    runner.AddFile("PLOT", "PD;PA100,100;");
    const RunResult elsewhere = runner.Run("\n\nPLOT\n\n\n", "--printer out.bin");
    EXPECT_EQ(elsewhere.status, 0);
    EXPECT_EQ(testing::ReadWholeFile(runner.dir() / "out.bin").size(), epsonQuarter);
    // The other spelling of the option. Only the status is checked, since out.bin already exists
    // from the first run.
    EXPECT_EQ(runner.Run("\n\nPLOT\n\n\n", "--printer=out.bin").status, 0);
}

TEST(Dialogue, HostFaultsAreReported) {
    ProgramRunner runner;
    runner.AddFile("PLOT", "PD;PA100,100;");
    // On Linux /dev/full opens normally and fails each write for lack of space, so this fault
    // shows only once printer bytes are written.
    const RunResult full = runner.Run("\n\nPLOT\n\n\n", "--printer /dev/full");
    EXPECT_EQ(full.status, 1);
    EXPECT_NE(full.err.find("/dev/full"), std::string::npos) << full.err;

    // Here opening already fails. The empty console output checked below means that this is found
    // before the banner is written.
    const RunResult missing = runner.Run("", "--printer no/such/dir/out.prn");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("no/such/dir/out.prn"), std::string::npos);
    EXPECT_EQ(missing.out, "");

    const RunResult closedInput = runner.Run("", "", "<&-");
    EXPECT_EQ(closedInput.status, 0) << "a closed standard input is the end of input";

    // With standard output closed, the report can only be looked for on standard error.
    const RunResult closedOutput = runner.Run("\n\nPLOT\n\n\n", "", "", ">&-");
    EXPECT_EQ(closedOutput.status, 1);
    EXPECT_NE(closedOutput.err.find("standard output"), std::string::npos);
}

// At a terminal, Ctrl-D at a question ends the input on the question's line: what follows
// starts on a line of its own.
TEST(Dialogue, AtATerminalTheEndOfInputEndsTheLine) {
    ProgramRunner runner;
    int terminal = -1;
    // The child gets the new terminal as its standard input, output and error, so everything it
    // writes arrives through one descriptor.
    const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    // The child must leave through exec or _exit; returning would run the rest of the tests a
    // second time. Codes 126 and 127 fail the status check below. The alarm stays set across exec
    // and ends a program that hangs, which also ends the parent's reads.
    if (pid == 0) {
        if (::chdir(runner.dir().c_str()) != 0) ::_exit(126);
        ::alarm(30);
        ::execl(QUILBAR_BINARY, QUILBAR_BINARY, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::string out;
    char block[4096];
    // Searches all that has been collected, so a text split over two reads is still found. It
    // returns quietly when the terminal closes; the checks at the end then fail.
    const auto readUntil = [&](const std::string& text) {
        while (out.find(text) == std::string::npos) {
            const ssize_t got = ::read(terminal, block, sizeof block);
            if (got <= 0) return;
            out.append(block, static_cast<std::size_t>(got));
        }
    };
    readUntil("5-IBM ? ");
    // Ctrl-D counts as end of input only on an empty line, and for one read. It is sent once, so a
    // program that read again at a later question would wait until the alarm.
    ASSERT_EQ(::write(terminal, "\x04", 1), 1);   // Ctrl-D: the end of input
    readUntil("PLOT FILE? ");
    // Drains the terminal before waitpid, as a child blocked on a full terminal buffer would never
    // exit. On Linux the read fails once the child has closed its side, which ends the loop.
    for (ssize_t got; (got = ::read(terminal, block, sizeof block)) > 0;) out.append(block, static_cast<std::size_t>(got));
    ::close(terminal);
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0);
    // The terminal writes each LF as CR LF.
    EXPECT_NE(out.find("5-IBM ? \r\n\rPLOT SIZE: (1)-QUARTER 2-FULL? \r\n\rPLOT FILE? \r\n\r"), std::string::npos) << out;
}

TEST(Dialogue, LongLinesAreNoticed) {
    ProgramRunner runner;
    // The first line has 13 + 100 + 10 = 123 characters without its line end, and 123 - 80 = 43
    // are left unread, PA200,200 among them. The short second line must not be counted.
    runner.AddFile("LONG", "PD;PA100,100;" + std::string(100, ' ') + "PA200,200;\r\nPA1,1;\r\n");
    const RunResult r = runner.Run("\n\nLONG\n\n\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("1 line longer than 80 characters, 43 characters not read"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, banner + printerQuestion + OnePlot(1)) << "standard output does not change";
}

}  // namespace
}  // namespace quilbar
