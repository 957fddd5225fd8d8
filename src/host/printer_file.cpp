#include "host/printer_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "host/device_internals.h"
#include "host/devices.h"

namespace quilbar {

void OpenPrinter(OutputChannel& out, const std::string& path) {
    out.written = false;
    if (path == "-") {
        DropReplacing(out.file);
        // Refused now, not at the first write: a standard output closed (held on /dev/null for
        // reading by main) or open for reading only would take nothing.
        const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
        if (flags == -1 || (flags & O_ACCMODE) == O_RDONLY) throw HostFailure("standard output: " + FailureReason(EBADF));
        out.fd = STDOUT_FILENO;
        return;
    }
    if (!OpenReplacing(out.file, path, out.stop != nullptr ? &out.stop->made : nullptr)) {
        out.fd = -1;
        throw HostFailure(path + ": " + FailureReason(errno));
    }
    out.fd = out.file.fd;
}

void CommitPrinter(Devices& devices) {
    OutputChannel& out = devices.printer;
    FlushOutput(out);
    if (!out.file.replacing || !out.written) return;
    if (!CommitReplacing(out.file)) throw HostFailure(out.name + ": " + FailureReason(errno));
}

void ClosePrinter(Devices& devices) {
    OutputChannel& out = devices.printer;
    if (out.file.fd < 0 && out.fd > 2) ::close(out.fd);
    out.fd = -1;
    DropReplacing(out.file);
}

}  // namespace quilbar
