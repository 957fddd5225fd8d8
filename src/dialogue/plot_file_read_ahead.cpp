#include "dialogue/plot_file_read_ahead.h"

#include "raster/line_rasterizer.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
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
// putting a thread to sleep and waking it costs (the waker pays a system call, and the woken
// thread may be put on the waker's core): so the condition is watched for some 50
// microseconds first, and only then does the thread sleep, on its bell, until the step it
// waits for rings it.
template <typename Done>
bool WaitUntil(Ahead& ahead, Ahead::Bell& bell, Done done) {
    if (done()) return true;
    const auto watchedUntil = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
    for (unsigned spin = 1;; ++spin) {
        if (done()) return true;
        if (ahead.stopping.load(std::memory_order_relaxed)) return false;
#if defined(__SSE2__)
        _mm_pause();
#endif
        if (spin % 256 == 0 && std::chrono::steady_clock::now() >= watchedUntil) break;
    }
    for (;;) {
        const std::uint32_t seen = bell.rung.load(std::memory_order_acquire);
        // Asleep before the last look: a step made after it sees that (both sides order
        // their two accesses by a full fence) and rings.
        bell.sleeping.store(true, std::memory_order_seq_cst);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        const bool stopped = ahead.stopping.load(std::memory_order_relaxed);
        const bool finished = !stopped && done();
        if (!stopped && !finished) bell.rung.wait(seen, std::memory_order_acquire);
        bell.sleeping.store(false, std::memory_order_relaxed);
        if (stopped) return false;
        if (finished) return true;
    }
}

// After a step the bell's thread may be waiting for: wakes it, if it sleeps.
void Ring(Ahead::Bell& bell) {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (!bell.sleeping.load(std::memory_order_relaxed)) return;
    bell.rung.fetch_add(1, std::memory_order_release);
    bell.rung.notify_one();
}

void FindRuns(Ahead::Page& page) {
    int pairs = 0;
    for (int k = 0; k < page.count; ++k) {
        const ReadAheadLine& line = page.lines[static_cast<std::size_t>(k)];
        ParsedLine& parsed = page.found[static_cast<std::size_t>(k)];
        parsed.firstPair = static_cast<std::uint16_t>(pairs);
        parsed.last = line.last;
        parsed.plain = line.readError == 0 && line.passedOver == 0;
        if (line.last < 0 || pairs + maxShortPairsInLine > Ahead::pairsPerPage) {
            parsed.runs.runCount = 0;
            continue;
        }
        pairs += FindLineRuns(line.line, line.last, parsed.runs, &page.pairs[static_cast<std::size_t>(pairs)]);
    }
}

void DrawJobs(RasterImage& image, Ahead::Page& page) {
    for (int k = 0; k < page.jobCount; ++k) {
        const DrawJob& job = page.jobs[static_cast<std::size_t>(k)];
        const PlotSpace& space = page.spaces[job.space];
        const ShortPair* const pairs = &page.pairs[job.firstPair];
        LineRasterizer from{job.fromX, job.fromY};
        PenWalk walk(from, image);
        for (int i = 0; i < job.count; ++i) {
            const DotPoint dot = UnitsToDots(space, pairs[i].x, pairs[i].y);
            walk.MoveTo(dot.x, dot.y, true);
        }
    }
    page.jobCount = 0;
    page.spaceCount = 0;
    CharBuffer text{79};
    for (int k = 0; k < page.labelCount; ++k) {
        const LabelJob& job = page.labels[static_cast<std::size_t>(k)];
        text[1] = job.last;
        for (int i = 2; i <= job.last; ++i) text[i] = job.chars[static_cast<std::size_t>(i - 2)];
        LineRasterizer from{job.fromX, job.fromY};
        DrawLabel(job.transform, from, image, job.x, job.y, text);
    }
    page.labelCount = 0;
}

// Copies a batch of lines into a page. The page was last read on other cores: a store into
// it would first have to take its cache lines from them, and would hold up the stores behind
// it. A whole batch fills whole cache lines, and goes straight to memory instead, by
// streaming stores; the page's count is published only after a fence for them.
void CopyBatch(ReadAheadLine* to, const ReadAheadLine* from, int lines) {
    const std::size_t bytes = static_cast<std::size_t>(lines) * sizeof(ReadAheadLine);
#if defined(__SSE2__)
    if (lines == Ahead::batchLines && reinterpret_cast<std::uintptr_t>(to) % 64 == 0) {
        auto* out = reinterpret_cast<__m128i*>(to);
        const auto* in = reinterpret_cast<const __m128i*>(from);
        for (std::size_t k = 0; k < bytes / sizeof(__m128i); ++k) _mm_stream_si128(out + k, _mm_loadu_si128(in + k));
        return;
    }
#endif
    std::memcpy(to, from, bytes);
}

// The reader: lines into pages, in file order, until the file ends or it is stopped.
void ReadLines(Ahead& ahead) {
    for (std::uint64_t number = 0;; ++number) {
        Ahead::Page& page = ahead.pages[number % Ahead::pageCount];
        // The page read into this place before must have been handed back.
        const std::uint64_t before = number < Ahead::pageCount ? 0 : number - Ahead::pageCount + 1;
        if (!WaitUntil(ahead, ahead.readerBell, [&] { return page.handedBack.load(std::memory_order_acquire) == before; })) {
            return;
        }
        int count = 0;
        bool ended = false;
        while (!ended && count < Ahead::linesPerPage) {
            int batched = 0;
            while (!ended && batched < Ahead::batchLines && count + batched < Ahead::linesPerPage) {
                ReadAheadLine& line = ahead.batch[static_cast<std::size_t>(batched++)];
                const long long passedBefore = ahead.cut.characters;
                line.last = ReadPlotFileLineChars(*ahead.source, ahead.sourceAtEnd, ahead.cut, line.line.data() + 2, lineChars);
                line.passedOver = ahead.cut.characters - passedBefore;
                line.readError = std::exchange(ahead.source->pendingError, 0);
                ended = line.last < 0;
            }
            CopyBatch(&page.lines[static_cast<std::size_t>(count)], ahead.batch.data(), batched);
            count += batched;
        }
        page.count = count;
#if defined(__SSE2__)
        _mm_sfence();
#endif
        if (ended) ahead.lastPage.store(number + 1, std::memory_order_relaxed);
        if (ahead.parsersStarted == 0) {
            FindRuns(page);
            page.parsed.store(number + 1, std::memory_order_release);
            Ring(ahead.interpreterBell);
        } else {
            page.read.store(number + 1, std::memory_order_release);
            if (ended) {
                // The parsers waiting for pages beyond the end are to stop too.
                for (Ahead::Bell& bell : ahead.parserBells) Ring(bell);
            } else {
                Ring(ahead.parserBells[number % static_cast<std::uint64_t>(ahead.parsersStarted)]);
            }
        }
        if (ended) return;
    }
}

// A parser: the runs of every stride-th page, from first on.
void ParsePages(Ahead& ahead, std::uint64_t first, std::uint64_t stride) {
    for (std::uint64_t number = first;; number += stride) {
        Ahead::Page& page = ahead.pages[number % Ahead::pageCount];
        bool beyondEnd = false;
        if (!WaitUntil(ahead, ahead.parserBells[first], [&] {
                if (page.read.load(std::memory_order_acquire) == number + 1) return true;
                // The page that ends the file is the last one; lastPage is set before it is.
                const std::uint64_t last = ahead.lastPage.load(std::memory_order_relaxed);
                beyondEnd = last != 0 && number >= last;
                return beyondEnd;
            })) {
            return;
        }
        if (beyondEnd) return;
        FindRuns(page);
        page.parsed.store(number + 1, std::memory_order_release);
        Ring(ahead.interpreterBell);
    }
}

// A drawer: the jobs of every stride-th page from first on, each once the interpreter is
// through with it, into picture drawn; then the page back to the reader.
void DrawPages(Ahead& ahead, std::uint64_t first, std::uint64_t stride, RasterImage& drawn) {
    for (std::uint64_t number = first;; number += stride) {
        Ahead::Page& page = ahead.pages[number % Ahead::pageCount];
        if (!WaitUntil(ahead, ahead.drawerBells[first],
                       [&] { return page.interpreted.load(std::memory_order_acquire) == number + 1; })) {
            return;
        }
        DrawJobs(drawn, page);
        page.handedBack.store(number + 1, std::memory_order_release);
        Ring(ahead.readerBell);
        Ring(ahead.interpreterBell);   // FinishReadAheadDrawing may wait for it
    }
}

// The first bytes of a small file into text, ended by a NUL; false when it cannot be read.
bool ReadSmallFile(const char* path, char (&text)[64]) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0) return false;
    text[got] = '\0';
    return true;
}

}  // namespace

int UsableCores() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 1;
    int cores = CPU_COUNT(&allowed);
    // A container may see every core and be given the time of fewer: its CPU quota, in
    // cgroup v2's "quota period" or v1's two files, rounded up to whole cores. (Read with
    // plain calls: a stream would bring in the locale machinery, some hundreds of KiB.)
    long long quota = -1, period = 0;
    char text[64];
    if (ReadSmallFile("/sys/fs/cgroup/cpu.max", text)) {
        char* rest = text;
        if (std::strncmp(text, "max", 3) != 0) quota = std::strtoll(text, &rest, 10);
        else rest = text + 3;
        period = std::strtoll(rest, nullptr, 10);
    } else if (ReadSmallFile("/sys/fs/cgroup/cpu/cpu.cfs_quota_us", text)) {
        quota = std::strtoll(text, nullptr, 10);
        if (ReadSmallFile("/sys/fs/cgroup/cpu/cpu.cfs_period_us", text)) period = std::strtoll(text, nullptr, 10);
    }
    if (quota > 0 && period > 0) {
        const long long quotaCores = (quota + period - 1) / period;
        if (quotaCores < cores) cores = static_cast<int>(quotaCores);
    }
    return cores;
}

void StartReadAhead(PlotFileReadAhead& ahead, PlotFileInput& plot) {
    if (ahead.running) return;
    ahead.source = &plot.source;
    ahead.sourceAtEnd = plot.atEnd;
    ahead.cut = {};

    for (Ahead::Page& page : ahead.pages) {
        page.read.store(0);
        page.parsed.store(0);
        page.interpreted.store(0);
        page.handedBack.store(0);
    }
    ahead.lastPage.store(0);
    ahead.stopping.store(false);
    ahead.page = 0;
    ahead.next = 0;
    ahead.linesInPage = 0;
    ahead.holdingPage = false;
    // The parsers and drawers first, so that a thread that cannot be had leaves the source
    // untouched; if any cannot, none is kept, and the reader does the parsing and the
    // interpreter the drawing.
    const auto clamp = [](int wanted, int most) { return wanted < 0 ? 0 : wanted > most ? most : wanted; };
    const int parsers = clamp(ahead.parsers, Ahead::maxParsers);
    const int drawers = clamp(ahead.drawers, Ahead::maxDrawers);
    ahead.running = true;   // from here on, StopReadAhead joins what has been started
    try {
        for (int k = 0; k < parsers; ++k) {
            ahead.parserThreads[static_cast<std::size_t>(k)] =
                std::thread(ParsePages, std::ref(ahead), static_cast<std::uint64_t>(k), static_cast<std::uint64_t>(parsers));
        }
        for (int k = 0; k < drawers; ++k) {
            ahead.drawerThreads[static_cast<std::size_t>(k)] =
                std::thread(DrawPages, std::ref(ahead), static_cast<std::uint64_t>(k), static_cast<std::uint64_t>(drawers),
                            std::ref(ahead.drawn[static_cast<std::size_t>(k)]));
        }
        ahead.parsersStarted = parsers;
        ahead.drawersStarted = drawers;
    } catch (const std::system_error&) {
        StopReadAhead(ahead);
        ahead.stopping.store(false);
        ahead.running = true;
        ahead.parsersStarted = 0;
        ahead.drawersStarted = 0;
    }
    // A failed read is reported when the interpreter takes the line it was met in.
    plot.source.deferErrors = true;
    plot.source.pendingError = 0;
    try {
        ahead.reader = std::thread(ReadLines, std::ref(ahead));
    } catch (const std::system_error&) {
        plot.source.deferErrors = false;
        StopReadAhead(ahead);
        return;   // no thread to be had: the channel goes on reading for itself
    }
}

namespace {

// The channel's counts move by what the line reader passed over in line.
void CountCutLine(PlotFileInput& plot, const ReadAheadLine& line) {
    if (line.passedOver > 0) {
        ++plot.cut.lines;
        plot.cut.characters += line.passedOver;
    }
}

// True when the line's run from its start takes all of it.
bool TakenWholeByRun(const ParsedLine& parsed) {
    const ShortPairRun& first = parsed.runs.runs[0];
    return parsed.last >= 0 && parsed.runs.runCount > 0 && first.from == 1 && first.to == parsed.last;
}

}  // namespace

LineRunsView TakeReadAheadLine(PlotFileReadAhead& ahead, PlotFileInput& plot, CharBuffer& buf,
                               bool pairsFromStart) {
    if (plot.atEnd) {
        buf[1] = -1;
        return {};
    }
    if (ahead.next == ahead.linesInPage) {
        // The page's last line has been read from the buffer it was copied to: hand it back.
        if (ahead.holdingPage) {
            Ahead::Page& done = ahead.pages[ahead.page % Ahead::pageCount];
            ++ahead.page;
            if (ahead.drawersStarted > 0) {
                done.interpreted.store(ahead.page, std::memory_order_release);
                Ring(ahead.drawerBells[(ahead.page - 1) % static_cast<std::uint64_t>(ahead.drawersStarted)]);
            } else {
                done.handedBack.store(ahead.page, std::memory_order_release);
                Ring(ahead.readerBell);
            }
        }
        Ahead::Page& page = ahead.pages[ahead.page % Ahead::pageCount];
        const std::uint64_t wanted = ahead.page + 1;
        WaitUntil(ahead, ahead.interpreterBell, [&] { return page.parsed.load(std::memory_order_acquire) == wanted; });
        ahead.linesInPage = page.count;
        ahead.next = 0;
        ahead.holdingPage = true;
        page.jobCount = 0;
        page.spaceCount = 0;
        page.labelCount = 0;
    }
    const Ahead::Page& page = ahead.pages[ahead.page % Ahead::pageCount];
    const ReadAheadLine& line = page.lines[static_cast<std::size_t>(ahead.next)];
    const ParsedLine& parsed = page.found[static_cast<std::size_t>(ahead.next++)];
    // The lines were written on other cores: the ones a few lines on are fetched meanwhile,
    // and the pairs some way beyond this line's.
    if (ahead.next + prefetchLines < ahead.linesInPage) {
        const auto* coming = reinterpret_cast<const char*>(&page.lines[static_cast<std::size_t>(ahead.next + prefetchLines)]);
        for (std::size_t offset = 0; offset < sizeof(ReadAheadLine); offset += 64) __builtin_prefetch(coming + offset);
        __builtin_prefetch(&page.found[static_cast<std::size_t>(ahead.next + prefetchLines)]);
    }
    if (const std::size_t coming = parsed.firstPair + prefetchPairs; coming < page.pairs.size()) {
        __builtin_prefetch(&page.pairs[coming]);
    }
    const LineRunsView runs{&parsed.runs, &page.pairs[parsed.firstPair]};
    const bool taken = pairsFromStart && TakenWholeByRun(parsed);
    // A plain line that its run takes whole needs nothing more than its count.
    if (taken && parsed.plain) {
        buf[1] = parsed.last;
        return runs;
    }
    if (line.readError != 0) ReportReadError(plot.source.name, line.readError);
    CountCutLine(plot, line);
    buf[1] = line.last;
    if (line.last < 0) {
        // As the line reader leaves a buffer at the end: only the count is written.
        plot.atEnd = true;
        return {};
    }
    if (!taken) {
        for (int i = 2; i <= lineChars + 1; ++i) buf[i] = line.line[static_cast<std::size_t>(i)];
    }
    return runs;
}

void StartReadAheadDrawing(PlotFileReadAhead& ahead, const RasterImage& image) {
    // No job is outstanding between plots: FinishReadAheadDrawing has seen them all drawn.
    for (RasterImage& drawn : ahead.drawn) SetupImage(drawn, image.sizeCode, image.width, image.height);
    ahead.drawnFor = &image;
}

bool TakeWholeRunLines(PlotFileReadAhead& ahead, PlotFileInput& plot, WholeRunLines& lines) {
    if (plot.atEnd || !ahead.holdingPage) return false;
    const Ahead::Page& page = ahead.pages[ahead.page % Ahead::pageCount];
    lines.count = 0;
    int firstPair = 0;
    while (ahead.next < ahead.linesInPage) {
        const ParsedLine& parsed = page.found[static_cast<std::size_t>(ahead.next)];
        if (ahead.next + prefetchLines < ahead.linesInPage) {
            __builtin_prefetch(&page.found[static_cast<std::size_t>(ahead.next + prefetchLines)]);
        }
        // The line's pairs must follow the ones taken (a whole line has the one run).
        if (!TakenWholeByRun(parsed) || (lines.count > 0 && parsed.firstPair != firstPair + lines.count)) break;
        if (!parsed.plain) {
            const ReadAheadLine& line = page.lines[static_cast<std::size_t>(ahead.next)];
            if (line.readError != 0) break;
            CountCutLine(plot, line);
        }
        ++ahead.next;
        if (lines.count == 0) firstPair = parsed.firstPair;
        const ShortPairRun& run = parsed.runs.runs[0];
        lines.count += run.count;
        lines.ended = run.ended;
        lines.lastLineEnd = parsed.last;
        lines.lastRuns = {&parsed.runs, &page.pairs[parsed.firstPair]};
        if (run.ended != 0) break;
    }
    lines.pairs = &page.pairs[static_cast<std::size_t>(firstPair)];
    return lines.count > 0;
}

namespace {

// The page the interpreter's jobs for image go to, or nullptr when no drawer draws for it.
Ahead::Page* JobPage(Ahead& ahead, const RasterImage& image) {
    if (ahead.drawersStarted == 0 || ahead.drawnFor != &image || !ahead.holdingPage) return nullptr;
    return &ahead.pages[ahead.page % Ahead::pageCount];
}

}  // namespace

bool DrawAhead(PlotFileReadAhead& ahead, const RasterImage& image, std::int16_t fromX, std::int16_t fromY,
               const ShortPair* pairs, int count, const PlotSpace& space) {
    Ahead::Page* const jobPage = JobPage(ahead, image);
    if (jobPage == nullptr) return false;
    Ahead::Page& page = *jobPage;
    if (page.jobCount == static_cast<int>(page.jobs.size())) return false;
    // The space of the page's last job is nearly always this one.
    if (page.spaceCount == 0 || std::memcmp(&page.spaces[static_cast<std::size_t>(page.spaceCount - 1)], &space, sizeof space) != 0) {
        if (page.spaceCount == static_cast<int>(page.spaces.size())) return false;
        page.spaces[static_cast<std::size_t>(page.spaceCount++)] = space;
    }
    const auto firstPair = static_cast<std::uint16_t>(pairs - page.pairs.data());
    page.jobs[static_cast<std::size_t>(page.jobCount++)] = {firstPair, static_cast<std::uint16_t>(count), fromX, fromY,
                                                             static_cast<std::uint8_t>(page.spaceCount - 1)};
    return true;
}

bool DrawLabelAhead(PlotFileReadAhead& ahead, const RasterImage& image, const LabelTransform& transform,
                    std::int16_t fromX, std::int16_t fromY, std::int32_t x, std::int32_t y, const CharBuffer& text) {
    Ahead::Page* const jobPage = JobPage(ahead, image);
    if (jobPage == nullptr) return false;
    Ahead::Page& page = *jobPage;
    if (page.labelCount == static_cast<int>(page.labels.size())) return false;
    // DrawLabel reads the count and the characters up to it, nothing else; a text the job
    // cannot hold as it is (never one the interpreter collects) is drawn by the interpreter.
    LabelJob& job = page.labels[static_cast<std::size_t>(page.labelCount)];
    if (text.last() > static_cast<int>(job.chars.size()) + 1) return false;
    for (int k = 2; k <= text.last(); ++k) {
        if (text[k] < 0 || text[k] > 255) return false;
        job.chars[static_cast<std::size_t>(k - 2)] = static_cast<std::uint8_t>(text[k]);
    }
    ++page.labelCount;
    job.last = text.last();
    job.transform = transform;
    job.x = x;
    job.y = y;
    job.fromX = fromX;
    job.fromY = fromY;
    return true;
}

void FinishReadAheadDrawing(PlotFileReadAhead& ahead, RasterImage& image) {
    if (!ahead.running || ahead.drawersStarted == 0 || ahead.drawnFor != &image) return;
    // The pages before the current one are the drawers'; the current page's jobs so far are
    // drawn here, and the page stays the interpreter's. Of the pages before, the ones still in
    // the ring may be outstanding.
    const std::uint64_t current = ahead.page;
    for (std::uint64_t number = current < Ahead::pageCount ? 0 : current - Ahead::pageCount + 1; number < current; ++number) {
        const Ahead::Page& page = ahead.pages[number % Ahead::pageCount];
        WaitUntil(ahead, ahead.interpreterBell,
                  [&] { return page.handedBack.load(std::memory_order_acquire) == number + 1; });
    }
    if (ahead.holdingPage) DrawJobs(image, ahead.pages[current % Ahead::pageCount]);
    for (RasterImage& drawn : ahead.drawn) {
        for (std::size_t w = 0; w < image.bits.size(); ++w) image.bits[w] |= drawn.bits[w];
        drawn.bits.fill(0);
    }
}

void StopReadAhead(PlotFileReadAhead& ahead) {
    if (!ahead.running) return;
    ahead.stopping.store(true, std::memory_order_relaxed);
    const auto wake = [](Ahead::Bell& bell) {
        bell.rung.fetch_add(1, std::memory_order_release);
        bell.rung.notify_all();
    };
    wake(ahead.readerBell);
    wake(ahead.interpreterBell);
    for (Ahead::Bell& bell : ahead.parserBells) wake(bell);
    for (Ahead::Bell& bell : ahead.drawerBells) wake(bell);
    if (ahead.reader.joinable()) ahead.reader.join();
    for (std::thread& drawer : ahead.drawerThreads) {
        if (drawer.joinable()) drawer.join();
    }
    for (std::thread& parser : ahead.parserThreads) {
        if (parser.joinable()) parser.join();
    }
    ahead.running = false;
    if (ahead.source != nullptr) ahead.source->deferErrors = false;
}

PlotFileReadAhead::~PlotFileReadAhead() { StopReadAhead(*this); }

}  // namespace quilbar
