// quilbar: plot files from the command line, or the operator dialogue on the console; the
// printer bytes to a file, a device or standard output.

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "dialogue/command_line.h"
#include "dialogue/main_sequence.h"
#include "front/options.h"
#include "host/devices.h"

namespace {

// The signal handler's only way to the program: it may touch nothing else.
quilbar::PrintStop printStop;

// During a dump a signal asks for the stop that leaves the printer reading text; at any other
// time, and at a second signal of another kind, it ends the program as it would have without
// this handler, removing a printer file not yet committed that has a name. The same signal
// again is the same stop, already under way: a print server signals a job's whole process
// group, and then the filter that runs quilbar passes its own signal on.
extern "C" void OnStopSignal(int signal) {
    if (printStop.signal == signal) return;
    if (printStop.dumping == 0 || printStop.signal != 0) {
        quilbar::RemoveShownName(printStop.made);
        std::signal(signal, SIG_DFL);
        std::raise(signal);
        return;
    }
    printStop.signal = signal;
}

void CatchStopSignals() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

const char* SignalName(int signal) {
    switch (signal) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        default: return "a signal";
    }
}

}  // namespace

int main(int argc, char** argv) {
    quilbar::CommandLine options;
    std::string error;
    const quilbar::front::ProgramText self{"quilbar", quilbar::usageLine, quilbar::helpText, QUILBAR_VERSION};
    if (!quilbar::ParseCommandLine(argc, argv, options, error)) return quilbar::front::UsageError(self, error);
    if (options.help) return quilbar::front::ShowHelp(self);
    if (options.version) return quilbar::front::ShowVersion(self);
    if (options.printerPath == "-") {
        if (const auto refusal = quilbar::front::RefuseTerminal(
                STDOUT_FILENO, "printer bytes",
                "give --printer FILE or a device, or send standard output on: quilbar --printer - FILE | lp -o raw")) {
            std::fprintf(stderr, "quilbar: %s\n", refusal->c_str());
            return 2;
        }
    }

    // A closed pipe must show up as a failed write, not end the program unseen.
    std::signal(SIGPIPE, SIG_IGN);
    // A standard stream that was closed is held open on /dev/null, so that the printer never
    // takes its place; console output to a closed standard output still fails as it should,
    // and so does the printer there (/dev/null is opened for reading only in its place).
    const bool outputClosed = ::fcntl(STDOUT_FILENO, F_GETFD) == -1;
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && ::open("/dev/null", fd == STDOUT_FILENO ? O_RDONLY : O_RDWR) != fd) return 1;
    }
    CatchStopSignals();

    // Default-initialised: the channels' blocks are not cleared, so that their pages are taken
    // only as bytes come.
    auto program = std::make_unique_for_overwrite<quilbar::Program>();
    quilbar::Devices& devices = program->devices;
    devices.printer.stop = &printStop;
    try {
        quilbar::OpenDevices(devices, options.printerPath);
        if (outputClosed) devices.consoleOut.fd = -1;
        const int status = options.files.empty() ? quilbar::RunMainSequence(*program)
                                                 : quilbar::RunCommandLine(*program, options);
        quilbar::CommitPrinter(devices);
        quilbar::ClosePrinter(devices);
        return status;
    } catch (const quilbar::HostFailure& failure) {
        std::fprintf(stderr, "quilbar: %s\n", failure.what());
        quilbar::ClosePrinter(devices);
        return 1;
    } catch (const quilbar::PrintStopped& stopped) {
        std::fprintf(stderr, "quilbar: stopped by %s while printing; the graphics line in progress was completed "
                             "with blank columns and ended\n",
                     SignalName(stopped.signal));
        quilbar::ClosePrinter(devices);
        return 128 + stopped.signal;
    }
}
