#include "dialogue/plot_file_read_ahead.h"

#include <sched.h>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <chrono>
#include <cstring>
#include <system_error>
#include <utility>

namespace quilbar {
namespace {

using Ahead = PlotFileReadAhead;

constexpr std::int16_t lineChars = 80;
constexpr int prefetchLines = 6;
constexpr std::size_t prefetchPairs = 48;

// Waits until done() holds or the read-ahead is stopped; false when it was stopped. The
// other threads are nearly always a few microseconds from the next step, far less than
// putting a thread to sleep and waking it costs: so the condition is watched for a while
// first, and only then looked at between short sleeps.
template <typename Done>
bool WaitUntil(const Ahead& ahead, Done done) {
    for (int spin = 0; spin < 1 << 14; ++spin) {
        if (done()) return true;
        if (ahead.stopping.load(std::memory_order_relaxed)) return false;
#if defined(__SSE2__)
        _mm_pause();
#endif
    }
    for (;;) {
        if (done()) return true;
        if (ahead.stopping.load(std::memory_order_relaxed)) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
}

void FindRuns(const Ahead& ahead, Ahead::Page& page) {
    int pairs = 0;
    for (int k = 0; k < page.count; ++k) {
        ReadAheadLine& line = page.lines[static_cast<std::size_t>(k)];
        line.firstPair = static_cast<std::uint16_t>(pairs);
        if (line.last < 0) {
            line.runs.runCount = 0;
            continue;
        }
        pairs += FindLineRuns(line.line, line.last, line.runs, &page.pairs[static_cast<std::size_t>(pairs)]);
    }
    const PlotSpace space{ahead.xScale.load(std::memory_order_relaxed), ahead.yScale.load(std::memory_order_relaxed),
                          ahead.lastRow.load(std::memory_order_relaxed)};
    page.dotsSpace = space;
    for (int k = 0; k < pairs; ++k) {
        const ShortPair pair = page.pairs[static_cast<std::size_t>(k)];
        page.dots[static_cast<std::size_t>(k)] = UnitsToDots(space, pair.x, pair.y);
    }
}

// The reader: lines into pages, in file order, until the file ends or it is stopped.
void ReadLines(Ahead& ahead) {
    for (std::uint32_t number = 0;; ++number) {
        if (!WaitUntil(ahead, [&] {
                return number - ahead.released.load(std::memory_order_acquire) < static_cast<std::uint32_t>(Ahead::pageCount);
            })) {
            return;
        }
        Ahead::Page& page = ahead.pages[number % Ahead::pageCount];
        int count = 0;
        bool ended = false;
        while (!ended && count < Ahead::linesPerPage) {
            int batched = 0;
            while (!ended && batched < Ahead::batchLines && count + batched < Ahead::linesPerPage) {
                ReadAheadLine& line = ahead.batch[static_cast<std::size_t>(batched++)];
                const long long passedBefore = ahead.input.cut.characters;
                line.last = ReadPlotFileLineChars(ahead.input, line.line.data() + 2, lineChars);
                line.passedOver = ahead.input.cut.characters - passedBefore;
                line.readError = std::exchange(ahead.input.source.pendingError, 0);
                ended = line.last < 0;
            }
            std::memcpy(&page.lines[static_cast<std::size_t>(count)], ahead.batch.data(),
                        static_cast<std::size_t>(batched) * sizeof(ReadAheadLine));
            count += batched;
        }
        page.count = count;
        if (ended) ahead.lastPage.store(number + 1, std::memory_order_relaxed);
        if (ahead.parsersStarted == 0) {
            FindRuns(ahead, page);
            page.parsed.store(number + 1, std::memory_order_release);
        } else {
            page.read.store(number + 1, std::memory_order_release);
        }
        if (ended) return;
    }
}

// A parser: the runs of every stride-th page, from first on.
void ParsePages(Ahead& ahead, std::uint32_t first, std::uint32_t stride) {
    for (std::uint32_t number = first;; number += stride) {
        Ahead::Page& page = ahead.pages[number % Ahead::pageCount];
        bool beyondEnd = false;
        if (!WaitUntil(ahead, [&] {
                if (page.read.load(std::memory_order_acquire) == number + 1) return true;
                // The page that ends the file is the last one; lastPage is set before it is.
                const std::uint32_t last = ahead.lastPage.load(std::memory_order_relaxed);
                beyondEnd = last != 0 && number - last < (1u << 31);
                return beyondEnd;
            })) {
            return;
        }
        if (beyondEnd) return;
        FindRuns(ahead, page);
        page.parsed.store(number + 1, std::memory_order_release);
    }
}

}  // namespace

int UsableCores() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 1;
    return CPU_COUNT(&allowed);
}

void StartReadAhead(PlotFileReadAhead& ahead, PlotFileInput& plot) {
    if (ahead.running) return;
    InputSource& from = plot.source;
    InputSource& to = ahead.input.source;
    to.fd = from.fd;
    to.name = from.name;
    to.memory = from.memory;
    if (from.data == from.block.data()) {
        to.block = from.block;
        to.data = to.block.data();
    } else {
        to.data = from.data;
    }
    to.pos = from.pos;
    to.end = from.end;
    to.physicalEnd = from.physicalEnd;
    to.skipLineFeed = from.skipLineFeed;
    to.deferErrors = true;
    to.pendingError = 0;
    ahead.input.kind = plot.kind;
    ahead.input.atEnd = plot.atEnd;
    ahead.input.cut = {};

    for (Ahead::Page& page : ahead.pages) {
        page.read.store(0);
        page.parsed.store(0);
    }
    ahead.released.store(0);
    ahead.lastPage.store(0);
    ahead.stopping.store(false);
    ahead.page = 0;
    ahead.next = 0;
    ahead.linesInPage = 0;
    ahead.holdingPage = false;
    // The parsers first, so that a thread that cannot be had leaves the source untouched.
    const int wanted = ahead.parsers < 0 ? 0 : ahead.parsers > Ahead::maxParsers ? Ahead::maxParsers : ahead.parsers;
    int started = 0;
    try {
        for (; started < wanted; ++started) {
            ahead.parserThreads[static_cast<std::size_t>(started)] =
                std::thread(ParsePages, std::ref(ahead), static_cast<std::uint32_t>(started), static_cast<std::uint32_t>(wanted));
        }
    } catch (const std::system_error&) {
    }
    ahead.running = true;   // from here on, StopReadAhead joins what has been started
    if (started < wanted) {
        // Fewer parsers than pages are dealt out to: the reader finds the runs itself.
        StopReadAhead(ahead);
        ahead.stopping.store(false);
        ahead.running = true;
        started = 0;
    }
    ahead.parsersStarted = started;
    try {
        ahead.reader = std::thread(ReadLines, std::ref(ahead));
    } catch (const std::system_error&) {
        StopReadAhead(ahead);
        to.fd = -1;
        return;   // no thread to be had: the channel goes on reading for itself
    }
    from.fd = -1;   // the reader's now
    ahead.holdsSource = true;
}

LineRunsView TakeReadAheadLine(PlotFileReadAhead& ahead, PlotFileInput& plot, CharBuffer& buf) {
    if (plot.atEnd) {
        buf[1] = -1;
        return {};
    }
    if (ahead.next == ahead.linesInPage) {
        // The page's last line has been read from the buffer it was copied to: hand it back.
        if (ahead.holdingPage) {
            ++ahead.page;
            ahead.released.store(ahead.page, std::memory_order_release);
        }
        const Ahead::Page& page = ahead.pages[ahead.page % Ahead::pageCount];
        const std::uint32_t wanted = ahead.page + 1;
        WaitUntil(ahead, [&] { return page.parsed.load(std::memory_order_acquire) == wanted; });
        ahead.linesInPage = page.count;
        ahead.next = 0;
        ahead.holdingPage = true;
    }
    const Ahead::Page& page = ahead.pages[ahead.page % Ahead::pageCount];
    const ReadAheadLine& line = page.lines[static_cast<std::size_t>(ahead.next++)];
    // The lines were written on other cores: the ones a few lines on are fetched meanwhile,
    // and the pairs and dots some way behind this line's.
    if (ahead.next + prefetchLines < ahead.linesInPage) {
        const auto* coming = reinterpret_cast<const char*>(&page.lines[static_cast<std::size_t>(ahead.next + prefetchLines)]);
        for (std::size_t offset = 0; offset < sizeof(ReadAheadLine); offset += 64) __builtin_prefetch(coming + offset);
    }
    if (const std::size_t coming = line.firstPair + prefetchPairs; coming < page.dots.size()) {
        __builtin_prefetch(&page.pairs[coming]);
        __builtin_prefetch(&page.dots[coming]);
    }
    if (line.readError != 0) ReportReadError(plot.source.name, line.readError);
    if (line.passedOver > 0) {
        ++plot.cut.lines;
        plot.cut.characters += line.passedOver;
    }
    buf[1] = line.last;
    if (line.last < 0) {
        // As the line reader leaves a buffer at the end: only the count is written.
        plot.atEnd = true;
        return {};
    }
    for (int i = 2; i <= lineChars + 1; ++i) buf[i] = line.line[static_cast<std::size_t>(i)];
    return {&line.runs, &page.pairs[line.firstPair], &page.dots[line.firstPair], &page.dotsSpace};
}

void SetReadAheadSpace(PlotFileReadAhead& ahead, const PlotSpace& space) {
    ahead.xScale.store(space.xScale, std::memory_order_relaxed);
    ahead.yScale.store(space.yScale, std::memory_order_relaxed);
    ahead.lastRow.store(space.lastRow, std::memory_order_relaxed);
}

void StopReadAhead(PlotFileReadAhead& ahead) {
    if (!ahead.running) return;
    ahead.stopping.store(true, std::memory_order_relaxed);
    if (ahead.reader.joinable()) ahead.reader.join();
    for (std::thread& parser : ahead.parserThreads) {
        if (parser.joinable()) parser.join();
    }
    ahead.running = false;
    InputSource& source = ahead.input.source;
    if (!ahead.holdsSource) return;
    ahead.holdsSource = false;
    if (ahead.input.kind == PlotSource::file && source.fd > 2) ::close(source.fd);
    source.fd = -1;
}

PlotFileReadAhead::~PlotFileReadAhead() { StopReadAhead(*this); }

}  // namespace quilbar
