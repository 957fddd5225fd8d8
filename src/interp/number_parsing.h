#pragma once
// The numbers of a command's parameter list: ParseReal for the characters of one number,
// ReadPair for the next two numbers of a list, and the short fields nearly every plot file is
// made of, which are read straight from the line as the fast case of both.

#include <cstdint>

#include "host/chars.h"
#include "plotfile/plot_file_reader.h"

namespace quilbar {

// Stored in the first number of a pair instead of a number.
inline constexpr float listEndMark = -8.0e30f;   // the list ended before the pair began
inline constexpr float fileEndMark = -9.0e30f;   // the plot file ended

// The separators between numbers, built once per plot, and the buffer a field is collected in.
// The fast cases below take ';' and ',' as the separators, which they always are.
struct NumberReader {
    CharBuffer separators{2};   // ';' and ','
    CharBuffer field{79};
};

void SetupNumberReader(NumberReader& numbers);

// How ReadPair ended: with a pair; with a pair whose first number was not found while X still
// holds a marker from an earlier list, which is no point and ends nothing; or before a pair
// because the list or the file ended.
enum class PairRead : std::int8_t { pair, markerLeft, listEnded, fileEnded };

// Reads the next pair of the parameter list into X and Y. When the list or the file ends
// first, X becomes listEndMark or fileEndMark and the result says which; Y is then untouched.
// A number not found leaves its variable as it was.
PairRead ReadPair(NumberReader& numbers, PlotFileReader& reader, Devices& devices, float& X, float& Y);

// The pair loop's step behind a pair: collects the characters up to the next separator and
// drops them, then reads that separator. Returns it, or -1 at the end of the file.
std::int16_t ReadPairSeparator(NumberReader& numbers, PlotFileReader& reader, Devices& devices);

// The real number in buf behind its first pos characters; value is written only when a
// number is found. Single precision, digit by digit, in the order the format defines.
void ParseReal(float& value, const CharBuffer& buf, std::int16_t pos);

struct ShortPair {
    float x;
    float y;
};

// A pair takes four characters at least: a line of 80 holds no more than this many.
inline constexpr int maxShortPairsInLine = 81 / 4 + 1;

// The pairs of short fields that follow one another in the current line, each behind the
// separator of the one before, as ReadPair and ReadPairSeparator would read them one by one:
// up to the first pair that is not a short one, or the first whose second field ends with
// ';' (then kept in ended; 0 otherwise). The reader moves past the last pair's separator.
// Returns how many pairs it put into pairs (room for maxShortPairsInLine).
int ReadShortPairRun(PlotFileReader& reader, ShortPair* pairs, std::int16_t& ended);

// A field of the usual form read straight from a line: one to seven digits, perhaps with one
// decimal point among them and a '-' in front, ended by ';' or ',' within the left
// characters. Returns its length and sets value as collecting it and ParseReal would:
// (digits * sign) * fraction, where seven digits stay below 2^24 and so the digit-by-digit
// real is exact, and fraction is 1.0 times 0.1 once per digit after the point. Any other
// field: 0, value untouched. chars lies in a line as NextCharInLine gives it (behind the line
// come blanks, then zeros), so the digit loops need no bound of their own.
int ReadShortField(const std::int16_t* chars, int left, float& value);

// Two short fields one after the other, the second behind the first one's separator: their
// length with that separator between them, and their values in x and y, as ReadShortField
// reads them; 0 when either is not a short field, x and y then untouched. The 16 characters
// from chars on must lie in the line buffer.
int ReadShortPairChars(const std::int16_t* chars, int left, float& x, float& y);

}  // namespace quilbar
