#pragma once
// Runs the built program in a fresh temporary directory with given files and standard input.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

namespace quilbar::testing {

struct RunResult {
    std::string out;       // standard output
    std::string err;       // standard error
    std::string printer;   // the printer file, quilbar.prn
    int status = -1;
};

inline std::string ReadWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteWholeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

class ProgramRunner {
public:
    ProgramRunner() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quilbar-test-XXXXXX").string();
        dir_ = ::mkdtemp(pattern.data());
    }
    ~ProgramRunner() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    const std::filesystem::path& dir() const { return dir_; }

    void AddFile(const std::string& name, const std::string& bytes) { WriteWholeFile(dir_ / name, bytes); }

    // A command the program is started through, such as "taskset -c 0-2"; none when empty.
    std::string launcher;

    // Runs the program with input as its standard input; arguments are passed to the shell as
    // they stand. stdinRedirect replaces "< input" when given (for example "<&-").
    RunResult Run(const std::string& input, const std::string& arguments = "",
                  const std::string& stdinRedirect = "", const std::string& stdoutRedirect = "") const {
        WriteWholeFile(dir_ / ".stdin", input);
        std::ostringstream command;
        command << "cd '" << dir_.string() << "' && " << launcher << " '" << QUILBAR_BINARY << "' " << arguments << ' '
                << (stdinRedirect.empty() ? "< .stdin" : stdinRedirect) << ' '
                << (stdoutRedirect.empty() ? "> .stdout" : stdoutRedirect) << " 2> .stderr";
        const int raw = std::system(command.str().c_str());
        RunResult result;
        result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        result.out = ReadWholeFile(dir_ / ".stdout");
        result.err = ReadWholeFile(dir_ / ".stderr");
        result.printer = ReadWholeFile(dir_ / "quilbar.prn");
        return result;
    }

private:
    std::filesystem::path dir_;
};

}  // namespace quilbar::testing
