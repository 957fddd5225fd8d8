#include "host/channels.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/device_internals.h"
#include "host/devices.h"

namespace quilbar {
namespace {

constexpr std::size_t consoleLineLimit = 126;  // what the console's line input takes

void WriteAll(OutputChannel& out, const std::uint8_t* bytes, std::size_t count) {
    if (!quilbar::WriteAll(out.fd, bytes, count)) throw HostFailure(out.name + ": " + FailureReason(errno));
}

OutputChannel& OutputOf(Devices& devices, Channel channel) {
    return channel == Channel::printer ? devices.printer : devices.consoleOut;
}

// Copies a block just read to the source's keep file.
void KeepBlock(InputSource& source, std::size_t count) {
    if (source.keepError == 0 && !quilbar::WriteAll(source.keepFd, source.block.data(), count)) source.keepError = errno;
}

// Stores the kept characters of a line into buf the way every line read ends: blanks after
// the line's end, element 1 at the last character that is neither a blank nor 0.
void StoreLine(CharBuffer& buf, const std::uint8_t* kept, int keptCount, int maxChars) {
    int last = 1;
    for (int i = 1; i <= maxChars; ++i) {
        const std::int16_t code = i <= keptCount ? kept[i - 1] : ' ';
        buf[i + 1] = code;
        if (code != ' ' && code != 0) last = i + 1;
    }
    buf[1] = static_cast<std::int16_t>(last);
}

// One console line: ended by LF, CR or CR LF; at most 126 bytes taken. A line that starts
// with Ctrl-Z, and the physical end, are the end of input, which then stays.
void ReadConsoleLine(Devices& devices, CharBuffer& buf, std::int16_t maxChars) {
    ConsoleInput& console = devices.consoleIn;
    InputSource& in = console.source;
    // At a terminal an input ended (Ctrl-D) leaves the cursor on the question's line: the next
    // output, or the shell's prompt, is to start on a line of its own.
    const auto endOfInput = [&] {
        console.atEnd = true;
        buf[1] = -1;
        if (console.isTerminal) {
            PutByte(devices.consoleOut, lineFeed);
            PutByte(devices.consoleOut, carriageReturn);
            FlushOutput(devices.consoleOut);
        }
    };
    if (console.atEnd) {
        endOfInput();
        return;
    }
    std::array<std::uint8_t, consoleLineLimit> line{};
    std::size_t taken = 0;
    bool anyByte = false;
    bool ended = false;
    while (!ended && Fill(in)) {
        const std::uint8_t byte = in.data[in.pos++];
        if (in.skipLineFeed) {
            in.skipLineFeed = false;
            if (byte == lineFeed) continue;
        }
        if (byte == carriageReturn || byte == lineFeed) {
            in.skipLineFeed = byte == carriageReturn;
            ended = true;
            anyByte = true;
            break;
        }
        anyByte = true;
        if (taken < line.size()) line[taken++] = byte;
    }
    if (!anyByte) {
        endOfInput();
        return;
    }
    // The input service moved to a new line after Enter; a terminal's echo has done it already.
    if (!console.isTerminal) {
        PutByte(devices.consoleOut, lineFeed);
        FlushOutput(devices.consoleOut);
    }
    if (taken > 0 && line[0] == endOfFileMark) {
        console.atEnd = true;
        buf[1] = -1;
        return;
    }
    const int keep = KeepLimit(buf, maxChars);
    StoreLine(buf, line.data(), taken < static_cast<std::size_t>(keep) ? static_cast<int>(taken) : keep,
              keep);
}

}  // namespace

void FlushOutput(OutputChannel& out) {
    if (out.used == 0) return;
    const std::size_t count = out.used;
    out.used = 0;
    out.written = true;
    if (out.capture != nullptr) {
        out.capture->append(reinterpret_cast<const char*>(out.block.data()), count);
        return;
    }
    WriteAll(out, out.block.data(), count);
}

void PutByte(OutputChannel& out, std::uint8_t byte) {
    if (out.used == out.block.size()) FlushOutput(out);
    out.block[out.used++] = byte;
}

void OpenSource(InputSource& source, int fd, std::string name) {
    if (source.fd >= 0 && source.fd != fd && source.fd > 2) ::close(source.fd);
    source.fd = fd;
    source.name = std::move(name);
    source.memory = {};
    source.data = source.block.data();
    source.pos = source.end = 0;
    source.physicalEnd = false;
    source.skipLineFeed = false;
    source.keepFd = -1;
    source.keepError = 0;
}

void OpenMemorySource(InputSource& source, std::string_view bytes, std::string name) {
    OpenSource(source, -1, std::move(name));
    source.memory = bytes;
    source.data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    source.end = bytes.size();
    source.physicalEnd = true;   // everything is there already
}

// Makes at least one byte available; false at the physical end. A read error other than the
// end counts as the end, with a notice, so that nothing waits on a source that keeps failing.
bool Fill(InputSource& source) {
    if (source.pos < source.end) return true;
    if (source.physicalEnd || source.fd < 0) {
        source.physicalEnd = true;
        return false;
    }
    for (;;) {
        const ssize_t got = ::read(source.fd, source.block.data(), source.block.size());
        if (got > 0) {
            source.data = source.block.data();
            source.pos = 0;
            source.end = static_cast<std::size_t>(got);
            if (source.keepFd >= 0) KeepBlock(source, source.end);
            return true;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            ReportReadFailure(source.name, errno);
            source.readFailed = true;
        }
        source.physicalEnd = true;
        return false;
    }
}

int KeepLimit(const CharBuffer& buf, std::int16_t maxChars) {
    int limit = maxChars < buf.capacity ? maxChars : buf.capacity;
    return limit < 0 ? 0 : limit;
}

void WriteChars(Devices& devices, Channel channel, const CharBuffer& buf) {
    OutputChannel& out = OutputOf(devices, channel);
    const int last = buf.last() < buf.capacity + 1 ? buf.last() : buf.capacity + 1;
    // The low bytes of the elements, as many at a time as the block has room for.
    for (int k = 2; k <= last;) {
        if (out.used == out.block.size()) FlushOutput(out);
        const int room = static_cast<int>(out.block.size() - out.used);
        const int count = last - k + 1 < room ? last - k + 1 : room;
        std::uint8_t* const to = out.block.data() + out.used;
        for (int i = 0; i < count; ++i) to[i] = static_cast<std::uint8_t>(buf[k + i] & 0xFF);
        out.used += static_cast<std::size_t>(count);
        k += count;
    }
    if (channel != Channel::printer) FlushOutput(out);
}

void WriteLine(Devices& devices, Channel channel, const CharBuffer& buf) {
    WriteChars(devices, channel, buf);
    OutputChannel& out = OutputOf(devices, channel);
    PutByte(out, lineFeed);
    PutByte(out, carriageReturn);
    if (channel != Channel::printer) FlushOutput(out);
}

void Flush(Devices& devices, Channel channel) { FlushOutput(OutputOf(devices, channel)); }

void ReadLine(Devices& devices, Channel channel, CharBuffer& buf, std::int16_t maxChars) {
    if (channel == Channel::plotFile && devices.plotFile.kind != PlotSource::console) {
        if (devices.plotFile.kind == PlotSource::closed) {
            buf[1] = -1;
            return;
        }
        PlotFileInput& plot = devices.plotFile;
        const int keep = KeepLimit(buf, maxChars);
        int held = keep;
        buf[1] = ReadPlotFileLineChars(plot.source, plot.atEnd, plot.cut, &buf.element[2], keep, held);
        return;
    }
    ReadConsoleLine(devices, buf, maxChars);
}

std::int16_t ParseInteger(const CharBuffer& buf, std::int16_t& pos) {
    // Positions count from 1: the character after the first pos is element pos + 2.
    const int stored = static_cast<int>(buf.element.size()) - 2;
    const int count = buf.last() - 1 < stored ? buf.last() - 1 : stored;
    if (pos < 0 || pos >= count) return 0;
    const auto character = [&buf](int k) { return buf[k + 1]; };   // character k is element k + 1
    const auto isDigit = [](std::int16_t c) { return c >= '0' && c <= '9'; };
    bool negative = false;
    int k = pos + 1;
    while (k <= count && !isDigit(character(k))) {
        if (character(k) == '-') negative = true;
        ++k;
    }
    if (k > count) return 0;
    std::uint16_t value = 0;   // unsigned, so that the 16-bit wrap is defined
    for (; k <= count && isDigit(character(k)); ++k) {
        value = static_cast<std::uint16_t>(value * 10u + static_cast<unsigned>(character(k) - '0'));
    }
    if (negative) value = static_cast<std::uint16_t>(0u - value);
    pos = static_cast<std::int16_t>(k);   // the character that ended the number counts as used
    return static_cast<std::int16_t>(value);
}

bool InputFailed(const Devices& devices) {
    return devices.consoleIn.source.readFailed || devices.plotFile.source.readFailed;
}

}  // namespace quilbar
