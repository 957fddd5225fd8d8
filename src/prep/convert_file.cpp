#include "prep/convert_file.h"

#include <cerrno>
#include <memory>

#include <sys/types.h>
#include <unistd.h>

#include "prep/converter_internals.h"
#include "prep/token_spool.h"

namespace quilbar::prep {
namespace {

constexpr std::size_t blockSize = 1 << 16;

struct Reading {
    const ConvertSource& source;
    std::unique_ptr<char[]> block;
    bool stream = false;   // the descriptor cannot seek: read once, in order
    int passes = 0;
    int error = 0;
};

// Feeds the whole source to c; false, with error set, when it cannot be read.
bool Feed(Converter& c, Reading& r) {
    ++r.passes;
    if (r.source.fd < 0) {
        ConvertBytes(c, r.source.memory);
        return true;
    }
    if (r.stream) {
        r.error = ESPIPE;
        return false;
    }
    if (!r.block) r.block = std::make_unique<char[]>(blockSize);
    off_t offset = 0;
    for (;;) {
        const ssize_t n = r.stream ? ::read(r.source.fd, r.block.get(), blockSize) : ::pread(r.source.fd, r.block.get(), blockSize, offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == ESPIPE && offset == 0 && !r.stream && r.passes == 1) {
                r.stream = true;
                continue;
            }
            r.error = errno;
            return false;
        }
        if (n == 0) return true;
        ConvertBytes(c, std::string_view(r.block.get(), static_cast<std::size_t>(n)));
        offset += n;
    }
}

// One pass of the conversion with settings; false when the source cannot be read, which ends
// it there: what was read is converted, as a file that ends there.
bool Pass(Converter& c, Reading& r, const ConvertSettings& settings) {
    StartConversion(c, settings);
    const bool read = Feed(c, r);
    FinishConversion(c);
    return read;
}

void AddLines(std::vector<std::string>& lines, std::string_view text) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        lines.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

}  // namespace

bool NeedsFit(const Box& extent) {
    if (!(extent.x0 <= extent.x1) || !(extent.y0 <= extent.y1)) return false;
    const double sideX = fitTolerance * plotAreaWidth, sideY = fitTolerance * plotAreaHeight;
    return extent.x0 < -sideX || extent.x1 > plotAreaWidth + sideX || extent.y0 < -sideY || extent.y1 > plotAreaHeight + sideY;
}

ConvertResult ConvertFile(const ConvertSource& source, const ConvertSink& sink, FitMode fit) {
    ConvertResult result;
    auto c = std::make_unique<Converter>();
    Reading reading{source, nullptr};
    std::string buffer;   // the blocks on their way to a descriptor
    ConvertSettings writing;
    if (sink.fd >= 0) {
        buffer.reserve(2 * blockSize);
        writing.text = &buffer;
        writing.fd = sink.fd;
    } else {
        writing.text = sink.text != nullptr ? sink.text : &buffer;
        writing.text->clear();
    }
    const off_t sinkStart = sink.fd >= 0 ? ::lseek(sink.fd, 0, SEEK_CUR) : 0;
    const bool rewindable = sink.fd < 0 || sinkStart >= 0;

    const auto failed = [&] {
        result.ok = false;
        result.passes = reading.passes;
        return result;
    };
    const auto readFailed = [&] {
        result.ok = false;
        if (result.readError == 0) result.readError = reading.error;
    };
    const auto writeFailed = [&] {
        if (!c->writer.writeFailed) return false;
        result.writeError = c->writer.writeError;
        return true;
    };

    // What the instructions are handed is kept for a fitted pass, which then reads no text: a
    // descriptor's, that is; text in memory is read again as cheaply. Automatic keeps it only
    // from a descriptor that cannot seek: most files need no fit, and a file that does is
    // cheaper read again than every file spooled.
    TokenSpool spool;
    const bool spoolWanted = fit == FitMode::always || (fit == FitMode::automatic && ::lseek(source.fd, 0, SEEK_CUR) < 0);
    const bool spooled = spoolWanted && source.fd >= 0 && OpenSpool(spool);

    bool fitNow = fit == FitMode::always;
    bool written = false;
    bool replayed = false;
    long long instructions = 0;   // read in the pass before a replay, which counts them in part
    if (fit == FitMode::never || (fit == FitMode::automatic && rewindable)) {
        // The file's own coordinates, measured while written; automatic stops here unless
        // the drawing crosses the edge.
        if (spooled) writing.spool = &spool;
        if (!Pass(*c, reading, writing)) readFailed();
        writing.spool = nullptr;
        if (writeFailed()) return failed();
        result.outside = c->amounts;
        written = true;
        if (fit == FitMode::automatic && NeedsFit(c->extent)) {
            fitNow = true;
            writing.fit = FitToPlotArea(c->extent);
        }
    } else {
        // With a spool the line lengths are summed only when they turn out to matter, by a
        // second measuring of the spool.
        ConvertSettings measuring;
        measuring.measuring = true;
        if (spooled) {
            measuring.spool = &spool;
            measuring.lineLengths = false;
        }
        if (!Pass(*c, reading, measuring)) readFailed();
        instructions = c->instructionsRead;
        fitNow = fit == FitMode::always || NeedsFit(c->extent);
        if (fitNow) writing.fit = FitToPlotArea(c->extent);
        if (c->lineLengthsWanted) {
            measuring.spool = nullptr;
            measuring.lineLengths = true;
            StartConversion(*c, measuring);
            if (!ReplaySpool(spool, *c) && !Pass(*c, reading, measuring)) readFailed();
        }
        result.outside = c->amounts;
    }
    if (!written || fitNow) {
        // Back to where the sink started, for a pass after one that wrote into it.
        const auto rewind = [&] {
            writing.text->clear();
            if (sink.fd < 0 || (::lseek(sink.fd, sinkStart, SEEK_SET) >= 0 && ::ftruncate(sink.fd, sinkStart) == 0)) return true;
            result.writeError = errno;
            return false;
        };
        if (written && !rewind()) return failed();
        if (spooled && !spool.failed) {
            if (written) instructions = c->instructionsRead;
            // Written again with the line lengths if they matter after all, where it can be.
            writing.lineLengths = !rewindable;
            StartConversion(*c, writing);
            replayed = ReplaySpool(spool, *c);
            if (replayed && c->lineLengthsWanted) {
                if (!rewind()) return failed();
                writing.lineLengths = true;
                StartConversion(*c, writing);
                replayed = ReplaySpool(spool, *c);
            }
            if (replayed) {
                FinishWriter(c->writer);
            } else if (!rewind()) {   // a spool that cannot be read back: the text is read again
                return failed();
            }
        }
        if (!replayed && !Pass(*c, reading, writing)) readFailed();
        if (writeFailed()) return failed();
    }
    result.passes = reading.passes;
    result.fitted = fitNow;
    result.fit = c->fit;
    result.cut = c->amounts;
    result.drew = c->writer.drew;
    result.instructions = replayed ? instructions : c->instructionsRead;
    result.unknownInstructions = c->unknownInstructions;
    if (result.fitted) AddLines(result.notices, FitNotice(result.outside));
    AddLines(result.notices, ConversionNotices(*c));
    return result;
}

std::string NoticeLines(const ConvertResult& result) {
    std::string text;
    for (const std::string& line : result.notices) text.append(line).append(1, '\n');
    return text;
}

}  // namespace quilbar::prep
