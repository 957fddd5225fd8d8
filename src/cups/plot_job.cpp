/*
 * Checks what the scheduler and the PPD say, turns it into a PlotJob, and builds quilbar's
 * arguments and the log lines. ReadPlotJob stops at a wrong copy count or printer type, leaving
 * job empty and error set, while a wrong size or fit only adds a warning. Setting resolves both of
 * those options, with SizeChoice and BooleanChoice deciding what counts as a value.
 * QuilbarArguments makes no checks of its own and relies on the job having passed these.
 */
#include "cups/plot_job.h"

#include <charconv>
#include <cstddef>

#include "cups/cups_options.h"
#include "cups/ppd_values.h"

namespace quilbar::cups {

namespace {

constexpr std::size_t maxLogText = 1024;

// A whole number in decimal digits only, no sign or blank, within [low, high].
std::optional<int> NumberIn(std::string_view text, int low, int high) {
    // Nine digits at most, so the largest value, 999999999, fits an int. Leading zeros pass: 007
    // is 7.
    if (text.empty() || text.size() > 9) return std::nullopt;
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars accepts a leading minus and stops without an error at the first character after
    // the digits, so both are tested here: "3x" leaves end before the x and is refused.
    if (error != std::errc() || end != text.data() + text.size() || text.front() == '-' || text.front() == '+') {
        return std::nullopt;
    }
    if (value < low || value > high) return std::nullopt;
    return value;
}

std::optional<PlotSize> SizeChoice(std::string_view value) {
    if (EqualNoCase(value, "Quarter")) return PlotSize::quarter;
    if (EqualNoCase(value, "Full")) return PlotSize::full;
    return std::nullopt;
}

std::optional<bool> BooleanChoice(std::string_view value) {
    for (const char* yes : {"True", "yes", "on"}) {
        if (EqualNoCase(value, yes)) return true;
    }
    for (const char* no : {"False", "no", "off"}) {
        if (EqualNoCase(value, no)) return false;
    }
    return std::nullopt;
}

// The setting of one option: the job's value when it is a choice, else the PPD's default
// when that is one, else the fallback; a value not taken is told in a warning.
template <typename T>
T Setting(const std::vector<CupsOption>& options, std::string_view ppd, const std::string& name,
          std::optional<T> (*choice)(std::string_view), T fallback, const std::string& choices,
          std::vector<std::string>& warnings) {
    // Lowest rank first, each valid value overwriting the one before. With a fallback of quarter,
    // a PPD default of Full and a job asking for Huge, the result is full, with one warning.
    T setting = fallback;
    if (const auto ppdDefault = PpdValue(ppd, "Default" + name)) {
        if (const auto chosen = choice(*ppdDefault)) {
            setting = *chosen;
        } else {
            warnings.push_back("the default " + name + " " + *ppdDefault + " of the PPD is not " + choices +
                               ": QUILBAR takes its own");
        }
    }
    if (const CupsOption* option = FindOption(options, name)) {
        if (const auto chosen = choice(option->value)) {
            setting = *chosen;
        } else {
            warnings.push_back(name + "=" + option->value + " is not " + choices + ": the default of the queue is used");
        }
    }
    return setting;
}

}  // namespace

PlotJobReading ReadPlotJob(std::string_view copies, std::string_view options, std::string_view ppd) {
    PlotJobReading reading;
    const std::optional<int> copyCount = NumberIn(copies, 1, maxCopies);
    if (!copyCount) {
        reading.error = "QUILBAR makes 1 to " + std::to_string(maxCopies) + " copies, and the job asks for " +
                        (copies.empty() ? std::string("none") : std::string(copies));
        return reading;
    }
    const std::optional<std::string> model = PpdValue(ppd, "cupsModelNumber");
    // A missing keyword and a number outside 1 to 5 both end as an empty value, and so in the same
    // error.
    const std::optional<int> printerType = model ? NumberIn(*model, 1, 5) : std::nullopt;
    if (!printerType) {
        reading.error = "the PPD names no QUILBAR printer type (its *cupsModelNumber is not 1 to 5)";
        return reading;
    }
    const std::vector<CupsOption> parsed = ParseCupsOptions(options);
    PlotJob job;
    job.printerType = *printerType;
    job.copies = *copyCount;
    job.size = Setting(parsed, ppd, "PlotSize", SizeChoice, PlotSize::quarter, "Quarter or Full", reading.warnings);
    job.fit = Setting(parsed, ppd, "PlotFit", BooleanChoice, false, "True or False", reading.warnings);
    reading.job = job;
    return reading;
}

std::vector<std::string> QuilbarArguments(const PlotJob& job, std::string_view file) {
    // The "-" here is the value of --printer and stands for standard output; the one added below
    // for an empty file name is the input.
    std::vector<std::string> arguments = {"--printer", "-", "--type", std::to_string(job.printerType), "--size",
                                          job.size == PlotSize::full ? "full" : "quarter", "--copies",
                                          std::to_string(job.copies)};
    if (job.fit) arguments.emplace_back("--fit");
    if (file.empty()) {
        arguments.emplace_back("-");
    } else if (file.front() == '-') {
        arguments.push_back("./" + std::string(file));
    } else {
        arguments.emplace_back(file);
    }
    return arguments;
}

std::string LogLine(std::string_view level, std::string_view text) {
    if (text.size() > maxLogText) {
        // text[cut] is the first byte left out. If a two-byte character fills bytes 1023 and 1024,
        // that byte is a continuation byte, so cut steps back to 1023 and the character goes as a
        // whole.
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
        // Bytes from 0x80 up stay as they are, so UTF-8 text comes through.
        line += byte < 0x20 || byte == 0x7F ? '?' : c;
    }
    line += '\n';
    return line;
}

std::string QuilbarLogLine(std::string_view line) {
    return LogLine(line.starts_with("quilbar: ") ? "INFO" : "DEBUG", line);
}

}  // namespace quilbar::cups
