// Fuzz target: the whole dialogue on arbitrary console bytes, with arbitrary plot files in the
// plot directory.
//
// Input: the console bytes, then up to four plot files, each introduced by the line "%%"
// (the four bytes LF % % LF). The files are named METAFILE (what an empty answer opens),
// A, b.hgl (found by the look-up's case rule as B.HGL) and C.1, so the console part can name
// each; a file whose part is missing is absent. A directory D stands in the plot directory
// too (only regular files count).
//
// The files live in a directory made once at start-up, which is the current directory while
// an input runs. A file is written only when its content differs from the previous input's
// and removed only when its part disappears, so most inputs write at most one file. The
// printer bytes go to a non-blocking pipe of 128 KiB that is drained after every input: one
// full-size copy fits, and an input whose copies would print more (a second full-size copy, a
// sixth of quarter size) ends at the failed write, which bounds the time of one input: dumps
// are most of it. Console output is collected in memory.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "host/devices.h"
#include "dialogue/main_sequence.h"

namespace {

using namespace quilbar;

constexpr std::string_view fileMarker = "\n%%\n";
constexpr std::array<const char*, 4> fileNames = {"METAFILE", "A", "b.hgl", "C.1"};
constexpr const char* directoryName = "D";
constexpr int printerPipeBytes = 1 << 17;
constexpr std::string_view banner = "QUILBAR 1.0 7-28-83 HP-GL PLOTTER EMULATOR\n\r";

struct PlotFileOnDisk {
    bool present = false;
    std::string content;
};

// libFuzzer calls a free function per input, so the run's records live in one harness made
// at start-up.
struct Harness {
    Program program;
    std::string plotDirectory;
    int callerDirectory = -1;   // where libFuzzer keeps its corpus and artifacts
    int printerRead = -1;
    int printerWrite = -1;
    std::string consoleBytes;
    std::string unusedCapture;
    std::array<PlotFileOnDisk, fileNames.size()> files;
    std::array<char, 65536> drain{};
};

Harness* harness = nullptr;

[[noreturn]] void Fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "dialogue_fuzzer: %s: %s\n", what, detail.c_str());
    std::abort();
}

void Check(bool ok, const char* what) {
    if (!ok) Fail(what, std::strerror(errno));
}

void RemovePlotDirectory() {
    if (harness == nullptr || harness->plotDirectory.empty()) return;
    const std::string& dir = harness->plotDirectory;
    for (const char* name : fileNames) ::unlink((dir + "/" + name).c_str());
    ::rmdir((dir + "/" + directoryName).c_str());
    ::rmdir(dir.c_str());
}

void WriteFile(const char* name, std::string_view bytes) {
    const int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    Check(fd >= 0, "cannot write a plot file");
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        Check(written > 0, "cannot write a plot file");
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    ::close(fd);
}

// Brings the plot directory in line with the input's file parts; rest begins at a marker or
// is empty.
void PlaceFiles(Harness& h, std::string_view rest) {
    for (std::size_t i = 0; i < fileNames.size(); ++i) {
        PlotFileOnDisk& file = h.files[i];
        if (rest.starts_with(fileMarker)) {
            rest.remove_prefix(fileMarker.size());
            const std::size_t next = rest.find(fileMarker);
            const std::string_view part = rest.substr(0, next);
            rest = next == std::string_view::npos ? std::string_view{} : rest.substr(next);
            if (!file.present || file.content != part) {
                WriteFile(fileNames[i], part);
                file.content.assign(part);
                file.present = true;
            }
        } else if (file.present) {
            Check(::unlink(fileNames[i]) == 0, "cannot remove a plot file");
            file.present = false;
        }
    }
}

void DrainPrinter(Harness& h) {
    for (;;) {
        const ssize_t got = ::read(h.printerRead, h.drain.data(), h.drain.size());
        if (got > 0) continue;
        if (got < 0 && errno == EINTR) continue;
        Check(got < 0 && errno == EAGAIN, "printer pipe closed");
        return;
    }
}

// A fresh run's state, without rebuilding the program record.
void StartRun(Harness& h, std::string_view console) {
    Program& p = h.program;
    ClosePlotFile(p.devices);
    p.devices.plotFile.cut = {};
    p.devices.printer.fd = -1;   // the printer pipe is the harness's: the devices do not close it
    OpenMemoryDevices(p.devices, h.unusedCapture, h.consoleBytes, console);
    p.devices.printer.capture = nullptr;
    p.devices.printer.fd = h.printerWrite;
    p.devices.printer.name = "printer pipe";
    p.dialogue = MainSequence{};
    p.reader = PlotFileReader{};
    p.canvas.rasterizer = LineRasterizer{};
    p.interpreter = CommandInterpreter{};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    harness = new Harness();
    Harness& h = *harness;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/quilbar-fuzz-XXXXXX";
    Check(::mkdtemp(pattern.data()) != nullptr, "cannot make the plot directory");
    h.plotDirectory = pattern;
    std::atexit(RemovePlotDirectory);
    Check(::mkdir((h.plotDirectory + "/" + directoryName).c_str(), 0755) == 0, "cannot make a directory");
    h.callerDirectory = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    Check(h.callerDirectory >= 0, "cannot open the current directory");

    int fds[2];
    Check(::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0, "cannot make the printer pipe");
    h.printerRead = fds[0];
    h.printerWrite = fds[1];
    Check(::fcntl(h.printerWrite, F_SETPIPE_SZ, printerPipeBytes) >= printerPipeBytes, "cannot size the printer pipe");
    h.consoleBytes.reserve(1 << 16);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Harness& h = *harness;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t firstFile = input.find(fileMarker);
    const std::string_view console = input.substr(0, firstFile);
    const std::string_view files = firstFile == std::string_view::npos ? std::string_view{} : input.substr(firstFile);

    Check(::chdir(h.plotDirectory.c_str()) == 0, "cannot enter the plot directory");
    PlaceFiles(h, files);
    h.consoleBytes.clear();
    StartRun(h, console);

    int status = -1;
    try {
        status = RunMainSequence(h.program);
        Flush(h.program.devices, Channel::printer);
    } catch (const HostFailure& failure) {
        // Only the printer pipe's limit may fail a write here.
        if (std::strstr(failure.what(), std::strerror(EAGAIN)) == nullptr) Fail("unexpected host failure", failure.what());
    }
    ClosePlotFile(h.program.devices);
    DrainPrinter(h);
    Check(::fchdir(h.callerDirectory) == 0, "cannot leave the plot directory");

    const std::string_view out = h.consoleBytes;
    if (!out.starts_with(banner)) Fail("console output does not begin with the banner", std::string(out.substr(0, 64)));
    if (status == 1 && !(out.ends_with(", Status  000A\r\n") || out.ends_with(", Status  0007\r\n"))) {
        Fail("exit status 1 without the I/O error report at the end", std::string(out.substr(out.size() > 64 ? out.size() - 64 : 0)));
    }
    if (status != -1 && status != 0 && status != 1) Fail("exit status", std::to_string(status));
    return 0;
}
