// The quilbar-prep program: options, standard input and output, exit status, and memory that
// stays the same however long the input is.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "prep/hpgl_converter.h"

namespace quilbar::prep {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

class Program : public testing::Test {
protected:
    fs::path dir;
    std::string out, err;

    void SetUp() override {
        dir = fs::temp_directory_path() / ("quilbar-prep-program-" + std::to_string(getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string Quoted(const fs::path& p) const { return std::string(1, '\'').append(p.string()).append(1, '\''); }

    // Runs the shell command line with the program's path in front of arguments; returns
    // the exit status, with standard output and error kept in out and err.
    int Run(const std::string& arguments, const std::string& before = "") {
        const std::string command = before + "'" QUILBAR_PREP_BINARY "' " + arguments + " > " + Quoted(dir / "stdout") +
                                    " 2> " + Quoted(dir / "stderr");
        const int status = std::system(command.c_str());
        out = ReadFile(dir / "stdout");
        err = ReadFile(dir / "stderr");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

const char* const sample = "IN;SC0,100,0,100;PA10,10;PD;PR20,0,0,20;CI5;LBA\x03RO90;";

TEST_F(Program, HelpAndVersionGoToStandardOutput) {
    EXPECT_EQ(Run("--help"), 0);
    EXPECT_EQ(out.rfind("Usage: quilbar-prep [OPTION]... [INPUT [OUTPUT]]\n", 0), 0u) << out;
    EXPECT_NE(out.find("--fit"), std::string::npos);
    EXPECT_EQ(err, "");
    EXPECT_EQ(Run("--version"), 0);
    EXPECT_EQ(out.rfind("quilbar-prep (QUILBAR) ", 0), 0u) << out;
}

TEST_F(Program, UsageErrorsExitWithTwo) {
    for (const char* arguments : {"--bogus", "-x", "a b c"}) {
        EXPECT_EQ(Run(arguments), 2) << arguments;
        EXPECT_NE(err.find("Usage: quilbar-prep"), std::string::npos) << arguments;
        EXPECT_EQ(out, "") << arguments;
    }
}

TEST_F(Program, UnreadableInputAndUnwritableOutputExitWithOne) {
    EXPECT_EQ(Run(Quoted(dir / "missing.hgl")), 1);
    EXPECT_NE(err.find("missing.hgl"), std::string::npos) << err;
    WriteFile(dir / "in.hgl", sample);
    EXPECT_EQ(Run(Quoted(dir / "in.hgl") + " " + Quoted(dir / "no" / "such" / "dir.q")), 1);
    EXPECT_NE(err.find("dir.q"), std::string::npos) << err;
    EXPECT_EQ(Run(Quoted(dir) + " " + Quoted(dir / "out.q")), 1) << "a directory is not a readable plot file";
    EXPECT_FALSE(fs::exists(dir / "out.q")) << "no cut-short output is left behind";
    EXPECT_EQ(Run(Quoted(dir / "in.hgl") + " " + Quoted(dir / "in.hgl")), 1) << "input and output the same file";
    EXPECT_EQ(ReadFile(dir / "in.hgl"), sample) << "the input must survive";
    if (fs::is_character_file("/dev/full")) {
        EXPECT_EQ(Run(Quoted(dir / "in.hgl") + " /dev/full"), 1) << "a full device";
        EXPECT_TRUE(fs::is_character_file("/dev/full")) << "a device that failed is not removed";
    }
}

TEST_F(Program, FilesStandardStreamsAndDashGiveTheSameText) {
    WriteFile(dir / "in.hgl", sample);
    const std::string expected = ConvertText(sample, false);
    EXPECT_EQ(Run(Quoted(dir / "in.hgl") + " " + Quoted(dir / "out.q")), 0);
    EXPECT_EQ(ReadFile(dir / "out.q"), expected);
    EXPECT_EQ(err, "quilbar-prep: RO not converted (rotated coordinate system): 1 time\n");
    EXPECT_EQ(Run("< " + Quoted(dir / "in.hgl")), 0);
    EXPECT_EQ(out, expected);
    EXPECT_EQ(Run("- - < " + Quoted(dir / "in.hgl")), 0);
    EXPECT_EQ(out, expected);
    EXPECT_EQ(Run("-- " + Quoted(dir / "in.hgl")), 0);
    EXPECT_EQ(out, expected);
}

TEST_F(Program, FitReadsAFileTwiceAndAPipeThroughACopy) {
    WriteFile(dir / "in.hgl", sample);
    const std::string expected = ConvertText(sample, true);
    EXPECT_EQ(Run("--fit " + Quoted(dir / "in.hgl")), 0);
    EXPECT_EQ(out, expected);
    EXPECT_EQ(Run("-f -", "cat " + Quoted(dir / "in.hgl") + " | "), 0);
    EXPECT_EQ(out, expected);
    EXPECT_NE(expected, ConvertText(sample, false));
}

// The largest resident size of the command line's processes, in kilobytes, or -1.
long PeakKilobytes(const std::string& command, const fs::path& report) {
    const pid_t child = fork();
    if (child == 0) {
        const int status = std::system(command.c_str());
        rusage usage{};
        getrusage(RUSAGE_CHILDREN, &usage);
        std::FILE* f = std::fopen(report.c_str(), "w");
        if (f != nullptr) {
            std::fprintf(f, "%ld", status == 0 ? usage.ru_maxrss : -1L);
            std::fclose(f);
        }
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    const std::string text = ReadFile(report);
    return text.empty() ? -1 : std::stol(text);
}

// A drawing on one line without ';' (PD100,100,200,200PD100,...), 2 MB and 30 MB of it.
TEST_F(Program, MemoryStaysTheSameForAnyInputLength) {
    for (const char* options : {"", "--fit "}) {
        long peak[2] = {0, 0};
        const long sizes[2] = {2000000, 30000000};
        for (int k = 0; k < 2; ++k) {
            peak[k] = PeakKilobytes("yes PD100,100,200,200 | tr -d '\\n' | head -c " + std::to_string(sizes[k]) + " | '" +
                                        QUILBAR_PREP_BINARY "' " + options + "- /dev/null",
                                    dir / "peak");
            ASSERT_GT(peak[k], 0) << options;
        }
        EXPECT_LT(peak[1] - peak[0], 4 * 1024) << options << "peak " << peak[0] << " kB for 2 MB, " << peak[1] << " kB for 30 MB";
    }
}

}  // namespace
}  // namespace quilbar::prep
