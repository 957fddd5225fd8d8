#pragma once
// What the number tests share: a plot file in memory with a reader and number reader on it,
// and the value ParseReal gives a field on its own.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "interp/number_parsing.h"

namespace quilbar {

// A value no parse produces: a variable that still holds it was not written.
inline constexpr float untouched = 777.0f;

inline CharBuffer Text(std::string_view s) {
    CharBuffer buf{79};
    for (unsigned char c : s) buf[++buf[1]] = c;
    return buf;
}

// ParseReal on the field alone; untouched when no number is found.
inline float Parse(std::string_view s) {
    float value = untouched;
    ParseReal(value, Text(s), 0);
    return value;
}

struct PairFixture {
    std::unique_ptr<Devices> devices = std::make_unique<Devices>();
    std::string text;   // the plot file's bytes: the channel reads them where they are
    PlotFileReader reader;
    NumberReader numbers;
    std::string printer, console;

    explicit PairFixture(std::string plotText) : text(std::move(plotText)) {
        OpenMemoryDevices(*devices, printer, console, "");
        OpenPlotFileFromMemory(*devices, text);
        ResetPlotReader(reader);
        SetupNumberReader(numbers);
    }

    // The characters of the stream that are still to be read.
    std::string Rest() {
        std::string rest;
        for (std::int16_t c = ReadPlotChar(reader, *devices); c >= 0; c = ReadPlotChar(reader, *devices)) {
            rest += static_cast<char>(c);
        }
        return rest;
    }
};

}  // namespace quilbar
