// The driver in a running CUPS: a private cupsd (its own configuration in a temporary
// folder, listening on a socket there only, queues whose devices are files) takes plot
// files from lp and puts on each device exactly what quilbar prints; a damaged file ends its
// job with an error in the job's log, and the queue goes on.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cups_test_support.h"
#include "support/epson_bands.h"

namespace quilbar::cups::testing {
namespace {

using namespace std::chrono_literals;
using quilbar::testing::EpsonBands;

class PrivateScheduler : public ::testing::Test {
protected:
    TemporaryFolder folder;
    fs::path socket;
    fs::path errorLog;
    pid_t cupsd = -1;
    // Where the scheduler finds its MIME types, PPDs, banners and the rest: the machine's
    // CUPS, with the driver's types in the scheduler's own folder.
    fs::path dataDir = QUILBAR_CUPS_DATADIR;
    bool typesInServerRoot = true;

    void SetUp() override {
        SkipWithoutCups();
        if (!IsSkipped()) StartScheduler();
    }

    void SkipWithoutCups() {
        for (const char* tool : {QUILBAR_CUPSD, QUILBAR_LP, QUILBAR_LPADMIN, QUILBAR_LPSTAT, QUILBAR_LPINFO, QUILBAR_IPPTOOL}) {
            if (std::string_view(tool).empty()) {
                GTEST_SKIP() << "cupsd, lp, lpadmin, lpstat, lpinfo or ipptool is not installed (Debian packages "
                                "cups-daemon, cups-client, cups-ipp-utils): the driver is not tested in a running CUPS";
            }
        }
        if (!PpdsBuilt()) GTEST_SKIP() << "the PPDs were not built: ppdc is not installed (Debian package cups-ppdc)";
    }

    void TearDown() override {
        if (cupsd <= 0) return;
        ::kill(cupsd, SIGTERM);
        for (int wait = 0; wait < 100; ++wait) {
            if (::waitpid(cupsd, nullptr, WNOHANG) == cupsd) return;
            std::this_thread::sleep_for(100ms);
        }
        ::kill(cupsd, SIGKILL);
        ::waitpid(cupsd, nullptr, 0);
    }

    void StartScheduler() {
        const fs::path root = folder.path();
        const fs::path serverBin = SetUpServerBin(folder);
        // The scheduler starts each job through cups-exec, from the machine's CUPS.
        fs::create_directory_symlink(fs::path(QUILBAR_CUPS_SERVERBIN) / "daemon", serverBin / "daemon");
        const fs::path conf = folder.Folder("conf");
        for (const char* part : {"spool/tmp", "cache", "state", "log", "devices"}) folder.Folder(part);
        if (typesInServerRoot) fs::copy_file(QUILBAR_CUPS_TYPES, conf / "quilbar.types");
        socket = root / "cups.sock";
        errorLog = root / "log" / "error_log";
        // Every file the scheduler writes is in the folder: no printcap, no certificates.
        WriteFile(conf / "cups-files.conf",
                  "ServerRoot " + conf.string() + "\nServerBin " + serverBin.string() + "\nDataDir " + dataDir.string() + "\n"
                  "RequestRoot " + (root / "spool").string() + "\nTempDir " + (root / "spool/tmp").string() + "\n"
                  "CacheDir " + (root / "cache").string() + "\nStateDir " + (root / "state").string() + "\n"
                  "AccessLog " + (root / "log/access_log").string() + "\nErrorLog " + errorLog.string() + "\n"
                  "PageLog " + (root / "log/page_log").string() + "\nPrintcap " + (root / "printcap").string() + "\n"
                  "ServerKeychain " + (root / "ssl").string() + "\nCreateSelfSignedCerts no\nFileDevice Yes\n");
        // A job that still runs after two minutes is ended by the scheduler itself.
        WriteFile(conf / "cupsd.conf",
                  "Listen " + socket.string() + "\nLogLevel debug\nBrowsing No\nWebInterface No\nMaxJobTime 120\n"
                  "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                  "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n");

        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        const std::string output = (root / "log" / "cupsd.out").string();
        ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        std::vector<std::string> arguments = {QUILBAR_CUPSD, "-f", "-c", (conf / "cupsd.conf").string(), "-s",
                                              (conf / "cups-files.conf").string()};
        std::vector<std::string> environment = BaseEnvironment();
        std::vector<char*> argv, envp;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        for (std::string& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        const int failure = ::posix_spawn(&cupsd, argv[0], &actions, nullptr, argv.data(), envp.data());
        ::posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(failure, 0) << "cannot start " << QUILBAR_CUPSD;

        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (Client({QUILBAR_LPSTAT, "-r"}).out.find("scheduler is running") == std::string::npos) {
            if (::waitpid(cupsd, nullptr, WNOHANG) == cupsd) {
                cupsd = -1;
                FAIL() << "cupsd ended at its start:\n" << ReadFile(output) << ReadFile(errorLog);
            }
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "cupsd did not answer in 30 s:\n" << ReadFile(errorLog);
            std::this_thread::sleep_for(100ms);
        }
    }

    // A client program of CUPS, talking to this scheduler only.
    ProgramRun Client(const std::vector<std::string>& command) const {
        std::vector<std::string> environment = BaseEnvironment();
        environment.push_back("CUPS_SERVER=" + socket.string());
        environment.push_back("CUPS_SERVERROOT=" + (folder.path() / "conf").string());
        environment.push_back("HOME=" + folder.path().string());
        return RunProgram(command, environment, 60s);
    }

    fs::path Device(const std::string& queue) const { return folder.path() / "devices" / (queue + ".prn"); }

    void AddQueue(const std::string& queue, const std::string& printer) const {
        const ProgramRun added = Client({QUILBAR_LPADMIN, "-p", queue, "-v", "file://" + Device(queue).string(), "-P",
                                         PpdFile(printer).string(), "-E"});
        ASSERT_EQ(added.status, 0) << added.err;
    }

    // Submits the file with lp; the job's number, or 0.
    int Submit(const std::string& queue, const fs::path& file, const std::vector<std::string>& options = {}) const {
        std::vector<std::string> command = {QUILBAR_LP, "-d", queue};
        command.insert(command.end(), options.begin(), options.end());
        command.push_back(file.string());
        const ProgramRun submitted = Client(command);
        const std::string prefix = "request id is " + queue + "-";
        const std::size_t at = submitted.out.find(prefix);
        EXPECT_EQ(submitted.status, 0) << submitted.err;
        return at == std::string::npos ? 0 : std::atoi(submitted.out.c_str() + at + prefix.size());
    }

    // The job's state once it is no longer pending or processing (completed,
    // processing-stopped, aborted, canceled), asked of the scheduler with ipptool; empty when
    // it is still not done after a minute.
    std::string WaitForJob(const std::string& queue, int job) const {
        const fs::path request = folder.path() / "job-state.test";
        WriteFile(request,
                  "{\n OPERATION Get-Job-Attributes\n GROUP operation-attributes-tag\n"
                  " ATTR charset attributes-charset utf-8\n ATTR naturalLanguage attributes-natural-language en\n"
                  " ATTR uri printer-uri $uri\n ATTR integer job-id $job\n ATTR name requesting-user-name $user\n"
                  " ATTR keyword requested-attributes job-state\n DISPLAY job-state\n}\n");
        std::string host;
        for (const char c : socket.string()) host += c == '/' ? std::string("%2F") : std::string(1, c);
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            const ProgramRun asked = Client({QUILBAR_IPPTOOL, "-T", "10", "-c", "-d", "job=" + std::to_string(job),
                                             "ipp://" + host + "/printers/" + queue, request.string()});
            const std::size_t line = asked.out.find('\n');
            const std::string state = line == std::string::npos ? "" : asked.out.substr(line + 1, asked.out.find_first_of(",\n", line + 1) - line - 1);
            if (state == "completed" || state == "processing-stopped" || state == "aborted" || state == "canceled") return state;
            std::this_thread::sleep_for(100ms);
        }
        return "";
    }

    std::string JobLog(int job) const {
        std::string lines;
        const std::string log = ReadFile(errorLog);
        const std::string tag = "[Job " + std::to_string(job) + "] ";
        for (std::size_t start = 0; start < log.size();) {
            const std::size_t end = std::min(log.find('\n', start), log.size());
            const std::string line = log.substr(start, end - start);
            if (line.find(tag) != std::string::npos) lines += line + "\n";
            start = end + 1;
        }
        return lines;
    }
};

TEST_F(PrivateScheduler, QueuesPrintWhatQuilbarPrints) {
    AddQueue("epson", "epson");
    AddQueue("oki", "okidata92");
    const fs::path examples = QUILBAR_EXAMPLES;
    // Known by content only, under a name that says nothing.
    const fs::path unnamed = folder.path() / "plot";
    fs::copy_file(examples / "scaled.hgl", unnamed);
    const fs::path big = folder.path() / "big.hgl";
    WriteFile(big, "IN;SP1;PU0,0;PD20000,0,20000,15000,0,15000,0,0;PU2000,2000;CI1500;");
    // A PCL page around HP-GL/2 begins as a raw printer file does: its type is given.
    const fs::path page = folder.path() / "page.pcl";
    WriteFile(page, "\x1b" "E\x1b&l1O\x1b%0BIN;SP1;PU100,100;PD5000,100,5000,4000,100,100;\x1b%0A\x1b" "E");

    struct Case {
        std::string queue;
        fs::path file;
        std::vector<std::string> lp;
        std::vector<std::string> quilbar;
    };
    const std::vector<Case> cases = {
        {"epson", examples / "drawing.hgl", {}, {"--type", "1", "--size", "quarter"}},
        {"oki", unnamed, {"-n", "2", "-o", "PlotSize=Full"}, {"--type", "3", "--size", "full", "--copies", "2"}},
        {"oki", big, {"-o", "PlotFit=True"}, {"--type", "3", "--size", "quarter", "--fit"}},
        {"epson", page, {"-o", "document-format=application/vnd.hp-HPGL"}, {"--type", "1", "--size", "quarter"}},
    };
    for (const Case& c : cases) {
        const int job = Submit(c.queue, c.file, c.lp);
        ASSERT_GT(job, 0);
        ASSERT_EQ(WaitForJob(c.queue, job), "completed") << c.file << "\n" << JobLog(job);
        std::vector<std::string> arguments = c.quilbar;
        arguments.push_back(c.file.string());
        const ProgramRun expected = QuilbarPrints(arguments);
        const std::string printed = ReadFile(Device(c.queue));
        EXPECT_TRUE(printed == expected.out) << c.file << ": " << printed.size() << " bytes, quilbar " << expected.out.size()
                                             << "\n" << JobLog(job);
    }

    // The queue's default, set with lpadmin, for a job that gives none.
    const ProgramRun set = Client({QUILBAR_LPADMIN, "-p", "epson", "-o", "PlotSize-default=Full"});
    ASSERT_EQ(set.status, 0) << set.err;
    const int job = Submit("epson", examples / "labels.hgl");
    ASSERT_EQ(WaitForJob("epson", job), "completed") << JobLog(job);
    const ProgramRun expected = QuilbarPrints({"--type", "1", "--size", "full", (examples / "labels.hgl").string()});
    EXPECT_TRUE(ReadFile(Device("epson")) == expected.out) << JobLog(job);
}

// True when a line of the scheduler's log at the level ("E", "W", "I", "D") holds text.
bool LoggedAt(const std::string& log, const std::string& level, const std::string& text) {
    for (std::size_t start = 0; start < log.size();) {
        const std::size_t end = std::min(log.find('\n', start), log.size());
        if (log.compare(start, level.size() + 2, level + " [") == 0 && log.substr(start, end - start).find(text) != std::string::npos) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

TEST_F(PrivateScheduler, ADamagedFileEndsItsJobWithAnError) {
    AddQueue("oki", "okidata92");
    // A file that holds nothing for quilbar: it begins with Ctrl-Z, the end of a DOS file.
    const fs::path damaged = folder.path() / "damaged.hgl";
    WriteFile(damaged, "\x1aIN;SP1;PU100,100;PD2000,2000;");
    const int job = Submit("oki", damaged, {"-t", "Damaged plot"});
    ASSERT_GT(job, 0);
    EXPECT_EQ(WaitForJob("oki", job), "processing-stopped") << JobLog(job);
    // The reason, at the error level, naming the job by its title; no sheet is fed.
    const std::string reason = "quilbar: Damaged plot: no plot data in it; nothing printed for it";
    const std::string log = JobLog(job);
    EXPECT_TRUE(LoggedAt(log, "E", "[Job " + std::to_string(job) + "] " + reason)) << log;
    EXPECT_EQ(ReadFile(Device("oki")), "");

    // The queue goes on with the next job.
    const fs::path drawing = fs::path(QUILBAR_EXAMPLES) / "drawing.hgl";
    const int next = Submit("oki", drawing);
    ASSERT_EQ(WaitForJob("oki", next), "completed") << JobLog(next);
    EXPECT_TRUE(ReadFile(Device("oki")) == QuilbarPrints({"--type", "3", drawing.string()}).out) << JobLog(next);
}

// quilbar's notices reach the log at the warning level and the job's state, which lpstat -l
// shows; the scheduler counts the plots printed as pages, with their copies. (A job that fails
// shows the scheduler's own "Filter failed" there in the end; its reason is in the log.)
TEST_F(PrivateScheduler, NoticesAreWarningsAndPlotsArePages) {
    AddQueue("oki", "okidata92");
    // A file of today's HP-GL (a circle), so that quilbar has a notice to give.
    const fs::path drawing = folder.path() / "today.hgl";
    WriteFile(drawing, "IN;SP1;PU1000,1000;PD2000,2000;CI500;PU;PA8000,6000;PD;PA9000,6500;");
    const int job = Submit("oki", drawing, {"-t", "Site plan", "-n", "2"});
    ASSERT_GT(job, 0);
    ASSERT_EQ(WaitForJob("oki", job), "completed") << JobLog(job);
    const std::string log = JobLog(job);
    EXPECT_TRUE(LoggedAt(log, "W", "] quilbar: Site plan: rewritten for QUILBAR")) << log;
    EXPECT_TRUE(LoggedAt(log, "W", "] quilbar: Site plan: printed, 2 copies")) << log;
    const ProgramRun status = Client({QUILBAR_LPSTAT, "-l", "-W", "completed", "-o", "oki"});
    EXPECT_NE(status.out.find("Status: quilbar: Site plan: printed, 2 copies"), std::string::npos) << status.out << status.err;
    // One plot, two copies: two sheets.
    const std::string pages = ReadFile(folder.path() / "log" / "page_log");
    EXPECT_NE(pages.find("oki root " + std::to_string(job) + " "), std::string::npos) << pages;
    EXPECT_NE(pages.find("] total 2 "), std::string::npos) << pages;
}

// A canceled job on a printer that still reads: the scheduler signals the filter's process
// group, quilbar among it, and the filter passes its own signal on; quilbar completes the
// graphics line it is in, so that the printer reads the next job's bytes as they are meant.
TEST_F(PrivateScheduler, ACancelledJobEndsInWholeBands) {
    if (std::string_view(QUILBAR_CANCEL).empty()) GTEST_SKIP() << "cancel is not installed (Debian package cups-client)";
    const fs::path backends = folder.Folder("serverbin/backend");
    CopyProgram(QUILBAR_SLOW_BACKEND, backends / "slow");
    // Run as root, as the scheduler runs a backend that others may not run, to write here.
    fs::permissions(backends / "slow", fs::perms::owner_all);
    const fs::path device = Device("slow");
    const ProgramRun added = Client({QUILBAR_LPADMIN, "-p", "slow", "-v", "slow:" + device.string(), "-P",
                                     PpdFile("epson").string(), "-E"});
    ASSERT_EQ(added.status, 0) << added.err;
    const fs::path drawing = fs::path(QUILBAR_EXAMPLES) / "drawing.hgl";
    const std::size_t copy = QuilbarPrints({"--size", "full", drawing.string()}).out.size();

    constexpr int jobs = 10;
    int whole = 0;
    std::string failures;
    for (int k = 0; k < jobs; ++k) {
        fs::remove(device);
        fs::remove(device.string() + ".done");
        const int job = Submit("slow", drawing, {"-n", "100", "-o", "PlotSize=Full"});
        ASSERT_GT(job, 0);
        // Cancelled at a different place in a copy each time.
        const std::uintmax_t cancelAt = 4000 + static_cast<std::uintmax_t>(k) * copy / jobs;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        const auto size = [&device] {
            std::error_code error;
            const std::uintmax_t bytes = fs::file_size(device, error);
            return error ? 0 : bytes;
        };
        while (size() < cancelAt && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        const ProgramRun cancelled = Client({QUILBAR_CANCEL, "slow-" + std::to_string(job)});
        ASSERT_EQ(cancelled.status, 0) << cancelled.err;
        EXPECT_EQ(WaitForJob("slow", job), "canceled") << JobLog(job);
        while (!fs::exists(device.string() + ".done") && std::chrono::steady_clock::now() < deadline + 20s) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(fs::exists(device.string() + ".done")) << "the backend's input never ended\n" << JobLog(job);
        const std::string printed = ReadFile(device);
        std::string end;
        const std::size_t bands = EpsonBands(printed, end);
        if (end.empty() && bands > 0 && printed.size() < 100 * copy) {
            ++whole;
        } else {
            failures += "job " + std::to_string(job) + ": " + std::to_string(printed.size()) + " bytes, " +
                        std::to_string(bands) + " whole bands, then " + std::to_string(end.size()) + " bytes\n";
        }
    }
    EXPECT_EQ(whole, jobs) << failures;
}

// The driver as cmake --install leaves it: the scheduler's data folder holds the installed PPDs
// and types beside the machine's own, and lpadmin -m names a PPD as lpinfo -m lists it.
class InstalledDriverScheduler : public PrivateScheduler {
protected:
    TemporaryFolder destination;

    void SetUp() override {
        SkipWithoutCups();
        if (IsSkipped()) return;
        const ProgramRun install = InstallDriver(destination.path());
        ASSERT_EQ(install.status, 0) << install.out << install.err;
        const fs::path installed = Staged(destination.path(), QUILBAR_CUPS_DATADIR);
        dataDir = folder.Folder("datadir");
        for (const auto& entry : fs::directory_iterator(QUILBAR_CUPS_DATADIR)) {
            const fs::path name = entry.path().filename();
            if (name != "model" && name != "mime") fs::create_symlink(entry.path(), dataDir / name);
        }
        fs::create_directory_symlink(installed / "model", dataDir / "model");
        const fs::path mime = folder.Folder("datadir/mime");
        for (const auto& entry : fs::directory_iterator(installed / "mime")) fs::copy_file(entry.path(), mime / entry.path().filename());
        for (const auto& entry : fs::directory_iterator(fs::path(QUILBAR_CUPS_DATADIR) / "mime")) {
            if (!fs::exists(mime / entry.path().filename())) fs::create_symlink(entry.path(), mime / entry.path().filename());
        }
        typesInServerRoot = false;
        StartScheduler();
    }
};

TEST_F(InstalledDriverScheduler, LpadminMakesQueuesFromTheInstalledPpds) {
    const ProgramRun models = Client({QUILBAR_LPINFO, "-m"});
    ASSERT_EQ(models.status, 0) << models.err;
    for (const std::string& printer : PrinterNames()) {
        EXPECT_NE(models.out.find("quilbar/quilbar-" + printer + ".ppd "), std::string::npos) << models.out;
    }
    const ProgramRun added = Client({QUILBAR_LPADMIN, "-p", "oki", "-v", "file://" + Device("oki").string(), "-m",
                                     "quilbar/quilbar-okidata92.ppd", "-E"});
    ASSERT_EQ(added.status, 0) << added.err;
    const fs::path drawing = fs::path(QUILBAR_EXAMPLES) / "drawing.hgl";
    const int job = Submit("oki", drawing, {"-o", "PlotSize=Full"});
    ASSERT_EQ(WaitForJob("oki", job), "completed") << JobLog(job);
    EXPECT_TRUE(ReadFile(Device("oki")) == QuilbarPrints({"--type", "3", "--size", "full", drawing.string()}).out)
        << JobLog(job);
}

}  // namespace
}  // namespace quilbar::cups::testing
