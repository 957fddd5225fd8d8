// The quilbar-prep program: options, standard input and output, exit status, and memory that
// stays the same however long the input is.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "prep/hpgl_converter.h"

namespace quilbar::prep {
namespace {

namespace fs = std::filesystem;

// Runs the built program through the shell and checks its exit status, its two output streams and
// the files it leaves. Expected texts come from ConvertText on the same drawing in memory, so
// these tests are about the program around the conversion. The fixture gives a test its own
// directory, and Run sends both streams to files there before loading them into out and err. The
// memory test goes another way: it measures a whole pipeline from a forked helper process.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // A file that cannot be opened gives no characters, so a missing file reads like an empty one.
    // PeakKilobytes counts on this when no report was written.
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const fs::path& path, const std::string& text) {
    // Opening cuts an existing file to nothing, and the stream closes on return, so the text is in
    // place before a following Run starts the program.
    std::ofstream out(path, std::ios::binary);
    out << text;
}

class Program : public testing::Test {
protected:
    fs::path dir;
    // Each Run overwrites both, so a test has to check them before its next Run.
    std::string out, err;

    void SetUp() override {
        // The process id keeps test processes that run at the same time apart. Within one process
        // the tests follow each other, and TearDown removes the directory in between.
        dir = fs::temp_directory_path() / ("quilbar-prep-program-" + std::to_string(getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Single quotes keep blanks and the shell's special characters literal; the path itself must
    // contain no single quote.
    std::string Quoted(const fs::path& p) const { return std::string(1, '\'').append(p.string()).append(1, '\''); }

    // Runs the shell command line with the program's path in front of arguments; returns
    // the exit status, with standard output and error kept in out and err.
    int Run(const std::string& arguments, const std::string& before = "", const std::string& after = "") {
        // The redirections stand right behind the program's arguments, so they apply to the
        // program alone and not to a pipe's left side in before or to commands in after.
        const std::string command = before + "'" QUILBAR_PREP_BINARY "' " + arguments + " > " + Quoted(dir / "stdout") +
                                    " 2> " + Quoted(dir / "stderr") + after;
        const int status = std::system(command.c_str());
        out = ReadFile(dir / "stdout");
        err = ReadFile(dir / "stderr");
        // std::system gives a wait status, from which the exit status must be extracted. A shell
        // that did not exit normally counts as -1, which no test expects.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

// The escape \x03 stops at R, which is no hexadecimal digit, so the label A gets its ETX and RO90
// is an instruction of its own. RO is the one thing here that the program reports as not
// converted.
const char* const sample = "IN;SC0,100,0,100;PA10,10;PD;PR20,0,0,20;CI5;LBA\x03RO90;";

TEST_F(Program, HelpAndVersionGoToStandardOutput) {
    EXPECT_EQ(Run("--help"), 0);
    // With position 0, rfind can match only at the very start, so this tests a prefix: text
    // printed ahead of the usage line makes it fail.
    EXPECT_EQ(out.rfind("usage: quilbar-prep [OPTION]... [INPUT [OUTPUT]]\n", 0), 0u) << out;
    EXPECT_NE(out.find("--fit"), std::string::npos);
    EXPECT_EQ(err, "");
    for (const char* version : {"--version", "-V"}) {
        EXPECT_EQ(Run(version), 0);
        EXPECT_EQ(out, "quilbar-prep " QUILBAR_VERSION "\n") << "as quilbar and quilbar-render say theirs";
    }
}

TEST_F(Program, UsageErrorsNameTheArgumentAndExitWithTwo) {
    // The shell splits "a b c" into three arguments, and the third is one more than INPUT and
    // OUTPUT. The quotes belong to the text searched for, so a mere letter c in the message does
    // not count.
    const std::pair<const char*, const char*> cases[] = {
        {"--bogus", "'--bogus'"}, {"-x", "'-x'"}, {"--fit=yes", "'--fit=yes'"}, {"-fh", "'-fh'"}, {"a b c", "'c'"},
    };
    for (const auto& [arguments, named] : cases) {
        EXPECT_EQ(Run(arguments), 2) << arguments;
        EXPECT_EQ(err.rfind("quilbar-prep: ", 0), 0u) << err;
        EXPECT_NE(err.substr(0, err.find('\n')).find(named), std::string::npos) << "the first line names it: " << err;
        EXPECT_NE(err.find("usage: quilbar-prep"), std::string::npos) << arguments;
        EXPECT_EQ(out, "") << arguments;
    }
}

TEST_F(Program, UnreadableInputAndUnwritableOutputExitWithOne) {
    EXPECT_EQ(Run(Quoted(dir / "missing.hgl")), 1);
    EXPECT_NE(err.find("missing.hgl"), std::string::npos) << err;
    WriteFile(dir / "in.hgl", sample);
    // The directories above dir.q do not exist, so the output cannot be created although the input
    // is good.
    EXPECT_EQ(Run(Quoted(dir / "in.hgl") + " " + Quoted(dir / "no" / "such" / "dir.q")), 1);
    EXPECT_NE(err.find("dir.q"), std::string::npos) << err;
    EXPECT_EQ(Run(Quoted(dir) + " " + Quoted(dir / "out.q")), 1) << "a directory is not a readable plot file";
    EXPECT_FALSE(fs::exists(dir / "out.q")) << "no cut-short output is left behind";
    // This is a usage error, status 2, rather than a failed read or write, and the next check
    // shows that the input was not cut before it was read.
    EXPECT_EQ(Run(Quoted(dir / "in.hgl") + " " + Quoted(dir / "in.hgl")), 2) << "input and output the same file";
    EXPECT_EQ(ReadFile(dir / "in.hgl"), sample) << "the input must survive";
    if (fs::is_character_file("/dev/full")) {
        // The device opens normally and refuses the data for lack of space, so the failure shows
        // only once something is written.
        EXPECT_EQ(Run(Quoted(dir / "in.hgl") + " /dev/full"), 1) << "a full device";
        EXPECT_TRUE(fs::is_character_file("/dev/full")) << "a device that failed is not removed";
    }
}

// The names in dir other than the harness's own stdout and stderr.
std::vector<std::string> Entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name != "stdout" && name != "stderr") names.push_back(name);
    }
    // A directory iterator promises no order, and the tests compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// A drawing whose converted text is a few kilobytes long.
std::string LongDrawing() {
    std::string drawing = "PA0,0;PD";
    // X grows by 20 while Y alternates between 0 and 5000: 0,0,20,5000,40,0 and so on up to
    // 7980,5000. Each round ends in a comma, which the closing 0,0 completes. The converted text
    // must stay longer than the 1024 bytes that the failing runs allow.
    for (int k = 0; k < 400; ++k) drawing += std::to_string(k * 20) + "," + std::to_string(k % 2 * 5000) + ",";
    return drawing + "0,0;";
}

// A file output is written under another name and takes its place only when complete: a
// failed run leaves an existing file as it was and no file of its own behind.
TEST_F(Program, AFailedRunLeavesTheOutputAsItWas) {
    WriteFile(dir / "in.hgl", LongDrawing());
    WriteFile(dir / "out.q", "the old file");
    // Files of at most 1024 bytes, and the signal for a bigger one ignored: the write fails.
    EXPECT_EQ(Run(Quoted(dir / "in.hgl") + " " + Quoted(dir / "out.q"), "ulimit -f 2; trap '' XFSZ; "), 1);
    EXPECT_NE(err.find("cannot write"), std::string::npos) << err;
    EXPECT_EQ(ReadFile(dir / "out.q"), "the old file");
    // A leftover under the temporary name would show up here as a third entry.
    EXPECT_EQ(Entries(dir), (std::vector<std::string>{"in.hgl", "out.q"}));
    EXPECT_EQ(Run(Quoted(dir / "in.hgl") + " " + Quoted(dir / "new.q"), "ulimit -f 2; trap '' XFSZ; "), 1);
    EXPECT_EQ(Entries(dir), (std::vector<std::string>{"in.hgl", "out.q"})) << "no cut-short new file";
    if (fs::exists("/proc/self/mem")) {   // opens, and fails at the first read
        // This time reading fails and not writing; the old output must survive that too.
        EXPECT_EQ(Run("/proc/self/mem " + Quoted(dir / "out.q")), 1);
        EXPECT_NE(err.find("cannot read"), std::string::npos) << err;
        EXPECT_EQ(ReadFile(dir / "out.q"), "the old file");
        EXPECT_EQ(Entries(dir), (std::vector<std::string>{"in.hgl", "out.q"}));
    }
}

TEST_F(Program, ACompleteRunReplacesTheFileKeepingItsPermissions) {
    WriteFile(dir / "in.hgl", sample);
    WriteFile(dir / "target.q", "the old file");
    // Mode 0640 differs from the 0644 a new file gets under the common umask of 022, so finding it
    // afterwards shows that the old mode was carried over.
    fs::permissions(dir / "target.q", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink(dir / "target.q", dir / "link.q");
    // Simply renaming a finished file to link.q would replace the link and leave target.q with its
    // old text; the checks below tell the two apart.
    EXPECT_EQ(Run(Quoted(dir / "in.hgl") + " " + Quoted(dir / "link.q")), 0) << err;
    EXPECT_EQ(ReadFile(dir / "target.q"), ConvertText(sample, false)) << "written through the link";
    EXPECT_TRUE(fs::is_symlink(dir / "link.q")) << "the link stays a link";
    // fs::status follows links, and the mask limits the comparison to the read, write and execute
    // bits.
    EXPECT_EQ(fs::status(dir / "target.q").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(Entries(dir), (std::vector<std::string>{"in.hgl", "link.q", "target.q"}));
}

TEST_F(Program, AFifoIsWrittenDirectly) {
    WriteFile(dir / "in.hgl", sample);
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    // Opening a FIFO for writing waits for a reader, so cat is started in the background first.
    // The program's status is saved because wait would replace it, and wait lets cat finish the
    // file read before it is compared.
    EXPECT_EQ(Run(Quoted(dir / "in.hgl") + " " + Quoted(dir / "fifo"), "cat " + Quoted(dir / "fifo") + " > " + Quoted(dir / "read") + " & ",
                  "; status=$?; wait; exit $status"),
              0) << err;
    EXPECT_EQ(ReadFile(dir / "read"), ConvertText(sample, false));
    // Putting a finished file in its place would have turned the FIFO into a regular file.
    EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
}

TEST_F(Program, FilesStandardStreamsAndDashGiveTheSameText) {
    WriteFile(dir / "in.hgl", sample);
    const std::string expected = ConvertText(sample, false);
    EXPECT_EQ(Run(Quoted(dir / "in.hgl") + " " + Quoted(dir / "out.q")), 0);
    EXPECT_EQ(ReadFile(dir / "out.q"), expected);
    EXPECT_EQ(err, "quilbar-prep: not converted: RO 1\n");
    // Without operands the program uses standard input and output; a dash names the same streams,
    // and "--" ends the options.
    EXPECT_EQ(Run("< " + Quoted(dir / "in.hgl")), 0);
    EXPECT_EQ(out, expected);
    EXPECT_EQ(Run("- - < " + Quoted(dir / "in.hgl")), 0);
    EXPECT_EQ(out, expected);
    EXPECT_EQ(Run("-- " + Quoted(dir / "in.hgl")), 0);
    EXPECT_EQ(out, expected);
}

// The notices of every kind, as ConvertText gives them to a caller that converts in memory.
TEST_F(Program, NoticesAreThoseOfTheConversionInMemory) {
    const std::string drawing = "RO90;PA-2000,-2000;PD2000,-2000,2000,2000;PA100,100;LBA\x01\x03";
    WriteFile(dir / "in.hgl", drawing);
    std::string notices;
    ConvertText(drawing, false, &notices);
    EXPECT_EQ(Run(Quoted(dir / "in.hgl") + " " + Quoted(dir / "out.q")), 0);
    EXPECT_EQ(err, notices);
    // The count makes sure that there are notices at all: two empty texts would also be equal.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 3) << err;
}

TEST_F(Program, FitReadsAFileTwiceAndAPipeThroughACopy) {
    WriteFile(dir / "in.hgl", sample);
    const std::string expected = ConvertText(sample, true);
    EXPECT_EQ(Run("--fit " + Quoted(dir / "in.hgl")), 0);
    EXPECT_EQ(out, expected);
    // A pipe cannot be read a second time, yet the result must equal that for the named file.
    EXPECT_EQ(Run("-f -", "cat " + Quoted(dir / "in.hgl") + " | "), 0);
    EXPECT_EQ(out, expected);
    // If fitting left the sample unchanged, the checks above would also pass for a program that
    // ignores the option.
    EXPECT_NE(expected, ConvertText(sample, false));
}

// The largest resident size of the command line's processes, in kilobytes, or -1.
long PeakKilobytes(const std::string& command, const fs::path& report) {
    // The peak for waited-for children never falls again within a process, so each measurement
    // needs a fresh one; otherwise an earlier, larger run would hide a later one.
    const pid_t child = fork();
    if (child == 0) {
        const int status = std::system(command.c_str());
        rusage usage{};
        // This is the size of the largest single process among those waited for, not their sum.
        getrusage(RUSAGE_CHILDREN, &usage);
        std::FILE* f = std::fopen(report.c_str(), "w");
        if (f != nullptr) {
            // A failed command line is reported as -1, so its peak is not taken for a measurement.
            std::fprintf(f, "%ld", status == 0 ? usage.ru_maxrss : -1L);
            std::fclose(f);
        }
        // _exit leaves without the exit handlers and buffered output inherited from the test
        // process, which must run and appear only once, in the parent.
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    const std::string text = ReadFile(report);
    return text.empty() ? -1 : std::stol(text);
}

// A drawing on one line without ';' (PD100,100,200,200PD100,...), 2 MB and 30 MB of it.
TEST_F(Program, MemoryStaysTheSameForAnyInputLength) {
    // Fitting needs the input twice, so it is measured as well: the copy of a pipe must not be
    // held in memory either.
    for (const char* options : {"", "--fit "}) {
        long peak[2] = {0, 0};
        const long sizes[2] = {2000000, 30000000};
        for (int k = 0; k < 2; ++k) {
            // yes repeats the text, tr joins it into one line and head cuts it to size. The
            // program comes last, so the pipeline's status is its own.
            peak[k] = PeakKilobytes("yes PD100,100,200,200 | tr -d '\\n' | head -c " + std::to_string(sizes[k]) + " | '" +
                                        QUILBAR_PREP_BINARY "' " + options + "- /dev/null",
                                    dir / "peak");
            // Two failed runs would differ by -1 - -1 = 0 and pass the comparison below.
            ASSERT_GT(peak[k], 0) << options;
        }
        // The longer input has 28,000,000 bytes more, about 27,300 kB, so a program that kept it
        // all would go far beyond the 4096 kB allowed for chance differences.
        EXPECT_LT(peak[1] - peak[0], 4 * 1024) << options << "peak " << peak[0] << " kB for 2 MB, " << peak[1] << " kB for 30 MB";
    }
}

}  // namespace
}  // namespace quilbar::prep
