// The filter's reading of a job through the CUPS library: the job's options and the queue's
// PPD, quilbar's command line for them, and the lines the filter writes to the log.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cups/plot_job.h"
#include "cups_test_support.h"

namespace quilbar::cups {
namespace {

using testing::TestPpd;

class PlotJobReadings : public ::testing::Test {
protected:
    testing::TemporaryFolder folder;

    PlotJobReading Read(const char* copies, const char* options, const std::string& ppd) {
        const testing::fs::path path = folder.path() / "printer.ppd";
        testing::WriteFile(path, ppd);
        return ReadPlotJob(copies, options, path.string());
    }
};

// A failed reading comes back as its error text, so it shows up as a mismatch in the comparison.
// Each argument is added with a blank before it, and substr(1) drops the first blank; this relies
// on there being at least one argument.
std::string Command(const PlotJobReading& reading) {
    if (!reading.job) return "error: " + reading.error;
    std::string command;
    for (const std::string& argument : QuilbarArguments(*reading.job, "/spool/d00001-001")) command += " " + argument;
    return command.substr(1);
}

TEST_F(PlotJobReadings, SettingsFromTheJobElseFromTheQueue) {
    const std::string prefix = "--printer - --type ";
    const std::string file = " /spool/d00001-001";
    struct Case {
        const char* copies;
        const char* options;
        std::string ppd;
        std::string command;
        std::size_t warnings;
    };
    const Case cases[] = {
        // Auto, the default, leaves the fit to quilbar.
        {"1", "", TestPpd("1"), prefix + "1 --size quarter --copies 1" + file, 0},
        {"2", "PlotSize=Full PlotFit=Yes", TestPpd("3"), prefix + "3 --size full --copies 2 --fit" + file, 0},
        {"1", "PlotFit=No", TestPpd("3"), prefix + "3 --size quarter --copies 1 --no-fit" + file, 0},
        {"1", "PlotFit=auto", TestPpd("3", "Quarter", "Yes"), prefix + "3 --size quarter --copies 1" + file, 0},
        // Booleans as lp gives them, and True and False as earlier queues knew them.
        {"1", "PlotFit", TestPpd("4"), prefix + "4 --size quarter --copies 1 --fit" + file, 0},
        {"1", "noPlotFit", TestPpd("4"), prefix + "4 --size quarter --copies 1 --no-fit" + file, 0},
        {"32767", "plotsize=full PlotFit=True", TestPpd("5"), prefix + "5 --size full --copies 32767 --fit" + file, 0},
        {"1", "PlotFit=false", TestPpd("5"), prefix + "5 --size quarter --copies 1 --no-fit" + file, 0},
        // Quoted values and collections, read as the CUPS library reads them.
        {"1", "media={x=1 y={2 3}} PlotSize='Full' job-uuid=urn:uuid:1-2", TestPpd("1"),
         prefix + "1 --size full --copies 1" + file, 0},
        // The queue's defaults, as lpadmin -o PlotSize-default=Full writes them into its PPD.
        {"1", "", TestPpd("2", "Full", "Yes"), prefix + "2 --size full --copies 1 --fit" + file, 0},
        {"1", "PlotSize=Quarter PlotFit=Auto", TestPpd("2", "Full", "No"), prefix + "2 --size quarter --copies 1" + file, 0},
        // A queue made with the earlier PPD: its Boolean PlotFit.
        {"1", "", TestPpd("2", "Quarter", "False", true), prefix + "2 --size quarter --copies 1 --no-fit" + file, 0},
        {"1", "", TestPpd("2", "Quarter", "True", true), prefix + "2 --size quarter --copies 1 --fit" + file, 0},
        {"1", "PlotFit=Yes", TestPpd("2", "Quarter", "False", true), prefix + "2 --size quarter --copies 1 --fit" + file, 0},
        {"1", "noPlotFit", TestPpd("2", "Quarter", "True", true), prefix + "2 --size quarter --copies 1 --no-fit" + file, 0},
        {"1", "PlotFit=Auto", TestPpd("2", "Quarter", "True", true), prefix + "2 --size quarter --copies 1 --fit" + file, 1},
        // A value that is no choice leaves the queue's default, with a warning.
        {"1", "PlotSize=Huge PlotFit=maybe", TestPpd("4", "Full", "Yes"), prefix + "4 --size full --copies 1 --fit" + file, 2},
        {"1", "", TestPpd("4", "Half", "Perhaps"), prefix + "4 --size quarter --copies 1" + file, 2},
        {"1", "", "*PPD-Adobe: \"4.3\"\n*cupsModelNumber: 1\n", prefix + "1 --size quarter --copies 1" + file, 0},
        // Options that are not the driver's change nothing.
        {"1", "printer=/tmp/x type=3 copies=9 fit=true", TestPpd("1"), prefix + "1 --size quarter --copies 1" + file, 0},
    };
    for (const Case& c : cases) {
        const PlotJobReading reading = Read(c.copies, c.options, c.ppd);
        EXPECT_EQ(Command(reading), c.command) << c.copies << " / " << c.options << " / " << c.ppd;
        EXPECT_EQ(reading.warnings.size(), c.warnings) << c.options << " / " << c.ppd << ::testing::PrintToString(reading.warnings);
    }
}

TEST_F(PlotJobReadings, CopiesPrinterTypeAndPpdErrors) {
    for (const char* copies : {"0", "32768", "-1", "+2", " 2", "2x", "", "99999999999"}) {
        const PlotJobReading reading = Read(copies, "", TestPpd("1"));
        EXPECT_FALSE(reading.job) << copies;
        EXPECT_NE(reading.error.find("1 to 32767 copies"), std::string::npos) << reading.error;
    }
    for (const std::string& ppd : {TestPpd("0"), TestPpd("6"), TestPpd("3x"), std::string("*PPD-Adobe: \"4.3\"\n")}) {
        const PlotJobReading reading = Read("1", "", ppd);
        EXPECT_FALSE(reading.job) << ppd;
        EXPECT_NE(reading.error.find("cupsModelNumber"), std::string::npos) << reading.error;
    }
    const PlotJobReading noPpd = Read("1", "", "this is no PPD\n");
    EXPECT_FALSE(noPpd.job);
    EXPECT_NE(noPpd.error.find("cannot read the PPD file "), std::string::npos) << noPpd.error;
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
    EXPECT_EQ(LogLine("ERROR", "a\nATTR: job-impressions=9\r\x1b\x7f\tb"), "ERROR: a?ATTR: job-impressions=9????b\n");
    // Cut at 1024 bytes, but never inside a character: "é" is two bytes.
    const std::string longText = std::string(1023, 'x') + "\xc3\xa9" + "tail";
    EXPECT_EQ(LogLine("INFO", longText), "INFO: " + std::string(1023, 'x') + "\n");
    EXPECT_EQ(LogLine("INFO", std::string(2000, 'y')), "INFO: " + std::string(1024, 'y') + "\n");
}

// quilbar's lines as the scheduler gets them: notices as warnings naming the job's title, a
// page for every plot printed, anything else at the debug level.
TEST(LogLines, QuilbarsLinesNameTheTitleAndCountThePages) {
    const std::vector<std::string> arguments = {"--printer", "-", "/var/spool/cups/d00007-001"};
    NoticeRelay relay = MakeNoticeRelay(arguments, "7", "chart.hgl");
    const std::string spool = "quilbar: /var/spool/cups/d00007-001: ";
    struct Case {
        std::string line;
        std::string log;
    };
    const Case cases[] = {
        {spool + "rewritten for QUILBAR", "WARNING: quilbar: chart.hgl: rewritten for QUILBAR\n"},
        {spool + "2 lines longer than 80 characters; quilbar-prep /var/spool/cups/d00007-001 NEW.PLT",
         "WARNING: quilbar: chart.hgl: 2 lines longer than 80 characters; quilbar-prep chart.hgl NEW.PLT\n"},
        {spool + "printed", "WARNING: quilbar: chart.hgl: printed\nPAGE: 1 1\n"},
        {spool + "printed, 3 copies", "WARNING: quilbar: chart.hgl: printed, 3 copies\nPAGE: 2 3\n"},
        // Only quilbar's own form of the notice counts.
        {spool + "printed, many copies", "WARNING: quilbar: chart.hgl: printed, many copies\n"},
        {"quilbar: other.hgl: printed", "WARNING: quilbar: other.hgl: printed\n"},
        {spool + "no plot data in it; nothing printed for it",
         "WARNING: quilbar: chart.hgl: no plot data in it; nothing printed for it\n"},
        {"==12==ERROR: AddressSanitizer", "DEBUG: ==12==ERROR: AddressSanitizer\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(RelayedLines(relay, c.line), c.log) << c.line;
    EXPECT_EQ(relay.pages, 2);

    // Standard input, as quilbar names it; a job without a title is named by its number.
    NoticeRelay standardInput = MakeNoticeRelay({"--printer", "-", "-"}, "12", "");
    EXPECT_EQ(RelayedLines(standardInput, "quilbar: standard input: printed"), "WARNING: quilbar: job 12: printed\nPAGE: 1 1\n");
}

}  // namespace
}  // namespace quilbar::cups
