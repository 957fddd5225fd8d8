#pragma once
// The plot file as one continuous stream of characters, line ends hidden.

#include <array>
#include <cstdint>

#include "host/chars.h"
#include "host/devices.h"

namespace quilbar {

struct PlotFileReader {
    CharBuffer lineBuffer{80};   // the current line as ReadLine left it
    std::int16_t linePos = 81;   // index of the last character handed out; 1 = none yet
    std::int16_t lineEnd = 81;   // element 1 of lineBuffer as read; -1 after the end of file
    long long lineNumber = 0;     // lines read since the reset; the current line's number
    // When set, a line longer than 80 characters ends the file where it starts, and
    // endedAtLongLine tells that it did: a reading that is to be given up when it would cut a
    // line stops there instead of drawing what the cut leaves.
    bool endAtLongLine = false;
    bool endedAtLongLine = false;
    // Of lineBuffer's elements behind the current line's characters, how many may be other
    // than blank (80 when that is not known).
    int lineHeld = 80;
    // The current line's characters again as bytes (codes above 255 as 255, negative ones as
    // 0), blanks behind them: sixteen load at once from here, where the elements' sixteen
    // would wait for the stores that put them there. Room for sixteen from any character on.
    std::array<std::uint8_t, 96> lineBytes{};
    // Which of lineBytes are not digits, byte k as bit k % 64 of word k / 64, and every bit
    // from byte 80 on: where the pair reading's fields end and have their points.
    std::array<std::uint64_t, 2> lineNonDigits{~std::uint64_t{0}, ~std::uint64_t{0}};
};

// Hands out the next characters of the plot file in out: mode > 0 takes that many, mode -1
// every character up to, not including, the next one in stopSet. At most 79 a call. At the
// end of the file element 1 of out is -1, now and on every later call until the reset.
void ReadPlotChars(PlotFileReader& reader, Devices& devices, CharBuffer& out,
                   const CharBuffer& stopSet, std::int16_t mode);

// Back to the initial state: the next request reads the plot file's first line, line numbers
// count from 1 again and no long line has ended the file. endAtLongLine stays as it is.
void ResetPlotReader(PlotFileReader& reader);

// A request in its two steps, for the number reading, which looks at the line itself before
// it decides how to take a field: ReadyLine is the request's first step, and
// ReadPlotCharsFromLine the rest of it. ReadPlotChars is ReadyLine, then (when it held)
// ReadPlotCharsFromLine.

// Replaces a used-up current line with the file's next one; false at the end of the file,
// now or met before. A line read here belongs to the request it starts: even an empty one
// hands out its one blank (element 2) to ReadPlotCharsFromLine.
bool ReadyLine(PlotFileReader& reader, Devices& devices);

// ReadyLine for a request that goes on where the current line is used up, when the next line
// surely holds one of its characters: reads that line and returns true when its first
// character is in the channel's block already and is neither blank, 0, a line end nor Ctrl-Z.
// Else it reads nothing, and false leaves the line to ReadyLine (an empty line's blank too).
bool ReadyFollowingLine(PlotFileReader& reader, Devices& devices);

// ReadPlotChars on a line that ReadyLine has made ready.
void ReadPlotCharsFromLine(PlotFileReader& reader, Devices& devices, CharBuffer& out,
                           const CharBuffer& stopSet, std::int16_t mode);

// Number of characters the current line still holds: elements linePos + 1 .. lineEnd. 0 when
// it is used up or the file has ended.
inline int CharsLeftInLine(const PlotFileReader& reader) {
    return reader.linePos < reader.lineEnd ? reader.lineEnd - reader.linePos : 0;
}

// The next character of the current line (element linePos + 1) and the line's elements behind
// it. Behind the line's last character the buffer holds blanks, then zeros, never a digit.
inline const std::int16_t* NextCharInLine(const PlotFileReader& reader) {
    return &reader.lineBuffer.element[static_cast<std::size_t>(reader.linePos) + 1];
}

// ReadPlotChars with mode 1, giving the character itself, or -1 at the end of the file.
inline std::int16_t ReadPlotChar(PlotFileReader& reader, Devices& devices) {
    if (reader.linePos >= reader.lineEnd && !ReadyLine(reader, devices)) return -1;
    ++reader.linePos;
    return reader.lineBuffer[reader.linePos];
}

struct ShortPair {
    float x;
    float y;
};

// A pair takes four characters at least: a line of 80 holds no more than this many.
inline constexpr int maxShortPairsInLine = 81 / 4 + 1;

// The pairs of short fields that follow one another in the current line, each behind the
// separator of the one before, each two short fields: up to the first pair that is not a short one, or the first whose second field ends with
// ';' (then kept in ended; 0 otherwise). The reader moves past the last pair's separator.
// Returns how many pairs it put into pairs (room for maxShortPairsInLine).
int ReadShortPairRun(PlotFileReader& reader, ShortPair* pairs, std::int16_t& ended);

// The commands ReadPairCommand takes, each as its first letter + 256 * its second; -1 for none.
using PairCommandLetters = std::array<int, 3>;

struct PairCommandRead {
    int command = 0;          // 1 + the command's index in the letters; 0 when none was read
    int count = 0;            // the short pairs read behind its letters, as ReadShortPairRun
    std::int16_t ended = 0;   // as ReadShortPairRun leaves it
};

// Room for the pairs of ReadPairCommand: the lines it reads at once hold no more.
inline constexpr int maxPairCommandPairs = 8 * maxShortPairsInLine;

// A command's two letters and the short pairs behind them in one request: when the current
// line's next two characters are one of the commands, reads them and then the pairs as
// ReadShortPairRun does, into pairs, which has room for room pairs (at least
// maxShortPairsInLine). When the current line is used up, the next one is read first, as
// ReadyFollowingLine reads it, when its first character is in the channel's block (an empty
// line is left to the request that hands out its blank). Anything else is
// left unread, and the result's command is 0. Lines that are nothing but the command and its
// pairs, up to a ';' at their end, may be read several at once, as long as the command stays
// the same and their pairs fit: the pairs are then all theirs, one list, as though drawn
// line after line.
PairCommandRead ReadPairCommand(PlotFileReader& reader, Devices& devices, const PairCommandLetters& commands,
                                ShortPair* pairs, int room);

struct ShortPairsRead {
    int count = 0;            // as ReadShortPairRun returns it
    std::int16_t ended = 0;   // as ReadShortPairRun leaves it
};

// For a list of pairs that goes on in the next line: ReadyFollowingLine, then, when it has read
// the line, ReadShortPairRun into pairs, which has room for room pairs (at least
// maxShortPairsInLine); nothing read, count 0, otherwise. Lines that are nothing but short
// pairs, each ended by a separator and the last one by the line's last character, may be read
// several at once while the list goes on and their pairs fit: the pairs are then all theirs,
// one list, as though drawn line after line.
ShortPairsRead ReadFollowingShortPairs(PlotFileReader& reader, Devices& devices, ShortPair* pairs, int room);

// The short field that starts the current line's characters left (see ReadShortField), taken
// from the line: its length, without the separator behind it, which stays unread; 0 when
// there is none, value then untouched.
int ReadShortFieldInLine(PlotFileReader& reader, float& value);

// A field of the usual form read straight from a line: one to seven digits, perhaps with one
// decimal point among them and a '-' in front, ended by ';' or ',' within the left
// characters. Returns its length and sets value to the number's single precision value read
// digit by digit: (digits * sign) * fraction, where seven digits stay below 2^24 and so are
// exact, and fraction is 1.0 times 0.1 once per digit after the point. Any other
// field: 0, value untouched. chars lies in a line as NextCharInLine gives it (behind the line
// come blanks, then zeros), so the digit loops need no bound of their own.
int ReadShortField(const std::int16_t* chars, int left, float& value);

// Two short fields one after the other, the second behind the first one's separator: their
// length with that separator between them, and their values in x and y, as ReadShortField
// reads them; 0 when either is not a short field, x and y then untouched. The 16 characters
// from chars on must lie in the line buffer.
int ReadShortPairChars(const std::int16_t* chars, int left, float& x, float& y);

}  // namespace quilbar
