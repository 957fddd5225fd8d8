// Host faults against the built program: printer and console writes that fail, printer
// destinations that cannot be opened, standard input closed or failing, plot files that cannot
// be read. Each must give its message on standard error, its exit status, and nothing after
// the failure that would pass for success.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/dialogue_texts.h"
#include "support/program_runner.h"

namespace quilbar {
namespace {

using testing::ProgramRunner;
using testing::RunResult;
using namespace testing;

// What a console that ends before the plot-file question shows.
const std::string endedBeforePlotFile =
    banner + "PRINTER TYPE: \n\r(1)-EPSON 2-PROW/ITOH 3-OKI92/IDS 4-OKI82 5-IBM ? PLOT SIZE: (1)-QUARTER 2-FULL? PLOT FILE? ";
// Everything up to the first copy; a failed printer write must leave nothing behind it.
const std::string upToFirstCopy = banner + printerQuestion + sizeQuestion + fileQuestion + copiesQuestion + processing + dumping;

constexpr uid_t nobody = 65534;

enum class In { file, closed, directory, pipeAfterBanner };
enum class Out { captured, closed, readOnly, full, pipeWithoutReader };

struct Fault {
    const char* why;
    std::vector<std::string> args;
    std::string input;
    In in = In::file;
    Out out = Out::captured;
    bool printerReaderGone = false;   // --printer on a FIFO whose reader leaves after the open
    bool unprivileged = false;        // run without root's right to read and write anything
    int status = 0;
    std::string err;                  // standard error, exactly
    std::string stdoutBytes;          // checked when captured
    long printerBytes = -1;           // size of quilbar.prn, when checked
};

std::string Reason(int error) { return std::strerror(error); }

std::string ReadAll(int fd) {
    std::string bytes;
    char block[4096];
    for (;;) {
        const ssize_t got = ::read(fd, block, sizeof block);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return bytes;
        bytes.append(block, static_cast<std::size_t>(got));
    }
}

// Reads fd into bytes until they hold text or the writer is gone.
void ReadUntil(int fd, const std::string& text, std::string& bytes) {
    char block[4096];
    while (bytes.find(text) == std::string::npos) {
        const ssize_t got = ::read(fd, block, sizeof block);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
        bytes.append(block, static_cast<std::size_t>(got));
    }
}

int OpenOrFail(const std::filesystem::path& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0) ADD_FAILURE() << "cannot open " << path << ": " << Reason(errno);
    return fd;
}

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the program in the runner's directory with the fault's standard streams and printer.
Outcome RunFault(const ProgramRunner& runner, const Fault& f) {
    const std::filesystem::path dir = runner.dir();
    testing::WriteWholeFile(dir / ".stdin", f.input);

    int in = -1;
    int stdinWriter = -1;
    if (f.in == In::file) in = OpenOrFail(dir / ".stdin", O_RDONLY);
    if (f.in == In::directory) in = OpenOrFail(dir, O_RDONLY);
    if (f.in == In::pipeAfterBanner) {
        int p[2];
        EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
        in = p[0];
        stdinWriter = p[1];
    }

    int out = -1;
    int stdoutReader = -1;
    if (f.out == Out::captured || f.out == Out::pipeWithoutReader) {
        int p[2];
        EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
        out = p[1];
        stdoutReader = p[0];
        if (f.out == Out::pipeWithoutReader) {
            ::close(stdoutReader);
            stdoutReader = -1;
        }
    }
    if (f.out == Out::full) out = OpenOrFail("/dev/full", O_WRONLY);
    if (f.out == Out::readOnly) out = OpenOrFail(dir / "PLOT", O_RDONLY);
    const int err = OpenOrFail(dir / ".stderr", O_WRONLY | O_CREAT | O_TRUNC);

    // The FIFO has its reader before the program opens it, so the open never waits.
    int printerReader = -1;
    if (f.printerReaderGone) {
        EXPECT_EQ(::mkfifo((dir / "printer.fifo").c_str(), 0600), 0);
        printerReader = OpenOrFail(dir / "printer.fifo", O_RDONLY | O_NONBLOCK);
    }

    std::vector<std::string> argv = {QUILBAR_BINARY};
    argv.insert(argv.end(), f.args.begin(), f.args.end());
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        if (in >= 0) ::dup2(in, STDIN_FILENO); else ::close(STDIN_FILENO);
        if (out >= 0) ::dup2(out, STDOUT_FILENO); else ::close(STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        if (f.unprivileged && ::geteuid() == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(126);
        }
        ::alarm(30);   // a program that hangs fails the row instead of the whole test run
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    for (int fd : {in, out, err}) {
        if (fd >= 0) ::close(fd);
    }

    Outcome outcome;
    if (f.in == In::pipeAfterBanner) {
        // The banner follows the opening of the devices: the printer FIFO is open by now.
        ReadUntil(stdoutReader, banner, outcome.out);
        if (printerReader >= 0) ::close(printerReader);
        printerReader = -1;
        EXPECT_EQ(::write(stdinWriter, f.input.data(), f.input.size()), static_cast<ssize_t>(f.input.size()));
        ::close(stdinWriter);
    }
    if (stdoutReader >= 0) {
        outcome.out += ReadAll(stdoutReader);
        ::close(stdoutReader);
    }
    if (printerReader >= 0) ::close(printerReader);
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    outcome.err = testing::ReadWholeFile(dir / ".stderr");
    return outcome;
}

TEST(HostFaults, AreReportedAndEndTheRun) {
    const std::string onePlotThreeCopies = "\n\nPLOT\n3\n\n";
    const Fault faults[] = {
        {"printer full", {"--printer", "/dev/full"}, onePlotThreeCopies, In::file, Out::captured, false, false, 1,
         "quilbar: /dev/full: " + Reason(ENOSPC) + "\n", upToFirstCopy},
        {"printer FIFO whose reader has gone", {"--printer", "printer.fifo"}, onePlotThreeCopies, In::pipeAfterBanner,
         Out::captured, true, false, 1, "quilbar: printer.fifo: " + Reason(EPIPE) + "\n", upToFirstCopy},
        {"printer in a missing directory", {"--printer", "no/such/dir/out.prn"}, onePlotThreeCopies, In::file,
         Out::captured, false, false, 1, "quilbar: no/such/dir/out.prn: " + Reason(ENOENT) + "\n", ""},
        {"printer a directory", {"--printer", "SUBDIR"}, onePlotThreeCopies, In::file, Out::captured, false, false, 1,
         "quilbar: SUBDIR: " + Reason(EISDIR) + "\n", ""},
        {"printer below a file", {"--printer", "PLOT/out.prn"}, onePlotThreeCopies, In::file, Out::captured, false,
         false, 1, "quilbar: PLOT/out.prn: " + Reason(ENOTDIR) + "\n", ""},
        {"printer without write permission", {"--printer", "READONLY"}, onePlotThreeCopies, In::file, Out::captured,
         false, true, 1, "quilbar: READONLY: " + Reason(EACCES) + "\n", ""},
        {"standard output closed", {}, onePlotThreeCopies, In::file, Out::closed, false, false, 1,
         "quilbar: standard output: " + Reason(EBADF) + "\n", "", 0},
        // The printer on a standard output that takes nothing: refused before anything is
        // read, so that no "printed" follows.
        {"printer on standard output, closed", {"--printer", "-", "PLOT"}, "", In::file, Out::closed, false, false, 1,
         "quilbar: standard output: " + Reason(EBADF) + "\n", "", 0},
        {"printer on standard output, open for reading", {"--printer", "-", "PLOT"}, "", In::file, Out::readOnly, false,
         false, 1, "quilbar: standard output: " + Reason(EBADF) + "\n", "", 0},
        {"standard output full", {}, onePlotThreeCopies, In::file, Out::full, false, false, 1,
         "quilbar: standard output: " + Reason(ENOSPC) + "\n", "", 0},
        {"standard output a pipe without reader", {}, onePlotThreeCopies, In::file, Out::pipeWithoutReader, false,
         false, 1, "quilbar: standard output: " + Reason(EPIPE) + "\n", "", 0},
        {"standard input closed", {}, "", In::closed, Out::captured, false, false, 0, "", endedBeforePlotFile, 0},
        {"standard input fails to read", {}, "", In::directory, Out::captured, false, false, 1,
         "quilbar: reading standard input: " + Reason(EISDIR) + "; taken as its end\n", endedBeforePlotFile, 0},
        {"standard input ends inside a plot read from the console", {}, "\n\nCON\n\nPD;PA100,100;PA200,200",
         In::file, Out::captured, false, false, 0, "",
         banner + printerQuestion + sizeQuestion + fileQuestion + copiesQuestion + processing + "\n" + dumping +
             "ANOTHER Y/(N)? ",
         epsonQuarter},
        {"plot file that fails to read is empty", {}, "\n\nMEMORY\n", In::file, Out::captured, false, false, 1,
         "quilbar: reading MEMORY: " + Reason(EIO) + "; taken as its end\n",
         banner + printerQuestion + sizeQuestion + fileQuestion + "NO FILE. (^C TO EXIT)" + Shown("") + "PLOT FILE? ",
         0},
        {"plot file without read permission", {"--printer", "/dev/null"}, "\n\nLOCKED\n", In::file, Out::captured,
         false, true, 1, "quilbar: LOCKED: " + Reason(EACCES) + "\n",
         banner + printerQuestion + sizeQuestion + fileQuestion +
             "? Error: File not found error in file LOCKED\r\n  Error Code 1004, Status  000A\r\n"},
    };
    for (const Fault& f : faults) {
        ProgramRunner runner;
        runner.AddFile("PLOT", "PD;PA100,100;\r\n");
        runner.AddFile("READONLY", "");
        runner.AddFile("LOCKED", "PD;PA100,100;\r\n");
        std::filesystem::create_directory(runner.dir() / "SUBDIR");
        // Reading /proc/self/mem at offset 0 fails: no page is mapped there.
        std::filesystem::create_symlink("/proc/self/mem", runner.dir() / "MEMORY");
        std::filesystem::permissions(runner.dir() / "READONLY", std::filesystem::perms::owner_read);
        std::filesystem::permissions(runner.dir() / "LOCKED", std::filesystem::perms::none);
        if (f.unprivileged) {
            // The unprivileged program reads the directory but may write nothing in it.
            std::filesystem::permissions(runner.dir(), std::filesystem::perms::owner_all |
                                                           std::filesystem::perms::group_read |
                                                           std::filesystem::perms::group_exec |
                                                           std::filesystem::perms::others_read |
                                                           std::filesystem::perms::others_exec);
        }

        const Outcome r = RunFault(runner, f);
        EXPECT_EQ(r.status, f.status) << f.why;
        EXPECT_EQ(r.err, f.err) << f.why;
        if (f.out == Out::captured) {
            EXPECT_EQ(r.out, f.stdoutBytes) << f.why;
        }
        if (f.printerBytes >= 0) {
            // A run that prints nothing makes no printer file.
            const std::filesystem::path printer = runner.dir() / "quilbar.prn";
            EXPECT_EQ(std::filesystem::exists(printer), f.printerBytes > 0) << f.why;
            EXPECT_EQ(testing::ReadWholeFile(printer).size(), static_cast<std::size_t>(f.printerBytes)) << f.why;
        }
        std::filesystem::permissions(runner.dir() / "LOCKED", std::filesystem::perms::owner_all);
    }
}

// A plot file whose reading fails part way: what was read before is plotted and printed, the
// failure is named, and the run ends with exit status 1 after the dialogue, not 0.
TEST(HostFaults, ReadErrorInsideAPlotFileFailsTheRun) {
    ProgramRunner runner;
    std::string big;
    while (big.size() < 200000) big += "PU100,100;PD" + std::to_string(big.size() % 7000) + ",5000;\r\n";
    runner.AddFile("BIG.PLT", big);
    runner.AddFile("HEAD.PLT", big.substr(0, 65536));   // the first block, read before the failure
    runner.launcher = std::string("env ASAN_OPTIONS=verify_asan_link_order=0 LD_PRELOAD=") + QUILBAR_READ_FAULT_LIBRARY +
                      " QUILBAR_READ_FAULT=BIG.PLT:65536";
    const RunResult failed = runner.Run("\n\nBIG.PLT\n\nY\n\nHEAD.PLT\n\n\n");
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err, "quilbar: reading BIG.PLT: " + Reason(EIO) + "; taken as its end\n");
    EXPECT_EQ(failed.out, banner + printerQuestion + OnePlot(1) + OnePlot(1)) << "the dialogue goes on to its end";
    ASSERT_EQ(failed.printer.size(), 2 * epsonQuarter);
    EXPECT_TRUE(failed.printer.substr(0, epsonQuarter) == failed.printer.substr(epsonQuarter))
        << "the first block is plotted as a file of it alone";
}

// Where the file system makes no unnamed files, the new printer file has a name of its own
// until it is committed: a signal that ends the program at a question removes it.
TEST(HostFaults, ASignalAtAQuestionLeavesNoNamedPrinterFile) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        ProgramRunner runner;
        const auto made = [&runner] {
            for (const auto& entry : std::filesystem::directory_iterator(runner.dir())) {
                if (entry.path().filename().string().starts_with(".quilbar-")) return entry.path().filename().string();
            }
            return std::string();
        };
        int input[2];
        ASSERT_EQ(::pipe(input), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::chdir(runner.dir().c_str()) != 0) ::_exit(126);
            const int quiet = ::open("/dev/null", O_WRONLY);
            ::dup2(input[0], STDIN_FILENO);
            ::dup2(quiet, STDOUT_FILENO);
            ::dup2(quiet, STDERR_FILENO);
            ::close(input[1]);
            ::setenv("LD_PRELOAD", QUILBAR_NO_TMPFILE_LIBRARY, 1);
            ::setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
            ::alarm(30);
            ::execl(QUILBAR_BINARY, QUILBAR_BINARY, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(input[0]);
        // The program asks its first question once the printer file is made, and waits.
        for (int k = 0; k < 1000 && made().empty(); ++k) ::usleep(10000);
        const std::string name = made();
        ::usleep(100000);
        ::kill(pid, signal);
        int raw = 0;
        ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
        ::close(input[1]);
        ASSERT_FALSE(name.empty()) << "a printer file under a name of its own while the dialogue runs";
        EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == signal) << "ended by the signal, as without a handler";
        EXPECT_EQ(made(), "") << "the named printer file is removed";
        EXPECT_FALSE(std::filesystem::exists(runner.dir() / "quilbar.prn"));
    }
}

// The line on standard error that follows the I/O error report of a refused name.
std::string Hint(const std::string& quoted, const std::string& rule) {
    return "quilbar: " + quoted + ": " + rule + "; the command line plots a file of any name: quilbar --type epson --size quarter " +
           quoted + "\n";
}
const std::string badCharacter =
    "a DOS file name holds no path, blank, control character or byte FD to FF, and none of \" * + , ; = ? \\";

// Plot files far larger than anything the program holds, and names of any bytes. What a big
// file draws is compared with a small file of the commands that should count: equal printer
// bytes show that the program read on to the file's end and drew what it should.
TEST(HostileInput, LargeFilesAndStrangeNames) {
    const std::string tail = "PU;PA0,0;PD;PA0,7650;PA10300,0;";
    struct Case {
        const char* why;
        std::string answer;   // the plot-file answer
        std::string err;      // standard error, exactly
        int status;
        std::string reference;   // a file that must print the same bytes
        const char* report = "";  // the error code line, when the name is refused
    };
    const long long longLine = 256LL << 20;
    const Case cases[] = {
        {"one line of 256 MB", "LONGLINE",
         "quilbar: LONGLINE: 1 line longer than 80 characters, " + std::to_string(longLine - 80) +
             " characters not read; prepare the file first: quilbar-prep LONGLINE NEW.PLT\n",
         0, "PD;PA10300,7650;\r\n" + tail},
        {"16 MB of short lines", "MANY", "", 0, "PU;PA5,5;\n" + tail},
        {"a name of bytes above 0x7F", "\xe9t\xe9.\xb5", "", 0, tail},
        {"a byte 0xFD in the name", "A\xfd", Hint("'A\xfd'", badCharacter), 1, "", "Error Code 1007"},
        {"a NUL in the name", std::string("A\0B", 3), Hint("'A?B'", badCharacter), 1, "", "Error Code 1007"},
        {"a refused name with a drive: the hint names no drive", "B:A\xfd", Hint("'A\xfd'", badCharacter), 1, "", "Error Code 1007"},
        {"a name of 300 bytes", std::string(300, 'N'), Hint("'" + std::string(40, 'N') + "'", "a DOS file name has 1 to 8 characters before its dot"), 1, "", "Error Code 1005"},
    };
    ProgramRunner runner;
    {
        // Sparse: its 256 MB of NUL bytes take no room on disk.
        std::ofstream big(runner.dir() / "LONGLINE", std::ios::binary);
        big << "PD;PA10300,7650;";
        big.seekp(longLine);
        big << "\r\n" << tail;
    }
    {
        std::ofstream many(runner.dir() / "MANY", std::ios::binary);
        const std::string line = "PU;PA5,5;\n";
        for (long long written = 0; written < (16LL << 20); written += static_cast<long long>(line.size())) many << line;
        many << tail;
    }
    runner.AddFile("\xe9t\xe9.\xb5", tail);
    runner.AddFile("BLANK", "PU;");
    const std::string blank = runner.Run("\n\nBLANK\n\n\n").printer;
    for (const Case& c : cases) {
        const std::string before = testing::ReadWholeFile(runner.dir() / "quilbar.prn");
        const RunResult r = runner.Run("\n\n" + c.answer + "\n\n\n");
        EXPECT_EQ(r.status, c.status) << c.why;
        EXPECT_EQ(r.err, c.err) << c.why;
        if (c.status == 1) {
            EXPECT_NE(r.out.find(c.report), std::string::npos) << c.why;
            EXPECT_TRUE(r.printer == before) << c.why << ": nothing printed, the printer file stays as it was";
            continue;
        }
        runner.AddFile("REF", c.reference);
        const RunResult reference = runner.Run("\n\nREF\n\n\n");
        ASSERT_EQ(reference.status, 0);
        ASSERT_TRUE(reference.printer != blank) << c.why << ": the reference must draw something";
        EXPECT_EQ(r.printer.size(), epsonQuarter) << c.why;
        EXPECT_TRUE(r.printer == reference.printer) << c.why << ": the printer bytes differ from the reference's";
    }
}

}  // namespace
}  // namespace quilbar
