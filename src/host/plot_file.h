#pragma once
// The plot file channel and its line reader.

#include <cstdint>
#include <string>
#include <string_view>

#include "host/channels.h"
#include "host/chars.h"

namespace quilbar {

// What a long plot file line cost: lines cut at 80 characters and the characters passed over.
struct CutLines {
    long long lines = 0;
    long long characters = 0;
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

// ReadLine on the plot file channel for the plot file reader, which reads line after line into
// the same buffer of capacity 80 with 80 characters kept: held is the number of elements behind
// element 1 that the line read before may have left other than blank (80 for a buffer not
// read into before); only those are blanked, and held becomes this line's. Returns element 1.
//
// bytes: where the line's characters lie as bytes in the channel's block, when it was read
// whole from there with sixteen bytes at least behind its last character (the same codes as
// buf's elements 2 and up); else nullptr. Valid until the channel is read again.
std::int16_t ReadPlotFileLine(Devices& devices, CharBuffer& buf, int& held, const std::uint8_t*& bytes);

enum class PlotFileOpen : std::int8_t {
    opened,     // ready to read from its first byte
    empty,      // it has no data, or it is a device that gives none; the channel is closed
    notOpened,  // the I/O error report has been written; the program must end with status 1
};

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
