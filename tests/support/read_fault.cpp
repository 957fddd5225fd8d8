// Preloaded into the program by a test (LD_PRELOAD): read() of the file named by
// QUILBAR_READ_FAULT ("NAME:BYTES") fails with EIO once BYTES of it have been read, and
// pread() of it once it asks for bytes from offset BYTES on, as a failing disk would.

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using ReadFunction = ssize_t (*)(int, void*, size_t);
using PreadFunction = ssize_t (*)(int, void*, size_t, off_t);

long long bytesRead = 0;

// True when fd is open on a file whose name ends with name.
bool IsTheFile(int fd, const char* name, std::size_t nameLength) {
    char link[64];
    char path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = ::readlink(link, path, sizeof path);
    if (length <= 0 || static_cast<std::size_t>(length) < nameLength) return false;
    return std::memcmp(path + length - static_cast<ssize_t>(nameLength), name, nameLength) == 0 &&
           (static_cast<std::size_t>(length) == nameLength || path[length - static_cast<ssize_t>(nameLength) - 1] == '/');
}

}  // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t count) {
    static const auto realRead = reinterpret_cast<ReadFunction>(::dlsym(RTLD_NEXT, "read"));
    const char* const fault = std::getenv("QUILBAR_READ_FAULT");
    const char* const colon = fault != nullptr ? std::strchr(fault, ':') : nullptr;
    if (fd > 2 && colon != nullptr && IsTheFile(fd, fault, static_cast<std::size_t>(colon - fault))) {
        const long long limit = std::atoll(colon + 1);
        if (bytesRead >= limit) {
            errno = EIO;
            return -1;
        }
        const ssize_t got = realRead(fd, buffer, count);
        if (got > 0) bytesRead += got;
        return got;
    }
    return realRead(fd, buffer, count);
}

extern "C" ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
    static const auto realPread = reinterpret_cast<PreadFunction>(::dlsym(RTLD_NEXT, "pread"));
    const char* const fault = std::getenv("QUILBAR_READ_FAULT");
    const char* const colon = fault != nullptr ? std::strchr(fault, ':') : nullptr;
    if (fd > 2 && colon != nullptr && IsTheFile(fd, fault, static_cast<std::size_t>(colon - fault))) {
        const long long limit = std::atoll(colon + 1);
        if (offset >= limit) {
            errno = EIO;
            return -1;
        }
        if (static_cast<long long>(count) > limit - offset) count = static_cast<size_t>(limit - offset);
    }
    return realPread(fd, buffer, count, offset);
}

extern "C" ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) { return pread(fd, buffer, count, offset); }
