#include "host/devices.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace quilbar {
namespace {

constexpr std::uint8_t carriageReturn = 0x0D;
constexpr std::uint8_t lineFeed = 0x0A;
constexpr std::uint8_t endOfFileMark = 0x1A;   // Ctrl-Z
constexpr std::size_t consoleLineLimit = 126;  // what the console's line input takes
constexpr int nameFieldLength = 21;
constexpr int lineChars = 80;                  // what a plot file line keeps

std::string HostReason(int error) { return std::strerror(error); }

void WriteAll(OutputChannel& out, const std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t written = ::write(out.fd, bytes, count);
        if (written < 0) {
            if (errno == EINTR) continue;
            throw HostFailure(out.name + ": " + HostReason(errno));
        }
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
}

void FlushOutput(OutputChannel& out) {
    if (out.used == 0) return;
    const std::size_t count = out.used;
    out.used = 0;
    out.written = true;
    if (out.capture != nullptr) {
        out.capture->append(reinterpret_cast<const char*>(out.block.data()), count);
        return;
    }
    WriteAll(out, out.block.data(), count);
}

void PutByte(OutputChannel& out, std::uint8_t byte) {
    if (out.used == out.block.size()) FlushOutput(out);
    out.block[out.used++] = byte;
}

OutputChannel& OutputOf(Devices& devices, Channel channel) {
    return channel == Channel::printer ? devices.printer : devices.consoleOut;
}

void OpenSource(InputSource& source, int fd, std::string name) {
    if (source.fd >= 0 && source.fd != fd && source.fd > 2) ::close(source.fd);
    source.fd = fd;
    source.name = std::move(name);
    source.memory = {};
    source.data = source.block.data();
    source.pos = source.end = 0;
    source.physicalEnd = false;
    source.skipLineFeed = false;
    source.keepFd = -1;
    source.keepError = 0;
}

// Copies a block just read to the source's keep file.
void KeepBlock(InputSource& source, std::size_t count) {
    const std::uint8_t* bytes = source.block.data();
    while (count > 0 && source.keepError == 0) {
        const ssize_t written = ::write(source.keepFd, bytes, count);
        if (written < 0) {
            if (errno != EINTR) source.keepError = errno;
            continue;
        }
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
}

void OpenMemorySource(InputSource& source, std::string_view bytes, std::string name) {
    OpenSource(source, -1, std::move(name));
    source.memory = bytes;
    source.data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    source.end = bytes.size();
    source.physicalEnd = true;   // everything is there already
}

// Makes at least one byte available; false at the physical end. A read error other than the
// end counts as the end, with a notice, so that nothing waits on a source that keeps failing.
bool Fill(InputSource& source) {
    if (source.pos < source.end) return true;
    if (source.physicalEnd || source.fd < 0) {
        source.physicalEnd = true;
        return false;
    }
    for (;;) {
        const ssize_t got = ::read(source.fd, source.block.data(), source.block.size());
        if (got > 0) {
            source.data = source.block.data();
            source.pos = 0;
            source.end = static_cast<std::size_t>(got);
            if (source.keepFd >= 0) KeepBlock(source, source.end);
            return true;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            std::fprintf(stderr, "quilbar: reading %s: %s; taken as its end\n", source.name.c_str(),
                         HostReason(errno).c_str());
            source.readFailed = true;
        }
        source.physicalEnd = true;
        return false;
    }
}

// Stores the kept characters of a line into buf the way every line read ends: blanks after
// the line's end, element 1 at the last character that is neither a blank nor 0.
void StoreLine(CharBuffer& buf, const std::uint8_t* kept, int keptCount, int maxChars) {
    int last = 1;
    for (int i = 1; i <= maxChars; ++i) {
        const std::int16_t code = i <= keptCount ? kept[i - 1] : ' ';
        buf[i + 1] = code;
        if (code != ' ' && code != 0) last = i + 1;
    }
    buf[1] = static_cast<std::int16_t>(last);
}

int KeepLimit(const CharBuffer& buf, std::int16_t maxChars) {
    int limit = maxChars < buf.capacity ? maxChars : buf.capacity;
    return limit < 0 ? 0 : limit;
}

// One console line: ended by LF, CR or CR LF; at most 126 bytes taken. A line that starts
// with Ctrl-Z, and the physical end, are the end of input, which then stays.
void ReadConsoleLine(Devices& devices, CharBuffer& buf, std::int16_t maxChars) {
    ConsoleInput& console = devices.consoleIn;
    InputSource& in = console.source;
    // At a terminal an input ended (Ctrl-D) leaves the cursor on the question's line: the next
    // output, or the shell's prompt, is to start on a line of its own.
    const auto endOfInput = [&] {
        console.atEnd = true;
        buf[1] = -1;
        if (console.isTerminal) {
            PutByte(devices.consoleOut, lineFeed);
            PutByte(devices.consoleOut, carriageReturn);
            FlushOutput(devices.consoleOut);
        }
    };
    if (console.atEnd) {
        endOfInput();
        return;
    }
    std::array<std::uint8_t, consoleLineLimit> line{};
    std::size_t taken = 0;
    bool anyByte = false;
    bool ended = false;
    while (!ended && Fill(in)) {
        const std::uint8_t byte = in.data[in.pos++];
        if (in.skipLineFeed) {
            in.skipLineFeed = false;
            if (byte == lineFeed) continue;
        }
        if (byte == carriageReturn || byte == lineFeed) {
            in.skipLineFeed = byte == carriageReturn;
            ended = true;
            anyByte = true;
            break;
        }
        anyByte = true;
        if (taken < line.size()) line[taken++] = byte;
    }
    if (!anyByte) {
        endOfInput();
        return;
    }
    // The input service moved to a new line after Enter; a terminal's echo has done it already.
    if (!console.isTerminal) {
        PutByte(devices.consoleOut, lineFeed);
        FlushOutput(devices.consoleOut);
    }
    if (taken > 0 && line[0] == endOfFileMark) {
        console.atEnd = true;
        buf[1] = -1;
        return;
    }
    const int keep = KeepLimit(buf, maxChars);
    StoreLine(buf, line.data(), taken < static_cast<std::size_t>(keep) ? static_cast<int>(taken) : keep,
              keep);
}

// The first CR, LF or Ctrl-Z in [p, end), or end. A plot file line is some 70 bytes: the
// three are looked for together, 16 bytes at a time, rather than by a call each.
const std::uint8_t* FindLineBreak(const std::uint8_t* p, const std::uint8_t* end) {
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8(static_cast<char>(carriageReturn));
    const __m128i lf = _mm_set1_epi8(static_cast<char>(lineFeed));
    const __m128i ctrlZ = _mm_set1_epi8(static_cast<char>(endOfFileMark));
    for (; end - p >= 16; p += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, cr), _mm_cmpeq_epi8(bytes, lf)),
                                         _mm_cmpeq_epi8(bytes, ctrlZ));
        const int mask = _mm_movemask_epi8(hit);
        if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    }
#endif
    for (; p < end; ++p) {
        if (*p == carriageReturn || *p == lineFeed || *p == endOfFileMark) return p;
    }
    return end;
}

// Blanks over chars[from, to), eight at a time where they fit.
void StoreBlanks(std::int16_t* chars, int from, int to) {
    int i = from;
#if defined(__SSE2__)
    const __m128i blanks = _mm_set1_epi16(' ');
    for (; i + 8 <= to; i += 8) _mm_storeu_si128(reinterpret_cast<__m128i*>(chars + i), blanks);
#endif
    for (; i < to; ++i) chars[i] = ' ';
}

// Element 1 of a line of count kept characters: the index of the last that is neither a blank
// nor 0, or 1.
std::int16_t LastKept(const std::int16_t* chars, int count) {
    while (count > 0 && (chars[count - 1] == ' ' || chars[count - 1] == 0)) --count;
    return static_cast<std::int16_t>(count + 1);
}

// A line of at most lineChars characters that lies whole in the block ahead of its CR or LF,
// as nearly every line does: looked for, and widened into chars, sixteen bytes a step; the
// step that holds the line break puts blanks behind the line, and blanks go over what the
// line before (held characters of it) left beyond that. False when the line is not such a
// line: nothing has been taken from the block then, and only characters of the line have
// been written into chars.
[[gnu::always_inline]] inline bool ReadWholeLine(InputSource& in, std::int16_t* chars, int& held, std::int16_t& last,
                                                 const std::uint8_t*& bytes) {
#if defined(__SSE2__)
    const std::uint8_t* const from = in.data + in.pos;
    const std::ptrdiff_t available = static_cast<std::ptrdiff_t>(in.end - in.pos);
    const __m128i zero = _mm_setzero_si128();
    for (int k = 0; k < lineChars && available - k >= 16; k += 16) {
        const __m128i step = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + k));
        const __m128i breaks = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(step, _mm_set1_epi8(static_cast<char>(carriageReturn))),
                         _mm_cmpeq_epi8(step, _mm_set1_epi8(static_cast<char>(lineFeed)))),
            _mm_cmpeq_epi8(step, _mm_set1_epi8(static_cast<char>(endOfFileMark))));
        const int mask = _mm_movemask_epi8(breaks);
        if (mask == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(chars + k), _mm_unpacklo_epi8(step, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(chars + k + 8), _mm_unpackhi_epi8(step, zero));
            continue;
        }
        const int inStep = __builtin_ctz(static_cast<unsigned>(mask));
        const std::uint8_t lineBreak = from[k + inStep];
        if (lineBreak == endOfFileMark) return false;
        // In the step, the codes of the line and blanks behind it.
        const __m128i rest = _mm_set1_epi16(static_cast<std::int16_t>(inStep));
        const __m128i blanks = _mm_set1_epi16(' ');
        const auto blend = [&](__m128i codes, __m128i index) {
            const __m128i inLine = _mm_cmplt_epi16(index, rest);
            return _mm_or_si128(_mm_and_si128(inLine, codes), _mm_andnot_si128(inLine, blanks));
        };
        _mm_storeu_si128(reinterpret_cast<__m128i*>(chars + k),
                         blend(_mm_unpacklo_epi8(step, zero), _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(chars + k + 8),
                         blend(_mm_unpackhi_epi8(step, zero), _mm_setr_epi16(8, 9, 10, 11, 12, 13, 14, 15)));
        const int length = k + inStep;
        // Sixteen bytes may be loaded from any of the line's characters, only within the block.
        bytes = available - length >= 16 ? from : nullptr;
        if (held > k + 16) StoreBlanks(chars, k + 16, held);
        held = length;
        in.pos += static_cast<std::size_t>(length) + 1;
        if (lineBreak == carriageReturn) {
            // The LF of a CR LF is taken with it, or, at the end of the block, when the next
            // line is read.
            if (in.pos < in.end) {
                if (in.data[in.pos] == lineFeed) ++in.pos;
            } else {
                in.skipLineFeed = true;
            }
        }
        last = LastKept(chars, length);
        return true;
    }
#else
    (void)in, (void)chars, (void)held, (void)last, (void)bytes;
#endif
    return false;
}

// One plot file line: ended by CR, LF or CR LF; Ctrl-Z or the physical end ends the file.
// Only the first keep characters are kept; the rest is passed over and counted. The kept
// characters go straight into chars, the line's element 2 on, with blanks behind them up to
// keep; they are not touched when the file has ended. Of the elements behind the kept
// characters only the first held can hold anything but blanks (keep when that is not known):
// only those are blanked, and held becomes this line's count. wholeLineTried: the caller has
// just found that ReadWholeLine cannot take the line as it stands.
std::int16_t ReadPlotFileLineChars(InputSource& in, bool& atEnd, CutLines& cut, std::int16_t* chars, int keep,
                                   int& held, bool wholeLineTried = false) {
    if (atEnd) return -1;
    if (in.skipLineFeed && Fill(in)) {
        in.skipLineFeed = false;
        if (in.data[in.pos] == lineFeed) ++in.pos;
    }
    if (keep == lineChars && !wholeLineTried && Fill(in)) {
        std::int16_t last = 1;
        const std::uint8_t* bytes = nullptr;
        if (ReadWholeLine(in, chars, held, last, bytes)) return last;
    }
    int keptCount = 0;
    long long passedOver = 0;
    bool anyByte = false;
    for (;;) {
        if (!Fill(in)) {
            atEnd = true;
            break;
        }
        if (in.skipLineFeed) {
            in.skipLineFeed = false;
            if (in.data[in.pos] == lineFeed) {
                ++in.pos;
                continue;
            }
        }
        const std::uint8_t* const from = in.data + in.pos;
        const std::uint8_t* const stop = in.data + in.end;
        const std::uint8_t* const lineBreak = FindLineBreak(from, stop);
        const int length = static_cast<int>(lineBreak - from);
        if (length > 0) {
            anyByte = true;
            const int take = length < keep - keptCount ? length : keep - keptCount;
            for (int i = 0; i < take; ++i) chars[keptCount + i] = from[i];
            keptCount += take;
            passedOver += length - take;
        }
        if (lineBreak == stop) {
            in.pos = in.end;
            continue;
        }
        const std::uint8_t byte = *lineBreak;
        in.pos = static_cast<std::size_t>(lineBreak + 1 - in.data);
        if (byte == endOfFileMark) {
            atEnd = true;
        } else {
            in.skipLineFeed = byte == carriageReturn;
            anyByte = true;
        }
        break;
    }
    if (passedOver > 0) {
        ++cut.lines;
        cut.characters += passedOver;
    }
    if (!anyByte) {
        atEnd = true;
        return -1;
    }
    StoreBlanks(chars, keptCount, held > keptCount ? held : keptCount);
    held = keptCount;
    return LastKept(chars, keptCount);
}

bool IsLower(unsigned char c) { return c >= 'a' && c <= 'z'; }
unsigned char Upper(unsigned char c) { return IsLower(c) ? static_cast<unsigned char>(c - 32) : c; }

std::string UpperCase(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) c = static_cast<char>(Upper(static_cast<unsigned char>(c)));
    return upper;
}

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
    if (namePart.empty() || namePart.size() > 8) return &badNamePart;
    if (extension.size() > 3) return &badExtension;
    checked = UpperCase(namePart);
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
        if (::stat(candidate->d_name, &info) != 0 || !S_ISREG(info.st_mode)) continue;
        const bool isExact = name == checked;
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
        errno = ENOENT;
        return -1;
    }
    return fd;
}

bool InputFailed(const Devices& devices) {
    return devices.consoleIn.source.readFailed || devices.plotFile.source.readFailed;
}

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

void OpenPrinter(OutputChannel& out, const std::string& path) {
    out.written = false;
    out.replacing = false;
    out.path = path;
    out.madeName.clear();
    out.keptMode = -1;
    if (path == "-") {
        // Refused now, not at the first write: a standard output closed (held on /dev/null for
        // reading by main) or open for reading only would take nothing.
        const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
        if (flags == -1 || (flags & O_ACCMODE) == O_RDONLY) throw HostFailure("standard output: " + HostReason(EBADF));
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

}  // namespace

void OpenDevices(Devices& devices, const std::string& printerPath) {
    ClosePrinter(devices);
    devices.printer.capture = nullptr;
    devices.printer.used = 0;
    devices.printer.name = printerPath == "-" ? "standard output" : printerPath;
    OpenPrinter(devices.printer, printerPath);
    devices.consoleOut.fd = STDOUT_FILENO;
    devices.consoleOut.capture = nullptr;
    devices.consoleOut.used = 0;
    devices.consoleOut.name = "standard output";
    OpenSource(devices.consoleIn.source, STDIN_FILENO, "standard input");
    devices.consoleIn.atEnd = false;
    devices.consoleIn.isTerminal = ::isatty(STDIN_FILENO) == 1;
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

void OpenMemoryDevices(Devices& devices, std::string& printerBytes, std::string& consoleBytes,
                       std::string_view consoleInput) {
    ClosePrinter(devices);
    devices.printer.capture = &printerBytes;
    devices.printer.used = 0;
    devices.printer.name = "printer";
    devices.consoleOut.fd = -1;
    devices.consoleOut.capture = &consoleBytes;
    devices.consoleOut.used = 0;
    devices.consoleOut.name = "console";
    OpenMemorySource(devices.consoleIn.source, consoleInput, "console input");
    devices.consoleIn.atEnd = false;
    devices.consoleIn.isTerminal = false;
}

void WriteChars(Devices& devices, Channel channel, const CharBuffer& buf) {
    OutputChannel& out = OutputOf(devices, channel);
    const int last = buf.last() < buf.capacity + 1 ? buf.last() : buf.capacity + 1;
    // The low bytes of the elements, as many at a time as the block has room for.
    for (int k = 2; k <= last;) {
        if (out.used == out.block.size()) FlushOutput(out);
        const int room = static_cast<int>(out.block.size() - out.used);
        const int count = last - k + 1 < room ? last - k + 1 : room;
        std::uint8_t* const to = out.block.data() + out.used;
        for (int i = 0; i < count; ++i) to[i] = static_cast<std::uint8_t>(buf[k + i] & 0xFF);
        out.used += static_cast<std::size_t>(count);
        k += count;
    }
    if (channel != Channel::printer) FlushOutput(out);
}

void WriteLine(Devices& devices, Channel channel, const CharBuffer& buf) {
    WriteChars(devices, channel, buf);
    OutputChannel& out = OutputOf(devices, channel);
    PutByte(out, lineFeed);
    PutByte(out, carriageReturn);
    if (channel != Channel::printer) FlushOutput(out);
}

void Flush(Devices& devices, Channel channel) { FlushOutput(OutputOf(devices, channel)); }

void ReadLine(Devices& devices, Channel channel, CharBuffer& buf, std::int16_t maxChars) {
    if (channel == Channel::plotFile && devices.plotFile.kind != PlotSource::console) {
        if (devices.plotFile.kind == PlotSource::closed) {
            buf[1] = -1;
            return;
        }
        PlotFileInput& plot = devices.plotFile;
        const int keep = KeepLimit(buf, maxChars);
        int held = keep;
        buf[1] = ReadPlotFileLineChars(plot.source, plot.atEnd, plot.cut, &buf.element[2], keep, held);
        return;
    }
    ReadConsoleLine(devices, buf, maxChars);
}

std::int16_t ReadPlotFileLine(Devices& devices, CharBuffer& buf, int& held, const std::uint8_t*& bytes) {
    bytes = nullptr;
    PlotFileInput& plot = devices.plotFile;
    if ((plot.kind != PlotSource::file && plot.kind != PlotSource::memory) || buf.capacity < lineChars) {
        ReadLine(devices, Channel::plotFile, buf, lineChars);
        held = lineChars;
        return buf.last();
    }
    InputSource& in = plot.source;
    std::int16_t* const chars = &buf.element[2];
    std::int16_t last = 1;
    const bool ready = !plot.atEnd && !in.skipLineFeed && in.pos != in.end;
    if (!ready || !ReadWholeLine(in, chars, held, last, bytes)) {
        bytes = nullptr;
        last = ReadPlotFileLineChars(in, plot.atEnd, plot.cut, chars, lineChars, held, ready);
    }
    buf[1] = last;
    return last;
}

std::int16_t ParseInteger(const CharBuffer& buf, std::int16_t& pos) {
    // Positions count from 1: the character after the first pos is element pos + 2.
    const int stored = static_cast<int>(buf.element.size()) - 2;
    const int count = buf.last() - 1 < stored ? buf.last() - 1 : stored;
    if (pos < 0 || pos >= count) return 0;
    const auto character = [&buf](int k) { return buf[k + 1]; };   // character k is element k + 1
    const auto isDigit = [](std::int16_t c) { return c >= '0' && c <= '9'; };
    bool negative = false;
    int k = pos + 1;
    while (k <= count && !isDigit(character(k))) {
        if (character(k) == '-') negative = true;
        ++k;
    }
    if (k > count) return 0;
    std::uint16_t value = 0;   // unsigned, so that the 16-bit wrap is defined
    for (; k <= count && isDigit(character(k)); ++k) {
        value = static_cast<std::uint16_t>(value * 10u + static_cast<unsigned>(character(k) - '0'));
    }
    if (negative) value = static_cast<std::uint16_t>(0u - value);
    pos = static_cast<std::int16_t>(k);   // the character that ended the number counts as used
    return static_cast<std::int16_t>(value);
}

PlotFileOpen OpenPlotFile(Devices& devices, CharBuffer& name) {
    ClosePlotFile(devices);
    devices.plotFile.refusedName.clear();
    devices.plotFile.refusal.clear();

    // The whole answer, for the hint after a refusal: the name is its first 21 characters.
    std::string answered;
    for (int k = 2; k <= name.last(); ++k) answered += static_cast<char>(name[k] & 0xFF);
    for (int k = (name.last() > 1 ? name.last() : 1) + 1; k <= nameFieldLength + 1; ++k) name[k] = ' ';
    name[1] = nameFieldLength + 1;

    std::string typed;
    for (int k = 2; k <= nameFieldLength + 1; ++k) typed += static_cast<char>(name[k] & 0xFF);
    typed.erase(typed.find_last_not_of(' ') + 1);

    const std::string upper = UpperCase(typed);
    if (upper == "CON" || upper == "USER") {
        devices.plotFile.kind = PlotSource::console;
        devices.plotFile.atEnd = false;
        return PlotFileOpen::opened;
    }
    if (upper == "PRN" || upper == "LPT1" || upper == "LINE") return PlotFileOpen::empty;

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
    const int fd = found ? OpenPlotFileEntry(entry) : -1;
    if (fd < 0) {
        // Found and then not opened: the directory changed meanwhile, or the file cannot be read.
        if (found) std::fprintf(stderr, "quilbar: %s: %s\n", entry.name.c_str(), HostReason(errno).c_str());
        WriteErrorReport(devices, fileNotFound, typed);
        if (!found) refuse(fileNotFound);   // when found, the name was right: the line above says why
        return PlotFileOpen::notOpened;
    }
    return OpenPlotFileDescriptor(devices, fd, entry.name);
}

PlotFileOpen OpenPlotFileDescriptor(Devices& devices, int fd, const std::string& name, int keepFd) {
    ClosePlotFile(devices);
    PlotFileInput& plot = devices.plotFile;
    OpenSource(plot.source, fd, name);
    plot.source.keepFd = keepFd;
    plot.kind = PlotSource::file;
    plot.atEnd = false;
    plot.cut = {};
    // The first byte decides: no data, or Ctrl-Z first, is an empty plot file. It stays unread.
    if (!Fill(plot.source) || plot.source.data[plot.source.pos] == endOfFileMark) {
        ClosePlotFile(devices);
        return PlotFileOpen::empty;
    }
    return PlotFileOpen::opened;
}

void ReadRestOfPlotFile(Devices& devices) {
    InputSource& in = devices.plotFile.source;
    if (devices.plotFile.kind != PlotSource::file || in.keepFd < 0) return;
    while (Fill(in)) in.pos = in.end;
}

void OpenPlotFileFromMemory(Devices& devices, std::string_view text) {
    ClosePlotFile(devices);
    OpenMemorySource(devices.plotFile.source, text, "plot file");
    devices.plotFile.kind = PlotSource::memory;
    devices.plotFile.atEnd = false;
    devices.plotFile.cut = {};
}

void ClosePlotFile(Devices& devices) {
    PlotFileInput& plot = devices.plotFile;
    if (plot.kind == PlotSource::file && plot.source.fd > 2) ::close(plot.source.fd);
    if (plot.kind != PlotSource::console) plot.source.fd = -1;
    plot.kind = PlotSource::closed;
    plot.atEnd = false;
}

}  // namespace quilbar
