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

namespace {

// One conversion of a source to a sink: its passes and what they leave for the next.
struct Conversion {
    const ConvertSink& sink;
    ConvertResult result;
    std::unique_ptr<Converter> c = std::make_unique<Converter>();
    Reading reading;
    std::string buffer;   // the blocks on their way to a descriptor
    ConvertSettings writing;
    off_t sinkStart = 0;
    bool rewindable = true;
    TokenSpool spool;
    bool spooled = false;
    bool fitNow = false;
    bool written = false;
    bool replayed = false;
    long long instructions = 0;   // read in the pass before a replay, which counts them in part

    Conversion(const ConvertSource& source, const ConvertSink& s) : sink(s), reading{source, nullptr} {
        if (sink.fd >= 0) {
            buffer.reserve(2 * blockSize);
            writing.text = &buffer;
            writing.fd = sink.fd;
        } else {
            writing.text = sink.text != nullptr ? sink.text : &buffer;
            writing.text->clear();
        }
        sinkStart = sink.fd >= 0 ? ::lseek(sink.fd, 0, SEEK_CUR) : 0;
        rewindable = sink.fd < 0 || sinkStart >= 0;
    }

    ConvertResult Failed() {
        result.ok = false;
        result.passes = reading.passes;
        return result;
    }

    void ReadFailed() {
        result.ok = false;
        if (result.readError == 0) result.readError = reading.error;
    }

    bool WriteFailed() {
        if (!c->writer.writeFailed) return false;
        result.writeError = c->writer.writeError;
        return true;
    }

    // Back to where the sink started, for a pass after one that wrote into it.
    bool Rewind() {
        writing.text->clear();
        if (sink.fd < 0 || (::lseek(sink.fd, sinkStart, SEEK_SET) >= 0 && ::ftruncate(sink.fd, sinkStart) == 0)) return true;
        result.writeError = errno;
        return false;
    }

    // The file's own coordinates, measured while written; automatic stops here unless the
    // drawing crosses the edge. False when the writing failed.
    bool WrittenPass(FitMode fit) {
        if (spooled) writing.spool = &spool;
        if (!Pass(*c, reading, writing)) ReadFailed();
        writing.spool = nullptr;
        if (WriteFailed()) return false;
        result.outside = c->amounts;
        written = true;
        if (fit == FitMode::automatic && NeedsFit(c->extent)) {
            fitNow = true;
            writing.fit = FitToPlotArea(c->extent);
        }
        return true;
    }

    // The drawing measured before anything is written. With a spool the line lengths are
    // summed only when they turn out to matter, by a second measuring of the spool.
    void MeasuringPass(FitMode fit) {
        ConvertSettings measuring;
        measuring.measuring = true;
        if (spooled) {
            measuring.spool = &spool;
            measuring.lineLengths = false;
        }
        if (!Pass(*c, reading, measuring)) ReadFailed();
        instructions = c->instructionsRead;
        fitNow = fit == FitMode::always || NeedsFit(c->extent);
        if (fitNow) writing.fit = FitToPlotArea(c->extent);
        if (c->lineLengthsWanted) {
            measuring.spool = nullptr;
            measuring.lineLengths = true;
            StartConversion(*c, measuring);
            if (!ReplaySpool(spool, *c) && !Pass(*c, reading, measuring)) ReadFailed();
        }
        result.outside = c->amounts;
    }

    // The writing after the first pass: from the spool where it can, else the text read again.
    // False when the sink cannot be rewound or written.
    bool FinalPass() {
        if (written && !Rewind()) return false;
        if (spooled && !spool.failed) {
            if (written) instructions = c->instructionsRead;
            // Written again with the line lengths if they matter after all, where it can be.
            writing.lineLengths = !rewindable;
            StartConversion(*c, writing);
            replayed = ReplaySpool(spool, *c);
            if (replayed && c->lineLengthsWanted) {
                if (!Rewind()) return false;
                writing.lineLengths = true;
                StartConversion(*c, writing);
                replayed = ReplaySpool(spool, *c);
            }
            if (replayed) {
                FinishWriter(c->writer);
            } else if (!Rewind()) {   // a spool that cannot be read back: the text is read again
                return false;
            }
        }
        if (!replayed && !Pass(*c, reading, writing)) ReadFailed();
        return !WriteFailed();
    }

    ConvertResult Result() {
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
};

}  // namespace

ConvertResult ConvertFile(const ConvertSource& source, const ConvertSink& sink, FitMode fit) {
    auto conversion = std::make_unique<Conversion>(source, sink);
    Conversion& v = *conversion;
    // What the instructions are handed is kept for a fitted pass, which then reads no text: a
    // descriptor's, that is; text in memory is read again as cheaply. Automatic keeps it only
    // from a descriptor that cannot seek: most files need no fit, and a file that does is
    // cheaper read again than every file spooled.
    const bool spoolWanted = fit == FitMode::always || (fit == FitMode::automatic && ::lseek(source.fd, 0, SEEK_CUR) < 0);
    v.spooled = spoolWanted && source.fd >= 0 && OpenSpool(v.spool);
    v.fitNow = fit == FitMode::always;
    if (fit == FitMode::never || (fit == FitMode::automatic && v.rewindable)) {
        if (!v.WrittenPass(fit)) return v.Failed();
    } else {
        v.MeasuringPass(fit);
    }
    if ((!v.written || v.fitNow) && !v.FinalPass()) return v.Failed();
    return v.Result();
}

std::string NoticeLines(const ConvertResult& result) {
    std::string text;
    for (const std::string& line : result.notices) text.append(line).append(1, '\n');
    return text;
}

}  // namespace quilbar::prep
