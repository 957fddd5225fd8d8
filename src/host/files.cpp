#include "host/files.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace quilbar {
namespace {

// The directory part of path ("." for none).
std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// While it lives the stopping signals wait: a file made under a name and the name shown in
// the slot come together, so that a signal never finds the one without the other.
class StopSignalsHeld {
public:
    StopSignalsHeld() {
        sigset_t stopping;
        sigemptyset(&stopping);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stopping, signal);
        ::pthread_sigmask(SIG_BLOCK, &stopping, &before_);
    }
    ~StopSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    StopSignalsHeld(const StopSignalsHeld&) = delete;
    StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

private:
    sigset_t before_;
};

// A new, empty file in directory: unnamed where the file system allows it, so that nothing is
// left behind if the program is ended before it is committed; else under a name of its own,
// shown in the slot.
int MakeFileIn(ReplacingFile& file, const std::string& directory) {
    const int fd = ::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    std::string name = directory + "/.quilbar-XXXXXX";
    const StopSignalsHeld held;
    const int named = ::mkostemp(name.data(), O_CLOEXEC);
    if (named >= 0) {
        file.madeName = name;
        ShowName(file.slot, name);
        // mkostemp makes it 0600; a new file is made as any other.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(named, 0666 & ~mask);
    }
    return named;
}

}  // namespace

void ShowName(NameSlot* slot, const std::string& name) {
    if (slot == nullptr) return;
    slot->set = 0;
    if (name.empty() || name.size() >= slot->name.size()) return;
    std::memcpy(slot->name.data(), name.c_str(), name.size() + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    slot->set = 1;
}

void RemoveShownName(const NameSlot& slot) {
    if (slot.set != 0) ::unlink(slot.name.data());
}

std::string FailureReason(int error) { return std::strerror(error); }

void ReportReadFailure(const std::string& name, int error) {
    std::fprintf(stderr, "quilbar: reading %s: %s; taken as its end\n", name.c_str(), FailureReason(error).c_str());
}

bool OpenReplacing(ReplacingFile& file, const std::string& path, NameSlot* slot) {
    DropReplacing(file);
    file.slot = slot;
    file.target = path;
    file.keep = false;
    struct stat info {};
    const bool exists = ::stat(path.c_str(), &info) == 0;
    if (exists && !S_ISREG(info.st_mode)) {
        // A device or a FIFO takes the bytes as they come; a directory is refused by the open.
        file.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        return file.fd >= 0;
    }
    if (exists && ::access(path.c_str(), W_OK) != 0) return false;
    std::string target = path;
    if (exists) {
        if (char* resolved = ::realpath(path.c_str(), nullptr)) {
            target = resolved;
            std::free(resolved);
        }
        file.keep = true;
        file.mode = info.st_mode & 07777;
        file.owner = info.st_uid;
        file.group = info.st_gid;
    }
    file.fd = MakeFileIn(file, DirectoryOf(target));
    if (file.fd < 0) return false;
    file.replacing = true;
    file.target = target;
    return true;
}

bool CommitReplacing(ReplacingFile& file) {
    if (!file.replacing) return true;
    if (file.keep) {
        // The owner only root can give, the group its members; the mode after them, which a
        // change of owner may clear bits of.
        if (::fchown(file.fd, file.owner, file.group) != 0) ::fchown(file.fd, static_cast<uid_t>(-1), file.group);
        if (::fchmod(file.fd, file.mode) != 0) return false;
    }
    std::string name = file.madeName;
    if (name.empty()) {
        // The unnamed file gets a name of its own first: a link cannot replace a file.
        for (int attempt = 0; name.empty(); ++attempt) {
            std::string candidate =
                DirectoryOf(file.target) + "/.quilbar-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
            const std::string self = "/proc/self/fd/" + std::to_string(file.fd);
            const StopSignalsHeld held;
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                name = candidate;
                ShowName(file.slot, name);
            } else if (errno != EEXIST || attempt > 100) {
                return false;
            }
        }
    }
    if (::rename(name.c_str(), file.target.c_str()) != 0) {
        const int error = errno;
        ::unlink(name.c_str());
        ShowName(file.slot, {});
        file.madeName.clear();
        errno = error;
        return false;
    }
    ShowName(file.slot, {});
    file.replacing = false;
    file.madeName.clear();
    return true;
}

void DropReplacing(ReplacingFile& file) {
    if (file.fd > 2) ::close(file.fd);
    file.fd = -1;
    if (!file.madeName.empty()) ::unlink(file.madeName.c_str());
    ShowName(file.slot, {});
    file.madeName.clear();
    file.replacing = false;
}

int MakeKeptFile() {
    const char* directory = std::getenv("TMPDIR");
    const std::string folder = directory != nullptr && *directory != '\0' ? directory : "/tmp";
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    std::string name = folder + "/.quilbar-XXXXXX";
    const int named = ::mkostemp(name.data(), O_CLOEXEC);
    if (named >= 0) ::unlink(name.c_str());
    return named;
}

int KeepCopyOf(int fd) {
    const int kept = MakeKeptFile();
    if (kept < 0) return -1;
    std::array<char, 1 << 16> block;
    for (;;) {
        const ssize_t got = ::read(fd, block.data(), block.size());
        if (got < 0 && errno == EINTR) continue;
        if (got == 0 && ::lseek(kept, 0, SEEK_SET) == 0) return kept;
        if (got <= 0 || !WriteAll(kept, block.data(), static_cast<std::size_t>(got))) {
            const int error = errno;
            ::close(kept);
            errno = error;
            return -1;
        }
    }
}

bool WriteAll(int fd, const void* bytes, std::size_t count) {
    const auto* from = static_cast<const unsigned char*>(bytes);
    while (count > 0) {
        const ssize_t written = ::write(fd, from, count);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        from += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

bool SameFile(int fd, const std::string& path) {
    struct stat a {}, b {};
    return ::fstat(fd, &a) == 0 && ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat x {}, y {};
    return ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

}  // namespace quilbar
