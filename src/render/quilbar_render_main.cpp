// quilbar-render: the paper preview of a printer byte stream, one PNG per page.

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "front/options.h"
#include "host/files.h"
#include "render/page_png.h"
#include "render/printer_family.h"
#include "render/printer_interpreter.h"
#include "render/render_report.h"

namespace {

using namespace quilbar::render;

// The signal handler's only way to the program: the name of a page not yet in its place.
quilbar::NameSlot unfinishedPage;

// A stopping signal ends the program as it would have without this handler, and leaves no
// page file of its own behind.
extern "C" void OnStopSignal(int signal) {
    // The page goes first, because the signal raised below ends the program.
    quilbar::RemoveShownName(unfinishedPage);
    std::signal(signal, SIG_DFL);
    // The signal is blocked while its own handler runs, so this one stays pending and takes the
    // default action on return; the parent then sees a death by signal, not an exit status.
    std::raise(signal);
}

constexpr std::string_view usageLine = "usage: quilbar-render [--family NAME] [--dpi N] [-q] [-o PREFIX|-] [INPUT|-]...\n";

// How far into the stream the family's start sequence is looked for.
constexpr std::size_t recognitionBytes = 4096;

struct Options {
    // Empty: RenderInput recognizes the family afresh for each input.
    std::optional<Family> family;
    std::optional<int> pixelsPerInch;
    std::string prefix;        // empty: from the input's name; "-": standard output
    std::vector<std::string> inputs;   // none: standard input
    bool quiet = false;
    bool help = false;
    bool version = false;
};

// The limits 10 and 1224 and the family names are written out here, so a change to
// minPixelsPerInch, maxPixelsPerInch or the name table needs one here too.
constexpr std::string_view helpText =
        "Draws what a dot-matrix printer would put on paper for a byte stream written by quilbar,\n"
        "one PNG per page (a page ends at each form feed), every dot at its place on the sheet.\n"
        "\n"
        "  --family NAME   the printer family, in any case: epson, ibm, prowriter, okidata (the Okidata 92)\n"
        "                  or okidata82 (default: told by the stream's start sequence, which\n"
        "                  is the same for both Okidatas and is taken as the Okidata 92)\n"
        "  --dpi N         draw the sheet at N pixels per inch, 10 to 1224, every dot at its\n"
        "                  true place (default: the family's own grid, 360 or 1224)\n"
        "  -o, --output PREFIX\n"
        "                  write the pages as PREFIX-1.png, PREFIX-2.png, ... (default: the\n"
        "                  input's name without its extension, or 'page' for standard input);\n"
        "                  '-' writes the first page to standard output\n"
        "  -q, --quiet     say nothing but errors: neither the pages written nor what the\n"
        "                  printer would not understand\n"
        "  -h, --help      show this help and exit\n"
        "  -V, --version   show the version and exit\n"
        "\n"
        "Each INPUT is a printer file (default, or '-': standard input); the pages of several are\n"
        "numbered on across them. Each page written is named\n"
        "on standard error, and so are bytes the printer would not understand, with their\n"
        "offset; drawing goes on.\n"
        "\n"
        "Exit status: 0 when the pages are written, 1 when the input cannot be read, its family\n"
        "cannot be told, it holds no page, or a page cannot be written; 2 for a usage error.\n";

// The whole text must be the number: "300x" stops from_chars before the end and is refused, as are
// an empty text, a leading plus sign and a value too large for int.
std::optional<int> ParsePixelsPerInch(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    if (value < minPixelsPerInch || value > maxPixelsPerInch) return std::nullopt;
    return value;
}

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// These share one switch in TakeOption with the front end's helpOption and versionOption, so their
// values must differ from those two.
enum OptionId { familyOption, dpiOption, outputOption, quietOption };

// The options: a row each.
constexpr std::array<quilbar::front::Option, 6> optionTable = {{
    {"--family", "", true, familyOption},
    {"--dpi", "", true, dpiOption},
    {"--output", "-o", true, outputOption},   // the pages' PREFIX, or - for standard output
    {"--quiet", "-q", false, quietOption},
    quilbar::front::helpRow,
    quilbar::front::versionRow,
}};

// Takes one option met on the command line; false with the message in error when refused.
bool TakeOption(const quilbar::front::Met& met, Options& options, std::string& error) {
    // Each case overwrites what an earlier option set, so of a repeated --family, --dpi or
    // --output the last one counts.
    switch (met.option.id) {
        case quilbar::front::helpOption:
            options.help = true;
            break;
        case quilbar::front::versionOption:
            options.version = true;
            break;
        case quietOption:
            options.quiet = true;
            break;
        case familyOption:
            options.family = FamilyFromName(met.value);
            if (!options.family) {
                error = "unknown family " + Quoted(met.value) + " (" + std::string(FamilyNameList()) + ")";
                return false;
            }
            break;
        case dpiOption:
            options.pixelsPerInch = ParsePixelsPerInch(met.value);
            if (!options.pixelsPerInch) {
                error = "invalid --dpi " + Quoted(met.value) + " (a whole number from " + std::to_string(minPixelsPerInch) +
                        " to " + std::to_string(maxPixelsPerInch) + ")";
                return false;
            }
            break;
        case outputOption:
            // An empty prefix means "not given" to Render, which would then name the pages after
            // the input.
            if (met.value.empty()) {
                error = "option " + Quoted(met.given) + " needs a PREFIX that is not empty";
                return false;
            }
            options.prefix = std::string(met.value);
            break;
    }
    return true;
}

// Fills options from the command line; false with the message in error for a usage error.
bool ParseOptions(int argc, char** argv, Options& options, std::string& error) {
    return quilbar::front::ReadOptions(
        argc, argv, optionTable, [&](const quilbar::front::Met& met, std::string& e) { return TakeOption(met, options, e); },
        [&](std::string_view input, std::string&) {
            // Kept in the order given, which is the order the pages are numbered in; "-" stays as
            // it is for RenderInput to interpret.
            options.inputs.emplace_back(input);
            return true;
        },
        error);
}

// The input's path without the extension of its file name; 'page' for standard input.
std::string PrefixFromInput(const std::string& input) {
    if (input == "-") return "page";
    const std::size_t slash = input.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = input.rfind('.');
    // The dot must lie inside the file name and not begin it: "out/job.prn" has its name at 4 and
    // its dot at 7 and gives "out/job", while "dir.d/job" (name at 6, dot at 3) and ".job" are
    // kept whole.
    if (dot != std::string::npos && dot > nameStart) return input.substr(0, dot);
    return input;
}

// The input being read and its one buffer. The bytes gathered to recognize the family stay in
// block and are then fed to the printer, so an input that cannot be rewound, such as a pipe, loses
// nothing.
struct Input {
    int fd = -1;
    std::string name;
    std::array<std::uint8_t, 65536> block{};
    std::size_t filled = 0;
    bool atEnd = false;
};

// Reads more bytes into the block after filled; false with errno set on a read error.
bool ReadMore(Input& in) {
    // Goes round again only after an interrupted read; one successful read returns, however short.
    // With a full block nothing is read, so the caller must set filled back to 0 once it has used
    // the bytes.
    while (!in.atEnd && in.filled < in.block.size()) {
        // The room asked for is never zero here, so a result of 0 can only mean the end of the
        // input.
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

// Hands the status back so that a caller can report and return in one statement.
int Fail(const std::string& message, int status = 1) {
    std::fprintf(stderr, "quilbar-render: %s\n", message.c_str());
    return status;
}

// Empties lines after printing, so that the caller can go on appending to the same string without
// repeating a message.
void Tell(std::string& lines) {
    std::fputs(lines.c_str(), stderr);
    lines.clear();
}

// What lasts through the whole run and what is renewed for each input, in one object. RenderInput
// sets up input, printer, grid and report again each time; pagesSeen and prefix carry over, which
// makes the numbering run on.
struct Run {
    Input input;
    PrinterState printer;
    PixelGrid grid;
    Report report;
    std::string prefix;
    bool toStandardOutput = false;
    bool quiet = false;
    // Counts completed sheets, also those that standard output does not take.
    int pagesSeen = 0;
    // Borrowed from a local of Render, which must outlive the use of this Run.
    const std::vector<std::string>* inputs = nullptr;
    bool refused = false;   // a page would have been written over the input
};

// What the sheet's page is called in messages: its file, or its number when the pages go to
// standard output.
std::string PageName(const Run& run) {
    const std::string number = std::to_string(run.printer.pageNumber);
    return run.toStandardOutput ? "page " + number : run.prefix + "-" + number + ".png";
}

// Writes the sheet just completed; false with the message in error when it cannot be written.
// Standard output takes the first page only.
bool DeliverPage(Run& run, std::string& error) {
    // Counted before any early return, since the next input's first page number and Render's
    // closing message both rest on it.
    ++run.pagesSeen;
    if (run.toStandardOutput) {
        // The number runs on across inputs, so only the first sheet of the whole run passes; with
        // inputs of two pages and one page, the third sheet is number 3 and is dropped like the
        // second.
        if (run.printer.pageNumber > 1) return true;
        if (!WritePagePng(run.printer.page, run.grid, stdout, error)) {
            error = "cannot write standard output: " + error;
            return false;
        }
        if (!run.quiet) std::fputs("quilbar-render: wrote page 1 to standard output\n", stderr);
        return true;
    }
    const std::string path = PageName(run);
    // The open descriptor is compared as well as the names, because "-" gives no path to compare
    // when standard input comes from a file.
    bool isInput = quilbar::SameFile(run.input.fd, path);
    // Looks at every input, not just the current one: a page could otherwise replace a file that
    // is still waiting to be read.
    for (const std::string& input : *run.inputs) isInput = isInput || (input != "-" && quilbar::SameFile(input, path));
    if (isInput) {
        error = "output " + path + " is an input too: not written over it";
        // Makes RenderInput return status 2, as for a usage error, where a failed write gives 1.
        run.refused = true;
        return false;
    }
    // The slot passed last is the one OnStopSignal reads to remove a page that is still being
    // written.
    if (!WritePageFile(run.printer.page, run.grid, path, error, &unfinishedPage)) {
        error = "cannot write " + path + ": " + error;
        return false;
    }
    if (!run.quiet) std::fprintf(stderr, "quilbar-render: wrote %s\n", path.c_str());
    return true;
}

// Draws the pages of one input, numbered on from the pages before it. Returns 0, or the exit
// status of a failure it has reported.
int RenderInput(Run& run, const Options& options, const std::string& input) {
    Input& in = run.input;
    // The Input is reused, so the end mark and byte count of the input before it must go.
    in.filled = 0;
    in.atEnd = false;
    if (input == "-") {
        in.fd = STDIN_FILENO;
        in.name = "standard input";
    } else {
        in.name = input;
        in.fd = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
        if (in.fd < 0) return Fail("cannot open " + in.name + ": " + std::strerror(errno));
    }
    // Closes the file on each of the many returns below; standard input is left open, as this
    // function did not open it.
    struct Closer {
        int fd;
        ~Closer() {
            if (fd != STDIN_FILENO) ::close(fd);
        }
    } closer{in.fd};

    // A pipe may deliver a few bytes at a time, so reading goes on until there is enough to search
    // or the input ends. One read may bring more than recognitionBytes, and all of it is searched.
    while (!in.atEnd && in.filled < recognitionBytes) {
        if (!ReadMore(in)) return Fail("cannot read " + in.name + ": " + std::strerror(errno));
    }
    Family family = Family::epson;
    if (options.family) {
        family = *options.family;
    } else {
        if (in.filled == 0) return Fail(in.name + " is empty");
        const Recognition found = RecognizeFamily(std::span<const std::uint8_t>(in.block.data(), in.filled));
        if (!found.found) {
            return Fail("cannot tell the printer family from the start of " + in.name +
                        " (no start sequence of epson, ibm, prowriter or okidata); give --family");
        }
        // The offset found is not used: bytes ahead of the start sequence are fed to the printer
        // too.
        family = found.family;
    }
    StartPrinter(run.printer, family);
    // Set after StartPrinter so that its power-on state does not replace it. When earlier inputs
    // gave three pages, this one begins at page 4.
    run.printer.pageNumber = run.pagesSeen + 1;
    run.report = Report{};
    // Lets the end of this function tell an input without pages even when earlier inputs had some.
    const int pagesBefore = run.pagesSeen;
    const FamilyGeometry& geometry = GeometryOf(family);
    // Worked out for each input, since recognition may find a different family in each.
    run.grid = options.pixelsPerInch ? GridAt(geometry, *options.pixelsPerInch) : FamilyGrid(geometry);

    std::string lines;
    std::string error;
    for (;;) {
        // The first round feeds the bytes held from recognition, from the start of the block.
        for (std::size_t i = 0; i < in.filled; ++i) {
            const Step step = FeedByte(run.printer, in.block[i]);
            if (step.notice.kind != NoticeKind::none && !run.quiet) {
                AddNotice(run.report, step.notice, lines);
                Tell(lines);
            }
            if (!step.pageDone) continue;
            if (!run.quiet) {
                // Whatever the report adds here is printed before DeliverPage names the page, so
                // messages about a sheet come ahead of its file.
                TellHeldRun(run.report, lines);
                Tell(lines);
            }
            // Must come before the next FeedByte, which may begin a new sheet in the same page and
            // change its number.
            if (!DeliverPage(run, error)) return Fail(error, run.refused ? 2 : 1);
        }
        // Tested only after the block is fed: a short input reaches its end during recognition,
        // with its bytes still waiting.
        if (in.atEnd) break;
        // Without this ReadMore would append behind bytes already fed, and they would be fed
        // again.
        in.filled = 0;
        if (!ReadMore(in)) return Fail("cannot read " + in.name + ": " + std::strerror(errno));
    }

    const StreamEnd end = EndStream(run.printer);
    if (!run.quiet) {
        AddNotice(run.report, end.cut, lines);
        CloseReport(run.report, lines);
        // PageName gives the name the sheet is about to get, as DeliverPage has not run yet.
        if (end.lastPage) lines += "quilbar-render: the stream ends without a form feed; its last page is " + PageName(run) + "\n";
        Tell(lines);
    }
    if (end.lastPage && !DeliverPage(run, error)) return Fail(error, run.refused ? 2 : 1);
    if (run.pagesSeen == pagesBefore) return Fail(in.name + " holds no page");
    return 0;
}

int Render(const Options& options) {
    // On the heap because the object holds a 64 KiB read block and a whole sheet of dots, much for
    // a stack frame.
    auto run = std::make_unique<Run>();
    run->quiet = options.quiet;
    // No input becomes the single input "-", so the code below has one case to handle.
    const std::vector<std::string> inputs = options.inputs.empty() ? std::vector<std::string>{"-"} : options.inputs;
    run->inputs = &inputs;
    run->toStandardOutput = options.prefix == "-";
    // The first input names the pages of all of them: a.prn and b.prn with one page each give
    // a-1.png and a-2.png.
    run->prefix = options.prefix.empty() ? PrefixFromInput(inputs.front()) : options.prefix;
    if (run->toStandardOutput) {
        if (const auto refusal = quilbar::front::RefuseTerminal(
                STDOUT_FILENO, "a PNG", "redirect standard output to a file or a pipe, or give -o PREFIX")) {
            return Fail(*refusal, 2);
        }
    }
    for (const std::string& input : inputs) {
        // The first failure ends the run; inputs after it are not opened, and pages already
        // written stay.
        if (const int status = RenderInput(*run, options, input); status != 0) return status;
    }
    if (run->toStandardOutput && run->pagesSeen > 1 && !run->quiet) {
        // Page 1 was written, or the loop above would have returned; of three sheets seen, two are
        // reported as left out.
        const int left = run->pagesSeen - 1;
        std::fprintf(stderr, "quilbar-render: %d more %s not written: standard output takes the first page only; -o PREFIX writes them all\n",
                     left, left == 1 ? "page" : "pages");
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const quilbar::front::ProgramText program{"quilbar-render", usageLine, helpText, QUILBAR_VERSION};
    Options options;
    std::string error;
    // A usage error is reported even when help was asked for, and help goes before version when
    // both are given.
    if (!ParseOptions(argc, argv, options, error)) return quilbar::front::UsageError(program, error);
    if (options.help) return quilbar::front::ShowHelp(program);
    if (options.version) return quilbar::front::ShowVersion(program);
    // A closed pipe, or a file grown past the size limit, shows as a failed write, which
    // removes the unfinished page, instead of ending the program unseen.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    // Installed before Render, so the handler is in place before the first page file is begun.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
    return Render(options);
}
