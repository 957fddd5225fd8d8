// quilbar-prep [OPTION]... [INPUT [OUTPUT]]: the converter's command line.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "prep/convert_file.h"

namespace {

namespace fs = std::filesystem;
using quilbar::prep::FitMode;

// What went wrong, for main to report; nothing when all went well.
using Failure = std::optional<std::string>;

constexpr std::string_view usageLine = "Usage: quilbar-prep [OPTION]... [INPUT [OUTPUT]]\n";

constexpr std::string_view helpText =
    "Rewrite an HP-GL or HP-GL/2 plot file into the form QUILBAR reads whole: lines of at\n"
    "most 80 characters ended by CR LF, only the commands PA PU PD LB SI SR DI SL CP EN,\n"
    "coordinates in plotter units clipped to the plot area 10300 x 7650.\n"
    "Relative plotting, arcs, circles, rectangles, wedges, curves, encoded polylines,\n"
    "IP/SC scaling, line types and label terminators are converted; pen, font and\n"
    "device settings are dropped.\n"
    "\n"
    "With no INPUT, or when INPUT is -, read standard input; with no OUTPUT, or when\n"
    "OUTPUT is -, write standard output. A file OUTPUT is replaced only when the\n"
    "conversion is complete.\n"
    "\n"
    "  -f, --fit      scale and centre the drawing to fill the plot area, keeping its\n"
    "                 aspect (for files drawn for bigger sheets or around a centre\n"
    "                 origin); the input is read twice, and standard input that is not\n"
    "                 a file is kept in a temporary file meanwhile\n"
    "      --no-fit   keep the file's own coordinates (the default)\n"
    "  -h, --help     display this help and exit\n"
    "  -V, --version  output version information and exit\n"
    "\n"
    "The instructions that cannot be expressed are named on one line of standard error\n"
    "with their counts; control characters left out of labels, a drawing cut off at\n"
    "the plot area's edge and a fitted drawing get a line each. Exit status: 0 on success, 1 when the input cannot be\n"
    "read or the output cannot be written, 2 for a usage error.\n";

struct Options {
    bool fit = false;
    bool help = false;
    bool version = false;
    std::string input = "-";
    std::string output = "-";
};

// Fills options from the arguments; a usage error names the argument it refuses.
Failure ParseArguments(int argc, char** argv, Options& options) {
    std::vector<std::string> operands;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
            operands.emplace_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "-f" || arg == "--fit") {
            options.fit = true;
        } else if (arg == "--no-fit") {
            options.fit = false;
        } else if (arg == "-h" || arg == "--help") {
            options.help = true;
        } else if (arg == "-V" || arg == "--version") {
            options.version = true;
        } else {
            return "unrecognized option '" + std::string(arg) + "'";
        }
    }
    if (operands.size() > 2) return "extra operand '" + operands[2] + "'";
    if (!operands.empty()) options.input = operands[0];
    if (operands.size() == 2) options.output = operands[1];
    return std::nullopt;
}

std::string SystemError(const std::string& what, int error) { return what + ": " + std::strerror(error); }

struct Input {
    int fd = -1;
    std::FILE* spool = nullptr;   // the copy of a pipe read for --fit
    std::string name;
    ~Input() {
        if (fd > 0) ::close(fd);
        if (spool != nullptr) std::fclose(spool);
    }
};

// Where the converted file goes: standard output, devices and FIFOs directly; a regular file
// (or a new one) under a temporary name beside it, renamed over it when all is written, so
// that a failed run leaves the file as it was and nothing else behind.
struct Output {
    std::FILE* file = nullptr;
    std::string name;
    fs::path path;          // the file to replace
    fs::path temporary;     // empty when written directly
    ~Output() {
        if (file != nullptr && file != stdout) std::fclose(file);
        if (!temporary.empty()) ::unlink(temporary.c_str());
    }
};

Failure OpenInput(const Options& options, Input& in) {
    in.name = options.input == "-" ? "standard input" : options.input;
    in.fd = options.input == "-" ? 0 : ::open(options.input.c_str(), O_RDONLY | O_CLOEXEC);
    if (in.fd < 0) return SystemError("cannot read " + in.name, errno);
    std::error_code error;
    if (options.input != "-" && fs::is_directory(options.input, error)) return SystemError("cannot read " + in.name, EISDIR);
    if (options.input != "-" && options.output != "-" && fs::equivalent(options.input, options.output, error)) {
        return "input and output are the same file: " + options.output;
    }
    return std::nullopt;
}

// For --fit, which reads the input twice: an input that cannot seek (a pipe) is copied whole
// into a temporary file, which is read instead.
Failure KeepACopy(Input& in) {
    if (::lseek(in.fd, 0, SEEK_CUR) >= 0) return std::nullopt;
    in.spool = std::tmpfile();
    if (in.spool == nullptr) return SystemError("cannot make a temporary file", errno);
    std::vector<char> block(1 << 16);
    for (;;) {
        const ssize_t got = ::read(in.fd, block.data(), block.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return SystemError("cannot read " + in.name, errno);
        if (got == 0) break;
        if (std::fwrite(block.data(), 1, static_cast<std::size_t>(got), in.spool) != static_cast<std::size_t>(got)) {
            return SystemError("cannot keep a copy of " + in.name, errno);
        }
    }
    if (std::fflush(in.spool) != 0) return SystemError("cannot keep a copy of " + in.name, errno);
    return std::nullopt;
}

// Gives the file fd the owner and group of the one it replaces: the owner only root can give,
// the group its members. False when neither could be given; the file is then the runner's,
// as a new one would be.
bool KeepOwner(int fd, const struct stat& replaced) {
    return ::fchown(fd, replaced.st_uid, replaced.st_gid) == 0 || ::fchown(fd, static_cast<uid_t>(-1), replaced.st_gid) == 0;
}

// Creates the temporary file beside out.path with the owner, group and permissions of the file
// it replaces, as far as they can be given, or those of a new file (0666 less the umask).
Failure CreateTemporary(Output& out, const struct stat* replaced) {
    const fs::path directory = out.path.has_parent_path() ? out.path.parent_path() : fs::path(".");
    const std::string stem = "." + out.path.filename().string() + ".quilbar-prep-" + std::to_string(::getpid()) + "-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate = directory / (stem + std::to_string(attempt));
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return SystemError("cannot write " + out.name, errno);
        out.temporary = candidate;
        if (replaced != nullptr) {
            KeepOwner(fd, *replaced);
            ::fchmod(fd, replaced->st_mode & 07777);
        }
        out.file = ::fdopen(fd, "wb");
        if (out.file == nullptr) {
            const int error = errno;
            ::close(fd);
            return SystemError("cannot write " + out.name, error);
        }
        return std::nullopt;
    }
    return SystemError("cannot write " + out.name, EEXIST);
}

Failure OpenOutput(const std::string& output, Output& out) {
    out.name = output == "-" ? "standard output" : output;
    if (output == "-") {
        out.file = stdout;
        return std::nullopt;
    }
    struct stat status {};
    const bool exists = ::stat(output.c_str(), &status) == 0;
    if (output.empty() || (exists && !S_ISREG(status.st_mode))) {
        out.file = std::fopen(output.c_str(), "wb");
        return out.file == nullptr ? SystemError("cannot write " + out.name, errno) : Failure();
    }
    // A symbolic link stays one: the file it points to is replaced.
    std::error_code error;
    out.path = exists ? fs::canonical(output, error) : fs::path(output);
    if (error) out.path = output;
    return CreateTemporary(out, exists ? &status : nullptr);
}

// Closes the output; a file written under its temporary name takes the place of the old one.
Failure CloseOutput(Output& out) {
    std::FILE* file = out.file;
    out.file = nullptr;
    const bool closed = file == stdout ? std::fflush(stdout) == 0 : std::fclose(file) == 0;
    if (!closed) return SystemError("cannot write " + out.name, errno);
    if (out.temporary.empty()) return std::nullopt;
    if (::rename(out.temporary.c_str(), out.path.c_str()) != 0) return SystemError("cannot write " + out.name, errno);
    out.temporary.clear();
    return std::nullopt;
}

// The whole conversion; notices gets what is to be said on standard error after it.
Failure Run(const Options& options, std::string& notices) {
    Input in;
    if (Failure failure = OpenInput(options, in)) return failure;
    if (options.fit) {
        if (Failure failure = KeepACopy(in)) return failure;
    }
    Output out;
    if (Failure failure = OpenOutput(options.output, out)) return failure;
    quilbar::prep::ConvertSource source;
    source.fd = in.spool != nullptr ? ::fileno(in.spool) : in.fd;
    quilbar::prep::ConvertSink sink;
    sink.fd = ::fileno(out.file);
    const quilbar::prep::ConvertResult result = quilbar::prep::ConvertFile(source, sink, options.fit ? FitMode::always : FitMode::never);
    if (result.readError != 0) return SystemError("cannot read " + in.name, result.readError);
    if (result.writeError != 0) return SystemError("cannot write " + out.name, result.writeError);
    if (Failure failure = CloseOutput(out)) return failure;
    notices = quilbar::prep::NoticeLines(result);
    return std::nullopt;
}

int Show(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (Failure usage = ParseArguments(argc, argv, options)) {
        std::fprintf(stderr, "quilbar-prep: %s\n%.*sTry 'quilbar-prep --help' for more information.\n", usage->c_str(),
                     static_cast<int>(usageLine.size()), usageLine.data());
        return 2;
    }
    if (options.help) return Show(std::string(usageLine).append(helpText));
    if (options.version) return Show("quilbar-prep " QUILBAR_VERSION "\n");
    std::string notices;
    if (Failure failure = Run(options, notices)) {
        std::fprintf(stderr, "quilbar-prep: %s\n", failure->c_str());
        return 1;
    }
    std::fputs(notices.c_str(), stderr);
    return 0;
}
