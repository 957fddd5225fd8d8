#pragma once
// What the device files share among themselves and show no one else.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/channels.h"
#include "host/chars.h"
#include "host/files.h"
#include "host/plot_file.h"

namespace quilbar {

inline constexpr std::uint8_t carriageReturn = 0x0D;
inline constexpr std::uint8_t lineFeed = 0x0A;
inline constexpr std::uint8_t endOfFileMark = 0x1A;   // Ctrl-Z
inline constexpr int lineChars = 80;                  // what a plot file line keeps

// Hands out's block to its destination. Throws HostFailure on a failed write.
void FlushOutput(OutputChannel& out);

// Appends one byte to out's block, handing a full block on first.
void PutByte(OutputChannel& out, std::uint8_t byte);

// Starts source reading fd, named name; the descriptor it read before is closed (unless it
// is one of the standard three).
void OpenSource(InputSource& source, int fd, std::string name);

// Starts source reading bytes, all of them there already.
void OpenMemorySource(InputSource& source, std::string_view bytes, std::string name);

// Makes at least one byte available; false at the physical end. A read error other than the
// end counts as the end, with a notice, so that nothing waits on a source that keeps failing.
bool Fill(InputSource& source);

// How many characters of a line read into buf are kept: maxChars, at most buf's capacity.
int KeepLimit(const CharBuffer& buf, std::int16_t maxChars);

// One plot file line into chars (see plot_file.cpp).
std::int16_t ReadPlotFileLineChars(InputSource& in, bool& atEnd, CutLines& cut, std::int16_t* chars, int keep,
                                   int& held);

// Opens the printer on path (see OpenDevices).
void OpenPrinter(OutputChannel& out, const std::string& path);

}  // namespace quilbar
