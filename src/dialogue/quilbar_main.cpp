// quilbar: the operator dialogue on the console, the printer bytes to a file or device.

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "host/devices.h"
#include "dialogue/main_sequence.h"

namespace {

constexpr const char* usageLine = "usage: quilbar [--printer PATH] [--help] [--version]\n";

void PrintHelp() {
    std::fputs(usageLine, stdout);
    std::fputs(
        "Draws an HP-GL plot file as a dot-matrix printer picture, after a console dialogue:\n"
        "printer type, plot size, plot file (in the current directory), number of copies.\n"
        "\n"
        "  --printer PATH  where the printer bytes go: a file (created or truncated), a\n"
        "                  device such as /dev/usb/lp0, or a FIFO (default: quilbar.prn)\n"
        "  --help          show this help and exit\n"
        "  --version       show the version and exit\n"
        "\n"
        "Exit status: 0 at a normal end, 1 when the plot file cannot be opened or a\n"
        "printer or console write fails, 2 for a usage error.\n",
        stdout);
}

int UsageError() {
    std::fputs(usageLine, stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string printerPath = "quilbar.prn";
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help") {
            PrintHelp();
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
        if (arg == "--version") {
            std::fputs("quilbar " QUILBAR_VERSION "\n", stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
        if (arg == "--printer" && i + 1 < argc) {
            printerPath = argv[++i];
        } else if (arg.starts_with("--printer=") && arg.size() > 10) {
            printerPath = std::string(arg.substr(10));
        } else {
            return UsageError();
        }
    }
    if (printerPath.empty()) return UsageError();

    // A closed pipe must show up as a failed write, not end the program unseen.
    std::signal(SIGPIPE, SIG_IGN);
    // A standard stream that was closed is held open on /dev/null, so that the printer never
    // takes its place; console output to a closed standard output still fails as it should.
    const bool outputClosed = ::fcntl(STDOUT_FILENO, F_GETFD) == -1;
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && ::open("/dev/null", O_RDWR) != fd) return 1;
    }

    // Default-initialised: the channels' blocks are not cleared, so that their pages are taken
    // only as bytes come.
    auto program = std::make_unique_for_overwrite<quilbar::Program>();
    try {
        quilbar::OpenDevices(program->devices, printerPath);
        if (outputClosed) program->devices.consoleOut.fd = -1;
        const int status = quilbar::RunMainSequence(*program);
        quilbar::Flush(program->devices, quilbar::Channel::printer);
        return status;
    } catch (const quilbar::HostFailure& failure) {
        std::fprintf(stderr, "quilbar: %s\n", failure.what());
        return 1;
    }
}
