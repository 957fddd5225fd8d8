#include "dialogue/command_line.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "front/options.h"
#include "host/files.h"
#include "prep/hpgl_converter.h"
#include "prep/convert_file.h"
#include "prep/misread_table.h"

namespace quilbar {

const char* const usageLine =
    "usage: quilbar [--printer PATH|-] [--type T] [--size S] [--copies N] [--fit|--no-fit] [--raw] [-q] FILE...\n"
    "       quilbar [--printer PATH]   (the console dialogue)\n";

const char* const helpText =
    "Draws HP-GL plot files as dot-matrix printer pictures and writes the printer's bytes.\n"
    "\n"
    "With FILE arguments each FILE (any path; - for standard input) is plotted with no\n"
    "question asked, one plot after the other. Each is plotted as the dialogue plots it,\n"
    "unless that reading would draw otherwise than the file means (a line over 80\n"
    "characters, an instruction of today's HP-GL such as CI, PR or LT) or draws nothing;\n"
    "then it is rewritten as quilbar-prep does, and fitted to the plot area when part of\n"
    "it would fall outside.\n"
    "Without FILE the console dialogue asks for the printer type, plot size, plot file (in\n"
    "the current directory) and number of copies.\n"
    "\n"
    "  -o, --printer PATH  where the printer bytes go: a file (replaced once something\n"
    "                  is printed), a device such as /dev/usb/lp0, a FIFO, or - for standard\n"
    "                  output with FILE arguments, not a terminal (default: quilbar.prn)\n"
    "  -t, --type T    printer: 1 or epson, 2 or prowriter, 3 or okidata92, 4 or okidata82,\n"
    "                  5 or ibm, in any case (default 1)\n"
    "  -s, --size S    plot size: quarter or full (default quarter)\n"
    "  -n, --copies N  copies of each plot, 1 to 32767 (default 1)\n"
    "  -f, --fit       a rewritten file is fitted to the plot area, keeping its aspect\n"
    "  --no-fit        a rewritten file is not fitted, even where it leaves the plot area\n"
    "  --raw           every file is read as the dialogue reads it, none rewritten\n"
    "  -q, --quiet     no progress or notice on standard error\n"
    "  -h, --help      show this help and exit\n"
    "  -V, --version   show the version and exit\n"
    "\n"
    "Exit status: 0 when everything was printed, 1 when a plot file cannot be read or\n"
    "opened, or a printer or console write fails, 2 for a usage error, 128 + the signal\n"
    "when printing is stopped by SIGINT, SIGTERM or SIGHUP.\n";

namespace {

// The number in text when all of it is one, within lo..hi.
std::optional<int> Number(std::string_view text, int lo, int hi) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value < lo || value > hi) return std::nullopt;
    return value;
}

std::optional<std::int16_t> PrinterTypeOf(std::string_view text) {
    if (const auto number = Number(text, 1, 5)) return static_cast<std::int16_t>(*number);
    for (std::size_t k = 0; k < printerTypeNames.size(); ++k) {
        if (front::SameName(text, printerTypeNames[k])) return static_cast<std::int16_t>(k + 1);
    }
    return std::nullopt;
}

// A file of the host and the name it is told by.
struct InputFile {
    int fd = -1;
    std::string name;
    ~InputFile() {
        if (fd >= 0) ::close(fd);
    }
    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
};

// Where the plot stands before a reading that may be thrown away: the pen, the command
// parameters and the rasterizer's position, which go on from one plot to the next.
struct PlotMark {
    CommandInterpreter interpreter;
    LineRasterizer rasterizer;
};

PlotMark Mark(const Program& program) { return {program.interpreter, program.canvas.rasterizer}; }

void GoBack(Program& program, const PlotMark& mark) {
    program.interpreter = mark.interpreter;
    program.canvas.rasterizer = mark.rasterizer;
}

// Why the 1983 reading of a file is given up for the lowered file, as the notice says it.
std::string MisreadReason(const MisreadCheck& check) {
    if (!check.found) return "the 1983 reading of it draws nothing";
    const std::string line = "line " + std::to_string(check.line);
    if (check.mnemonic[0] == '\0') return line + " is longer than 80 characters";
    return line + ": " + std::string(check.mnemonic.data(), 2) + ", which the 1983 reading does not draw as meant";
}

struct FileRun {
    Program& program;
    const CommandLine& options;
    bool readFailed = false;   // a file was read only in part: the run fails

    void Tell(const std::string& name, const std::string& what) const {
        if (!options.quiet) std::fprintf(stderr, "quilbar: %s: %s\n", name.c_str(), what.c_str());
    }

    bool Fail(const std::string& name, const std::string& what) const {
        std::fprintf(stderr, "quilbar: %s: %s; nothing printed for it\n", name.c_str(), what.c_str());
        return false;
    }

    // Opens the named file for reading; a FIFO waits for its writer, as for any program that
    // reads one.
    bool Open(const std::string& path, InputFile& file) {
        file.name = path == "-" ? "standard input" : path;
        if (path == "-") {
            file.fd = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
        } else {
            file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        }
        if (file.fd < 0) return Fail(file.name, FailureReason(errno));
        struct stat info {};
        if (::fstat(file.fd, &info) == 0 && S_ISDIR(info.st_mode)) return Fail(file.name, FailureReason(EISDIR));
        return true;
    }

    // Opens the plot file channel on the file. A file that can be read again from its start
    // (a regular one, from its first byte) is read through a second descriptor; any other is
    // copied into a kept file as it is read, which then takes its place. False, with the
    // message, when it holds no plot data or cannot be kept.
    bool OpenChannel(InputFile& file, bool keep) {
        struct stat info {};
        const bool rereadable =
            !keep || (::fstat(file.fd, &info) == 0 && S_ISREG(info.st_mode) && ::lseek(file.fd, 0, SEEK_CUR) == 0);
        int channelFd = -1;
        int keptFd = -1;
        if (rereadable) {
            channelFd = keep ? ::fcntl(file.fd, F_DUPFD_CLOEXEC, 3) : std::exchange(file.fd, -1);
            if (channelFd < 0) return Fail(file.name, FailureReason(errno));
        } else {
            keptFd = MakeKeptFile();
            if (keptFd < 0) return Fail(file.name, "cannot keep a copy of it: " + FailureReason(errno));
            channelFd = std::exchange(file.fd, keptFd);
        }
        if (OpenPlotFileDescriptor(program.devices, channelFd, file.name, keptFd) != PlotFileOpen::opened) {
            return Fail(file.name, "no plot data in it");
        }
        return true;
    }

    // Draws the open plot file, the 1983 reading checked for what it would misdraw when
    // check holds. The number of marks drawn.
    std::int64_t Interpret(bool check) {
        program.interpreter.misread.table = check ? &prep::MisreadInstructions() : nullptr;
        program.canvas.marks = 0;
        ResetPlotReader(program.reader);
        InterpretOpenPlot(program, !options.quiet && !check);
        program.interpreter.misread.table = nullptr;
        return program.canvas.marks;
    }

    // The converter's notices, told as quilbar's about the file.
    void TellConversion(const InputFile& file, const prep::ConvertResult& result) const {
        constexpr std::string_view prefix = "quilbar-prep: ";
        for (const std::string& line : result.notices) {
            Tell(file.name, line.starts_with(prefix) ? line.substr(prefix.size()) : line);
        }
    }

    // The file rewritten for QUILBAR as quilbar-prep rewrites it, fitted as the options say,
    // into a kept file: its descriptor, or -1 after the message. A read that fails ends the
    // file there, as for the 1983 reading: what was read is converted, and the run fails.
    int Lower(const InputFile& file) {
        const int kept = MakeKeptFile();
        if (kept < 0) {
            Fail(file.name, "cannot keep its rewritten form: " + FailureReason(errno));
            return -1;
        }
        const prep::ConvertResult result = prep::ConvertFile({file.fd, {}}, {kept, nullptr}, options.fit);
        if (result.readError != 0) {
            ReportReadFailure(file.name, result.readError);
            readFailed = true;
        }
        const auto give = [&](const std::string& why) {
            ::close(kept);
            Fail(file.name, why);
            return -1;
        };
        if (result.writeError != 0) return give("cannot keep its rewritten form: " + FailureReason(result.writeError));
        // Bytes that are mostly no instruction are no HP-GL file, whatever their letters draw.
        if (result.unknownInstructions * 2 > result.instructions) {
            return give("no plot data in it (" + std::to_string(result.unknownInstructions) + " of its " +
                        std::to_string(result.instructions) + " instructions are none of HP-GL's)");
        }
        if (!result.drew) return give("no plot data in it");
        TellConversion(file, result);
        if (::lseek(kept, 0, SEEK_SET) != 0) return give(FailureReason(errno));
        return kept;
    }

    // Plots the file: the 1983 reading, unless it would draw otherwise than the file means
    // or draw nothing; then that reading is thrown away, the pen and every setting as they
    // were before it, and the file lowered from its start is plotted instead. False, with
    // the message, when nothing is to be printed for it.
    bool Plot(const std::string& path) {
        InputFile file;
        if (!Open(path, file) || !OpenChannel(file, !options.raw)) return false;
        if (options.raw) {
            Interpret(false);
            ClosePlotFile(program.devices);
            return true;
        }
        const PlotMark mark = Mark(program);
        const std::int64_t marks = Interpret(true);
        const MisreadCheck check = program.interpreter.misread;
        if (!check.found && marks > 0) {
            ClosePlotFile(program.devices);
            return true;
        }
        GoBack(program, mark);
        ReadRestOfPlotFile(program.devices);
        const int keepError = program.devices.plotFile.source.keepError;
        ClosePlotFile(program.devices);
        if (keepError != 0) return Fail(file.name, "cannot keep a copy of it: " + FailureReason(keepError));
        Tell(file.name, "rewritten for QUILBAR as quilbar-prep does (" + MisreadReason(check) + ")");
        const int lowered = Lower(file);
        if (lowered < 0) return false;
        if (OpenPlotFileDescriptor(program.devices, lowered, file.name) != PlotFileOpen::opened || Interpret(false) == 0) {
            ClosePlotFile(program.devices);
            GoBack(program, mark);
            return Fail(file.name, "no plot data in it");
        }
        ClosePlotFile(program.devices);
        return true;
    }
};

// Takes the value of one of the options that have one; false with `error` set when it is refused.
bool SetValueOption(std::string_view name, std::string_view value, CommandLine& options, std::string& error) {
    const auto refuse = [&](const char* wanted) {
        error = "'" + std::string(value) + "' for " + std::string(name) + ": " + wanted;
        return false;
    };
    if (name == "--printer") {
        if (value.empty()) return refuse("a path, or - for standard output");
        options.printerPath = value;
    } else if (name == "--type") {
        const auto type = PrinterTypeOf(value);
        if (!type) return refuse("1 to 5, or epson, prowriter, okidata92, okidata82, ibm");
        options.printerType = *type;
    } else if (name == "--size") {
        if (value != "quarter" && value != "full") return refuse("quarter or full");
        options.plotSize = value == "full" ? 2 : 1;
    } else {
        const auto copies = Number(value, 1, 32767);
        if (!copies) return refuse("a number of copies, 1 to 32767");
        options.copies = static_cast<std::int16_t>(*copies);
    }
    return true;
}

// The options that only FILE arguments take: the dialogue asks for what they would give.
constexpr std::array<std::string_view, 6> fileOptions = {"--type", "--size", "--copies", "--fit", "--no-fit", "--raw"};
using FileOptionsGiven = std::array<bool, fileOptions.size()>;

void NoteFileOption(std::string_view name, FileOptionsGiven& given) {
    for (std::size_t k = 0; k < fileOptions.size(); ++k) {
        if (name == fileOptions[k]) given[k] = true;
    }
}

// Without FILE the dialogue runs, which asks for what the file options would give, and writes
// its texts to standard output.
bool CheckDialogueOptions(const CommandLine& options, const FileOptionsGiven& given, std::string& error) {
    for (std::size_t k = 0; k < fileOptions.size(); ++k) {
        if (given[k]) {
            error = "'" + std::string(fileOptions[k]) + "' needs FILE arguments: the dialogue asks for it";
            return false;
        }
    }
    if (options.printerPath == "-") {
        error = "'--printer -' needs FILE arguments: the dialogue writes to standard output";
        return false;
    }
    return true;
}

// The printer file is none of the plot files: it would be replaced by the plot of itself.
bool CheckOutputNotInput(const CommandLine& options, std::string& error) {
    if (options.printerPath == "-") return true;
    for (const std::string& file : options.files) {
        if (file == "-" ? SameFile(STDIN_FILENO, options.printerPath) : SameFile(file, options.printerPath)) {
            error = "output " + options.printerPath + " is an input too: not written over it";
            return false;
        }
    }
    return true;
}

enum OptionId { printerOption, typeOption, sizeOption, copiesOption, fitOption, noFitOption, rawOption, quietOption };

// The options: a row each.
constexpr std::array<front::Option, 10> optionTable = {{
    {"--printer", "-o", true, printerOption},
    {"--type", "-t", true, typeOption},
    {"--size", "-s", true, sizeOption},
    {"--copies", "-n", true, copiesOption},
    {"--fit", "-f", false, fitOption},
    {"--no-fit", "", false, noFitOption},
    {"--raw", "", false, rawOption},
    {"--quiet", "-q", false, quietOption},
    front::helpRow,
    front::versionRow,
}};

}  // namespace

bool ParseCommandLine(int argc, char** argv, CommandLine& options, std::string& error) {
    FileOptionsGiven given{};
    const auto take = [&](const front::Met& met, std::string& refusal) {
        const std::string_view name = met.option.longName;
        switch (met.option.id) {
            case front::helpOption:
                options.help = true;
                return true;
            case front::versionOption:
                options.version = true;
                return true;
            case fitOption:
            case noFitOption:
                options.fit = met.option.id == fitOption ? prep::FitMode::always : prep::FitMode::never;
                break;
            case rawOption:
                options.raw = true;
                break;
            case quietOption:
                options.quiet = true;
                return true;
            default:
                if (!SetValueOption(name, met.value, options, refusal)) return false;
                break;
        }
        NoteFileOption(name, given);
        return true;
    };
    const auto operand = [&](std::string_view file, std::string&) {
        options.files.emplace_back(file);
        return true;
    };
    if (!front::ReadOptions(argc, argv, optionTable, take, operand, error)) return false;
    if (options.help || options.version) return true;
    if (options.files.empty()) return CheckDialogueOptions(options, given, error);
    return CheckOutputNotInput(options, error);
}

int RunCommandLine(Program& program, const CommandLine& options) {
    MainSequence& state = program.dialogue;
    ChoosePrinter(state, options.printerType);
    ChoosePlotSize(state, options.plotSize);
    state.copies = options.copies;
    FileRun run{program, options};
    int status = 0;
    for (const std::string& path : options.files) {
        if (!run.Plot(path)) {
            status = 1;
            continue;
        }
        const std::string name = program.devices.plotFile.source.name;
        PrintCopies(program, false);
        run.Tell(name, "printed" + (options.copies > 1 ? ", " + std::to_string(options.copies) + " copies" : std::string()));
    }
    return InputFailed(program.devices) || run.readFailed ? 1 : status;
}

}  // namespace quilbar
