// quilbar-prep [OPTION]... [INPUT [OUTPUT]]: the converter's command line.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "prep/hpgl_converter.h"

namespace {

using quilbar::prep::Converter;
using quilbar::prep::ConvertSettings;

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
    "OUTPUT is -, write standard output.\n"
    "\n"
    "  -f, --fit      scale and centre the drawing to fill the plot area, keeping its\n"
    "                 aspect (for files drawn for bigger sheets or around a centre\n"
    "                 origin); the input is read twice, and standard input that is not\n"
    "                 a file is kept in a temporary file meanwhile\n"
    "  -h, --help     display this help and exit\n"
    "  -V, --version  output version information and exit\n"
    "\n"
    "Each kind of instruction that cannot be expressed is named on standard error with\n"
    "a count. Exit status: 0 on success, 1 when the input cannot be read or the output\n"
    "cannot be written, 2 for a usage error.\n";

struct Options {
    bool fit = false;
    bool help = false;
    bool version = false;
    std::string input = "-";
    std::string output = "-";
};

// Fills options from the arguments; returns false with a message for a usage error.
bool ParseArguments(int argc, char** argv, Options& options, std::string& error) {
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
        } else if (arg == "-h" || arg == "--help") {
            options.help = true;
        } else if (arg == "-V" || arg == "--version") {
            options.version = true;
        } else {
            error = "unrecognized option '" + std::string(arg) + "'";
            return false;
        }
    }
    if (operands.size() > 2) {
        error = "extra operand '" + operands[2] + "'";
        return false;
    }
    if (!operands.empty()) options.input = operands[0];
    if (operands.size() == 2) options.output = operands[1];
    return true;
}

std::string NameOf(const std::string& path, bool input) {
    if (path != "-") return path;
    return input ? "standard input" : "standard output";
}

struct Files {
    std::FILE* input = nullptr;
    std::FILE* output = nullptr;
    std::FILE* spool = nullptr;
    ~Files() {
        if (input != nullptr && input != stdin) std::fclose(input);
        if (spool != nullptr) std::fclose(spool);
    }
};

// Feeds the whole of source to c, copying it to copy when that is set. False on a read or
// copy failure.
bool ConvertStream(Converter& c, std::FILE* source, std::FILE* copy, std::vector<char>& block) {
    for (;;) {
        const std::size_t got = std::fread(block.data(), 1, block.size(), source);
        if (got > 0) {
            quilbar::prep::ConvertBytes(c, std::string_view(block.data(), got));
            if (copy != nullptr && std::fwrite(block.data(), 1, got, copy) != got) return false;
        }
        if (got < block.size()) return std::ferror(source) == 0;
    }
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "quilbar-prep: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::string error;
    if (!ParseArguments(argc, argv, options, error)) {
        std::fprintf(stderr, "quilbar-prep: %s\n%.*sTry 'quilbar-prep --help' for more information.\n",
                     error.c_str(), static_cast<int>(usageLine.size()), usageLine.data());
        return 2;
    }
    if (options.help) {
        std::fwrite(usageLine.data(), 1, usageLine.size(), stdout);
        std::fwrite(helpText.data(), 1, helpText.size(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (options.version) {
        std::printf("quilbar-prep (QUILBAR) %s\n", QUILBAR_VERSION);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }

    const std::string inputName = NameOf(options.input, true);
    const std::string outputName = NameOf(options.output, false);
    Files files;
    files.input = options.input == "-" ? stdin : std::fopen(options.input.c_str(), "rb");
    if (files.input == nullptr) return Fail("cannot read " + inputName + ": " + std::strerror(errno));
    std::error_code directory;
    if (options.input != "-" && std::filesystem::is_directory(options.input, directory)) {
        return Fail("cannot read " + inputName + ": " + std::strerror(EISDIR));
    }
    if (options.input != "-" && options.output != "-") {
        std::error_code same;
        if (std::filesystem::equivalent(options.input, options.output, same)) {
            return Fail("input and output are the same file: " + options.output);
        }
    }

    std::vector<char> block(1 << 16);
    auto converter = std::make_unique<Converter>();
    ConvertSettings settings;
    std::FILE* source = files.input;
    if (options.fit) {
        // The extent is measured in a first pass; the input is read again, or a copy of it.
        const bool seekable = std::fseek(files.input, 0, SEEK_SET) == 0;
        if (!seekable) {
            files.spool = std::tmpfile();
            if (files.spool == nullptr) return Fail(std::string("cannot make a temporary file: ") + std::strerror(errno));
        }
        settings.measuring = true;
        quilbar::prep::StartConversion(*converter, settings);
        if (!ConvertStream(*converter, files.input, files.spool, block)) {
            return Fail("cannot read " + inputName + (files.spool != nullptr ? " or keep its copy" : ""));
        }
        quilbar::prep::FinishConversion(*converter);
        settings.fit = quilbar::prep::FitToPlotArea(converter->extent);
        settings.measuring = false;
        source = files.spool != nullptr ? files.spool : files.input;
        if (std::fseek(source, 0, SEEK_SET) != 0) return Fail("cannot read " + inputName + " a second time");
    }

    files.output = options.output == "-" ? stdout : std::fopen(options.output.c_str(), "wb");
    if (files.output == nullptr) return Fail("cannot write " + outputName + ": " + std::strerror(errno));
    std::error_code kind;
    const bool outputIsFile = options.output != "-" && std::filesystem::is_regular_file(options.output, kind);
    std::string text;
    text.reserve(1 << 17);
    settings.text = &text;
    settings.file = files.output;
    quilbar::prep::StartConversion(*converter, settings);
    const bool readOk = ConvertStream(*converter, source, nullptr, block);
    if (readOk) quilbar::prep::FinishConversion(*converter);   // a file read only in part gets no EN
    bool writeOk = !converter->writer.writeFailed;
    int writeError = writeOk ? 0 : errno;
    const bool closed = files.output != stdout ? std::fclose(files.output) == 0 : std::fflush(stdout) == 0;
    if (!closed && writeOk) writeError = errno;
    writeOk = writeOk && closed;
    if (!readOk || !writeOk) {
        // A cut-short file must not pass for a whole one; devices and pipes are left alone.
        if (outputIsFile) std::remove(options.output.c_str());
        return Fail(readOk ? "cannot write " + outputName + ": " + std::strerror(writeError) : "cannot read " + inputName);
    }
    const std::string report = quilbar::prep::ConversionNotices(*converter);
    std::fputs(report.c_str(), stderr);
    return 0;
}
