#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "host/files.h"
#include "prep/convert_file.h"

namespace quilbar::prep {
namespace {

ConvertSource Memory(std::string_view bytes) {
    ConvertSource source;
    source.memory = bytes;
    return source;
}

ConvertSink Text(std::string& text) {
    ConvertSink sink;
    sink.text = &text;
    return sink;
}

ConvertSource Descriptor(int fd) {
    ConvertSource source;
    source.fd = fd;
    return source;
}

ConvertSink ToDescriptor(int fd) {
    ConvertSink sink;
    sink.fd = fd;
    return sink;
}

// A temporary file holding bytes, its offset at the end.
struct TempFile {
    std::FILE* file = std::tmpfile();
    explicit TempFile(std::string_view bytes = {}) {
        if (file != nullptr && !bytes.empty()) {
            EXPECT_EQ(::write(fd(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        }
    }
    ~TempFile() {
        if (file != nullptr) std::fclose(file);
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    int fd() const { return ::fileno(file); }
    std::string Contents() const {
        std::string text(static_cast<std::size_t>(::lseek(fd(), 0, SEEK_END)), '\0');
        if (!text.empty()) {
            EXPECT_EQ(::pread(fd(), text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
        }
        return text;
    }
};

std::string Converted(std::string_view input, FitMode mode, ConvertResult* result = nullptr) {
    std::string text;
    const ConvertResult r = ConvertFile(Memory(input), Text(text), mode);
    if (result != nullptr) *result = r;
    return text;
}

// automatic writes what never writes for a drawing on the plot area, in one reading, and what
// always writes for one that crosses the edge beyond the tolerance, in two.
TEST(ConvertFile, AutomaticFitsOnlyWhatCrossesTheEdge) {
    struct ModeCase {
        const char* what;
        const char* input;
        bool fitted;
    };
    const ModeCase cases[] = {
        {"a drawing on the area", "IN;PA100,100;PD10200,7600;", false},
        {"a drawing over the right edge by 51 units", "PA100,100;PD10351,100;", false},
        {"over the right edge by 52", "PA100,100;PD10352,100;", true},
        {"over the top by 38", "PA100,100;PD100,7688;", false},
        {"over the top by 39", "PA100,100;PD100,7689;", true},
        {"over the left edge by 52", "PA-52,100;PD100,100;", true},
        {"about a centre origin", "PA-2000,-2000;PD2000,2000;", true},
        {"a dot beyond the edge", "PA100,100;PD200,200;PU;PA12000,100;PD;PA12000,100;", true},
        {"a label running over the right edge", "PA100,100;PD200,200;PU9900,100;LBLONG LABEL\x03", true},
        {"a small drawing is left as it is", "PA5000,3000;PD5100,3100;", false},
        {"nothing drawn", "IN;SP1;PU20000,20000;", false},
    };
    for (const ModeCase& c : cases) {
        ConvertResult automatic, always, never;
        const std::string text = Converted(c.input, FitMode::automatic, &automatic);
        const std::string fitted = Converted(c.input, FitMode::always, &always);
        const std::string own = Converted(c.input, FitMode::never, &never);
        EXPECT_EQ(automatic.fitted, c.fitted) << c.what;
        EXPECT_EQ(text, c.fitted ? fitted : own) << c.what;
        EXPECT_EQ(automatic.passes, c.fitted ? 2 : 1) << c.what;
        EXPECT_TRUE(always.fitted && !never.fitted) << c.what;
        EXPECT_EQ(always.passes, 2) << c.what;
        EXPECT_EQ(never.passes, 1) << c.what;
        EXPECT_TRUE(automatic.ok && always.ok && never.ok) << c.what;
    }
}

TEST(ConvertFile, SaysWhatWasDrawnCutAndFitted) {
    ConvertResult r;
    Converted("IN;SP1;PU100,100;", FitMode::automatic, &r);
    EXPECT_FALSE(r.drew) << "pen moves only";
    Converted("PA100,100;PD;PA100,100;", FitMode::never, &r);
    EXPECT_TRUE(r.drew) << "a dot";
    Converted("PA100,100;LBA\x03", FitMode::never, &r);
    EXPECT_TRUE(r.drew) << "a label";
    Converted("PA20000,20000;PD30000,30000;", FitMode::never, &r);
    EXPECT_FALSE(r.drew) << "all of it cut off";
    EXPECT_EQ(r.cut.length, r.outside.length);
    EXPECT_EQ(r.cut.lengthInside, 0.0);
    ASSERT_EQ(r.notices.size(), 1u);
    EXPECT_EQ(r.notices[0], "quilbar-prep: cut off at the edge of the plot area 10300 x 7650: all of the line length (--fit scales the drawing to fit)");
    Converted("PA20000,20000;PD30000,30000;", FitMode::automatic, &r);
    EXPECT_TRUE(r.drew && r.fitted);
    EXPECT_EQ(r.cut.length, r.cut.lengthInside) << "nothing cut once fitted";
    EXPECT_EQ(r.outside.lengthInside, 0.0) << "all of it lay outside before";
    ASSERT_EQ(r.notices.size(), 1u);
    EXPECT_EQ(r.notices[0], "quilbar-prep: fitted to the plot area; outside it lay all of the line length");
    Converted("QQ;PA-100,100;PD;PA-100,100;PU;PA10,10;PD20,20;PU10100,100;LBABCD\x01\x03", FitMode::never, &r);
    EXPECT_EQ(r.cut.dots, 1);
    EXPECT_EQ(r.cut.dotsInside, 0);
    EXPECT_EQ(r.cut.characters, 4);
    EXPECT_EQ(r.cut.charactersInside, 1);
    EXPECT_EQ(NoticeLines(r),
              "quilbar-prep: not converted: QQ 1\n"
              "quilbar-prep: cut off at the edge of the plot area 10300 x 7650: 1 of 1 dot, 3 of 4 label characters (--fit scales the drawing to fit)\n"
              "quilbar-prep: 1 control character in a label left out\n");
}

// Files are read from offset 0 in blocks and written from the sink's offset on; a fitted
// pass after a written one rewinds and truncates the sink there.
TEST(ConvertFile, ReadsAndWritesFileDescriptors) {
    std::string big = "IN;PA0,0;PD";
    for (int k = 0; big.size() < 300000; ++k) big += std::to_string(k % 997 * 13) + "," + std::to_string(k % 641 * 19) + ",";
    big += "0,0;";
    for (const std::string& input : {std::string("PA-2000,-2000;PD2000,2000;LBX\x03"), std::string("PA100,100;PD200,200;"), big}) {
        for (FitMode mode : {FitMode::automatic, FitMode::always, FitMode::never}) {
            TempFile in(input), out("HEADER");
            ASSERT_NE(in.file, nullptr);
            const ConvertResult result = ConvertFile(Descriptor(in.fd()), ToDescriptor(out.fd()), mode);
            EXPECT_TRUE(result.ok);
            EXPECT_EQ(out.Contents(), "HEADER" + Converted(input, mode)) << input.substr(0, 40);
        }
    }
}

// A descriptor's fitted pass replays what the first handed the instructions (with automatic, a
// descriptor's that cannot seek); text in memory is read twice. Both write the same, say the same and count the same, whatever the file does
// with the pen between its pairs: labels and CP (which leave the pen where the fitted label
// ends), line types, windows, symbols, polygons, encoded polylines, odd and unusual numbers.
TEST(ConvertFile, AReplayedFitWritesWhatASecondReadingWrites) {
    // Runs of points with the same pen longer than a replay holds at once, between others.
    std::string longRuns = "IN;PA-3000,-3000;PD";
    for (int k = 0; k < 1500; ++k) {
        if (k % 600 != 0) longRuns += ",";
        longRuns += std::to_string(k * 7 % 9000) + "," + std::to_string(k * k % 8000);
        if (k % 600 == 599) longRuns += ";PU-100,50;PR3,4,5,6;PA;PD";
    }
    longRuns += ";";
    // Points a step from the one before go short: steps at the ends of the short range and
    // just past them, steps of a fraction, -0 after 0, large numbers, a pen that changes
    // between close points, pairs split by a number of another form, and enough of them that
    // records cross the spool's blocks.
    std::string near = "IN;PA0,0;PD";
    long long x = 1000, y = 3000;
    for (int k = 0; near.size() < 600000; ++k) {
        const int edgeSteps[] = {-64, 63, 64, -65};
        const int edgeRises[] = {-128, 127, 128, -129};
        x += k % 50 == 0 ? edgeSteps[k / 50 % 4] : k % 7 - 3;
        y += k % 53 == 0 ? edgeRises[k / 53 % 4] : k % 5 - 2;
        near += std::to_string(x) + "," + std::to_string(y) + ",";
        if (k % 89 == 0) near += std::to_string(x) + ".5," + std::to_string(y) + ".25,";
        if (k % 83 == 0) near += "1e1,";   // read apart from the plain numbers about it
        if (k % 97 == 0) near += ";PU1001,3001;PR1,1;PD-2,-3,1.5,0;PA;PD";
    }
    near += "0,0;";
    const std::string unusual[] = {
        longRuns,
        near,
        "IN;PA0,0;PD0,0,-0,0,0,-0,-0,-0,1,1;PA4e15,4e15;PD4000000000000001,4e15,1e17,1e17,100000000000000016,1e17;",
        "IN;PA100,100;PU101,101;PD102,102;PU103,103;PR;PD1,1;PA;PD105,105;SC0,100,0,100;PD50,50,51,51;",
    };
    const char* const inputs[] = {
        unusual[0].c_str(), unusual[1].c_str(), unusual[2].c_str(), unusual[3].c_str(),
        "IN;PA-2000,-2000;PD2000,2000;",
        "IN;SC0,100,0,100;PU10,10;PD90,90,90,10;PU;PA50,50;LBHELLO\r\nWORLD\x03PR5,5;PD10,0,0,10;",
        "IN;PA0,0;CP3,1;PR100,100;PD200,0;LO5;LBX\x03PD0,-100;DI0,1;SI0.5,0.7;LBUP\x03PR10,10;",
        "IN;LT2,3;PA0,0;PD8000,9000,12000,0;LT-4;PD0,0;UL3,10,20,30;LT3;PD5000,5000;LT;PD0,0;",
        "IN;IW1000,1000,6000,5000;PA0,0;PD9000,8000;PU500,6000;PD6500,500;IW;PD-3000,-3000;",
        "IN;SM*;PA100,100,200,200;PR50,0;SM;PD300,300;",
        "IN;PM0;PA0,0;PD4000,0,4000,3000;PM1;PU6000,6000;PD7000,6000,7000,7000;PM2;EP;FP;",
        "IN;PE<=7?_<=?@;PA0,0;PD-1.5,2.25,-0,0,3e9,5,1e300,7;PA12345;PD;PA1,2,3;",
        "IN;PA0,0;PD20000,15000;CI500;AA0,0,90;AR100,100,-45;EA300,300;RR100,100;WG500,0,90;",
        "IN;PA100,100;PD200,200;QQ;RO90;PG;PA-500,100;PD300,400;EN;PD9999,9999;",
        "PD;PA1,1;PU;PR;PD;PA-7,8;PR;PU3,4;",
        // No fit for an extent of no finite size: the fitted pass cuts as the file's own would.
        "IN;PA-1e308,0;PD1e308,100;PD0,0;PU100,100;PD200,200;",
        // Cut at the fitted window a hair outside the plot area: the fitted line lengths matter.
        "IN;IW0,0,5676,5916;PA-5,124;PD5681,5792;",
    };
    for (const char* input : inputs) {
        for (FitMode mode : {FitMode::always, FitMode::automatic}) {
            ConvertResult twice;
            const std::string expected = Converted(input, mode, &twice);
            // Automatic spools only what it cannot read again: give it a pipe.
            TempFile in(input), out;
            int fds[2] = {-1, -1};
            std::thread writer;   // an input longer than the pipe holds is written as it is read
            if (mode == FitMode::automatic) {
                ASSERT_EQ(::pipe(fds), 0);
                writer = std::thread([&] {
                    EXPECT_TRUE(WriteAll(fds[1], input, std::string_view(input).size()));
                    ::close(fds[1]);
                });
            }
            const ConvertResult once = ConvertFile(Descriptor(mode == FitMode::automatic ? fds[0] : in.fd()), ToDescriptor(out.fd()), mode);
            if (writer.joinable()) writer.join();
            if (fds[0] >= 0) ::close(fds[0]);
            EXPECT_EQ(out.Contents(), expected) << std::string_view(input).substr(0, 80);
            EXPECT_EQ(once.notices, twice.notices) << std::string_view(input).substr(0, 80);
            EXPECT_EQ(once.fitted, twice.fitted) << std::string_view(input).substr(0, 80);
            EXPECT_EQ(once.passes, 1) << std::string_view(input).substr(0, 80);
            EXPECT_EQ(once.instructions, twice.instructions) << std::string_view(input).substr(0, 80);
            EXPECT_EQ(once.unknownInstructions, twice.unknownInstructions) << std::string_view(input).substr(0, 80);
            EXPECT_EQ(once.drew, twice.drew) << std::string_view(input).substr(0, 80);
            EXPECT_EQ(once.cut.dots, twice.cut.dots) << std::string_view(input).substr(0, 80);
            EXPECT_EQ(once.cut.characters, twice.cut.characters) << std::string_view(input).substr(0, 80);
            EXPECT_EQ(once.cut.charactersInside, twice.cut.charactersInside) << std::string_view(input).substr(0, 80);
            EXPECT_EQ(once.outside.dotsInside, twice.outside.dotsInside) << std::string_view(input).substr(0, 80);
            // The line lengths are summed only when some line lies outside.
            if (twice.outside.lengthInside != twice.outside.length) {
                EXPECT_EQ(once.outside.length, twice.outside.length) << std::string_view(input).substr(0, 80);
                EXPECT_EQ(once.outside.lengthInside, twice.outside.lengthInside) << std::string_view(input).substr(0, 80);
            }
            if (twice.cut.lengthInside != twice.cut.length) {
                EXPECT_EQ(once.cut.length, twice.cut.length) << std::string_view(input).substr(0, 80);
                EXPECT_EQ(once.cut.lengthInside, twice.cut.lengthInside) << std::string_view(input).substr(0, 80);
            }
        }
    }
}

TEST(ConvertFile, NamesTheSideThatFailed) {
    const int directory = ::open("/", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(directory, 0);
    std::string text;
    ConvertResult r = ConvertFile(Descriptor(directory), Text(text), FitMode::never);
    ::close(directory);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.readError, EISDIR);
    EXPECT_EQ(r.writeError, 0);
    const int full = ::open("/dev/full", O_WRONLY);
    if (full >= 0) {
        r = ConvertFile(Memory("PA100,100;PD200,200;"), ToDescriptor(full), FitMode::automatic);
        ::close(full);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.readError, 0);
        EXPECT_EQ(r.writeError, ENOSPC);
    }
}

// A pipe can be read once, which does for every mode: a fitted pass replays the spool.
TEST(ConvertFile, APipeIsReadOnce) {
    const std::string input = "PA-2000,-2000;PD2000,2000;";
    for (FitMode mode : {FitMode::never, FitMode::always, FitMode::automatic}) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        ASSERT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
        ::close(fds[1]);
        std::string text;
        const ConvertResult r = ConvertFile(Descriptor(fds[0]), Text(text), mode);
        ::close(fds[0]);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.passes, 1);
        EXPECT_EQ(text, Converted(input, mode));
    }
    // A sink that cannot be rewound: automatic measures first, then writes once.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const ConvertResult r = ConvertFile(Memory(input), ToDescriptor(fds[1]), FitMode::automatic);
    ::close(fds[1]);
    std::string written(4096, '\0');
    const ssize_t n = ::read(fds[0], written.data(), written.size());
    ::close(fds[0]);
    ASSERT_GT(n, 0);
    written.resize(static_cast<std::size_t>(n));
    EXPECT_TRUE(r.ok && r.fitted);
    EXPECT_EQ(written, Converted(input, FitMode::always));
}

}  // namespace
}  // namespace quilbar::prep
