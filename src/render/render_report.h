#pragma once
// The preview's messages on what it did not understand, kept to a bounded number of lines.

#include <array>
#include <cstdint>
#include <string>

#include "render/printer_interpreter.h"

namespace quilbar::render {

// Neighbouring bytes that mean nothing (a line of text, say) are told in one line; after
// listLimit lines the rest are only counted.
struct Report {
    static constexpr int listLimit = 20;
    static constexpr int runBytesShown = 8;

    int listed = 0;
    std::int64_t notListed = 0;
    std::int64_t bytesNotUnderstood = 0;

    bool runOpen = false;
    std::uint64_t runStart = 0;
    std::int64_t runLength = 0;
    std::array<std::uint8_t, runBytesShown> runBytes{};
};

// Takes one notice; appends to out the lines (each ended by '\n') that are due now.
void AddNotice(Report& report, const Notice& notice, std::string& out);

// Appends the line of a run of bytes not understood that is still held back, so that what
// comes next (a page written) is told after it.
void TellHeldRun(Report& report, std::string& out);

// The stream is over: appends what is still held back and the count of lines not listed.
void CloseReport(Report& report, std::string& out);

}  // namespace quilbar::render
