// The filter's reading of a job: the options argument as the CUPS library reads it, the PPD's
// values, the job's settings and quilbar's command line for them, and the log lines.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cups/cups_options.h"
#include "cups/plot_job.h"
#include "cups/ppd_values.h"

namespace quilbar::cups {
namespace {

// Joins the options in the order they come, so one string comparison checks names, values, order
// and number at once. An empty list gives an empty string.
std::string Flat(const std::vector<CupsOption>& options) {
    std::string flat;
    for (const CupsOption& option : options) flat += "[" + option.name + "=" + option.value + "]";
    return flat;
}

TEST(CupsOptions, ReadAsTheLibraryReadsThem) {
    // Both sides are plain text: the input, and the list as Flat writes it. Quotes of one kind
    // keep the other kind as text, a backslash keeps the next blank or quote, and braces stay in
    // the value with their nested pairs. A blank may stand before the equals sign but not after
    // it: "empty= x" gives an empty value and a separate option x. A missing name ends the
    // reading, so PlotSize after "=value" is not seen.
    struct Case {
        const char* text;
        const char* options;
    };
    const Case cases[] = {
        {"", ""},
        {"   ", ""},
        // As the scheduler writes a job's options: booleans bare or with "no".
        {"PlotSize=Full PlotFit noPrettyPrint job-uuid=urn:uuid:1-2",
         "[PlotSize=Full][PlotFit=true][PrettyPrint=false][job-uuid=urn:uuid:1-2]"},
        {"a='x y' b=\"p 'q'\" c=x\\ y d=\\\"", "[a=x y][b=p 'q'][c=x y][d=\"]"},
        {"media={x=1 y={2 3}} next=4\tlast=5\n", "[media={x=1 y={2 3}}][next=4][last=5]"},
        {"name =value", "[name=value]"},
        {"empty= x", "[empty=][x=true]"},
        {"=value PlotSize=Full", ""},
        {"no yes", "[yes=true]"},
    };
    for (const Case& c : cases) EXPECT_EQ(Flat(ParseCupsOptions(c.text)), c.options) << c.text;
}

TEST(CupsOptions, TheLastOfANameCountsWhateverItsCase) {
    const std::vector<CupsOption> options = ParseCupsOptions("PlotSize=Quarter plotsize=Full PLOTFIT=True");
    // An assertion, since the next line dereferences the pointer.
    ASSERT_NE(FindOption(options, "PlotSize"), nullptr);
    EXPECT_EQ(FindOption(options, "PlotSize")->value, "Full");
    EXPECT_EQ(FindOption(options, "plotfit")->value, "True");
    // The beginning of a name is not a match.
    EXPECT_EQ(FindOption(options, "Plot"), nullptr);
}

TEST(PpdValues, MainKeywordLinesOnly) {
    // The text mixes CR LF and LF line ends, hides the keyword in a comment line and in a longer
    // keyword, pads a value with blanks, and ends without a newline.
    const std::string ppd =
        "*PPD-Adobe: \"4.3\"\r\n"
        "*% *cupsModelNumber: 9\n"
        "*cupsModelNumberX: 8\n"
        "*cupsModelNumber: 3\r\n"
        "*DefaultPlotSize:   Full  \n"
        "*PlotSize Full/Full size: \"\"\n"
        "*NickName: \"Okidata 92 QUILBAR HP-GL, 1.0\"\n"
        "*DefaultPlotFit:";
    EXPECT_EQ(PpdValue(ppd, "cupsModelNumber"), "3");
    EXPECT_EQ(PpdValue(ppd, "DefaultPlotSize"), "Full");
    EXPECT_EQ(PpdValue(ppd, "NickName"), "Okidata 92 QUILBAR HP-GL, 1.0");
    // A keyword that is there without a value gives an empty string, while an absent one gives
    // nullopt. PlotSize counts as absent because its line carries an option keyword before the
    // colon.
    EXPECT_EQ(PpdValue(ppd, "DefaultPlotFit"), "");
    EXPECT_EQ(PpdValue(ppd, "PlotSize"), std::nullopt);
    EXPECT_EQ(PpdValue(ppd, "cupsFilter"), std::nullopt);
}

// The values go in unchecked, so a test can also write a model such as "3x" or none at all.
std::string Ppd(const std::string& model, const std::string& size = "Quarter", const std::string& fit = "False") {
    return "*PPD-Adobe: \"4.3\"\n*cupsModelNumber: " + model + "\n*DefaultPlotSize: " + size +
           "\n*DefaultPlotFit: " + fit + "\n";
}

// A failed reading comes back as its error text, so it shows up as a mismatch in the comparison.
// Each argument is added with a blank before it, and substr(1) drops the first blank; this relies
// on there being at least one argument.
std::string Command(const PlotJobReading& reading) {
    if (!reading.job) return "error: " + reading.error;
    std::string command;
    for (const std::string& argument : QuilbarArguments(*reading.job, "/spool/d00001-001")) command += " " + argument;
    return command.substr(1);
}

TEST(PlotJob, SettingsFromTheJobElseFromTheQueue) {
    // The PPD is a std::string because Ppd returns a temporary, which a pointer would outlive.
    struct Case {
        const char* copies;
        const char* options;
        std::string ppd;
        const char* command;
        std::size_t warnings;
    };
    const Case cases[] = {
        {"1", "", Ppd("1"), "--printer - --type 1 --size quarter --copies 1 /spool/d00001-001", 0},
        {"2", "PlotSize=Full PlotFit", Ppd("3"), "--printer - --type 3 --size full --copies 2 --fit /spool/d00001-001", 0},
        {"32767", "plotsize=full plotfit=yes", Ppd("5"),
         "--printer - --type 5 --size full --copies 32767 --fit /spool/d00001-001", 0},
        // The queue's defaults, as lpadmin -o PlotSize-default=Full writes them into its PPD.
        {"1", "", Ppd("2", "Full", "True"), "--printer - --type 2 --size full --copies 1 --fit /spool/d00001-001", 0},
        {"1", "PlotSize=Quarter noPlotFit", Ppd("2", "Full", "True"),
         "--printer - --type 2 --size quarter --copies 1 /spool/d00001-001", 0},
        // A value that is no choice leaves the queue's default, with a warning.
        {"1", "PlotSize=Huge PlotFit=maybe", Ppd("4", "Full", "True"),
         "--printer - --type 4 --size full --copies 1 --fit /spool/d00001-001", 2},
        {"1", "", Ppd("4", "Half", "Perhaps"), "--printer - --type 4 --size quarter --copies 1 /spool/d00001-001", 2},
        {"1", "", "*PPD-Adobe: \"4.3\"\n*cupsModelNumber: 1\n", "--printer - --type 1 --size quarter --copies 1 /spool/d00001-001", 0},
        // Options that are not the driver's change nothing.
        {"1", "printer=/tmp/x type=3 copies=9 fit=true", Ppd("1"),
         "--printer - --type 1 --size quarter --copies 1 /spool/d00001-001", 0},
    };
    for (const Case& c : cases) {
        const PlotJobReading reading = ReadPlotJob(c.copies, c.options, c.ppd);
        EXPECT_EQ(Command(reading), c.command) << c.copies << " / " << c.options << " / " << c.ppd;
        // Counted apart from the command: "Half" and "Perhaps" give the same quarter size without
        // fit as a PPD that lacks both defaults, but with two warnings instead of none.
        EXPECT_EQ(reading.warnings.size(), c.warnings) << c.options << " / " << c.ppd;
    }
}

TEST(PlotJob, CopiesAndPrinterTypeOutOfRangeAreErrors) {
    // Besides the numbers just outside the range, these are texts that a lenient conversion such
    // as atoi would accept, like "+2", " 2" and "2x", and one too large for 32 bits.
    for (const char* copies : {"0", "32768", "-1", "+2", " 2", "2x", "", "99999999999"}) {
        const PlotJobReading reading = ReadPlotJob(copies, "", Ppd("1"));
        EXPECT_FALSE(reading.job) << copies;
        EXPECT_NE(reading.error.find("1 to 32767 copies"), std::string::npos) << reading.error;
    }
    // 0 and 6 lie on either side of the accepted types 1 to 5. An empty value and a missing
    // keyword must be reported as well.
    for (const std::string& ppd : {Ppd("0"), Ppd("6"), Ppd("3x"), Ppd(""), std::string("*PPD-Adobe: \"4.3\"\n")}) {
        const PlotJobReading reading = ReadPlotJob("1", "", ppd);
        EXPECT_FALSE(reading.job) << ppd;
        EXPECT_NE(reading.error.find("cupsModelNumber"), std::string::npos) << reading.error;
    }
}

TEST(QuilbarArguments, TheFileIsNeverAnOption) {
    const PlotJob job;
    // Returns a copy of the last argument, since the vector it comes from is a temporary.
    const auto last = [&](std::string_view file) { return QuilbarArguments(job, file).back(); };
    EXPECT_EQ(last(""), "-");
    // A dash alone stands for no file name, so a file really called "-" gets "./" in front, as
    // does a name that begins with a dash. Other names pass unchanged, blanks included.
    EXPECT_EQ(last("-"), "./-");
    EXPECT_EQ(last("--printer=/etc/passwd"), "./--printer=/etc/passwd");
    EXPECT_EQ(last("plot file.hgl"), "plot file.hgl");
    EXPECT_EQ(last("/var/spool/cups/d00007-001"), "/var/spool/cups/d00007-001");
}

TEST(LogLines, OneLineOfBoundedLength) {
    EXPECT_EQ(LogLine("INFO", "plain"), "INFO: plain\n");
    // Each control byte becomes one question mark, the tab too, so text after a newline cannot
    // begin a log line of its own, here an ATTR line.
    EXPECT_EQ(LogLine("ERROR", "a\nATTR: job-impressions=9\r\x1b\x7f\tb"), "ERROR: a?ATTR: job-impressions=9????b\n");
    // Cut at 1024 bytes, but never inside a character: "é" is two bytes.
    const std::string longText = std::string(1023, 'x') + "\xc3\xa9" + "tail";
    // The two-byte character would fill bytes 1024 and 1025, so it is dropped whole and 1023 bytes
    // remain. The limit counts the message without its level and newline.
    EXPECT_EQ(LogLine("INFO", longText), "INFO: " + std::string(1023, 'x') + "\n");
    EXPECT_EQ(LogLine("INFO", std::string(2000, 'y')), "INFO: " + std::string(1024, 'y') + "\n");
    EXPECT_EQ(QuilbarLogLine("quilbar: plot.hgl: 2 copies"), "INFO: quilbar: plot.hgl: 2 copies\n");
    // The level depends on how the line begins: without quilbar's own prefix it is DEBUG, even
    // with "ERROR:" further on.
    EXPECT_EQ(QuilbarLogLine("==12==ERROR: AddressSanitizer"), "DEBUG: ==12==ERROR: AddressSanitizer\n");
}

}  // namespace
}  // namespace quilbar::cups
