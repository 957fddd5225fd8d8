#pragma once
// The numbers of a command's parameter list: ParseReal for the characters of one number,
// ReadPair for the next two numbers of a list, and the short fields nearly every plot file is
// made of, which the plot file reader takes straight from the line as the fast case of both.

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

}  // namespace quilbar
