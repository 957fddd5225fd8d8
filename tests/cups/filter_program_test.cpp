// The filter program hpgltoquilbar on its own, run as the scheduler runs it: the bytes it
// passes on, what a job can and cannot change, its errors, a cancellation, and where
// cmake --install puts the driver.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "cups_test_support.h"

namespace quilbar::cups::testing {
namespace {

std::string Ppd(int printerType, const char* size = "Quarter", const char* fit = "Auto") {
    return TestPpd(std::to_string(printerType), size, fit);
}

// A drawing of today's kind, on a sheet bigger than the plot area: --fit changes its picture.
constexpr const char* bigDrawing = "IN;SP1;PU0,0;PD20000,0,20000,15000,0,15000,0,0;PU2000,2000;CI1500;";

class FilterProgram : public ::testing::Test {
protected:
    TemporaryFolder folder;
    fs::path filter;

    void SetUp() override { filter = SetUpServerBin(folder) / "filter" / "hpgltoquilbar"; }

    fs::path Write(const std::string& name, const std::string& bytes) const {
        WriteFile(folder.path() / name, bytes);
        return folder.path() / name;
    }

    // Runs the filter with the scheduler's arguments after its name and the PPD (when not
    // empty) in a file named by the PPD variable.
    ProgramRun Filter(const std::vector<std::string>& arguments, const std::string& ppd, const fs::path& input = {},
                      std::vector<std::string> environment = BaseEnvironment()) {
        if (!ppd.empty()) environment.push_back("PPD=" + Write("printer.ppd", ppd).string());
        std::vector<std::string> command = {filter.string()};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return RunProgram(command, environment, std::chrono::seconds(120), input, folder.path());
    }
};

TEST_F(FilterProgram, PassesOnWhatQuilbarPrints) {
    const fs::path drawing = fs::path(QUILBAR_EXAMPLES) / "drawing.hgl";
    const fs::path big = Write("big.hgl", bigDrawing);
    struct Case {
        int printerType;
        const char* copies;
        const char* options;
        fs::path file;
        std::vector<std::string> quilbar;
    };
    const Case cases[] = {
        {3, "2", "PlotSize=Full", drawing, {"--type", "3", "--size", "full", "--copies", "2", drawing.string()}},
        {2, "1", "", drawing, {"--type", "2", "--size", "quarter", drawing.string()}},
        {5, "1", "PlotFit=Yes", big, {"--type", "5", "--size", "quarter", "--fit", big.string()}},
        {5, "1", "PlotFit=No", big, {"--type", "5", "--size", "quarter", "--no-fit", big.string()}},
        {4, "1", "PlotFit=True", big, {"--type", "4", "--size", "quarter", "--fit", big.string()}},
        {1, "3", "noPlotFit PlotSize=Full", big, {"--type", "1", "--size", "full", "--copies", "3", "--no-fit", big.string()}},
        {1, "1", "", big, {"--type", "1", "--size", "quarter", big.string()}},
    };
    for (const Case& c : cases) {
        const ProgramRun expected = QuilbarPrints(c.quilbar);
        ASSERT_EQ(expected.status, 0) << expected.err;
        const ProgramRun printed = Filter({"7", "someone", "a title", c.copies, c.options, c.file.string()}, Ppd(c.printerType));
        EXPECT_EQ(printed.status, 0) << printed.err;
        EXPECT_TRUE(printed.out == expected.out) << c.options << ": " << printed.out.size() << " bytes, quilbar "
                                                 << expected.out.size() << "\n" << printed.err;
        EXPECT_EQ(printed.err.find("ERROR:"), std::string::npos) << printed.err;
    }
    // The fit choice really reached quilbar: the drawing lies partly outside the plot area, so
    // the automatic fit fits it, as --fit does, and --no-fit keeps it as it is.
    EXPECT_TRUE(QuilbarPrints({"--fit", big.string()}).out == QuilbarPrints({big.string()}).out);
    EXPECT_TRUE(QuilbarPrints({"--fit", big.string()}).out != QuilbarPrints({"--no-fit", big.string()}).out);
}

TEST_F(FilterProgram, ReadsStandardInputWithoutAFile) {
    const fs::path drawing = fs::path(QUILBAR_EXAMPLES) / "labels.hgl";
    const ProgramRun expected = QuilbarPrints({"--type", "4", "--size", "full", drawing.string()});
    const ProgramRun printed = Filter({"7", "someone", "title", "1", "PlotSize=Full"}, Ppd(4), drawing);
    EXPECT_EQ(printed.status, 0) << printed.err;
    EXPECT_TRUE(printed.out == expected.out) << printed.out.size() << " bytes, quilbar " << expected.out.size();
}

// What the scheduler learns of a job: a PAGE: line for every plot printed, with its copies
// (the filter makes them), and quilbar's notices as warnings that name the job by its title,
// not by the spool file the scheduler handed over.
TEST_F(FilterProgram, TellsThePagesAndNamesTheJobByItsTitle) {
    // A file of today's HP-GL (a circle), so that quilbar has a notice to give.
    const fs::path spool = Write("d00042-001", "IN;SP1;PU1000,1000;PD2000,2000;CI500;PU;PA8000,6000;PD;PA9000,6500;");
    const ProgramRun printed = Filter({"42", "someone", "Site plan", "3", "", spool.string()}, Ppd(1));
    EXPECT_EQ(printed.status, 0) << printed.err;
    EXPECT_NE(printed.err.find("WARNING: quilbar: Site plan: rewritten for QUILBAR"), std::string::npos) << printed.err;
    EXPECT_NE(printed.err.find("WARNING: quilbar: Site plan: printed, 3 copies\nPAGE: 1 3\n"), std::string::npos)
        << printed.err;
    // The spool file is named only in the command line, at the debug level.
    std::size_t named = 0;
    for (std::size_t at = printed.err.find(spool.string()); at != std::string::npos;
         at = printed.err.find(spool.string(), at + 1)) {
        ++named;
    }
    EXPECT_EQ(named, 1u) << printed.err;

    const ProgramRun fromInput = Filter({"43", "someone", "", "1", ""}, Ppd(1), spool);
    EXPECT_EQ(fromInput.status, 0) << fromInput.err;
    EXPECT_NE(fromInput.err.find("WARNING: quilbar: job 43: printed\nPAGE: 1 1\n"), std::string::npos) << fromInput.err;
}

// Nothing a job carries, its title, user, options, file name or environment, changes which
// program runs or where anything is written.
TEST_F(FilterProgram, TheJobChoosesNeitherTheProgramNorWhereItWrites) {
    const fs::path trap = folder.Folder("trap");
    const fs::path fakeBin = folder.Folder("fake-bin");
    WriteFile(fakeBin / "quilbar", "#!/bin/sh\ntouch '" + (trap / "fake-quilbar-ran").string() + "'\n");
    fs::permissions(fakeBin / "quilbar", fs::perms::owner_all);
    // A file name that quilbar would take for an option, writing into the job's folder.
    const std::string name = "--printer=by-name";
    const std::string plot = ReadFile(fs::path(QUILBAR_EXAMPLES) / "scaled.hgl");
    Write(name, plot);
    const fs::path copy = Write("scaled.hgl", plot);

    std::vector<std::string> environment = BaseEnvironment();
    environment[0] = "PATH=" + fakeBin.string();
    environment.push_back("QUILBAR_CUPS_QUILBAR=" + (fakeBin / "quilbar").string());
    const std::string title = "$(touch " + (trap / "by-title").string() + "); --printer " + (trap / "by-title").string();
    const std::string user = "`touch " + (trap / "by-user").string() + "`";
    const std::string options = "PlotSize=Full printer=" + (trap / "by-option").string() +
                                " 'x=;touch " + (trap / "by-quote").string() + "' --printer=" + (trap / "by-dash").string();
    const ProgramRun printed = Filter({"7", user, title, "1", options, name}, Ppd(1), {}, environment);

    const ProgramRun expected = QuilbarPrints({"--type", "1", "--size", "full", copy.string()});
    EXPECT_EQ(printed.status, 0) << printed.err;
    EXPECT_TRUE(printed.out == expected.out) << printed.out.size() << " bytes, quilbar " << expected.out.size() << "\n"
                                             << printed.err;
    EXPECT_TRUE(fs::is_empty(trap)) << "something was written into " << trap;
    EXPECT_FALSE(fs::exists(folder.path() / "by-name"));
}

TEST_F(FilterProgram, FailuresEndWithOneAndAnErrorLine) {
    const fs::path empty = Write("empty.hgl", "");
    const fs::path drawing = fs::path(QUILBAR_EXAMPLES) / "drawing.hgl";
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::string ppd;
        const char* message;
    };
    const Case cases[] = {
        {"too few arguments", {"7", "someone", "title", "1"}, Ppd(1), "Usage: hpgltoquilbar job-id user title copies options [file]"},
        {"too many arguments", {"7", "someone", "title", "1", "", drawing.string(), "more"}, Ppd(1), "Usage: hpgltoquilbar"},
        {"no PPD", {"7", "someone", "title", "1", "", drawing.string()}, "", "ERROR: no PPD file"},
        {"a PPD of no printer type", {"7", "someone", "title", "1", "", drawing.string()}, "*PPD-Adobe: \"4.3\"\n",
         "ERROR: the PPD names no QUILBAR printer type"},
        {"no copies", {"7", "someone", "title", "0", "", drawing.string()}, Ppd(1), "ERROR: QUILBAR makes 1 to 32767 copies"},
        {"a file that is not there", {"7", "someone", "title", "1", "", (folder.path() / "gone.hgl").string()}, Ppd(1),
         "ERROR: quilbar: title: "},
        {"a file without plot data", {"7", "someone", "my plot", "1", "", empty.string()}, Ppd(1),
         "ERROR: quilbar: my plot: no plot data in it; nothing printed for it\n"},
        {"a file without plot data, without a title", {"7", "someone", "", "1", "", empty.string()}, Ppd(1),
         "ERROR: quilbar: job 7: no plot data in it; nothing printed for it\n"},
    };
    for (const Case& c : cases) {
        const ProgramRun run = Filter(c.arguments, c.ppd);
        EXPECT_EQ(run.status, 1) << c.what << "\n" << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.what << "\n" << run.err;
        EXPECT_EQ(run.out, "") << c.what << ": no sheet is fed";
    }

    // A PPD named by the PPD variable that cannot be read.
    std::vector<std::string> environment = BaseEnvironment();
    environment.push_back("PPD=" + (folder.path() / "missing.ppd").string());
    const ProgramRun noPpd = Filter({"7", "someone", "title", "1", "", drawing.string()}, "", {}, environment);
    EXPECT_EQ(noPpd.status, 1);
    EXPECT_NE(noPpd.err.find("ERROR: cannot read the PPD file " + (folder.path() / "missing.ppd").string()),
              std::string::npos) << noPpd.err;

    // No quilbar where the filter looks for it.
    fs::remove(filter.parent_path() / "quilbar");
    const ProgramRun noQuilbar = Filter({"7", "someone", "title", "1", "", drawing.string()}, Ppd(1));
    EXPECT_EQ(noQuilbar.status, 1);
    EXPECT_NE(noQuilbar.err.find("ERROR: cannot run " + (filter.parent_path() / "quilbar").string() +
                                 ": No such file or directory"),
              std::string::npos) << noQuilbar.err;
}

// A canceled job: the scheduler sends SIGTERM to the filter, which passes it on to quilbar and
// ends without a leftover quilbar, the printer stream cut short.
TEST_F(FilterProgram, ACancellationEndsQuilbarAndTheFilter) {
    const std::string ppdPath = Write("printer.ppd", Ppd(1, "Full")).string();
    const std::string drawing = (fs::path(QUILBAR_EXAMPLES) / "labels.hgl").string();
    int outPipe[2], errPipe[2];
    ASSERT_EQ(::pipe2(outPipe, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(errPipe, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    std::vector<std::string> arguments = {filter.string(), "7", "someone", "title", "32767", "", drawing};
    std::vector<std::string> environment = BaseEnvironment();
    environment.push_back("PPD=" + ppdPath);
    std::vector<char*> argv, envp;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t child = -1;
    ASSERT_EQ(::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errPipe[1]);

    // Read what comes until quilbar has begun, then cancel; then read to the end, which comes
    // only when neither the filter nor quilbar holds the pipes any longer.
    std::string out, err;
    const auto start = std::chrono::steady_clock::now();
    auto canceledAt = start;
    bool canceled = false;
    pollfd watched[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    char buffer[65536];
    int open = 2;
    while (open > 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
        if (!canceled && err.find("DEBUG: running ") != std::string::npos &&
            std::chrono::steady_clock::now() - start > std::chrono::milliseconds(300)) {
            ASSERT_EQ(::kill(child, SIGTERM), 0);
            canceled = true;
            canceledAt = std::chrono::steady_clock::now();
        }
        ::poll(watched, 2, 50);
        for (int i = 0; i < 2; ++i) {
            if (watched[i].fd < 0 || (watched[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            const ssize_t got = ::read(watched[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else {
                ::close(watched[i].fd);
                watched[i].fd = -1;
                --open;
            }
        }
    }
    const bool ended = open == 0;
    const auto endedAfter = std::chrono::steady_clock::now() - canceledAt;
    if (!ended) ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    for (const pollfd& pipe : watched) {
        if (pipe.fd >= 0) ::close(pipe.fd);
    }
    ASSERT_TRUE(canceled) << err;
    ASSERT_TRUE(ended) << "the filter or quilbar still ran a minute after the cancellation\n" << err;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << err;
    // quilbar ended on the SIGTERM itself, well before the filter would have killed it.
    EXPECT_LT(endedAfter, std::chrono::seconds(10));
    EXPECT_NE(err.find("INFO: title was canceled; quilbar ended"), std::string::npos) << err;
    EXPECT_EQ(err.find("signal 9"), std::string::npos) << err;
    const std::size_t oneCopy = QuilbarPrints({"--size", "full", drawing}).out.size();
    EXPECT_LT(out.size(), oneCopy * 32767);
}

// cmake --install puts the filter into CUPS's filter folder, running the quilbar of the
// install's bin folder, the PPDs where lpadmin -m finds them, the type where cupsd reads it.
TEST(DriverInstall, PutsTheDriverWhereCupsLooks) {
    TemporaryFolder destination;
    const ProgramRun install = InstallDriver(destination.path());
    ASSERT_EQ(install.status, 0) << install.out << install.err;

    const fs::path root = destination.path();
    const fs::path installedFilter = Staged(root, QUILBAR_CUPS_SERVERBIN) / "filter" / "hpgltoquilbar";
    const fs::path data = Staged(root, QUILBAR_CUPS_DATADIR);
    ASSERT_TRUE(fs::exists(installedFilter)) << install.out;
    EXPECT_EQ(fs::status(installedFilter).permissions() & (fs::perms::group_write | fs::perms::others_write), fs::perms::none);
    EXPECT_EQ(ReadFile(data / "mime" / "quilbar.types"), ReadFile(QUILBAR_CUPS_TYPES));
    EXPECT_TRUE(fs::exists(Staged(root, QUILBAR_MANDIR) / "man7" / "quilbar-cups.7"));
    if (PpdsBuilt()) {
        for (const std::string& printer : PrinterNames()) {
            const fs::path ppd = data / "model" / "quilbar" / ("quilbar-" + printer + ".ppd");
            EXPECT_EQ(ReadFile(ppd), ReadFile(PpdFile(printer))) << ppd;
        }
    }

    // The installed filter runs the quilbar fixed at build time.
    TemporaryFolder work;
    WriteFile(work.path() / "printer.ppd", Ppd(3));
    std::vector<std::string> environment = BaseEnvironment();
    environment.push_back("PPD=" + (work.path() / "printer.ppd").string());
    const ProgramRun run = RunProgram({installedFilter.string(), "7", "someone", "title", "1", "",
                                       (fs::path(QUILBAR_EXAMPLES) / "drawing.hgl").string()},
                                      environment);
    EXPECT_NE(run.err.find(std::string("DEBUG: running ") + QUILBAR_INSTALLED_QUILBAR + " --printer - --type 3 "),
              std::string::npos) << run.err;
}

// An install under another prefix than the configured one puts the whole driver there, as
// CUPS's folders lie under its prefix, with a filter that runs that prefix's quilbar: nothing
// goes into CUPS's own folders, where a filter would run a quilbar that is not installed.
TEST(DriverInstall, UnderAnotherPrefixTheDriverGoesThereAndRuns) {
    TemporaryFolder destination;
    const fs::path prefix = "/opt/quilbar-install-test";
    std::vector<std::string> environment = BaseEnvironment();
    environment.push_back("DESTDIR=" + destination.path().string());
    const ProgramRun install =
        RunProgram({QUILBAR_CMAKE, "-DCMAKE_INSTALL_PREFIX=" + prefix.string(), "-P", QUILBAR_INSTALL_SCRIPT}, environment);
    ASSERT_EQ(install.status, 0) << install.out << install.err;
    EXPECT_NE(install.out.find("The CUPS driver goes under the prefix " + prefix.string()), std::string::npos) << install.out;

    const fs::path root = Staged(destination.path(), prefix);
    std::vector<std::string> outside;
    for (const auto& entry : fs::recursive_directory_iterator(destination.path())) {
        if (entry.is_regular_file() && !entry.path().string().starts_with(root.string() + "/")) {
            outside.push_back(entry.path().string());
        }
    }
    EXPECT_TRUE(outside.empty()) << ::testing::PrintToString(outside);
    const fs::path filter = root / QUILBAR_CUPS_PREFIX_SERVERBIN / "filter" / "hpgltoquilbar";
    const fs::path data = root / QUILBAR_CUPS_PREFIX_DATADIR;
    ASSERT_TRUE(fs::exists(filter)) << install.out;
    EXPECT_EQ(ReadFile(data / "mime" / "quilbar.types"), ReadFile(QUILBAR_CUPS_TYPES));
    if (PpdsBuilt()) {
        for (const std::string& printer : PrinterNames()) {
            const fs::path ppd = data / "model" / "quilbar" / ("quilbar-" + printer + ".ppd");
            EXPECT_EQ(ReadFile(ppd), ReadFile(PpdFile(printer))) << ppd;
        }
    }

    // The filter runs the quilbar installed beside it under the prefix, and prints.
    TemporaryFolder work;
    WriteFile(work.path() / "printer.ppd", TestPpd("3", "Full"));
    environment = BaseEnvironment();
    environment.push_back("PPD=" + (work.path() / "printer.ppd").string());
    const fs::path drawing = fs::path(QUILBAR_EXAMPLES) / "drawing.hgl";
    const ProgramRun run = RunProgram({filter.string(), "7", "someone", "title", "1", "", drawing.string()}, environment);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("DEBUG: running " + (root / "bin" / "quilbar").string() + " --printer - --type 3 "),
              std::string::npos) << run.err;
    EXPECT_TRUE(run.out == QuilbarPrints({"--type", "3", "--size", "full", drawing.string()}).out) << run.err;
}

}  // namespace
}  // namespace quilbar::cups::testing
