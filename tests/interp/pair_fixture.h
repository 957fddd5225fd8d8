#pragma once
// What the number tests share: a plot file in memory with a reader and number reader on it,
// and the value ParseReal gives a field on its own.

#include <cstdint>
#include <string>
#include <string_view>

#include "interp/number_parsing.h"
#include "support/char_text.h"
#include "support/plot_fixture.h"

namespace quilbar {

// A value no parse produces: a variable that still holds it was not written.
inline constexpr float untouched = 777.0f;

// ParseReal on the field alone; untouched when no number is found.
inline float Parse(std::string_view s) {
    float value = untouched;
    ParseReal(value, testing::BufferOf(s), 0);
    return value;
}

struct PairFixture : fixtures::PlotFileInMemory {
    NumberReader numbers;

    explicit PairFixture(std::string plotText) : PlotFileInMemory(std::move(plotText)) { SetupNumberReader(numbers); }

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
