#pragma once
// The numbers of a command's parameter list.

#include <cstdint>

#include "dialogue/chars.h"
#include "plotfile/plot_file_reader.h"

namespace quilbar {

// Stored in the first number of a pair instead of a number.
inline constexpr float listEndMark = -8.0e30f;   // the list ended before the pair began
inline constexpr float fileEndMark = -9.0e30f;   // the plot file ended

// The separators between numbers, built once per plot.
struct NumberReader {
    CharBuffer separators{2};   // ';' and ','
    CharBuffer token{79};       // the characters of one number
    CharBuffer one{1};          // a single character read
};

void SetupNumberReader(NumberReader& numbers);

// Reads the next pair of the parameter list into X and Y. X becomes listEndMark or
// fileEndMark when the list or the file ends first; a number not found leaves its variable.
void ReadPair(NumberReader& numbers, PlotFileReader& reader, Devices& devices, float& X, float& Y);

// The real number in buf behind its first pos characters; value is written only when a
// number is found. Single precision, digit by digit, in the order the format defines.
void ParseReal(float& value, const CharBuffer& buf, std::int16_t pos);

}  // namespace quilbar
