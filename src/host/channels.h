#pragma once
// The output channels (printer and console) and the console input: blocks of bytes moved
// between them and CharBuffers.

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "host/chars.h"
#include "host/files.h"

namespace quilbar {

struct Devices;
struct PrintStop;

enum class Channel : std::int16_t {
    printer = 2,
    consoleOut = 5,
    consoleIn = 4,
    plotFile = 7,
};

// A write to the printer or the console failed, or the printer could not be opened. Thrown by
// the device layer; main reports it and ends with exit status 1.
struct HostFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Where an output channel's bytes go: a file descriptor, or (for tests and fuzzers) a string.
struct OutputChannel {
    int fd = -1;
    std::string* capture = nullptr;   // when set, bytes are appended here instead of written
    std::string name;                 // how failures name the destination
    std::array<std::uint8_t, 65536> block;   // only the bytes below used are ever read
    std::size_t used = 0;
    // A regular printer file is written as a new file beside it, which replaces it only when
    // something has been printed (CommitPrinter); fd is file's.
    ReplacingFile file;
    bool written = false;             // bytes have gone out through the channel
    PrintStop* stop = nullptr;        // the printer's only: where a stop is asked for
};

// A byte source read in blocks: a file descriptor, or a piece of memory.
struct InputSource {
    int fd = -1;
    std::string name;                 // how notices name the source
    std::string_view memory;          // read instead of fd when fd < 0
    std::array<std::uint8_t, 65536> block;   // filled by reads before it is looked at
    const std::uint8_t* data = nullptr;   // the bytes not yet taken: data[pos .. end)
    std::size_t pos = 0, end = 0;
    bool physicalEnd = false;         // nothing more will come
    bool skipLineFeed = false;        // the last line ended with CR: a LF right after belongs to it
    bool readFailed = false;          // a read failed during the run (kept when a new file opens)
    // Where every block read is copied as well, or -1: a source that can be read only once
    // is kept so for a second reading. keepError: the errno of a copy that failed, else 0.
    int keepFd = -1;
    int keepError = 0;
};

struct ConsoleInput {
    InputSource source;
    bool atEnd = false;               // sticky: once the end of input is met, it stays
    bool isTerminal = false;          // a terminal echoes the line end itself
};

// Sends buf's characters (low bytes of elements 2 .. element 1) to channel, nothing added.
// Console output is flushed at the end of every call. Throws HostFailure on a failed write.
void WriteChars(Devices& devices, Channel channel, const CharBuffer& buf);

// WriteChars, then 0x0A 0x0D.
void WriteLine(Devices& devices, Channel channel, const CharBuffer& buf);

// Hands everything buffered for channel to its destination. Throws HostFailure on failure.
void Flush(Devices& devices, Channel channel);

// Reads one line of channel into buf, keeping its first maxChars characters (blanks after its
// end); element 1 = index of the last kept character that is neither blank nor 0, or -1 at
// the end of input.
void ReadLine(Devices& devices, Channel channel, CharBuffer& buf, std::int16_t maxChars);

// The next signed integer in buf after the first pos characters, 16-bit with wrapping. pos
// moves past the character that ended it; it stays when no digit comes.
std::int16_t ParseInteger(const CharBuffer& buf, std::int16_t& pos);

// True when a read of the console or of a plot file failed during the run. Such a read is
// taken as the end of its input, with a notice naming it on standard error, and the run then
// ends with exit status 1.
bool InputFailed(const Devices& devices);

}  // namespace quilbar
