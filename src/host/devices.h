#pragma once
// The program's devices: the printer and console channels and the plot file channel, and the
// operations that move bytes between them and CharBuffers.

#include <array>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "host/chars.h"

namespace quilbar {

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

// Printing was stopped by a signal: the printer has been left reading text again. Thrown by
// the printer dump; main reports it and ends with exit status 128 + signal.
struct PrintStopped {
    int signal;
};

// A request to stop printing, made by a signal handler: signal is the signal's number once one
// has come while dumping is set. Owned by main, which alone handles signals.
struct PrintStop {
    volatile std::sig_atomic_t dumping = 0;
    volatile std::sig_atomic_t signal = 0;
    // A printer file made under a name of its own and not yet committed, for the handler to
    // remove when a signal ends the program; madeName is whole whenever madeNameSet is 1.
    std::array<char, 4096> madeName{};
    volatile std::sig_atomic_t madeNameSet = 0;
};

// Where an output channel's bytes go: a file descriptor, or (for tests and fuzzers) a string.
struct OutputChannel {
    int fd = -1;
    std::string* capture = nullptr;   // when set, bytes are appended here instead of written
    std::string name;                 // how failures name the destination
    std::array<std::uint8_t, 65536> block;   // only the bytes below used are ever read
    std::size_t used = 0;
    // A regular printer file is written as a new file beside it, which replaces it only when
    // something has been printed (CommitPrinter). Until then fd is that new file, and path the
    // file it is to replace; a file made under a name of its own is there to be removed.
    bool replacing = false;
    std::string path;
    std::string madeName;
    int keptMode = -1;                // the replaced file's permissions, -1 for none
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

// What a long plot file line cost: lines cut at 80 characters and the characters passed over.
struct CutLines {
    long long lines = 0;
    long long characters = 0;
};

struct ConsoleInput {
    InputSource source;
    bool atEnd = false;               // sticky: once the end of input is met, it stays
    bool isTerminal = false;          // a terminal echoes the line end itself
};

enum class PlotSource : std::int8_t { closed, file, memory, console };

struct PlotFileInput {
    PlotSource kind = PlotSource::closed;
    InputSource source;
    bool atEnd = false;
    CutLines cut;
    // When OpenPlotFile has refused a name: the name as typed, and the rule it broke.
    std::string refusedName;
    std::string refusal;
};

struct Devices {
    OutputChannel printer;
    OutputChannel consoleOut;
    ConsoleInput consoleIn;
    PlotFileInput plotFile;
};

// Opens the printer on path, the console output on standard output and the console input on
// standard input. A regular file (or none yet) at path is not touched until something has been
// printed and CommitPrinter is called: the bytes go to a new file beside it meanwhile; a
// device or FIFO is written directly; "-" is standard output. Throws HostFailure when the
// printer cannot be opened.
void OpenDevices(Devices& devices, const std::string& printerPath);

// Hands everything printed so far to the printer, and puts a new printer file in the place of
// the old one (from then on it is written directly). Throws HostFailure on failure.
void CommitPrinter(Devices& devices);

// Closes the printer; a new printer file that was not committed is dropped, and the old file
// stays as it was.
void ClosePrinter(Devices& devices);

// True when a stop has been asked for while printing (see PrintStop).
inline bool PrintStopAsked(const Devices& devices) {
    return devices.printer.stop != nullptr && devices.printer.stop->signal != 0;
}

// While it lives the printer is being printed to: a signal asks for a stop (PrintStop)
// instead of ending the program in the middle of a graphics line.
class PrintingMark {
public:
    explicit PrintingMark(Devices& devices) : stop_(devices.printer.stop) {
        if (stop_ != nullptr) stop_->dumping = 1;
    }
    ~PrintingMark() {
        if (stop_ != nullptr) stop_->dumping = 0;
    }
    PrintingMark(const PrintingMark&) = delete;
    PrintingMark& operator=(const PrintingMark&) = delete;

private:
    PrintStop* stop_;
};

// Test and fuzzer form: printer and console output collected in strings, console input read
// from memory. The strings must outlive the devices' use.
void OpenMemoryDevices(Devices& devices, std::string& printerBytes, std::string& consoleBytes,
                       std::string_view consoleInput);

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

// ReadLine on the plot file channel for the plot file reader, which reads line after line into
// the same buffer of capacity 80 with 80 characters kept: held is the number of elements behind
// element 1 that the line read before may have left other than blank (80 for a buffer not
// read into before); only those are blanked, and held becomes this line's. Returns element 1.
//
// bytes: where the line's characters lie as bytes in the channel's block, when it was read
// whole from there with sixteen bytes at least behind its last character (the same codes as
// buf's elements 2 and up); else nullptr. Valid until the channel is read again.
std::int16_t ReadPlotFileLine(Devices& devices, CharBuffer& buf, int& held, const std::uint8_t*& bytes);

// The next signed integer in buf after the first pos characters, 16-bit with wrapping. pos
// moves past the character that ended it; it stays when no digit comes.
std::int16_t ParseInteger(const CharBuffer& buf, std::int16_t& pos);

enum class PlotFileOpen : std::int8_t {
    opened,     // ready to read from its first byte
    empty,      // it has no data, or it is a device that gives none; the channel is closed
    notOpened,  // the I/O error report has been written; the program must end with status 1
};

// Opens the plot file named by the first 21 characters of name (which is padded with blanks
// to 21 characters). CON and USER read the console; PRN, LPT1 and LINE count as empty.
PlotFileOpen OpenPlotFile(Devices& devices, CharBuffer& name);

// True when a read of the console or of a plot file failed during the run. Such a read is
// taken as the end of its input, with a notice naming it on standard error, and the run then
// ends with exit status 1.
bool InputFailed(const Devices& devices);

// The plot directory's entry that a plot file name was looked up as: its name there and the
// file it stood for.
struct PlotFileEntry {
    std::string name;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

// The regular file of the current directory whose name equals checked (upper case, as the
// name check gives it) regardless of case: an exact match first, then the smallest name in
// byte order. False when there is none.
bool FindPlotFile(const std::string& checked, PlotFileEntry& entry);

// Opens the file of entry for reading: without waiting on what the name may have become
// meanwhile (a FIFO), and only if what it opens is still that regular file. A file descriptor,
// or -1 with errno set (ENOENT when the name stands for something else now).
int OpenPlotFileEntry(const PlotFileEntry& entry);

// Opens the plot file channel on fd, a file of the host named name, which it then owns: as
// OpenPlotFile does for a file it has found, empty when it holds no data. With keepFd >= 0
// every byte read from fd is copied there too, from the first (see InputSource::keepFd).
PlotFileOpen OpenPlotFileDescriptor(Devices& devices, int fd, const std::string& name, int keepFd = -1);

// Reads what the plot file channel has not read yet up to its physical end, for the copy of
// keepFd; the plot reads nothing more from it. A read error is noted as during the plot.
void ReadRestOfPlotFile(Devices& devices);

// Test and fuzzer form: the plot file channel reads text from memory.
void OpenPlotFileFromMemory(Devices& devices, std::string_view text);

void ClosePlotFile(Devices& devices);

}  // namespace quilbar
