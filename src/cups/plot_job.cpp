/*
 * Turns a filter's arguments and PPD file into a PlotJob, that job into quilbar's arguments, and
 * quilbar's messages into log lines. ReadPlotJob checks the copies, opens the PPD, marks its
 * defaults and then the job's options, and takes size and fit from the choices left marked.
 * QuilbarArguments puts the file last, and MakeNoticeRelay depends on that to learn the name
 * quilbar will use. RelayedLines looks for that name, has Titled swap it for the title and counts
 * pages in the NoticeRelay, so one relay must serve the whole job.
 */
#include "cups/plot_job.h"

#include <strings.h>

#include <charconv>
#include <cstddef>
#include <memory>

// The PPD interface is the one CUPS's own filters read their PPDs with; the library marks it
// deprecated for clients, which are to ask the scheduler instead.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <cups/cups.h>
#include <cups/ppd.h>

namespace quilbar::cups {

namespace {

// Bytes of the text alone: the level, the separator and the line feed come on top.
constexpr std::size_t maxLogText = 1024;

// A whole number in decimal digits only, no sign or blank, within [low, high].
std::optional<int> NumberIn(std::string_view text, int low, int high) {
    // Nine digits surely fit an int; a tenth is refused before parsing, even when it is a leading
    // zero.
    if (text.empty() || text.size() > 9) return std::nullopt;
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops without an error at the first byte that is no digit, so the end is checked
    // too: "3x" would otherwise read as 3.
    if (error != std::errc() || end != text.data() + text.size() || text.front() == '-' || text.front() == '+') {
        return std::nullopt;
    }
    if (value < low || value > high) return std::nullopt;
    return value;
}

// The sizes are compared first because strncasecmp looks at no more than a's length: "Quart" would
// otherwise equal "Quarter".
bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::optional<PlotSize> SizeChoice(std::string_view value) {
    if (EqualNoCase(value, "Quarter")) return PlotSize::quarter;
    if (EqualNoCase(value, "Full")) return PlotSize::full;
    return std::nullopt;
}

std::optional<PlotFit> FitChoice(std::string_view value) {
    if (EqualNoCase(value, "Auto")) return PlotFit::automatic;
    for (const char* yes : {"Yes", "True", "on"}) {
        if (EqualNoCase(value, yes)) return PlotFit::yes;
    }
    for (const char* no : {"No", "False", "off"}) {
        if (EqualNoCase(value, no)) return PlotFit::no;
    }
    return std::nullopt;
}

struct PpdClose {
    void operator()(ppd_file_t* ppd) const { ppdClose(ppd); }
};
using Ppd = std::unique_ptr<ppd_file_t, PpdClose>;

// Owns the array the CUPS library allocates for the options; copying is barred because two owners
// would free it twice.
class Options {
public:
    explicit Options(const char* text) : count_(cupsParseOptions(text, 0, &options_)) {}
    Options(const Options&) = delete;
    Options& operator=(const Options&) = delete;
    ~Options() { cupsFreeOptions(count_, options_); }
    const char* Get(const char* name) const { return cupsGetOption(name, count_, options_); }
    void Set(const char* name, const char* value) { count_ = cupsAddOption(name, value, count_, &options_); }
    void MarkIn(ppd_file_t* ppd) { cupsMarkOptions(ppd, count_, options_); }

private:
    // Declared before count_, as members are initialized in this order: the null must be in place
    // before cupsParseOptions stores its array here.
    cups_option_t* options_ = nullptr;
    int count_;
};

// The job's PlotFit in the names of the PPD's choices: a boolean, as a job gives it
// ("PlotFit", "noPlotFit", yes/no, on/off) or as a queue of the driver's earlier PPDs has
// it (True/False), becomes the choice of that meaning that this PPD has.
void NameFitAsThePpd(ppd_file_t* ppd, Options& options) {
    const char* asked = options.Get("PlotFit");
    ppd_option_t* option = ppdFindOption(ppd, "PlotFit");
    const std::optional<PlotFit> fit = asked != nullptr ? FitChoice(asked) : std::nullopt;
    // A value FitChoice does not know is left as it is, for Setting to warn about.
    if (option == nullptr || !fit || *fit == PlotFit::automatic) return;
    const char* const names[2][2] = {{"Yes", "True"}, {"No", "False"}};
    // With PlotFit=on and a PPD that has True and False, "Yes" is not found, "True" is, and the
    // option becomes PlotFit=True.
    for (const char* name : names[*fit == PlotFit::yes ? 0 : 1]) {
        if (ppdFindChoice(option, name) != nullptr) {
            options.Set("PlotFit", name);
            return;
        }
    }
}

// The choice marked for the option (the PPD's default, then the job's value), or the
// fallback when none is a choice the filter knows; a value not taken is told in a warning.
template <typename T>
T Setting(ppd_file_t* ppd, const Options& options, const char* name, std::optional<T> (*choice)(std::string_view),
          T fallback, const std::string& choices, std::vector<std::string>& warnings) {
    // The PPD's default must be both one of its own choices and a value the filter knows, or the
    // fallback may be what ends up used.
    if (ppd_option_t* option = ppdFindOption(ppd, name);
        option != nullptr && (ppdFindChoice(option, option->defchoice) == nullptr || !choice(option->defchoice))) {
        warnings.push_back(std::string("the default ") + name + " " + option->defchoice + " of the PPD is not " + choices +
                           ": QUILBAR takes its own");
    }
    const ppd_choice_t* marked = ppdFindMarkedChoice(ppd, name);
    // A job value the PPD does not have leaves the default marked, so a difference between marked
    // and asked shows that it was not taken. PlotSize=Half on a queue with default Full finds Full
    // marked, gives the warning and returns full.
    if (const char* asked = options.Get(name);
        asked != nullptr && (marked == nullptr || !EqualNoCase(marked->choice, asked) || !choice(asked))) {
        warnings.push_back(std::string(name) + "=" + asked + " is not " + choices + ": the default of the queue is used");
    }
    if (marked == nullptr) return fallback;
    return choice(marked->choice).value_or(fallback);
}

}  // namespace

PlotJobReading ReadPlotJob(std::string_view copies, const char* options, const std::string& ppdPath) {
    PlotJobReading reading;
    // The copies are checked first, so a bad count is reported before the PPD is touched.
    const std::optional<int> copyCount = NumberIn(copies, 1, maxCopies);
    if (!copyCount) {
        reading.error = "QUILBAR makes 1 to " + std::to_string(maxCopies) + " copies, and the job asks for " +
                        (copies.empty() ? std::string("none") : std::string(copies));
        return reading;
    }
    const Ppd ppd(ppdOpenFile(ppdPath.c_str()));
    if (!ppd) {
        int line = 0;
        // Asked right after the failed open, since the library keeps only its latest error; a file
        // that could not be opened has no line to name.
        const ppd_status_t status = ppdLastError(&line);
        reading.error = "cannot read the PPD file " + ppdPath + ": " + ppdErrorString(status) +
                        (status == PPD_FILE_OPEN_ERROR ? std::string() : " on line " + std::to_string(line));
        return reading;
    }
    const ppd_attr_t* model = ppdFindAttr(ppd.get(), "cupsModelNumber", nullptr);
    const std::optional<int> printerType = model != nullptr && model->value != nullptr ? NumberIn(model->value, 1, 5)
                                                                                        : std::nullopt;
    if (!printerType) {
        reading.error = "the PPD names no QUILBAR printer type (its *cupsModelNumber is not 1 to 5)";
        return reading;
    }
    Options parsed(options);
    // Has to come before MarkIn, which matches the job's values against the choice names of this
    // PPD.
    NameFitAsThePpd(ppd.get(), parsed);
    // The defaults go first: marked after the job's options, they would replace them.
    ppdMarkDefaults(ppd.get());
    parsed.MarkIn(ppd.get());
    PlotJob job;
    job.printerType = *printerType;
    job.copies = *copyCount;
    job.size = Setting(ppd.get(), parsed, "PlotSize", SizeChoice, PlotSize::quarter, "Quarter or Full", reading.warnings);
    job.fit = Setting(ppd.get(), parsed, "PlotFit", FitChoice, PlotFit::automatic, "Auto, Yes or No", reading.warnings);
    // Set only here, so each earlier return leaves job empty with error filled in.
    reading.job = job;
    return reading;
}

#pragma GCC diagnostic pop

std::vector<std::string> QuilbarArguments(const PlotJob& job, std::string_view file) {
    std::vector<std::string> arguments = {"--printer", "-", "--type", std::to_string(job.printerType), "--size",
                                          job.size == PlotSize::full ? "full" : "quarter", "--copies",
                                          std::to_string(job.copies)};
    // An automatic fit adds neither option, which leaves the decision to quilbar.
    if (job.fit == PlotFit::yes) arguments.emplace_back("--fit");
    if (job.fit == PlotFit::no) arguments.emplace_back("--no-fit");
    if (file.empty()) {
        arguments.emplace_back("-");
    } else if (file.front() == '-') {
        // A file named just "-" also becomes "./-", so only an empty name selects standard input.
        arguments.push_back("./" + std::string(file));
    } else {
        arguments.emplace_back(file);
    }
    return arguments;
}

std::string LogLine(std::string_view level, std::string_view text) {
    if (text.size() > maxLogText) {
        // text[cut] is the first byte left out, and it exists because the text is longer than the
        // limit. If a three-byte character starts at 1023, byte 1024 is a continuation byte, so
        // the cut moves back to 1023 and drops the whole character.
        std::size_t cut = maxLogText;
        // Back to the first byte of a UTF-8 sequence, so that no character is cut in two.
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        text = text.substr(0, cut);
    }
    std::string line;
    line.reserve(level.size() + 3 + text.size());
    line.append(level).append(": ");
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes from 0x80 up pass unchanged, which keeps UTF-8 text whole.
        line += byte < 0x20 || byte == 0x7F ? '?' : c;
    }
    line += '\n';
    return line;
}

NoticeRelay MakeNoticeRelay(const std::vector<std::string>& quilbarArguments, std::string_view jobId,
                            std::string_view title) {
    NoticeRelay relay;
    // The list must not be empty, and its last entry must be the file, as QuilbarArguments leaves
    // it.
    const std::string& file = quilbarArguments.back();
    relay.fileName = file == "-" ? "standard input" : file;
    relay.title = title.empty() ? "job " + std::string(jobId) : std::string(title);
    return relay;
}

std::string Titled(const NoticeRelay& relay, std::string_view line) {
    std::string titled;
    titled.reserve(line.size());
    for (std::size_t at = 0; at < line.size();) {
        // An empty name would be found at each position without moving on, and the loop would not
        // end.
        const std::size_t found = relay.fileName.empty() ? std::string_view::npos : line.find(relay.fileName, at);
        if (found == std::string_view::npos) {
            titled.append(line.substr(at));
            break;
        }
        titled.append(line.substr(at, found - at)).append(relay.title);
        // The search goes on behind the name in the original line, so a title that contains the
        // file name is not replaced again.
        at = found + relay.fileName.size();
    }
    return titled;
}

std::string RelayedLines(NoticeRelay& relay, std::string_view line) {
    constexpr std::string_view tag = "quilbar: ";
    if (!line.starts_with(tag)) return LogLine("DEBUG", line);
    std::string lines = LogLine("WARNING", Titled(relay, line));
    // Compared with the line as quilbar wrote it, so this uses the file name and not the title.
    const std::string printed = std::string(tag) + relay.fileName + ": printed";
    if (line == printed) {
        lines += LogLine("PAGE", std::to_string(++relay.pages) + " 1");
    } else if (line.starts_with(printed + ", ") && line.ends_with(" copies")) {
        // 2 is the length of ", " and 7 that of " copies". For "quilbar: a.plt: printed, 3 copies"
        // the line has 33 bytes and printed 23, so one byte from position 25 is taken: "3".
        const std::string_view count = line.substr(printed.size() + 2, line.size() - printed.size() - 2 - 7);
        // A count that is no number from 2 to maxCopies gives no PAGE line and leaves the page
        // number as it was. For the third plot in 3 copies the line reads "PAGE: 3 3".
        if (const std::optional<int> copies = NumberIn(count, 2, maxCopies)) {
            lines += LogLine("PAGE", std::to_string(++relay.pages) + " " + std::to_string(*copies));
        }
    }
    return lines;
}

}  // namespace quilbar::cups
