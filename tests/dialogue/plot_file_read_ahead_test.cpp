#include "dialogue/plot_file_read_ahead.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "interp/command_interpreter.h"

namespace quilbar {
namespace {

using namespace std::string_literals;

constexpr std::int16_t width = 432, height = 357;
// The threads of a read-ahead; parsers -1 means none at all.
struct Threads {
    int parsers;
    int drawers;
};
constexpr Threads withoutReadAhead{-1, 0};

// What a run of plots leaves behind: everything the interpreter and the reader carry on with.
struct Outcome {
    std::vector<std::uint16_t> bits;
    std::int16_t cx = 0, cy = 0;
    PlotState pen;
    CommandParameters parameters;
    PlotSpace space;
    std::int16_t linePos = 0, lineEnd = 0;
    std::vector<CutLines> cut;   // per plot

    bool operator==(const Outcome& other) const {
        const auto sameParameters = [](const CommandParameters& a, const CommandParameters& b) {
            return std::memcmp(&a, &b, sizeof a) == 0;
        };
        const auto sameCut = [](const std::vector<CutLines>& a, const std::vector<CutLines>& b) {
            return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const CutLines& x, const CutLines& y) {
                return x.lines == y.lines && x.characters == y.characters;
            });
        };
        return bits == other.bits && cx == other.cx && cy == other.cy && pen.penX == other.pen.penX &&
               pen.penY == other.pen.penY && pen.penDown == other.pen.penDown &&
               sameParameters(parameters, other.parameters) && std::memcmp(&space, &other.space, sizeof space) == 0 &&
               linePos == other.linePos && lineEnd == other.lineEnd && sameCut(cut, other.cut);
    }
};

// One run of the program's records, with the read-ahead's threads or without it.
struct PlotRun {
    std::unique_ptr<Devices> devices = std::make_unique<Devices>();
    std::unique_ptr<PlotFileReadAhead> ahead = std::make_unique<PlotFileReadAhead>();
    std::unique_ptr<CommandInterpreter> interp = std::make_unique<CommandInterpreter>();
    std::unique_ptr<RasterImage> image = std::make_unique<RasterImage>();
    PlotFileReader reader;
    LineRasterizer rasterizer;
    std::string printer, console;

    explicit PlotRun(Threads threads) {
        OpenMemoryDevices(*devices, printer, console, "");
        if (threads.parsers >= 0) {
            ahead->parsers = threads.parsers;
            ahead->drawers = threads.drawers;
            devices->plotFile.readAhead = ahead.get();
        }
    }

    // Interprets the plot file opened on devices into a blank image, and closes it.
    void Plot() {
        ResetPlotReader(reader);
        SetupImage(*image, 8, width, height);
        InterpretPlotFile(*interp, PlotIO{*devices, reader, *image, rasterizer}, width, height, printerScales[0]);
        ClosePlotFile(*devices);
    }
};

// Plots text `plots` times in one run, as "ANOTHER" answered Y does.
Outcome Draw(const std::string& text, Threads threads, int plots = 1) {
    PlotRun run(threads);
    Outcome outcome;
    for (int plot = 0; plot < plots; ++plot) {
        OpenPlotFileFromMemory(*run.devices, text);
        run.Plot();
        outcome.cut.push_back(run.devices->plotFile.cut);
        outcome.linePos = run.reader.linePos;
        outcome.lineEnd = run.reader.lineEnd;
    }
    outcome.bits.assign(run.image->bits.begin(), run.image->bits.end());
    outcome.cx = run.rasterizer.cx;
    outcome.cy = run.rasterizer.cy;
    outcome.pen = run.interp->pen;
    outcome.parameters = run.interp->parameters;
    outcome.space = run.interp->space;
    return outcome;
}

void ExpectSameWithReadAhead(const std::string& text, int plots = 1) {
    const Outcome plain = Draw(text, withoutReadAhead, plots);
    for (int parsers = 0; parsers <= PlotFileReadAhead::maxParsers; ++parsers) {
        for (int drawers = 0; drawers <= PlotFileReadAhead::maxDrawers; ++drawers) {
            EXPECT_TRUE(Draw(text, {parsers, drawers}, plots) == plain) << "parsers: " << parsers << ", drawers: " << drawers;
        }
    }
}

// A drawing of many pages: polylines of short pairs within and across lines, pen changes in
// the middle of lines, labels and their settings, pairs the short reading does not take
// (long, signed, with exponents), and scalings that change the plot space while the lines
// after them have been read ahead long since.
std::string Drawing(unsigned seed, int lines, const char* lineEnd) {
    std::mt19937 random(seed);
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    std::string text = "IN;SP1;";
    std::string line;
    const auto flush = [&] {
        text += line;
        text += lineEnd;
        line.clear();
    };
    for (int n = 0; n < lines; ++n) {
        switch (pick(12)) {
            case 0: line += "PU" + std::to_string(pick(10300)) + "," + std::to_string(pick(7650)) + ";PD"; break;
            case 1: line += "SI0." + std::to_string(1 + pick(9)) + ",0.2" + std::to_string(pick(9)) + ";"; break;
            case 2: line += "LBT" + std::to_string(pick(1000)) + "\x03;"; break;
            case 3: line += "DI" + std::to_string(pick(3) - 1) + "," + std::to_string(pick(3) - 1) + ";"; break;
            case 4: line += "SC0," + std::to_string(1000 + pick(20000)) + ",0," + std::to_string(1000 + pick(20000)) + ";"; break;
            case 5: line += "PA-12.5,1E3,123456789,40.25;"; break;
            case 6: line += "CP1,-1;PA;"; break;
            default: break;
        }
        line += pick(2) == 0 ? "PA" : "PD";
        const int pairs = 1 + pick(12);
        for (int k = 0; k < pairs && line.size() < 70; ++k) {
            line += std::to_string(pick(11000)) + "," + std::to_string(pick(8000)) + ",";
        }
        // A list that goes on in the lines after, or one that ends here.
        if (pick(3) == 0) line.back() = ';';
        flush();
        while (pick(3) != 0) {
            for (int k = 0; k < 9 && line.size() < 68; ++k) {
                line += std::to_string(pick(11000)) + "," + std::to_string(pick(8000)) + ",";
            }
            if (pick(4) == 0) line.back() = ';';
            flush();
        }
    }
    return text;
}

TEST(PlotFileReadAhead, DrawsWhatThePlainReaderDraws) {
    // Lines ended by CR LF, LF and CR, over many pages and 64 KiB blocks.
    ExpectSameWithReadAhead(Drawing(1, 6000, "\r\n"));
    ExpectSameWithReadAhead(Drawing(2, 3000, "\n"));
    ExpectSameWithReadAhead(Drawing(3, 3000, "\r"));
}

TEST(PlotFileReadAhead, LinesOfEveryShape) {
    const std::string pairs = "PA100,200,300,400,500,600,700,800,900,1000,1100,1200,1300,1400,1500,";
    const std::vector<std::string> texts = {
        // The 'P' of a mnemonic at a line's end, its second letter in the next line.
        "PD;P\r\nA10,20,30,40;P\r\nU50,60;P\r\nD70,80,90,100;",
        // Pairs at the 80th character and beyond it, in lines longer than 80.
        pairs + "1600,1700,1800,1900,2000,2100,2200,2300\r\n2400,2500;",
        std::string(78, ' ') + "PA1,2,3,4\r\nPD5,6,7,8;",
        // Lines of pairs whose 80 kept characters end at a pair, with more behind them.
        "PD;PA1,1,\r\n" + [] {
            std::string lines;
            for (int n = 0; n < 300; ++n) {
                for (int k = 0; k < 8; ++k) lines += std::to_string(1000 + n) + "," + std::to_string(1000 + k) + ",";
                lines += "2000,2000,\r\n";
            }
            return lines;
        }() + "3,3;",
        // Blank lines, empty lines, blanks and NULs behind pairs, lines of nothing but a comma.
        "PD\r\n\r\n   \r\n10,20, \r\n30,40,\0\0\r\n,\r\n50,60;PA1,2\0,3,4;"s,
        // Ctrl-Z ends the file in the middle of a line; no line end at the file's end.
        pairs + "\r\n1,2,3,4\x1A" "5,6,7,8;",
        pairs + "\r\n1,2,3,4",
        // CR LF split across the line reader's blocks of 64 KiB.
        std::string(65535 - 3, ';') + "PA\r\n1,2,3,4;",
        // A list that ends the plot with EN in the middle of the file.
        Drawing(4, 500, "\r\n") + "EN;" + Drawing(5, 500, "\r\n"),
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 60));
        ExpectSameWithReadAhead(text);
    }
}

TEST(PlotFileReadAhead, SecondPlotReadsTheFileAgain) {
    ExpectSameWithReadAhead(Drawing(6, 2000, "\r\n") + "EN;" + Drawing(7, 2000, "\r\n"), 2);
    // A file that ends while its lines are far from taken: the threads stop with the plot.
    ExpectSameWithReadAhead("PA1,1;EN;" + Drawing(8, 4000, "\r\n"), 3);
}

// A file whose reading fails after its first block: the notice comes once, when the line it
// was met in is taken, and the plot ends there, as with the plain reader.
TEST(PlotFileReadAhead, ReadErrorIsReportedWhereItIsMet) {
    std::string block;
    while (block.size() < 60000) block += "PD;PA100,100,200,200,300,100,\r\n";
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "quilbar_read_ahead_failing";
    const auto plotWith = [&](Threads threads, std::string& notices) {
        PlotRun run(threads);
        // The first block is in; the next read fails, the file being open for writing only.
        PlotFileInput& plot = run.devices->plotFile;
        plot.kind = PlotSource::file;
        plot.source.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        EXPECT_GE(plot.source.fd, 0);
        plot.source.name = "FAILING";
        std::memcpy(plot.source.block.data(), block.data(), block.size());
        plot.source.data = plot.source.block.data();
        plot.source.pos = 0;
        plot.source.end = block.size();
        testing::internal::CaptureStderr();
        run.Plot();
        notices = testing::internal::GetCapturedStderr();
        return std::vector<std::uint16_t>(run.image->bits.begin(), run.image->bits.end());
    };
    std::string plainNotices;
    const auto plain = plotWith(withoutReadAhead, plainNotices);
    EXPECT_EQ(plainNotices, "quilbar: reading FAILING: " + std::string(std::strerror(EBADF)) + "; taken as its end\n");
    for (const Threads threads : {Threads{0, 0}, Threads{2, 2}}) {
        std::string notices;
        EXPECT_EQ(plotWith(threads, notices), plain);
        EXPECT_EQ(notices, plainNotices);
    }
    std::filesystem::remove(path);
}

// Lines taken with pauses far longer than a thread watches before it sleeps: every thread
// has gone to sleep (the reader on a full ring, the parsers and drawers on pages not yet
// there) and is woken by the step it waits for. A lost wake-up hangs the test.
TEST(PlotFileReadAhead, SleepingThreadsAreWokenByTheirSteps) {
    const std::string text = Drawing(9, 8000, "\r\n");
    const auto lines = [&](Threads threads) {
        PlotRun run(threads);
        OpenPlotFileFromMemory(*run.devices, text);
        std::vector<std::vector<std::int16_t>> taken;
        CharBuffer buf{80};
        for (int n = 0;; ++n) {
            // A pause at the start, in the middle of pages and at their ends.
            if (threads.parsers >= 0 && (n == 1 || n % 700 == 0 || n % 1024 == 127)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
            }
            ReadPlotFileLine(*run.devices, buf);
            taken.emplace_back(buf.element.begin() + 1, buf.element.begin() + 2 + 80);
            if (buf[1] < 0) break;
        }
        ClosePlotFile(*run.devices);
        return taken;
    };
    const auto plain = lines(withoutReadAhead);
    for (const Threads threads : {Threads{0, 0}, Threads{1, 1}, Threads{3, 2}}) {
        EXPECT_TRUE(lines(threads) == plain) << "parsers: " << threads.parsers << ", drawers: " << threads.drawers;
    }
}

TEST(PlotFileReadAhead, FilesOfOtherPrograms) {
    const std::filesystem::path corpus = QUILBAR_CORPUS;
    if (!std::filesystem::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
    int files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus)) {
        if (!entry.is_regular_file() || entry.path().filename() == "MANIFEST") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SCOPED_TRACE(entry.path().string());
        ExpectSameWithReadAhead(text);
        ++files;
    }
    EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace quilbar
