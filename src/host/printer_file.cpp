#include "host/printer_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/device_internals.h"
#include "host/devices.h"

namespace quilbar {

namespace {

// The directory part of path ("." for none) and its last name.
std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Tells the signal handler which name of a printer file to remove should a signal end the
// program (none when name is empty).
void ShowMadeName(const OutputChannel& out, const std::string& name) {
    if (out.stop == nullptr) return;
    out.stop->madeNameSet = 0;
    if (name.empty() || name.size() >= out.stop->madeName.size()) return;
    std::memcpy(out.stop->madeName.data(), name.c_str(), name.size() + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    out.stop->madeNameSet = 1;
}

// A new, empty file in directory for the printer's bytes: unnamed where the file system allows
// it, so that nothing is left behind if the program is ended before it is committed; else
// under a name of its own, kept in madeName.
int MakePrinterFile(OutputChannel& out, const std::string& directory) {
    const int fd = ::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    std::string name = directory + "/.quilbar-XXXXXX";
    const int named = ::mkostemp(name.data(), O_CLOEXEC);
    if (named >= 0) {
        out.madeName = name;
        ShowMadeName(out, name);
        // mkostemp makes it 0600; a printer file is made as any other new file.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(named, 0666 & ~mask);
    }
    return named;
}

}  // namespace

void OpenPrinter(OutputChannel& out, const std::string& path) {
    out.written = false;
    out.replacing = false;
    out.path = path;
    out.madeName.clear();
    out.keptMode = -1;
    if (path == "-") {
        out.fd = STDOUT_FILENO;
        return;
    }
    struct stat info {};
    const bool exists = ::stat(path.c_str(), &info) == 0;
    if (exists && !S_ISREG(info.st_mode)) {
        // A device or a FIFO takes the bytes as they come; a directory is refused by the open.
        out.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (out.fd < 0) throw HostFailure(path + ": " + HostReason(errno));
        return;
    }
    if (exists && ::access(path.c_str(), W_OK) != 0) throw HostFailure(path + ": " + HostReason(errno));
    // The file a link names is the one to replace, not the link.
    std::string target = path;
    if (exists) {
        if (char* resolved = ::realpath(path.c_str(), nullptr)) {
            target = resolved;
            std::free(resolved);
        }
        out.keptMode = static_cast<int>(info.st_mode & 07777);
    }
    out.fd = MakePrinterFile(out, DirectoryOf(target));
    if (out.fd < 0) throw HostFailure(path + ": " + HostReason(errno));
    out.replacing = true;
    out.path = target;
}

void CommitPrinter(Devices& devices) {
    OutputChannel& out = devices.printer;
    FlushOutput(out);
    if (!out.replacing || !out.written) return;
    const auto fail = [&out] { throw HostFailure(out.name + ": " + HostReason(errno)); };
    if (out.keptMode >= 0 && ::fchmod(out.fd, static_cast<mode_t>(out.keptMode)) != 0) fail();
    std::string name = out.madeName;
    if (name.empty()) {
        // The unnamed file gets a name of its own first: a link cannot replace a file.
        for (int attempt = 0; name.empty(); ++attempt) {
            std::string candidate = DirectoryOf(out.path) + "/.quilbar-" + std::to_string(::getpid()) + "-" +
                                    std::to_string(attempt);
            const std::string self = "/proc/self/fd/" + std::to_string(out.fd);
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                name = candidate;
                ShowMadeName(out, name);
            } else if (errno != EEXIST || attempt > 100) {
                fail();
            }
        }
    }
    if (::rename(name.c_str(), out.path.c_str()) != 0) {
        const int error = errno;
        ::unlink(name.c_str());
        ShowMadeName(out, {});
        errno = error;
        fail();
    }
    ShowMadeName(out, {});
    out.replacing = false;
    out.madeName.clear();
}

void ClosePrinter(Devices& devices) {
    OutputChannel& out = devices.printer;
    if (out.fd > 2) ::close(out.fd);
    out.fd = -1;
    if (!out.madeName.empty()) ::unlink(out.madeName.c_str());
    ShowMadeName(out, {});
    out.madeName.clear();
    out.replacing = false;
}

}  // namespace quilbar
