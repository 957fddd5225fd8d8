#pragma once
// What the CUPS driver's tests share: temporary folders the scheduler's user may enter,
// programs run without a shell and within a time limit, the test filter set up beside the
// quilbar under test, and the plot files of the examples and the corpus.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace quilbar::cups::testing {

namespace fs = std::filesystem;

inline std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFile(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A fresh folder under the system's temporary folder, removed with its contents at the end.
// Others may enter and read it: under a cupsd started as root the filters run as lp.
class TemporaryFolder {
public:
    TemporaryFolder() {
        std::string pattern = (fs::temp_directory_path() / "quilbar-cups-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
            ::chmod(path_.c_str(), 0755);
        }
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    ~TemporaryFolder() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }
    // A folder inside, made with its parents, open to others like this one.
    fs::path Folder(const fs::path& relative) const {
        const fs::path folder = path_ / relative;
        fs::create_directories(folder);
        for (fs::path part = folder; part != path_; part = part.parent_path()) ::chmod(part.c_str(), 0755);
        return folder;
    }

private:
    fs::path path_;
};

struct ProgramRun {
    int status = -1;        // the exit status, or 128 + the signal that ended the program
    bool timedOut = false;  // killed at the time limit
    std::string out;        // standard output
    std::string err;        // standard error
};

// The environment the tests give the programs they run: a fixed PATH, the C locale (CUPS's
// messages are read in English), and the sanitizers' settings when the test has them.
inline std::vector<std::string> BaseEnvironment() {
    std::vector<std::string> environment = {"PATH=/usr/bin:/bin:/usr/sbin:/sbin", "LANG=C", "LC_ALL=C"};
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
    }
    return environment;
}

// Runs arguments[0] (a path) with the arguments and environment, no shell in between,
// standard input from input (or /dev/null), in folder (or the test's own), and kills it when
// it runs past the limit.
inline ProgramRun RunProgram(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                             std::chrono::seconds limit = std::chrono::seconds(120), const fs::path& input = {},
                             const fs::path& folder = {}) {
    ProgramRun run;
    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0) return run;
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        return run;
    }
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    const std::string inputPath = input.empty() ? "/dev/null" : input.string();
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, inputPath.c_str(), O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    if (!folder.empty()) ::posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    std::vector<std::string> argumentCopies = arguments, environmentCopies = environment;
    std::vector<char*> argv, envp;
    for (std::string& argument : argumentCopies) argv.push_back(argument.data());
    argv.push_back(nullptr);
    for (std::string& entry : environmentCopies) envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t child = -1;
    const int failure = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (failure != 0) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        run.err = "cannot start " + arguments[0] + ": " + std::to_string(failure);
        return run;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    pollfd watched[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    char buffer[65536];
    int open = 2;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(child, SIGKILL);
            run.timedOut = true;
            break;
        }
        if (::poll(watched, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (watched[i].fd < 0 || (watched[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            const ssize_t got = ::read(watched[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(watched[i].fd);
                watched[i].fd = -1;
                --open;
            }
        }
    }
    for (const pollfd& pipe : watched) {
        if (pipe.fd >= 0) ::close(pipe.fd);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

inline void CopyProgram(const fs::path& from, const fs::path& to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
}

// The quilbar the tests drive, and the test filter runs.
inline const char* Quilbar() { return QUILBAR_UNDER_TEST; }

// SERVERBIN/filter for CUPS: the test filter as hpgltoquilbar, and beside it the quilbar it
// runs, both copied so that the scheduler's user can run them whatever the build tree's
// permissions.
inline fs::path SetUpServerBin(const TemporaryFolder& folder) {
    const fs::path serverBin = folder.Folder("serverbin");
    const fs::path filters = folder.Folder("serverbin/filter");
    CopyProgram(QUILBAR_CUPS_TEST_FILTER, filters / "hpgltoquilbar");
    CopyProgram(Quilbar(), filters / "quilbar");
    return serverBin;
}

// quilbar's own printer bytes for the arguments (printer bytes to standard output).
inline ProgramRun QuilbarPrints(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {Quilbar(), "--printer", "-"});
    ProgramRun run = RunProgram(arguments, BaseEnvironment());
    if (run.status == 2) {
        run.err = std::string(Quilbar()) + " does not take the command line the driver runs it with (--type, --size, "
                  "--copies, --fit, FILE): a usage error\n" + run.err;
    }
    return run;
}

// Installs the driver as cmake --install does, under destination (DESTDIR).
inline ProgramRun InstallDriver(const fs::path& destination) {
    std::vector<std::string> environment = BaseEnvironment();
    environment.push_back("DESTDIR=" + destination.string());
    return RunProgram({QUILBAR_CMAKE, "-P", QUILBAR_CUPS_INSTALL_SCRIPT}, environment);
}

// Where an absolute install path lies under destination.
inline fs::path Staged(const fs::path& destination, const fs::path& installed) {
    return destination / installed.relative_path();
}

// A PPD with what the filter reads of one: the printer type, and PlotSize and PlotFit with
// their defaults; PlotFit as the driver's PPDs have it (Auto, Yes, No) or, for a queue made
// with its earlier PPDs, as a Boolean (True, False).
inline std::string TestPpd(const std::string& printerType, const std::string& size = "Quarter",
                           const std::string& fit = "Auto", bool booleanFit = false) {
    std::string ppd = "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*cupsModelNumber: " + printerType + "\n"
                      "*OpenUI *PlotSize/Plot Size: PickOne\n*OrderDependency: 10 AnySetup *PlotSize\n"
                      "*DefaultPlotSize: " + size + "\n*PlotSize Quarter/Quarter: \"\"\n*PlotSize Full/Full: \"\"\n"
                      "*CloseUI: *PlotSize\n";
    if (booleanFit) {
        ppd += "*OpenUI *PlotFit/Fit: Boolean\n*OrderDependency: 10 AnySetup *PlotFit\n*DefaultPlotFit: " + fit +
               "\n*PlotFit False/No: \"\"\n*PlotFit True/Yes: \"\"\n*CloseUI: *PlotFit\n";
    } else {
        ppd += "*OpenUI *PlotFit/Fit: PickOne\n*OrderDependency: 10 AnySetup *PlotFit\n*DefaultPlotFit: " + fit +
               "\n*PlotFit Auto/Automatic: \"\"\n*PlotFit Yes/Yes: \"\"\n*PlotFit No/No: \"\"\n*CloseUI: *PlotFit\n";
    }
    return ppd;
}

// The printer types by the names of their PPDs, in the order of quilbar's --type numbers.
inline const std::vector<std::string>& PrinterNames() {
    static const std::vector<std::string> names = {"epson", "prowriter", "okidata92", "okidata82", "ibm"};
    return names;
}

inline fs::path PpdFile(std::string_view printer) {
    return fs::path(QUILBAR_CUPS_PPD_DIR) / ("quilbar-" + std::string(printer) + ".ppd");
}

inline bool PpdsBuilt() { return std::string_view(QUILBAR_CUPS_PPD_DIR) != "" && fs::exists(PpdFile("epson")); }

inline std::vector<fs::path> FilesIn(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (entry.is_regular_file() && entry.path().extension() != ".md") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

inline std::vector<fs::path> ExampleFiles() { return FilesIn(QUILBAR_EXAMPLES); }
inline bool CorpusPresent() { return fs::is_directory(QUILBAR_CORPUS); }
inline std::vector<fs::path> CorpusFiles() { return FilesIn(QUILBAR_CORPUS); }

}  // namespace quilbar::cups::testing
