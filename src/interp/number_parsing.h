#pragma once
// The numbers of a command's parameter list.

#include <cstdint>

#include "dialogue/chars.h"
#include "plotfile/plot_file_reader.h"
#include "plotfile/short_pairs.h"

namespace quilbar {

// Stored in the first number of a pair instead of a number.
inline constexpr float listEndMark = -8.0e30f;   // the list ended before the pair began
inline constexpr float fileEndMark = -9.0e30f;   // the plot file ended

// The separators between numbers, built once per plot.
struct NumberReader {
    CharBuffer separators{2};   // ';' and ','
};

void SetupNumberReader(NumberReader& numbers);

// Reads the next pair of the parameter list into X and Y. X becomes listEndMark or
// fileEndMark when the list or the file ends first; a number not found leaves its variable.
// lineJustRead: the caller has just replaced the used-up line with ReadNextLine, as the
// pair's first request would have done, and taken nothing from the new line.
void ReadPair(NumberReader& numbers, PlotFileReader& reader, Devices& devices, float& X, float& Y,
              bool lineJustRead = false);

// The real number in buf behind its first pos characters; value is written only when a
// number is found. Single precision, digit by digit, in the order the format defines.
void ParseReal(float& value, const CharBuffer& buf, std::int16_t pos);

// True when the separators are ';' and ',', the set the short fields are read with.
inline bool UsualSeparators(const NumberReader& numbers) {
    const CharBuffer& separators = numbers.separators;
    return separators.last() == 3 && separators[2] == ';' && separators[3] == ',';
}

}  // namespace quilbar
