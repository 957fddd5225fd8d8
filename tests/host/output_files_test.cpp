// The one rule of the three programs' output files: the file a link names is replaced, its
// mode and owner kept; a stopping signal leaves no file of the program's own; an output that
// is one of the inputs is refused.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "support/program_runner.h"

namespace quilbar {
namespace {

namespace fs = std::filesystem;
using testing::ReadWholeFile;
using testing::WriteWholeFile;

// One program that writes a file: how it is told to, and which file it then writes.
struct Writer {
    const char* name;
    const char* binary;
    const char* input;    // the input's name in the test's folder
    const char* output;   // what the output argument says
    const char* written;  // the file written for it
    std::vector<std::string> (*arguments)(const std::string& input, const std::string& output);
};

const Writer writers[] = {
    {"quilbar", QUILBAR_BINARY, "in.hgl", "out.prn", "out.prn",
     [](const std::string& in, const std::string& out) { return std::vector<std::string>{"-q", "--printer", out, in}; }},
    {"quilbar-prep", QUILBAR_PREP_BINARY, "in.hgl", "out.hgl", "out.hgl",
     [](const std::string& in, const std::string& out) { return std::vector<std::string>{in, out}; }},
    // At 1224 dots per inch a page takes long enough to write for a signal to come meanwhile.
    {"quilbar-render", QUILBAR_RENDER_BINARY, "in.prn", "out", "out-1.png",
     [](const std::string& in, const std::string& out) {
         return std::vector<std::string>{"-q", "--dpi", "1224", "-o", out, in};
     }},
};

class OutputFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "quilbar-files-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
        hgl = ReadWholeFile(fs::path(QUILBAR_SOURCE_DIR) / "examples" / "drawing.hgl");
        ASSERT_FALSE(hgl.empty());
        WriteWholeFile(dir / "in.hgl", hgl);
        ASSERT_EQ(Run(writers[0], {"-q", "--printer", "in.prn", "in.hgl"}), 0);
        prn = ReadWholeFile(dir / "in.prn");
        ASSERT_FALSE(prn.empty());
    }
    void TearDown() override { fs::remove_all(dir); }

    // Starts the program in the folder, standard output and error to /dev/null; with noTmpfile
    // on a file system that makes no unnamed files.
    pid_t Start(const Writer& w, const std::vector<std::string>& arguments, bool noTmpfile = false) const {
        const pid_t pid = ::fork();
        if (pid != 0) return pid;
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        const int quiet = ::open("/dev/null", O_RDWR);
        ::dup2(quiet, STDIN_FILENO);
        ::dup2(quiet, STDOUT_FILENO);
        ::dup2(quiet, STDERR_FILENO);
        if (noTmpfile) ::setenv("LD_PRELOAD", QUILBAR_NO_TMPFILE_LIBRARY, 1);
        ::setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
        ::alarm(60);
        std::vector<char*> argv{const_cast<char*>(w.binary)};
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(w.binary, argv.data());
        ::_exit(127);
    }

    int Run(const Writer& w, const std::vector<std::string>& arguments) const {
        const pid_t pid = Start(w, arguments);
        int raw = 0;
        if (::waitpid(pid, &raw, 0) != pid || !WIFEXITED(raw)) return -1;
        return WEXITSTATUS(raw);
    }

    // The input the writer reads, put in the folder as name.
    void AddInput(const Writer& w, const std::string& name) const {
        WriteWholeFile(dir / name, std::string(w.input) == "in.prn" ? prn : hgl);
    }

    // The names in the folder that none of the test's files has.
    std::vector<std::string> Strays(const std::vector<std::string>& known) const {
        std::vector<std::string> strays;
        for (const auto& entry : fs::directory_iterator(dir)) {
            const std::string name = entry.path().filename().string();
            if (name != "in.hgl" && name != "in.prn" && std::find(known.begin(), known.end(), name) == known.end()) {
                strays.push_back(name);
            }
        }
        return strays;
    }

    fs::path dir;
    std::string hgl, prn;
};

TEST_F(OutputFiles, TheFileALinkNamesIsReplacedWithItsModeAndOwner) {
    const bool root = ::geteuid() == 0;
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.name);
        AddInput(w, w.input);
        // Through a link: the link stays, the file it names is replaced.
        WriteWholeFile(dir / "real", "old");
        fs::create_symlink("real", dir / w.written);
        EXPECT_EQ(Run(w, w.arguments(w.input, w.output)), 0);
        EXPECT_TRUE(fs::is_symlink(dir / w.written));
        const std::string replaced = ReadWholeFile(dir / "real");
        EXPECT_NE(replaced, "old");
        EXPECT_GT(replaced.size(), 8u);
        fs::remove(dir / w.written);
        fs::remove(dir / "real");

        // An existing file's mode, and (where the test can give one) its owner and group.
        WriteWholeFile(dir / w.written, "old");
        ASSERT_EQ(::chmod((dir / w.written).c_str(), 0640), 0);
        if (root) {
            ASSERT_EQ(::chown((dir / w.written).c_str(), 1234, 4321), 0);
        }
        EXPECT_EQ(Run(w, w.arguments(w.input, w.output)), 0);
        struct stat info {};
        ASSERT_EQ(::stat((dir / w.written).c_str(), &info), 0);
        EXPECT_NE(ReadWholeFile(dir / w.written), "old");
        EXPECT_EQ(info.st_mode & 07777, 0640u);
        if (root) {
            EXPECT_EQ(info.st_uid, 1234u);
            EXPECT_EQ(info.st_gid, 4321u);
        }
        EXPECT_EQ(Strays({w.written}), std::vector<std::string>{});
        fs::remove(dir / w.written);
    }
}

TEST_F(OutputFiles, AnOutputThatIsAnInputIsRefused) {
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.name);
        AddInput(w, w.written);
        const std::string before = ReadWholeFile(dir / w.written);
        EXPECT_EQ(Run(w, w.arguments(w.written, w.output)), 2);
        EXPECT_EQ(ReadWholeFile(dir / w.written), before);
        EXPECT_EQ(Strays({w.written}), std::vector<std::string>{});
        fs::remove(dir / w.written);
    }
}

// Where the file system makes no unnamed files the new file has a name until it is in its
// place: a stopping signal meanwhile ends the program as without a handler, and removes it.
TEST_F(OutputFiles, AStoppingSignalLeavesNoFileOfTheProgramsOwn) {
    for (const Writer& w : writers) {
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(std::string(w.name) + " signal " + std::to_string(signal));
            ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
            const pid_t pid = Start(w, w.arguments("pipe", w.output), true);
            const int fifo = ::open((dir / "pipe").c_str(), O_WRONLY);
            ASSERT_GE(fifo, 0);
            // A part of the plot file, or the whole page, and then nothing: quilbar and
            // quilbar-prep wait for more with their output open, quilbar-render writes the page.
            const bool page = std::string(w.input) == "in.prn";
            const std::string part = page ? prn : hgl.substr(0, 200);
            ASSERT_EQ(::write(fifo, part.data(), part.size()), static_cast<ssize_t>(part.size()));
            std::vector<std::string> made;
            for (int k = 0; k < 20000 && made.empty(); ++k) {
                made = Strays({"pipe", w.written});
                if (made.empty()) ::usleep(500);
            }
            ::kill(pid, signal);
            int raw = 0;
            ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
            ::close(fifo);
            ASSERT_EQ(made.size(), 1u) << "a file under a name of its own while the program runs";
            EXPECT_TRUE(made[0].starts_with(".quilbar-")) << made[0];
            EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == signal) << "ended by the signal, as without a handler";
            EXPECT_EQ(Strays({"pipe", w.written}), std::vector<std::string>{});
            fs::remove(dir / "pipe");
            fs::remove(dir / w.written);
        }
    }
}

// Binary output to a terminal is refused, with the way to send it elsewhere, and nothing of it
// reaches the terminal.
TEST_F(OutputFiles, BinaryOutputToATerminalIsRefused) {
    struct Case {
        const Writer& writer;
        std::vector<std::string> arguments;
        const char* message;
    };
    const Case cases[] = {
        {writers[0], {"--printer", "-", "in.hgl"}, "quilbar: not writing printer bytes to a terminal; give --printer FILE"},
        {writers[2], {"-o", "-", "in.prn"}, "quilbar-render: not writing a PNG to a terminal; redirect standard output"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.writer.name);
        int terminal = -1;
        const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (::chdir(dir.c_str()) != 0) ::_exit(126);
            ::alarm(30);
            std::vector<char*> argv{const_cast<char*>(c.writer.binary)};
            for (const std::string& a : c.arguments) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(c.writer.binary, argv.data());
            ::_exit(127);
        }
        std::string shown;
        char block[4096];
        for (ssize_t got; (got = ::read(terminal, block, sizeof block)) > 0;) shown.append(block, static_cast<std::size_t>(got));
        ::close(terminal);
        int raw = 0;
        ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
        EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 2);
        EXPECT_EQ(shown.rfind(c.message, 0), 0u) << shown;
        EXPECT_EQ(shown.find('\x1B'), std::string::npos) << "no printer byte on the terminal";
        EXPECT_EQ(shown.find("PNG"), shown.find("PNG to a terminal")) << "no picture on the terminal";
    }
}

}  // namespace
}  // namespace quilbar
