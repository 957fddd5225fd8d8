#pragma once
// Reading the plot file ahead on threads of its own: its lines are read, their short pairs
// parsed and their polylines and labels drawn there, while the interpreter goes through the
// lines in order.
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
#include "interp/plot_space.h"
#include "labels/label_drawing.h"
#include "plotfile/short_pairs.h"
#include "raster/raster_image.h"

namespace quilbar {

// One line as the plot file channel's line reader stored it. The characters are byte codes
// (the reader keeps bytes and blanks); element 1 is kept as it is.
struct ReadAheadLine {
    ByteLine line{};
    std::int16_t last = 1;        // element 1; -1 at the end of the file
    int readError = 0;            // errno of a failed read met while reading it, 0 if none
    long long passedOver = 0;     // characters of the line beyond the 80 kept
};

// What a parser found in a line: its runs of short pairs, and where its pairs begin among
// its page's pairs. Kept apart from the lines, so that the reader writes only into memory
// that the reader wrote last. With it, a copy of what the interpreter needs of a line that
// its run takes whole, so that it need not look at the line itself for one.
struct ParsedLine {
    std::uint16_t firstPair = 0;
    std::int16_t last = 1;      // the line's element 1
    bool plain = false;         // no read error was met in it, and nothing was passed over
    LineRuns runs;
};

// A polyline the interpreter leaves to the drawer: PlotTo with pen 1 from (fromX, fromY) to
// the dot of each of count pairs of its page from firstPair on, in one of its page's spaces.
struct DrawJob {
    std::uint16_t firstPair;
    std::uint16_t count;
    std::int16_t fromX;
    std::int16_t fromY;
    std::uint8_t space;
};

// A label the interpreter leaves to the drawer: DrawLabel from the pen at (fromX, fromY), of
// a text of byte codes (elements 2 .. last of the text).
struct LabelJob {
    LabelTransform transform;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int16_t fromX = 0;
    std::int16_t fromY = 0;
    std::int16_t last = 1;
    std::array<std::uint8_t, 79> chars;
};

// The file goes through a ring of pages of lines. The reader thread reads a page's lines, a
// parser thread (or the reader itself on a machine of two cores) finds their runs of short
// pairs, and the interpreter takes the lines in order. With drawer threads, the interpreter
// leaves the polylines of the runs and the labels to them, and the drawer hands the page back;
// without, the interpreter does. Dots are only ever set, so the order they are drawn in, and
// the picture they are drawn into, do not change the union of them all.
struct PlotFileReadAhead {
    static constexpr int linesPerPage = 128;
    // Room for a page's pairs; lines beyond it are read ahead without their runs.
    static constexpr int pairsPerPage = linesPerPage * 12;
    static constexpr int pageCount = 16;
    static constexpr int maxParsers = 3;
    static constexpr int maxDrawers = 2;
    // Lines are made in batches on the reader's side and copied into the page together: the
    // page's cache lines were last read on another core.
    static constexpr int batchLines = 16;

    // Pages are numbered from 0 in file order; each count is the number of the page it was
    // last set for, plus 1 (0: none yet). 64 bits do not wrap.
    struct Page {
        std::array<ReadAheadLine, linesPerPage> lines;
        std::array<ParsedLine, linesPerPage> found;
        std::array<ShortPair, pairsPerPage> pairs;
        int count = 0;
        // A page with more polylines, spaces or labels than these has the rest drawn by the
        // interpreter.
        std::array<DrawJob, linesPerPage * 4> jobs;
        int jobCount = 0;
        std::array<PlotSpace, 8> spaces;
        int spaceCount = 0;
        std::array<LabelJob, linesPerPage> labels;
        int labelCount = 0;
        alignas(64) std::atomic<std::uint64_t> read{0};         // its lines are in
        alignas(64) std::atomic<std::uint64_t> parsed{0};       // their runs are found
        alignas(64) std::atomic<std::uint64_t> interpreted{0};  // its jobs are all given
        alignas(64) std::atomic<std::uint64_t> handedBack{0};   // it may be read into again
    };

    std::array<Page, pageCount> pages;
    // What each thread writes lies in cache lines of its own. First the reader's: the
    // channel's source, which only the reader reads while it holds it, the reader's own end
    // state and count of cut lines, and its batch.
    alignas(64) InputSource* source = nullptr;
    bool sourceAtEnd = false;
    CutLines cut;
    std::array<ReadAheadLine, batchLines> batch;
    alignas(64) std::thread reader;
    std::array<std::thread, maxParsers> parserThreads;
    std::array<std::thread, maxDrawers> drawerThreads;
    int parsers = 0;                        // parser threads wanted; 0: the reader parses
    int parsersStarted = 0;
    int drawers = 0;                        // drawer threads wanted; each takes every other page
    int drawersStarted = 0;
    // The drawers' pictures, of the geometry of the interpreter's: they and it are one picture
    // when the plot ends. drawnFor is that image, once they are set up.
    std::array<RasterImage, maxDrawers> drawn;
    const RasterImage* drawnFor = nullptr;
    // Threads have been started and not yet stopped: the channel's source is the reader's.
    bool running = false;
    alignas(64) std::atomic<std::uint64_t> lastPage{0}; // the number of the page that ends the file, plus 1
    std::atomic<bool> stopping{false};
    // A thread that has waited long sleeps on a bell of its own, which the steps it waits
    // for (a page's count set, the stop) ring; a bell nobody sleeps on costs its ringer a
    // look, nothing more.
    struct Bell {
        alignas(64) std::atomic<std::uint32_t> rung{0};
        std::atomic<bool> sleeping{false};
    };
    Bell readerBell;
    std::array<Bell, maxParsers> parserBells;
    Bell interpreterBell;
    std::array<Bell, maxDrawers> drawerBells;
    alignas(64) std::uint64_t page = 0;     // the page the interpreter takes lines from
    int linesInPage = 0;
    int next = 0;                           // its next line
    bool holdingPage = false;               // page has been filled and is not yet handed back

    PlotFileReadAhead() = default;
    PlotFileReadAhead(const PlotFileReadAhead&) = delete;
    PlotFileReadAhead& operator=(const PlotFileReadAhead&) = delete;
    ~PlotFileReadAhead();
};

// The cores this process may run on: those it may be scheduled on, or fewer when a CPU quota
// gives it the time of fewer.
int UsableCores();

// Starts the threads on the plot file channel's source, which only they read from then on;
// the channel keeps its name, its counts and its end state.
void StartReadAhead(PlotFileReadAhead& ahead, PlotFileInput& plot);

// The next line, as ReadLine would have stored it into buf (a CharBuffer of capacity 80,
// read with maxChars 80); the channel's counts and end state move as they would have. Returns
// the line's runs (none at the end of the file). pairsFromStart: see ReadNextLine.
LineRunsView TakeReadAheadLine(PlotFileReadAhead& ahead, PlotFileInput& plot, CharBuffer& buf,
                               bool pairsFromStart = false);

// At a plot's start: the drawers' pictures are made ready for image, blank.
void StartReadAheadDrawing(PlotFileReadAhead& ahead, const RasterImage& image);

// Lines that follow in a list of pairs, each taken whole by its run from its start.
struct WholeRunLines {
    const ShortPair* pairs = nullptr;   // the pairs of all of them, one after the other
    int count = 0;
    std::int16_t ended = 0;             // ';' when the last one ends the list
    std::int16_t lastLineEnd = 0;       // element 1 of the last one
    LineRunsView lastRuns;              // the runs of the last one
};

// For a list of pairs that goes on in the next line: takes the lines that follow in the
// current page as long as each is taken whole by its run from its start, as TakeReadAheadLine
// with pairsFromStart and the run would take them one by one, up to one whose run ends the
// list. False when the next line is not such a line (nothing is taken then).
bool TakeWholeRunLines(PlotFileReadAhead& ahead, PlotFileInput& plot, WholeRunLines& lines);

// Leaves the polyline to the drawer, if there is one drawing for image: true when it has
// taken it. pairs must be ones of the current line's runs, or of lines TakeWholeRunLines gave.
bool DrawAhead(PlotFileReadAhead& ahead, const RasterImage& image, std::int16_t fromX, std::int16_t fromY,
               const ShortPair* pairs, int count, const PlotSpace& space);

// Leaves the label to the drawer, if there is one drawing for image: true when it has taken
// it.
bool DrawLabelAhead(PlotFileReadAhead& ahead, const RasterImage& image, const LabelTransform& transform,
                    std::int16_t fromX, std::int16_t fromY, std::int32_t x, std::int32_t y, const CharBuffer& text);

// At a plot's end: what was left to the drawer is drawn into image, so that image holds the
// whole plot.
void FinishReadAheadDrawing(PlotFileReadAhead& ahead, RasterImage& image);

// Stops the threads; the channel's source is the channel's again (where the reader left it).
void StopReadAhead(PlotFileReadAhead& ahead);

}  // namespace quilbar
