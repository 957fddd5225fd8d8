// quilbar-prep [OPTION]... [INPUT [OUTPUT]]: the converter's command line.

#include <array>
#include <cerrno>
#include <csignal>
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

#include "front/options.h"
#include "host/files.h"
#include "prep/convert_file.h"

namespace {

namespace fs = std::filesystem;
using quilbar::prep::FitMode;

// What went wrong, for main to report; nothing when all went well.
using Failure = std::optional<std::string>;

// The signal handler's only way to the program: the name of an output not yet in its place.
quilbar::NameSlot unfinishedOutput;

// A stopping signal ends the program as it would have without this handler, and leaves no
// file of its own behind.
extern "C" void OnStopSignal(int signal) {
    quilbar::RemoveShownName(unfinishedOutput);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

constexpr std::string_view usageLine = "usage: quilbar-prep [OPTION]... [INPUT [OUTPUT]]\n";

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
    "                 origin); the input is read once, and what it draws is kept in a\n"
    "                 temporary file meanwhile\n"
    "      --no-fit   keep the file's own coordinates (the default)\n"
    "  -h, --help     display this help and exit\n"
    "  -V, --version  output version information and exit\n"
    "\n"
    "The instructions that cannot be expressed are named on one line of standard error\n"
    "with their counts; control characters left out of labels, a drawing cut off at\n"
    "the plot area's edge and a fitted drawing get a line each. Exit status: 0 on\n"
    "success, 1 when the input cannot be\n"
    "read or the output cannot be written, 2 for a usage error.\n";

struct Options {
    bool fit = false;
    bool help = false;
    bool version = false;
    std::string input = "-";
    std::string output = "-";
};

enum OptionId { fitOption, noFitOption };

// The options: a row each.
constexpr std::array<quilbar::front::Option, 4> optionTable = {{
    {"--fit", "-f", false, fitOption},
    {"--no-fit", "", false, noFitOption},
    quilbar::front::helpRow,
    quilbar::front::versionRow,
}};

// Fills options from the arguments; a usage error names the argument it refuses.
Failure ParseArguments(int argc, char** argv, Options& options) {
    std::vector<std::string> operands;
    const auto take = [&](const quilbar::front::Met& met, std::string&) {
        if (met.option.id == fitOption || met.option.id == noFitOption) options.fit = met.option.id == fitOption;
        options.help = options.help || met.option.id == quilbar::front::helpOption;
        options.version = options.version || met.option.id == quilbar::front::versionOption;
        return true;
    };
    const auto operand = [&](std::string_view arg, std::string& error) {
        if (operands.size() == 2) {
            error = "extra operand '" + std::string(arg) + "'";
            return false;
        }
        operands.emplace_back(arg);
        return true;
    };
    std::string error;
    if (!quilbar::front::ReadOptions(argc, argv, optionTable, take, operand, error)) return error;
    if (!operands.empty()) options.input = operands[0];
    if (operands.size() == 2) options.output = operands[1];
    return std::nullopt;
}

std::string SystemError(const std::string& what, int error) { return what + ": " + std::strerror(error); }

struct Input {
    int fd = -1;
    int spool = -1;               // the copy of a pipe read for --fit
    std::string name;
    ~Input() {
        if (fd > 0) ::close(fd);
        if (spool >= 0) ::close(spool);
    }
};

// Where the converted file goes: standard output, or a ReplacingFile, in its place only when
// all is written, so that a failed run leaves the file as it was and nothing else behind.
struct Output {
    std::FILE* file = nullptr;
    std::string name;
    quilbar::ReplacingFile replacing;
    ~Output() {
        if (file != nullptr && file != stdout) std::fclose(file);
        quilbar::DropReplacing(replacing);
    }
};

Failure OpenInput(const Options& options, Input& in) {
    in.name = options.input == "-" ? "standard input" : options.input;
    in.fd = options.input == "-" ? 0 : ::open(options.input.c_str(), O_RDONLY | O_CLOEXEC);
    if (in.fd < 0) return SystemError("cannot read " + in.name, errno);
    std::error_code error;
    if (options.input != "-" && fs::is_directory(options.input, error)) return SystemError("cannot read " + in.name, EISDIR);
    return std::nullopt;
}

// For --fit: an input that cannot seek (a pipe) is copied whole into a kept file, which is
// read instead, so that the file can still be read again should its drawing fail to be kept.
Failure KeepACopy(Input& in) {
    if (::lseek(in.fd, 0, SEEK_CUR) >= 0) return std::nullopt;
    in.spool = quilbar::KeepCopyOf(in.fd);
    if (in.spool < 0) return SystemError("cannot keep a copy of " + in.name, errno);
    return std::nullopt;
}

Failure OpenOutput(const std::string& output, Output& out) {
    out.name = output == "-" ? "standard output" : output;
    if (output == "-") {
        out.file = stdout;
        return std::nullopt;
    }
    if (output.empty()) return SystemError("cannot write " + out.name, ENOENT);
    if (!quilbar::OpenReplacing(out.replacing, output, &unfinishedOutput)) return SystemError("cannot write " + out.name, errno);
    // The stream has a descriptor of its own: the file's stays open for the commit.
    const int streamFd = ::dup(out.replacing.fd);
    out.file = streamFd >= 0 ? ::fdopen(streamFd, "wb") : nullptr;
    if (out.file == nullptr) {
        const int error = errno;
        if (streamFd >= 0) ::close(streamFd);
        return SystemError("cannot write " + out.name, error);
    }
    return std::nullopt;
}

// Closes the output; a new file takes the place of the old one.
Failure CloseOutput(Output& out) {
    std::FILE* file = out.file;
    out.file = nullptr;
    const bool closed = file == stdout ? std::fflush(stdout) == 0 : std::fclose(file) == 0;
    if (!closed) return SystemError("cannot write " + out.name, errno);
    if (!quilbar::CommitReplacing(out.replacing)) return SystemError("cannot write " + out.name, errno);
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
    source.fd = in.spool >= 0 ? in.spool : in.fd;
    quilbar::prep::ConvertSink sink;
    sink.fd = ::fileno(out.file);
    const quilbar::prep::ConvertResult result = quilbar::prep::ConvertFile(source, sink, options.fit ? FitMode::always : FitMode::never);
    if (result.readError != 0) return SystemError("cannot read " + in.name, result.readError);
    if (result.writeError != 0) return SystemError("cannot write " + out.name, result.writeError);
    if (Failure failure = CloseOutput(out)) return failure;
    notices = quilbar::prep::NoticeLines(result);
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    const quilbar::front::ProgramText program{"quilbar-prep", usageLine, helpText, QUILBAR_VERSION};
    if (Failure usage = ParseArguments(argc, argv, options)) return quilbar::front::UsageError(program, *usage);
    if (options.help) return quilbar::front::ShowHelp(program);
    if (options.version) return quilbar::front::ShowVersion(program);
    if (options.output != "-" && (options.input == "-" ? quilbar::SameFile(STDIN_FILENO, options.output)
                                                       : quilbar::SameFile(options.input, options.output))) {
        std::fprintf(stderr, "quilbar-prep: output %s is an input too: not written over it\n", options.output.c_str());
        return 2;
    }
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
    std::string notices;
    if (Failure failure = Run(options, notices)) {
        std::fprintf(stderr, "quilbar-prep: %s\n", failure->c_str());
        return 1;
    }
    std::fputs(notices.c_str(), stderr);
    return 0;
}
