// quilbar-render: the paper preview of a printer byte stream, one PNG per page.

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "render/page_png.h"
#include "render/printer_family.h"
#include "render/printer_interpreter.h"
#include "render/render_report.h"

namespace {

using namespace quilbar::render;

constexpr const char* usageLine = "usage: quilbar-render [--family epson|ibm|prowriter|okidata] [-o PREFIX] [INPUT|-]\n";

// How far into the stream the family's start sequence is looked for.
constexpr std::size_t recognitionBytes = 4096;

struct Options {
    std::optional<Family> family;
    std::string prefix;        // empty: from the input's name
    std::string input = "-";
};

void PrintHelp() {
    std::fputs(usageLine, stdout);
    std::fputs(
        "Draws what a dot-matrix printer would put on paper for a byte stream written by quilbar,\n"
        "one PNG per page (a page ends at each form feed), every dot at its place on the sheet.\n"
        "\n"
        "  --family NAME   the printer family: epson, ibm, prowriter or okidata (default: told\n"
        "                  by the stream's start sequence)\n"
        "  -o, --output PREFIX\n"
        "                  write the pages as PREFIX-1.png, PREFIX-2.png, ... (default: the\n"
        "                  input's name without its extension, or 'page' for standard input)\n"
        "  --help          show this help and exit\n"
        "  --version       show the version and exit\n"
        "\n"
        "INPUT is the printer file (default, or '-': standard input). Bytes the printer would\n"
        "not understand are reported on standard error with their offset; drawing goes on.\n"
        "\n"
        "Exit status: 0 when the pages are written, 1 when the input cannot be read, its family\n"
        "cannot be told, it holds no page, or a page cannot be written; 2 for a usage error.\n",
        stdout);
}

// Fills options from the command line; false on a usage error. Sets done when --help or
// --version has been answered.
bool ParseOptions(int argc, char** argv, Options& options, bool& done) {
    bool haveInput = false;
    bool operandsOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        std::optional<std::string_view> value;
        const auto takeValue = [&](std::string_view name) -> bool {
            if (arg == name) {
                if (i + 1 >= argc) return false;
                value = argv[++i];
                return true;
            }
            if (name.size() > 2 && arg.starts_with(name) && arg.size() > name.size() && arg[name.size()] == '=') {
                value = arg.substr(name.size() + 1);
                return true;
            }
            if (name == "-o" && arg.size() > 2 && arg.starts_with("-o")) {
                value = arg.substr(2);
                return true;
            }
            return false;
        };

        if (!operandsOnly && arg == "--help") {
            PrintHelp();
            done = true;
            return true;
        }
        if (!operandsOnly && arg == "--version") {
            std::fputs("quilbar-render " QUILBAR_VERSION "\n", stdout);
            done = true;
            return true;
        }
        if (!operandsOnly && arg == "--") {
            operandsOnly = true;
        } else if (!operandsOnly && takeValue("--family")) {
            options.family = FamilyFromName(*value);
            if (!options.family) return false;
        } else if (!operandsOnly && (takeValue("-o") || takeValue("--output"))) {
            if (value->empty()) return false;
            options.prefix = std::string(*value);
        } else if (!operandsOnly && arg.size() > 1 && arg[0] == '-') {
            return false;
        } else {
            if (haveInput) return false;
            haveInput = true;
            options.input = std::string(arg);
        }
    }
    return true;
}

// The input's path without the extension of its file name; 'page' for standard input.
std::string PrefixFromInput(const std::string& input) {
    if (input == "-") return "page";
    const std::size_t slash = input.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = input.rfind('.');
    if (dot != std::string::npos && dot > nameStart) return input.substr(0, dot);
    return input;
}

struct Input {
    int fd = -1;
    std::string name;
    std::array<std::uint8_t, 65536> block{};
    std::size_t filled = 0;
    bool atEnd = false;
};

// Reads more bytes into the block after filled; false with errno set on a read error.
bool ReadMore(Input& in) {
    while (!in.atEnd && in.filled < in.block.size()) {
        const ssize_t got = ::read(in.fd, in.block.data() + in.filled, in.block.size() - in.filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) in.atEnd = true;
        in.filled += static_cast<std::size_t>(got);
        return true;
    }
    return true;
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "quilbar-render: %s\n", message.c_str());
    return 1;
}

void Tell(std::string& lines) {
    std::fputs(lines.c_str(), stderr);
    lines.clear();
}

struct Run {
    Input input;
    PrinterState printer;
    Report report;
    std::string prefix;
    int pagesWritten = 0;
};

bool WritePage(Run& run, std::string& path, std::string& error) {
    path = run.prefix + "-" + std::to_string(run.printer.pageNumber) + ".png";
    if (!WritePagePng(run.printer.page, run.printer.geometry, path, error)) return false;
    ++run.pagesWritten;
    return true;
}

int Render(const Options& options) {
    auto run = std::make_unique<Run>();
    Input& in = run->input;
    if (options.input == "-") {
        in.fd = STDIN_FILENO;
        in.name = "standard input";
    } else {
        in.name = options.input;
        in.fd = ::open(options.input.c_str(), O_RDONLY);
        if (in.fd < 0) return Fail("cannot open " + in.name + ": " + std::strerror(errno));
    }
    run->prefix = options.prefix.empty() ? PrefixFromInput(options.input) : options.prefix;

    while (!in.atEnd && in.filled < recognitionBytes) {
        if (!ReadMore(in)) return Fail("cannot read " + in.name + ": " + std::strerror(errno));
    }
    Family family = Family::epson;
    if (options.family) {
        family = *options.family;
    } else {
        const Recognition found = RecognizeFamily(std::span<const std::uint8_t>(in.block.data(), in.filled));
        if (!found.found) {
            return Fail("cannot tell the printer family from the start of " + in.name +
                        " (no start sequence of epson, ibm, prowriter or okidata); give --family");
        }
        family = found.family;
    }
    StartPrinter(run->printer, family);

    std::string lines;
    std::string path, error;
    for (;;) {
        for (std::size_t i = 0; i < in.filled; ++i) {
            const Step step = FeedByte(run->printer, in.block[i]);
            if (step.notice.kind != NoticeKind::none) {
                AddNotice(run->report, step.notice, lines);
                Tell(lines);
            }
            if (step.pageDone && !WritePage(*run, path, error)) return Fail("cannot write " + path + ": " + error);
        }
        if (in.atEnd) break;
        in.filled = 0;
        if (!ReadMore(in)) return Fail("cannot read " + in.name + ": " + std::strerror(errno));
    }
    if (in.fd != STDIN_FILENO) ::close(in.fd);

    const StreamEnd end = EndStream(run->printer);
    AddNotice(run->report, end.cut, lines);
    CloseReport(run->report, lines);
    Tell(lines);
    if (end.lastPage) {
        if (!WritePage(*run, path, error)) return Fail("cannot write " + path + ": " + error);
        std::fprintf(stderr, "quilbar-render: the stream ends without a form feed; its last page is %s\n", path.c_str());
    }
    if (run->pagesWritten == 0) return Fail(in.name + " holds no page");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    bool done = false;
    if (!ParseOptions(argc, argv, options, done)) {
        std::fputs(usageLine, stderr);
        return 2;
    }
    if (done) return std::fflush(stdout) == 0 ? 0 : 1;
    return Render(options);
}
