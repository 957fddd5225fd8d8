// The built quilbar-render run as a user runs it, in a directory of its own.

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "render_test_support.h"

namespace quilbar::render::testing {
namespace {

namespace fs = std::filesystem;

const std::string usage = "usage: quilbar-render [--family epson|ibm|prowriter|okidata] [-o PREFIX] [INPUT|-]\n";

std::string ReadAll(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void WriteAll(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

struct Result {
    int status = -1;
    std::string out, err;
};

class RenderProgram : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("quilbar-render-run-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs the program with args (shell words) in dir, standard input from input.
    Result Run(const std::string& args, const std::string& input = "") {
        WriteAll(dir / "stdin.bin", input);
        const std::string command = "cd '" + dir.string() + "' && '" QUILBAR_RENDER_BINARY "' " + args +
                                    " < stdin.bin > stdout.txt 2> stderr.txt";
        const int status = std::system(command.c_str());
        Result r;
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = ReadAll(dir / "stdout.txt");
        r.err = ReadAll(dir / "stderr.txt");
        return r;
    }

    int PngCount() const {
        int n = 0;
        for (const auto& entry : fs::directory_iterator(dir)) n += entry.path().extension() == ".png";
        return n;
    }

    fs::path dir;
};

const std::string okidataPage = okidataStart + Bytes({0x01, 3, 3, 3, 2, 0x0C});

TEST_F(RenderProgram, HelpAndVersionGoToStandardOutput) {
    const Result help = Run("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.substr(0, usage.size()), usage);
    EXPECT_NE(help.out.find("--family"), std::string::npos);
    EXPECT_EQ(help.err, "");

    const Result version = Run("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "quilbar-render " QUILBAR_VERSION "\n");
    EXPECT_EQ(version.err, "");
}

TEST_F(RenderProgram, UsageErrorsGiveOneLineAndStatusTwo) {
    WriteAll(dir / "a.prn", okidataPage);
    for (const char* args : {"--bogus", "-x", "--family", "--family laser", "--family=", "-o", "-o ''",
                             "--output", "a.prn a.prn", "--help=yes"}) {
        SCOPED_TRACE(args);
        const Result r = Run(args, okidataPage);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, usage);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(PngCount(), 0);
    }
}

TEST_F(RenderProgram, InputThatCannotBeUsedGivesStatusOne) {
    struct Case {
        const char* args;
        std::string input;
        std::string err;
    };
    fs::create_directory(dir / "folder");
    const Case cases[] = {
        {"missing.prn", "", "quilbar-render: cannot open missing.prn: No such file or directory\n"},
        {"folder", "", "quilbar-render: cannot read folder: Is a directory\n"},
        {"", "HELLO",
         "quilbar-render: cannot tell the printer family from the start of standard input (no start sequence of "
         "epson, ibm, prowriter or okidata); give --family\n"},
        {"--family okidata", "", "quilbar-render: standard input holds no page\n"},
        {"-o /nonexistent-dir/p", okidataPage, "quilbar-render: cannot write /nonexistent-dir/p-1.png: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Result r = Run(c.args, c.input);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(RenderProgram, OnePngPerPage) {
    // Two copies from standard input: two identical pages, nothing said.
    const Result piped = Run("-o copies -", okidataPage + okidataPage);
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "");
    const std::string first = ReadAll(dir / "copies-1.png");
    EXPECT_EQ(first.substr(0, 8), "\x89PNG\r\n\x1A\n");
    EXPECT_EQ(ReadAll(dir / "copies-2.png"), first);
    EXPECT_FALSE(fs::exists(dir / "copies-3.png"));

    // The names come from the input file, or are page-N for standard input.
    WriteAll(dir / "plot.prn", okidataPage);
    EXPECT_EQ(Run("plot.prn").status, 0);
    EXPECT_TRUE(fs::exists(dir / "plot-1.png"));
    EXPECT_EQ(Run("", okidataPage).status, 0);
    EXPECT_TRUE(fs::exists(dir / "page-1.png"));
    EXPECT_EQ(PngCount(), 4);
}

TEST_F(RenderProgram, DamagedStreamIsDrawnAndReported) {
    const std::string stream = epsonStart + "AB" + Bytes({0x1B, 'L', 0x60, 3}) + std::string(10, '\x7F');
    const Result r = Run("-o cut", stream);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "quilbar-render: offset 6: 2 bytes 41 42 not understood\n"
              "quilbar-render: offset 8: the stream ends inside the graphics data of this command, 854 bytes short\n"
              "quilbar-render: the stream ends without a form feed; its last page is cut-1.png\n");
    EXPECT_TRUE(fs::exists(dir / "cut-1.png"));

    // A stream without any start sequence is drawn when the family is given.
    const Result told = Run("--family prowriter -o told", "HELLO\x0C");
    EXPECT_EQ(told.status, 0);
    EXPECT_EQ(told.err, "quilbar-render: offset 0: 5 bytes 48 45 4C 4C 4F not understood\n");
    EXPECT_TRUE(fs::exists(dir / "told-1.png"));
}

}  // namespace
}  // namespace quilbar::render::testing
