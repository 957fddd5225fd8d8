#pragma once
// The console bytes of the dialogue, as the tests of the built program expect them.

#include <cstddef>
#include <string>

namespace quilbar::testing {

// A shown line ends with LF CR; a prompt is followed by the LF written after its answer.
inline std::string Shown(const std::string& text) { return text + "\n\r"; }
inline std::string Asked(const std::string& prompt) { return prompt + "\n"; }

inline const std::string banner = Shown("QUILBAR 1.0 7-28-83 HP-GL PLOTTER EMULATOR");
inline const std::string printerQuestion =
    Shown("PRINTER TYPE: ") + Asked("(1)-EPSON 2-PROW/ITOH 3-OKI92/IDS 4-OKI82 5-IBM ? ");
inline const std::string sizeQuestion = Asked("PLOT SIZE: (1)-QUARTER 2-FULL? ");
inline const std::string fileQuestion = Asked("PLOT FILE? ");
inline const std::string copiesQuestion = Asked("NUMBER OF COPIES? (1) ");
inline const std::string processing = Shown("PLEASE WAIT - PROCESSING PLOT FILE");
inline const std::string dumping = Shown("PLEASE WAIT - DUMPING IMAGE");
inline const std::string anotherQuestion = Asked("ANOTHER Y/(N)? ");
inline const std::string noFile = "NO FILE. (^C TO EXIT)" + Shown("");

inline std::string Repeat(const std::string& s, int n) {
    std::string all;
    for (int i = 0; i < n; ++i) all += s;
    return all;
}

// One plot of n copies after the plot-size question.
inline std::string OnePlot(int copies) {
    return sizeQuestion + fileQuestion + copiesQuestion + processing + Repeat(dumping, copies) + anotherQuestion;
}

// Bytes of one copy of a blank image, from the dump's structure:
// start sequence + bands x (band header + data bytes + band end) + end of copy.
inline constexpr std::size_t epsonQuarter = 6 + 51 * (4 + 432 + 2) + 1;
inline constexpr std::size_t epsonFull = 6 + 102 * (4 + 864 + 2) + 1;
inline constexpr std::size_t ibmQuarter = epsonQuarter + 2;
inline constexpr std::size_t prowriterQuarter = 8 + 51 * (6 + 432 + 2) + 1;
inline constexpr std::size_t okidataQuarter = 2 + 46 * (240 + 2) + 2 + 1;

}  // namespace quilbar::testing
