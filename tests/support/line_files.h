#pragma once
// A plot file made to test line reading across the channel's blocks, and its lines as the line
// reading defines them.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quilbar::fixtures {

// The plot file's lines as the line reading defines them, one byte at a time: ended by CR, LF
// or CR LF, the file ended by Ctrl-Z or its end, 80 characters kept and blanks behind them.
inline std::vector<std::vector<std::int16_t>> ModelLines(std::string_view file) {
    std::vector<std::vector<std::int16_t>> lines;
    std::size_t pos = 0;
    for (;;) {
        std::vector<std::int16_t> kept;
        bool any = false, ended = false;
        while (!ended) {
            if (pos == file.size() || file[pos] == '\x1a') break;
            const auto c = static_cast<unsigned char>(file[pos++]);
            any = true;
            if (c == '\r' || c == '\n') {
                if (c == '\r' && pos < file.size() && file[pos] == '\n') ++pos;
                ended = true;
            } else if (kept.size() < 80) {
                kept.push_back(c);
            }
        }
        if (!any) return lines;
        std::vector<std::int16_t> line(82, ' ');
        int last = 1;
        for (std::size_t i = 0; i < 80; ++i) {
            if (i < kept.size()) line[i + 2] = kept[i];
            if (line[i + 2] != ' ' && line[i + 2] != 0) last = static_cast<int>(i) + 2;
        }
        line[1] = static_cast<std::int16_t>(last);
        lines.push_back(line);
        if (!ended) return lines;
    }
}

// Every line, with the blanks behind it, read as the plot file reader reads them, from a file
// read in blocks (so that lines and CR LF pairs meet the blocks' ends) and from memory.
// Some 300000 bytes of lines of every length and line end, some of them ended where the 64 KiB
// blocks end, and a Ctrl-Z with text behind it at the end.
inline std::string LinesAcrossBlocks() {
    std::uint32_t seed = 1983;
    const auto next = [&seed](int n) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 8) % static_cast<std::uint32_t>(n));
    };
    const std::string characters = std::string("PA10,20;  -.5xyz") + '\0' + '\x03' + '\t';
    const char* const ends[] = {"\r\n", "\r", "\n", "\n\r", "\r\n\r\n"};
    std::string file;
    const auto addLines = [&](std::size_t upTo) {
        while (file.size() < upTo) {
            const int length = next(7) == 0 ? 70 + next(60) : next(30);
            for (int i = 0; i < length; ++i) file += characters[static_cast<std::size_t>(next(static_cast<int>(characters.size())))];
            file += ends[next(5)];
        }
    };
    // Blocks are 64 KiB. Lines that end with a block's last byte: a short one, read sixteen
    // bytes at a time, whose CR LF the block's end splits; one whose LF ends the block; and a
    // long one, read byte by byte. Then lines across a block's end.
    constexpr std::size_t block = 65536;
    const auto lineEndingWithBlock = [&](std::size_t blockEnd, std::size_t length, const char* end) {
        const std::size_t start = blockEnd - length - 1;   // the line's first end byte is the block's last
        addLines(start - 300);
        while (start - file.size() > 62) file += std::string(60, 'g') + "\r\n";
        const std::size_t gap = start - file.size();
        file += gap >= 2 ? std::string(gap - 2, 'h') + "\r\n" : std::string(gap, '\n');
        file += std::string(length, 'a') + end;
    };
    lineEndingWithBlock(block, 15, "\r\n");
    lineEndingWithBlock(2 * block, 31, "\n");
    lineEndingWithBlock(3 * block, 100, "\r\n");
    addLines(4 * block + 40);
    addLines(300000);
    file += "PU;\x1aPD;\r\n";
    return file;
}

}  // namespace quilbar::fixtures
