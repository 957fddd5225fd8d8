// Fuzz target: any bytes as a file named on the command line, through the rule that decides
// its reading. The input's first byte picks the printer (bits 0 to 2, 1..5) and the size
// (bit 3); the rest is the file, given as a file of its own and, when bit 4 is set, through a
// pipe, which the command line keeps while it reads it (inputs stay within a pipe's buffer).
//
// Besides the sanitizers, the target checks that what is printed is one reading's page, never
// a mixture: the bytes of the file read as the dialogue reads it (--raw), or of its lowered
// form plotted so, or nothing at all with exit status 1 (no plot data).

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "dialogue/command_line.h"
#include "dialogue/main_sequence.h"
#include "prep/hpgl_converter.h"

namespace {

using namespace quilbar;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "front_door_fuzzer: %s\n", what);
    std::abort();
}

struct Run {
    int status = 0;
    std::string printer;
};

// A file of no name holding bytes, as a path the command line opens.
struct MemoryFile {
    int fd = -1;
    explicit MemoryFile(std::string_view bytes) : fd(::memfd_create("plot", MFD_CLOEXEC)) {
        if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) Fail("memfd");
    }
    ~MemoryFile() { ::close(fd); }
    std::string Path() const { return "/proc/self/fd/" + std::to_string(fd); }
};

// One run of the command line on path with a fresh program's records, printing into memory.
Run Plot(Program& program, const std::string& path, std::int16_t type, std::int16_t size, bool raw) {
    program = Program{};
    Run run;
    std::string console;
    OpenMemoryDevices(program.devices, run.printer, console, {});
    CommandLine options;
    options.printerType = type;
    options.plotSize = size;
    options.raw = raw;
    options.quiet = true;
    options.files = {path};
    run.status = RunCommandLine(program, options);
    ClosePrinter(program.devices);
    return run;
}

// The same run with the file's bytes coming through a pipe, which holds all of an input.
Run PlotFromPipe(Program& program, std::string_view bytes, std::int16_t type, std::int16_t size) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) Fail("pipe");
    if (::write(ends[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) Fail("pipe write");
    ::close(ends[1]);
    const Run run = Plot(program, "/proc/self/fd/" + std::to_string(ends[0]), type, size, false);
    ::close(ends[0]);
    return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static Program* const program = new Program();
    const std::int16_t type = static_cast<std::int16_t>(data[0] % 8 % 5 + 1);
    const std::int16_t plotSize = (data[0] & 8) != 0 ? 2 : 1;
    const std::string_view file(reinterpret_cast<const char*>(data + 1), size - 1);

    const MemoryFile input(file);
    const Run chosen = (data[0] & 16) != 0 ? PlotFromPipe(*program, file, type, plotSize)
                                           : Plot(*program, input.Path(), type, plotSize, false);
    if (chosen.status == 1 && chosen.printer.empty()) return 0;   // no plot data, nothing printed
    if (chosen.status != 0) Fail("a plot that was printed ended with a failure");
    if (chosen.printer == Plot(*program, input.Path(), type, plotSize, true).printer) return 0;
    const MemoryFile lowered(prep::ConvertText(file, false));
    if (chosen.printer == Plot(*program, lowered.Path(), type, plotSize, true).printer) return 0;
    const MemoryFile fitted(prep::ConvertText(file, true));
    if (chosen.printer == Plot(*program, fitted.Path(), type, plotSize, true).printer) return 0;
    Fail("the printed page is neither the 1983 reading's nor the lowered file's");
}
