// What reaches the printer file around the plots: a regular file is replaced only by a run that
// prints, and a signal while printing leaves the printer reading text again.

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "support/dialogue_texts.h"
#include "support/epson_bands.h"
#include "support/program_runner.h"

namespace quilbar {
namespace {

using testing::EpsonBands;
using testing::ProgramRunner;
using testing::RunResult;

const std::string plot = "PU;PA100,100;PD;PA5000,5000;\r\n";

TEST(PrinterFile, ReplacedOnlyByARunThatPrints) {
    ProgramRunner runner;
    runner.AddFile("PLOT", plot);
    const std::filesystem::path printer = runner.dir() / "quilbar.prn";

    const RunResult none = runner.Run("\n\nNOSUCH\n");
    EXPECT_EQ(none.status, 1);
    EXPECT_FALSE(std::filesystem::exists(printer)) << "nothing printed, no printer file made";

    testing::WriteWholeFile(printer, "an earlier job");
    std::filesystem::permissions(printer, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                              std::filesystem::perms::group_read);
    for (const char* input : {"\n\nNOSUCH\n", "", "\n\n\x1a\n"}) {
        const RunResult r = runner.Run(input);
        EXPECT_EQ(r.printer, "an earlier job") << "a run that prints nothing leaves it: " << input;
    }
    const RunResult printed = runner.Run("\n\nPLOT\n\n\n");
    EXPECT_EQ(printed.status, 0);
    EXPECT_EQ(printed.printer.size(), testing::epsonQuarter);
    EXPECT_EQ(std::filesystem::status(printer).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write | std::filesystem::perms::group_read)
        << "the new file has the old one's permissions";

    // The first plot's copy is the printer file's as soon as it is printed: the run that ends
    // with the error report at its second plot still replaces the old file.
    testing::WriteWholeFile(printer, "an earlier job");
    const RunResult second = runner.Run("\n\nPLOT\n\nY\n\nNOSUCH\n");
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.printer.size(), testing::epsonQuarter);

    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(runner.dir())) {
        if (entry.path().filename().string().starts_with(".quilbar")) left.push_back(entry.path().filename());
    }
    EXPECT_TRUE(left.empty()) << "no new printer file is left behind: " << left.front();
}

TEST(PrinterFile, ALinkKeepsPointingAtTheFileItNames) {
    ProgramRunner runner;
    runner.AddFile("PLOT", plot);
    std::filesystem::create_directory(runner.dir() / "jobs");
    testing::WriteWholeFile(runner.dir() / "jobs" / "out.prn", "old");
    std::filesystem::create_symlink("jobs/out.prn", runner.dir() / "link.prn");
    const RunResult r = runner.Run("\n\nPLOT\n\n\n", "--printer link.prn");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(std::filesystem::is_symlink(runner.dir() / "link.prn"));
    EXPECT_EQ(testing::ReadWholeFile(runner.dir() / "jobs" / "out.prn").size(), testing::epsonQuarter);
}

// A print server signals a job's whole process group, and the filter then passes its own
// signal on: the same signal again is the same stop. Another signal after the first ends the
// program at once, as an operator pressing Ctrl-C twice expects.
TEST(Printing, ASignalCompletesTheLineAndEndsTheRun) {
    struct Case {
        std::vector<int> signals;
        bool wholeBands;
    };
    const Case cases[] = {
        {{SIGINT}, true},
        {{SIGTERM}, true},
        {{SIGHUP}, true},
        {{SIGTERM, SIGTERM}, true},
        {{SIGINT, SIGINT, SIGINT}, true},
        {{SIGTERM, SIGINT}, false},
    };
    for (const Case& c : cases) {
        const std::string what = ::testing::PrintToString(c.signals);
        ProgramRunner runner;
        runner.AddFile("PLOT", plot);
        testing::WriteWholeFile(runner.dir() / ".stdin", "1\n2\nPLOT\n40\nN\n");
        const std::filesystem::path fifo = runner.dir() / "printer.fifo";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        // Opened for reading first, so that the program's open does not wait.
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::chdir(runner.dir().c_str()) != 0) ::_exit(126);
            const int in = ::open(".stdin", O_RDONLY);
            const int out = ::open("/dev/null", O_WRONLY);
            const int err = ::open(".stderr", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(in, STDIN_FILENO);
            ::dup2(out, STDOUT_FILENO);
            ::dup2(err, STDERR_FILENO);
            ::alarm(30);
            ::execl(QUILBAR_BINARY, QUILBAR_BINARY, "--printer", "printer.fifo", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Forty full-size copies fill the pipe long before they are done: once bytes come, the
        // program is printing, and soon waits on the pipe, where all the signals reach it.
        pollfd ready{reader, POLLIN, 0};
        ASSERT_EQ(::poll(&ready, 1, 10000), 1);
        ::usleep(100000);
        for (const int signal : c.signals) {
            ::kill(pid, signal);
            ::usleep(20000);
        }
        std::string stream;
        ::fcntl(reader, F_SETFL, 0);
        char block[65536];
        for (ssize_t got; (got = ::read(reader, block, sizeof block)) != 0;) {
            if (got > 0) stream.append(block, static_cast<std::size_t>(got));
        }
        ::close(reader);
        int raw = 0;
        ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
        EXPECT_LT(stream.size(), 40 * testing::epsonFull) << what << ": the copies after the signal are not printed";
        if (!c.wholeBands) {
            EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == c.signals.back()) << what << ": " << raw;
            continue;
        }
        ASSERT_TRUE(WIFEXITED(raw)) << what << ": ended by the signal itself";
        EXPECT_EQ(WEXITSTATUS(raw), 128 + c.signals.front()) << what;
        std::string end;
        const std::size_t bands = EpsonBands(stream, end);
        EXPECT_EQ(end, "") << what << ": the stream ends with a whole band, after " << bands << " bands";
        EXPECT_GT(bands, 0u) << what;
        EXPECT_NE(testing::ReadWholeFile(runner.dir() / ".stderr").find("stopped by"), std::string::npos) << what;
    }
}

}  // namespace
}  // namespace quilbar
