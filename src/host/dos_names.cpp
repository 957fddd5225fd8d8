/*
 * Turns a typed plot file answer into an open input or a refusal. OpenPlotFile cuts the answer to
 * its name field, picks off the device names, strips a drive prefix and takes the rest through
 * CheckFileName, FindPlotFile and OpenPlotFileEntry in that order. A failure at one of these steps
 * prints an error report on the console output and returns notOpened. What the later hint needs is
 * left in devices.plotFile, whose refusal fields are cleared at the start of each call.
 */
#include "host/dos_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "host/device_internals.h"
#include "host/devices.h"

namespace quilbar {
namespace {

constexpr int nameFieldLength = 21;

bool IsLower(unsigned char c) { return c >= 'a' && c <= 'z'; }
// Only a to z change, by the ASCII distance of 32; bytes from 0x80 up stay as they are, whatever
// the locale.
unsigned char Upper(unsigned char c) { return IsLower(c) ? static_cast<unsigned char>(c - 32) : c; }

std::string UpperCase(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) c = static_cast<char>(Upper(static_cast<unsigned char>(c)));
    return upper;
}

// A dot passes here, because CheckFileName counts the dots itself and accepts at most one.
bool AllowedInFileName(unsigned char c) {
    if (c < 0x20 || c == 0x7F || c >= 0xFD) return false;
    // ':' and '\' too: the plot directory has no drives or subdirectories.
    return std::string_view(" \"*+,/;=?:\\").find(static_cast<char>(c)) == std::string_view::npos;
}

struct NameError {
    const char* cause;
    int code;
    int status;
    const char* rule;   // what the name broke, in the words of today's host
};

constexpr NameError fileNotFound{"File not found", 1004, 0x000A,
                                 "no such file here: a plot file is looked for in the current directory, in any case"};
constexpr NameError badExtension{"File name", 1002, 0x0007, "a DOS file name has at most 3 characters after its dot"};
constexpr NameError badNamePart{"File name", 1005, 0x0007, "a DOS file name has 1 to 8 characters before its dot"};
constexpr NameError badCharacter{"File name", 1007, 0x0007,
                                 "a DOS file name holds no path, blank, control character or byte FD to FF, and none of "
                                 "\" * + , ; = ? \\"};

void WriteErrorReport(Devices& devices, const NameError& error, std::string_view typedName) {
    const auto writeConsoleBytes = [&devices](std::string_view bytes) {
        for (char c : bytes) PutByte(devices.consoleOut, static_cast<std::uint8_t>(c));
        FlushOutput(devices.consoleOut);
    };
    char codes[64];
    // The width of 5 supplies the blank before a four-digit code: 1004 with status 0x000A prints
    // as "Error Code 1004, Status  000A".
    std::snprintf(codes, sizeof codes, "  Error Code%5d, Status  %04X\r\n", error.code, error.status);
    std::string report = "? Error: ";
    report += error.cause;
    report += " error in file ";
    report += typedName;
    report += "\r\n";
    report += codes;
    writeConsoleBytes(report);
}

// Checks name (no drive prefix) as a DOS file name; on success gives the name to look for.
const NameError* CheckFileName(std::string_view name, std::string& checked) {
    int dots = 0;
    for (unsigned char c : name) {
        if (c == '.' && ++dots > 1) return &badCharacter;
        if (c != '.' && !AllowedInFileName(c)) return &badCharacter;
    }
    const std::size_t dot = name.find('.');
    const std::string_view namePart = name.substr(0, dot);
    const std::string_view extension = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
    // Without a dot namePart is the whole name, so PLOTTER12 is refused here for its 9 characters.
    if (namePart.empty() || namePart.size() > 8) return &badNamePart;
    if (extension.size() > 3) return &badExtension;
    checked = UpperCase(namePart);
    // A trailing dot is dropped: "plot." is looked up as PLOT, while "plot.hpg" becomes PLOT.HPG.
    if (!extension.empty()) {
        checked += '.';
        checked += UpperCase(extension);
    }
    return nullptr;
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Upper(static_cast<unsigned char>(a[i])) != Upper(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

}  // namespace

bool FindPlotFile(const std::string& checked, PlotFileEntry& entry) {
    DIR* dir = ::opendir(".");
    if (dir == nullptr) return false;
    bool found = false, exact = false;
    while (const dirent* candidate = ::readdir(dir)) {
        const std::string_view name = candidate->d_name;
        if (!SameIgnoringCase(name, checked)) continue;
        struct stat info {};
        // stat follows symbolic links, so a link to a regular file qualifies, and the device and
        // inode kept are its target's.
        if (::stat(candidate->d_name, &info) != 0 || !S_ISREG(info.st_mode)) continue;
        const bool isExact = name == checked;
        // An exact match replaces whatever was held and shuts out later names. For PLOT.HPG with
        // only plot.hpg and Plot.hpg present, Plot.hpg wins in either reading order, as 'P' sorts
        // before 'p'.
        if (isExact || (!exact && (!found || name < entry.name))) {
            entry = {std::string(name), static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
            found = true;
            exact = exact || isExact;
        }
    }
    ::closedir(dir);
    return found;
}

int OpenPlotFileEntry(const PlotFileEntry& entry) {
    // O_NONBLOCK: a FIFO put in the file's place opens at once instead of waiting for a writer.
    const int fd = ::open(entry.name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_dev) != entry.device ||
        static_cast<std::uint64_t>(info.st_ino) != entry.inode) {
        ::close(fd);
        // Set after close, which may change errno itself; a mere mismatch of file type, device or
        // inode sets no errno.
        errno = ENOENT;
        return -1;
    }
    return fd;
}

PlotFileOpen OpenPlotFile(Devices& devices, CharBuffer& name) {
    ClosePlotFile(devices);
    devices.plotFile.refusedName.clear();
    devices.plotFile.refusal.clear();

    // The whole answer, for the hint after a refusal: the name is its first 21 characters.
    std::string answered;
    for (int k = 2; k <= name.last(); ++k) answered += static_cast<char>(name[k] & 0xFF);
    // Blanks start after the last character: 8 characters (element 1 is 9) are padded from element
    // 10, an empty answer (1) or end of input (-1) from element 2. Beyond 21 characters nothing is
    // padded, and setting element 1 to 22 cuts the name.
    for (int k = (name.last() > 1 ? name.last() : 1) + 1; k <= nameFieldLength + 1; ++k) name[k] = ' ';
    name[1] = nameFieldLength + 1;

    std::string typed;
    for (int k = 2; k <= nameFieldLength + 1; ++k) typed += static_cast<char>(name[k] & 0xFF);
    // For an all-blank field npos + 1 wraps to 0 and everything is erased; the empty name is then
    // refused by CheckFileName as badNamePart.
    typed.erase(typed.find_last_not_of(' ') + 1);

    const std::string upper = UpperCase(typed);
    // Compared before the drive is taken off, so B:CON is looked up as a file named CON.
    if (upper == "CON" || upper == "USER") {
        devices.plotFile.kind = PlotSource::console;
        devices.plotFile.atEnd = false;
        return PlotFileOpen::opened;
    }
    if (upper == "PRN" || upper == "LPT1" || upper == "LINE") return PlotFileOpen::empty;

    // A view into typed, which is left whole so that the error report shows the name with its
    // drive.
    std::string_view bare = typed;
    if (bare.size() >= 2 && bare[1] == ':' &&
        ((bare[0] >= 'A' && bare[0] <= 'Z') || (bare[0] >= 'a' && bare[0] <= 'z'))) {
        bare.remove_prefix(2);
    }
    std::string checked;
    // A refused name is kept for the dialogue's hint as it was answered, all of it, without
    // the drive, which no host path has.
    const auto refuse = [&devices, &answered](const NameError& error) {
        std::string_view whole = answered;
        if (whole.size() >= 2 && whole[1] == ':' && ((whole[0] >= 'A' && whole[0] <= 'Z') || (whole[0] >= 'a' && whole[0] <= 'z'))) {
            whole.remove_prefix(2);
        }
        devices.plotFile.refusedName = whole.substr(0, whole.find_last_not_of(' ') + 1);
        devices.plotFile.refusal = error.rule;
    };
    if (const NameError* error = CheckFileName(bare, checked)) {
        WriteErrorReport(devices, *error, typed);
        refuse(*error);
        return PlotFileOpen::notOpened;
    }
    PlotFileEntry entry;
    const bool found = FindPlotFile(checked, entry);
    // The errno of a failed open is read for the message below, so no call that could change it
    // may come between.
    const int fd = found ? OpenPlotFileEntry(entry) : -1;
    if (fd < 0) {
        // Found and then not opened: the directory changed meanwhile, or the file cannot be read.
        if (found) std::fprintf(stderr, "quilbar: %s: %s\n", entry.name.c_str(), FailureReason(errno).c_str());
        WriteErrorReport(devices, fileNotFound, typed);
        if (!found) refuse(fileNotFound);   // when found, the name was right: the line above says why
        return PlotFileOpen::notOpened;
    }
    return OpenPlotFileDescriptor(devices, fd, entry.name);
}

}  // namespace quilbar
