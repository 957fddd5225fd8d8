#include "plot_generator.h"

#include <charconv>
#include <string>

namespace quilbar::bench {
namespace {

constexpr char endOfText = '\x03';
constexpr std::size_t lineLimit = 76;   // characters before the CR LF; well under 80
constexpr std::size_t blockSize = 1 << 16;

// splitmix64: the same sequence on every compiler and library, unlike <random>'s distributions.
struct Random {
    std::uint64_t state;

    std::uint64_t Next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // lo .. hi, both included.
    int Int(int lo, int hi) { return lo + static_cast<int>(Next() % static_cast<std::uint64_t>(hi - lo + 1)); }
    double Unit() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }
    bool Chance(double p) { return Unit() < p; }
};

// Collects tokens into lines of at most lineLimit characters, breaking only between tokens,
// and hands out whole blocks to a file or a string.
struct PlotWriter {
    std::FILE* file = nullptr;
    std::string* text = nullptr;
    std::string block;
    std::string line;
    long long written = 0;
    bool pairPerLine = false;   // every pair an instruction on a line of its own

    void Put(std::string_view token) {
        if (!line.empty() && line.size() + token.size() > lineLimit) EndLine();
        line += token;
    }
    void EndLine() {
        line += "\r\n";
        written += static_cast<long long>(line.size());
        block += line;
        line.clear();
        if (block.size() >= blockSize) FlushBlock();
    }
    void FlushBlock() {
        if (file != nullptr) {
            std::fwrite(block.data(), 1, block.size(), file);
        } else {
            *text += block;
        }
        block.clear();
    }
    void Finish() {
        if (!line.empty()) EndLine();
        FlushBlock();
    }
    long long Size() const { return written + static_cast<long long>(line.size()); }
};

std::string Integer(long long v) {
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, v);
    return std::string(digits, result.ptr);
}

// v with two decimals, trailing zeros kept as plotting programs write them.
std::string Decimal(double v) {
    char digits[40];
    const auto result = std::to_chars(digits, digits + sizeof digits, v, std::chars_format::fixed, 2);
    return std::string(digits, result.ptr);
}

// A coordinate pair followed by its separator: "x,y," or "x,y;".
void Pair(PlotWriter& w, std::string_view command, const std::string& x, const std::string& y, char end) {
    if (w.pairPerLine) {
        // The list's pen command first, then each pair as a PA of its own.
        if (!w.line.empty()) w.EndLine();
        w.line += command.empty() ? "PA" : command;
        w.line += x;
        w.line += ',';
        w.line += y;
        w.line += ';';
        w.EndLine();
        return;
    }
    std::string token(command);
    token += x;
    token += ',';
    token += y;
    token += end;
    w.Put(token);
}

void Pair(PlotWriter& w, std::string_view command, int x, int y, char end) {
    Pair(w, command, Integer(x), Integer(y), end);
}

void Label(PlotWriter& w, const std::string& text) {
    std::string token = "LB";
    token += text;
    token += endOfText;
    token += ';';
    w.Put(token);
}

std::string Word(Random& r, int minLength, int maxLength) {
    static constexpr std::string_view letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::string word;
    const int length = r.Int(minLength, maxLength);
    for (int i = 0; i < length; ++i) word += letters[static_cast<std::size_t>(r.Int(0, 51))];
    return word;
}

std::string Title(Random& r, int words) {
    std::string title;
    for (int i = 0; i < words; ++i) {
        if (i > 0) title += ' ';
        title += Word(r, 2, 9);
    }
    return title;
}

std::string TickText(int i, double step) {
    const double value = i * step;
    return step < 1.0 ? Decimal(value) : Integer(static_cast<long long>(value));
}

// One chart: frame, ticks with their labels, a title and an axis label, two to five curves
// (in user units after SC for about a third of the charts) and a legend set with CP.
void WriteChart(PlotWriter& w, Random& r) {
    const int x0 = r.Int(200, 1400), y0 = r.Int(300, 1100);
    const int x1 = r.Int(8200, 10100), y1 = r.Int(5800, 7200);

    Pair(w, "PU", x0, y0, ';');
    Pair(w, "PD", x1, y0, ',');
    Pair(w, "", x1, y1, ',');
    Pair(w, "", x0, y1, ',');
    Pair(w, "", x0, y0, ';');

    w.Put("SI0.16,0.22;");
    w.Put("DI1,0;");
    const int xTicks = r.Int(5, 12);
    const double xStep = r.Chance(0.5) ? 0.5 : 10.0;
    for (int i = 0; i <= xTicks; ++i) {
        const int x = x0 + (x1 - x0) * i / xTicks;
        Pair(w, "PU", x, y0, ';');
        Pair(w, "PD", x, y0 + 90, ';');
        Pair(w, "PU", x - 70, y0 - 260, ';');
        Label(w, TickText(i, xStep));
    }
    const int yTicks = r.Int(4, 10);
    const double yStep = r.Chance(0.5) ? 0.25 : 100.0;
    for (int i = 0; i <= yTicks; ++i) {
        const int y = y0 + (y1 - y0) * i / yTicks;
        Pair(w, "PU", x0, y, ';');
        Pair(w, "PD", x0 + 90, y, ';');
        Pair(w, "PU", x0 - 520, y - 50, ';');
        Label(w, TickText(i, yStep));
    }

    w.Put("SI0.3,0.42;");
    const bool slanted = r.Chance(0.3);
    if (slanted) w.Put("SL0.25;");
    Pair(w, "PU", (x0 + x1) / 2 - 1500, y1 + 150, ';');
    Label(w, Title(r, r.Int(2, 5)));
    if (slanted) w.Put("SL0;");
    w.Put("SI0.2,0.28;");
    w.Put("DI0,1;");
    Pair(w, "PU", x0 - 650, (y0 + y1) / 2 - 600, ';');
    Label(w, Title(r, r.Int(1, 3)));
    w.Put("DI1,0;");

    // User units with the origin kept at 0, so that every converter places them alike.
    const bool scaled = r.Chance(0.35);
    const double userX = scaled ? (r.Chance(0.5) ? 100.0 : 2500.0) : 10300.0;
    const double userY = scaled ? (r.Chance(0.5) ? 100.0 : 60.0) : 7650.0;
    if (scaled) {
        std::string sc = "SC0,";
        sc += Integer(static_cast<long long>(userX));
        sc += ",0,";
        sc += Integer(static_cast<long long>(userY));
        sc += ';';
        w.Put(sc);
    }
    const auto coordinate = [&](int units, double user, double full) {
        return scaled ? Decimal(units * user / full) : Integer(units);
    };

    const int curves = r.Int(2, 5);
    for (int c = 0; c < curves; ++c) {
        // A smooth random walk: the slope changes a little at every step and turns at the frame.
        double y = y0 + (y1 - y0) * r.Unit();
        double slope = 0.0;
        bool first = true;
        for (int x = x0 + 20; x < x1 - 20; x += r.Int(4, 14)) {
            slope += r.Int(-4, 4);
            if (slope > 40.0) slope = 40.0;
            if (slope < -40.0) slope = -40.0;
            y += slope;
            if (y < y0 || y > y1) {
                slope = -slope;
                y = y < y0 ? y0 : y1;
            }
            const std::string cx = coordinate(x, userX, 10300.0);
            const std::string cy = coordinate(static_cast<int>(y), userY, 7650.0);
            if (first) {
                Pair(w, "PU", cx, cy, ';');
                w.Put("PD;");
                Pair(w, "PA", cx, cy, ',');
                first = false;
            } else {
                Pair(w, "", cx, cy, ',');
            }
        }
        Pair(w, "", coordinate(x1 - 20, userX, 10300.0), coordinate((y0 + y1) / 2, userY, 7650.0), ';');
        w.Put("PU;");
    }
    if (scaled) w.Put("SC0,10300,0,7650;");

    w.Put("SI0.2,0.28;");
    Pair(w, "PU", x1 - 2200, y1 - 300, ';');
    for (int c = 0; c < curves; ++c) {
        const std::string name = Title(r, r.Int(1, 3));
        Label(w, name);
        w.Put("CP" + Integer(-static_cast<long long>(name.size())) + ",-1;");
    }
    w.Put("PU;");
}

// Label text over the whole area in every size, direction and slant.
void WriteLabelBlock(PlotWriter& w, Random& r) {
    if (r.Chance(0.3)) {
        w.Put("SI" + Decimal(0.1 + 0.5 * r.Unit()) + "," + Decimal(0.15 + 0.65 * r.Unit()) + ";");
    }
    if (r.Chance(0.1)) {
        w.Put("SR" + Decimal(0.5 + 2.0 * r.Unit()) + "," + Decimal(1.0 + 3.0 * r.Unit()) + ";");
    }
    if (r.Chance(0.2)) {
        static constexpr std::string_view directions[] = {"1,0", "0,1", "-1,0", "0,-1", "1,1", "0.87,0.5"};
        w.Put("DI" + std::string(directions[r.Int(0, 5)]) + ";");
    }
    if (r.Chance(0.15)) w.Put("SL" + Decimal(r.Unit() - 0.5) + ";");
    Pair(w, "PU", r.Int(0, 10300), r.Int(0, 7650), ';');
    const int lines = r.Int(1, 4);
    for (int i = 0; i < lines; ++i) {
        std::string text;
        const int length = r.Int(3, 40);
        for (int k = 0; k < length; ++k) text += static_cast<char>(r.Int(32, 126));
        Label(w, text);
        if (i + 1 < lines) w.Put("CP" + Integer(-length) + ",-1;");
    }
}

// A pen-up move, then 5 to 40 pen-down points anywhere on the plot area.
void WriteVectorBlock(PlotWriter& w, Random& r) {
    Pair(w, "PU", r.Int(0, 10300), r.Int(0, 7650), ';');
    const int points = r.Int(5, 40);
    for (int i = 0; i < points; ++i) {
        Pair(w, i == 0 ? "PD" : "", r.Int(0, 10300), r.Int(0, 7650), i + 1 < points ? ',' : ';');
    }
}

// Plot text as careless programs and damaged files have it: every kind of line end, lines of
// any length, blanks and zero bytes at line ends, numbers longer than a collection holds,
// escape sequences, unknown and lower-case commands, labels without their ETX, and stray
// bytes of every value except Ctrl-Z (which would end the file).
void WriteMixedBlock(PlotWriter& w, Random& r) {
    static constexpr std::string_view lineEnds[] = {"\r\n", "\r", "\n", "\n\r", "\r\r\n", "\r\n\n"};
    static constexpr std::string_view pieces[] = {
        "PA", "PU", "PD", "LB", "SI", "DI", "CP", "SL", "SR", "SC", "pa", "IN;", "SP1;", "AP5,5;",
        ";", ",", ",,", " ", "  ", "-", ".", "E", "e-", "\x03", "\x1b.N;19:", "\x1b.(", ":", "\t", "\0"};
    std::string line;
    const int length = r.Int(0, 200);
    while (static_cast<int>(line.size()) < length) {
        switch (r.Int(0, 9)) {
            case 0:
            case 1:
            case 2: line += Integer(r.Int(-12000, 12000)); break;
            case 3: line += Decimal((r.Unit() - 0.5) * 200.0); break;
            case 4: line += std::string(static_cast<std::size_t>(r.Int(60, 120)), static_cast<char>('0' + r.Int(0, 9))); break;
            case 5: line += static_cast<char>(r.Int(1, 255) == 0x1A ? 'x' : r.Int(1, 255)); break;
            default: line += pieces[static_cast<std::size_t>(r.Int(0, 28))]; break;
        }
    }
    for (char& c : line) {
        if (c == '\x1a' || c == '\r' || c == '\n') c = 'z';
    }
    if (r.Chance(0.2)) line += std::string(static_cast<std::size_t>(r.Int(1, 90)), ' ');
    if (r.Chance(0.05)) line += std::string(static_cast<std::size_t>(r.Int(1, 5)), '\0');
    line += lineEnds[static_cast<std::size_t>(r.Int(0, 5))];
    if (r.Chance(0.03)) line += "\r\n\r\n";
    w.block += line;
    w.written += static_cast<long long>(line.size());
    if (w.block.size() >= blockSize) w.FlushBlock();
}

// A smooth walk over the plot area: the step turns a little each time and back at the edges.
struct Walk {
    int x = 5150, y = 3825;
    int dx = 7, dy = 3;

    void Step(Random& r) {
        dx += r.Int(-3, 3);
        dy += r.Int(-3, 3);
        dx = dx < -40 ? -40 : (dx > 40 ? 40 : dx);
        dy = dy < -40 ? -40 : (dy > 40 ? 40 : dy);
        x += dx;
        y += dy;
        if (x < 0 || x > 10300) {
            dx = -dx;
            x = x < 0 ? 0 : 10300;
        }
        if (y < 0 || y > 7650) {
            dy = -dy;
            y = y < 0 ? 0 : 7650;
        }
    }
};

// One line "PUx,y;PDx,y,x,y,...;" of the whole target size, then EN.
long long WriteLongPd(PlotWriter& w, long long targetBytes, Random& r) {
    Walk walk;
    std::string text = "IN;SP1;PU" + Integer(walk.x) + "," + Integer(walk.y) + ";PD";
    bool first = true;
    while (w.written + static_cast<long long>(text.size()) < targetBytes) {
        walk.Step(r);
        if (!first) text += ',';
        first = false;
        text += Integer(walk.x);
        text += ',';
        text += Integer(walk.y);
        if (text.size() >= blockSize) {
            w.block += text;
            w.written += static_cast<long long>(text.size());
            text.clear();
            w.FlushBlock();
        }
    }
    text += ";PU;SP0;\n";
    w.block += text;
    w.written += static_cast<long long>(text.size());
    w.FlushBlock();
    return w.written;
}

// pstoedit's HP-GL: its set-up, then each filled path a line of its own ("PUx,y;FT1;PM0;PW0;
// PUx,y;PDx,y;PDx,y;...;PM2;FP;EP;"), a few with a pen or a dashed line type of their own, and
// its end.
long long WritePstoedit(PlotWriter& w, long long targetBytes, Random& r) {
    const auto put = [&](const std::string& text) {
        w.block += text;
        w.written += static_cast<long long>(text.size());
        if (w.block.size() >= blockSize) w.FlushBlock();
    };
    put("IN;SC;PU;SP1;LT;\n");
    Walk walk;
    while (w.written < targetBytes) {
        walk.Step(r);
        const std::string start = Integer(walk.x) + "," + Integer(walk.y);
        std::string line;
        if (r.Chance(0.05)) line += "SP" + Integer(r.Int(1, 8)) + ";";
        const bool dashed = r.Chance(0.01);
        if (dashed) line += "LT" + Integer(r.Int(1, 6)) + ";";
        const bool filled = r.Chance(0.8);
        line += "PU" + start + ";";
        if (filled) line += "FT1;PM0;PW0;PU" + start + ";";
        const int points = r.Int(3, 90);
        for (int i = 0; i < points; ++i) {
            walk.Step(r);
            line += "PD" + Integer(walk.x) + "," + Integer(walk.y) + ";";
        }
        if (filled) line += "PD" + start + ";PM2;FP;EP;";
        if (dashed) line += "LT;";
        line += '\n';
        put(line);
    }
    put("PU;SP;EC;PG1;EC1;OE\n");
    w.FlushBlock();
    return w.written;
}

long long Write(PlotWriter& w, PlotKind kind, long long targetBytes, std::uint64_t seed) {
    Random r{seed};
    if (kind == PlotKind::longpd) return WriteLongPd(w, targetBytes, r);
    if (kind == PlotKind::pstoedit) return WritePstoedit(w, targetBytes, r);
    w.pairPerLine = kind == PlotKind::points;
    while (w.Size() < targetBytes) {
        switch (kind) {
            case PlotKind::drawing:
            case PlotKind::points: WriteChart(w, r); break;
            case PlotKind::labels: WriteLabelBlock(w, r); break;
            case PlotKind::vectors: WriteVectorBlock(w, r); break;
            case PlotKind::mixed: WriteMixedBlock(w, r); break;
            case PlotKind::longpd:
            case PlotKind::pstoedit: break;
        }
    }
    w.Finish();
    return w.written;
}

}  // namespace

bool ParsePlotKind(std::string_view text, PlotKind& kind) {
    if (text == "drawing") {
        kind = PlotKind::drawing;
    } else if (text == "labels") {
        kind = PlotKind::labels;
    } else if (text == "vectors") {
        kind = PlotKind::vectors;
    } else if (text == "points") {
        kind = PlotKind::points;
    } else if (text == "mixed") {
        kind = PlotKind::mixed;
    } else if (text == "longpd") {
        kind = PlotKind::longpd;
    } else if (text == "pstoedit") {
        kind = PlotKind::pstoedit;
    } else {
        return false;
    }
    return true;
}

long long WritePlotFile(std::FILE* out, PlotKind kind, long long targetBytes, std::uint64_t seed) {
    PlotWriter w;
    w.file = out;
    return Write(w, kind, targetBytes, seed);
}

std::string MakePlotText(PlotKind kind, long long targetBytes, std::uint64_t seed) {
    std::string text;
    PlotWriter w;
    w.text = &text;
    Write(w, kind, targetBytes, seed);
    return text;
}

}  // namespace quilbar::bench
