#pragma once
// Reading the plot file ahead on threads of its own: its lines are read and their short pairs
// parsed there, while the interpreter draws the lines before them.
//
// The reader thread runs the line reader of the plot file channel on the channel's source,
// which it takes over, and hands each line on as that reader stored it, with the runs of short
// pairs the interpreter would read from it. The interpreter gets every line, every character count
// and every read error exactly as it would have read them itself, in the same order; only the
// moment the bytes are read from the file is earlier.

#include <array>
#include <atomic>
#include <cstdint>
#include <thread>

#include "dialogue/chars.h"
#include "dialogue/devices.h"
#include "plotfile/short_pairs.h"

namespace quilbar {

// One line as the plot file channel's line reader stored it. The characters are byte codes
// (the reader keeps bytes and blanks); element 1 is kept as it is.
struct ReadAheadLine {
    ByteLine line{};
    std::int16_t last = 1;        // element 1; -1 at the end of the file
    std::uint16_t firstPair = 0;  // the line's first pair among its page's pairs
    int readError = 0;            // errno of a failed read met while reading it, 0 if none
    long long passedOver = 0;     // characters of the line beyond the 80 kept
    LineRuns runs;
};

// The file goes through a ring of pages of lines. The reader thread reads a page's lines, a
// parser thread (or the reader itself on a machine of two cores) finds their runs of short
// pairs, and the interpreter takes the lines in order and hands the page back.
struct PlotFileReadAhead {
    static constexpr int linesPerPage = 128;
    static constexpr int pageCount = 8;
    static constexpr int maxParsers = 2;
    // Lines are made in batches on the reader's side and copied into the page together: the
    // page's cache lines were last read on another core.
    static constexpr int batchLines = 16;

    // Pages are numbered from 0 in file order; each count is the number of the page it was
    // last set for, plus 1. The counters wrap; only equality and differences count.
    struct Page {
        std::array<ReadAheadLine, linesPerPage> lines;
        std::array<ShortPair, linesPerPage * maxShortPairsInLine> pairs;
        std::array<DotPoint, linesPerPage * maxShortPairsInLine> dots;
        PlotSpace dotsSpace;   // the space the dots are in
        int count = 0;
        alignas(64) std::atomic<std::uint32_t> read{0};     // its lines are in
        alignas(64) std::atomic<std::uint32_t> parsed{0};   // their runs are found
    };

    std::array<Page, pageCount> pages;
    // What each thread writes lies in cache lines of its own.
    alignas(64) PlotFileInput input;        // the channel's source while the reader reads it
    std::array<ReadAheadLine, batchLines> batch;
    alignas(64) std::thread reader;
    std::array<std::thread, maxParsers> parserThreads;
    int parsers = 0;                        // parser threads wanted; 0: the reader parses
    int parsersStarted = 0;
    bool running = false;                   // threads have been started and not yet stopped
    bool holdsSource = false;               // the channel's source is the reader's
    alignas(64) std::atomic<std::uint32_t> released{0};  // pages the interpreter is done with
    // The interpreter's plot space as it last told it. Its parts are taken one by one: the
    // dots are made with the values taken, which go with them.
    std::atomic<float> xScale{0.0f}, yScale{0.0f}, lastRow{0.0f};
    std::atomic<std::uint32_t> lastPage{0}; // the number of the page that ends the file, plus 1
    std::atomic<bool> stopping{false};
    alignas(64) std::uint32_t page = 0;     // the page the interpreter takes lines from
    int linesInPage = 0;
    int next = 0;                           // its next line
    bool holdingPage = false;               // page has been filled and is not yet handed back

    PlotFileReadAhead() = default;
    PlotFileReadAhead(const PlotFileReadAhead&) = delete;
    PlotFileReadAhead& operator=(const PlotFileReadAhead&) = delete;
    ~PlotFileReadAhead();
};

// The cores this process may run on.
int UsableCores();

// Starts the threads on the plot file channel's source, which they then own; the channel
// keeps its name, its counts and its end state.
void StartReadAhead(PlotFileReadAhead& ahead, PlotFileInput& plot);

// The next line, as ReadLine would have stored it into buf (a CharBuffer of capacity 80,
// read with maxChars 80); the channel's counts and end state move as they would have. Returns
// the line's runs (none at the end of the file).
LineRunsView TakeReadAheadLine(PlotFileReadAhead& ahead, PlotFileInput& plot, CharBuffer& buf);

// Tells the threads the plot space the interpreter draws in from now on, so that the dots
// they make for the pairs of the lines to come are in it.
void SetReadAheadSpace(PlotFileReadAhead& ahead, const PlotSpace& space);

// Stops the threads and closes the source they hold.
void StopReadAhead(PlotFileReadAhead& ahead);

}  // namespace quilbar
