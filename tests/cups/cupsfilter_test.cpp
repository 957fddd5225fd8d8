// The driver under cupsfilter, which runs a file through CUPS's filters as the scheduler
// would: with each PPD, every example and corpus file comes out as quilbar prints it; the
// options, copies and queue defaults reach quilbar; the types file knows the plot files and
// leaves other files alone; the PPDs pass cupstestppd.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "cups_test_support.h"

namespace quilbar::cups::testing {
namespace {

constexpr std::string_view hpglType = "application/vnd.hp-hpgl";

class CupsFilter : public ::testing::Test {
protected:
    TemporaryFolder folder;
    fs::path serverRoot;

    void SetUp() override {
        if (std::string_view(QUILBAR_CUPSFILTER).empty()) {
            GTEST_SKIP() << "cupsfilter is not installed (Debian package cups): the driver is not tested under CUPS";
        }
        if (!PpdsBuilt()) GTEST_SKIP() << "the PPDs were not built: ppdc is not installed (Debian package cups-ppdc)";
        const fs::path serverBin = SetUpServerBin(folder);
        serverRoot = folder.Folder("serverroot");
        fs::copy_file(QUILBAR_CUPS_TYPES, serverRoot / "quilbar.types");
        WriteFile(serverRoot / "cups-files.conf", "ServerBin " + serverBin.string() + "\n");
    }

    // cupsfilter looks up a queue of its own name at the scheduler: the address leads nowhere,
    // so no scheduler of the machine is asked.
    std::vector<std::string> Environment() const {
        std::vector<std::string> environment = BaseEnvironment();
        environment.push_back("CUPS_SERVERROOT=" + serverRoot.string());
        environment.push_back("CUPS_SERVER=" + (folder.path() / "no-scheduler").string());
        environment.push_back("HOME=" + folder.path().string());
        return environment;
    }

    ProgramRun Print(const fs::path& ppd, const fs::path& file, const std::vector<std::string>& options = {}) const {
        std::vector<std::string> command = {QUILBAR_CUPSFILTER, "-e", "-p", ppd.string(), "-m", "printer/quilbar"};
        command.insert(command.end(), options.begin(), options.end());
        command.push_back(file.string());
        return RunProgram(command, Environment());
    }

    // The type CUPS gives the file, from its name and its first bytes: cupsfilter names it
    // when it finds no way to a type that no filter makes.
    std::string TypeOf(const fs::path& file) const {
        const ProgramRun run =
            RunProgram({QUILBAR_CUPSFILTER, "--list-filters", "-m", "application/vnd.cups-banner", file.string()}, Environment());
        const std::size_t from = run.err.find("No filter to convert from ");
        if (from == std::string::npos) return "(" + run.err + ")";
        const std::size_t start = from + 26;
        return run.err.substr(start, run.err.find(' ', start) - start);
    }

    // Expects the file, as cupsfilter prints it with the options on the printer's PPD, to be
    // byte for byte what quilbar prints with its arguments.
    void ExpectAsQuilbar(std::string_view printer, const fs::path& file, const std::vector<std::string>& options,
                         const std::vector<std::string>& quilbarArguments, const fs::path& ppd = {}) const {
        const ProgramRun expected = QuilbarPrints(quilbarArguments);
        ASSERT_EQ(expected.status, 0) << expected.err;
        const ProgramRun printed = Print(ppd.empty() ? PpdFile(printer) : ppd, file, options);
        EXPECT_EQ(printed.status, 0) << printer << " " << file << "\n" << printed.err;
        EXPECT_TRUE(printed.out == expected.out) << printer << " " << file.filename() << " " << ::testing::PrintToString(options)
                                                 << ": " << printed.out.size() << " bytes, quilbar " << expected.out.size();
    }

    void ExpectAllAsQuilbar(const std::vector<fs::path>& files, int printerType) const {
        const std::string& printer = PrinterNames()[static_cast<std::size_t>(printerType - 1)];
        const std::string type = std::to_string(printerType);
        for (const fs::path& file : files) {
            ExpectAsQuilbar(printer, file, {}, {"--type", type, "--size", "quarter", file.string()});
            ExpectAsQuilbar(printer, file, {"-o", "PlotSize=Full"}, {"--type", type, "--size", "full", file.string()});
        }
    }
};

class CupsFilterPrinter : public CupsFilter, public ::testing::WithParamInterface<int> {};

TEST_P(CupsFilterPrinter, ExamplesPrintAsQuilbarPrintsThem) {
    ASSERT_FALSE(ExampleFiles().empty());
    ExpectAllAsQuilbar(ExampleFiles(), GetParam());
}

TEST_P(CupsFilterPrinter, CorpusFilesPrintAsQuilbarPrintsThem) {
    if (!CorpusPresent()) GTEST_SKIP() << "no corpus at " << QUILBAR_CORPUS;
    ExpectAllAsQuilbar(CorpusFiles(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(EachPrinter, CupsFilterPrinter, ::testing::Range(1, 6),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return PrinterNames()[static_cast<std::size_t>(info.param - 1)];
                         });

// The PPD text with each of the replacements made, each of which must find its text.
std::string Replaced(std::string ppd, const std::vector<std::pair<std::string, std::string>>& replacements) {
    for (const auto& [from, to] : replacements) {
        const std::size_t at = ppd.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) ppd.replace(at, from.size(), to);
    }
    return ppd;
}

TEST_F(CupsFilter, OptionsCopiesAndQueueDefaultsReachQuilbar) {
    const fs::path big = folder.path() / "big.hgl";
    WriteFile(big, "IN;SP1;PU0,0;PD20000,0,20000,15000,0,15000,0,0;PU2000,2000;CI1500;");
    const fs::path labels = fs::path(QUILBAR_EXAMPLES) / "labels.hgl";
    // A queue whose default is full size and fit, as lpadmin -o PlotSize-default=Full
    // -o PlotFit-default=Yes leaves its PPD.
    const fs::path fullQueue = folder.path() / "full.ppd";
    WriteFile(fullQueue, Replaced(ReadFile(PpdFile("okidata82")), {{"*DefaultPlotSize: Quarter", "*DefaultPlotSize: Full"},
                                                                    {"*DefaultPlotFit: Auto", "*DefaultPlotFit: Yes"}}));
    // A queue made with the driver's earlier PPD, whose PlotFit was a Boolean, its default
    // False or True.
    const std::string booleanFit =
        "*OpenUI *PlotFit/Fit the Drawing to the Plot Area: Boolean\n*OrderDependency: 10 AnySetup *PlotFit\n"
        "*DefaultPlotFit: False\n*PlotFit False/No: \"\"\n*PlotFit True/Yes: \"\"\n*CloseUI: *PlotFit\n";
    const std::string current = ReadFile(PpdFile("epson"));
    const std::size_t from = current.find("*OpenUI *PlotFit/");
    const std::size_t to = current.find("*CloseUI: *PlotFit\n");
    ASSERT_TRUE(from != std::string::npos && to != std::string::npos);
    const std::string earlier = current.substr(0, from) + booleanFit + current.substr(to + 19);
    const fs::path earlierQueue = folder.path() / "earlier.ppd";
    WriteFile(earlierQueue, earlier);
    const fs::path earlierFitQueue = folder.path() / "earlier-fit.ppd";
    WriteFile(earlierFitQueue, Replaced(earlier, {{"*DefaultPlotFit: False", "*DefaultPlotFit: True"}}));

    ExpectAsQuilbar("epson", big, {"-o", "PlotFit=Yes"}, {"--type", "1", "--size", "quarter", "--fit", big.string()});
    ExpectAsQuilbar("epson", big, {"-o", "PlotFit=No"}, {"--type", "1", "--size", "quarter", "--no-fit", big.string()});
    ExpectAsQuilbar("epson", big, {"-o", "PlotFit=Auto"}, {"--type", "1", "--size", "quarter", big.string()});
    ExpectAsQuilbar("epson", big, {"-o", "PlotFit=True"}, {"--type", "1", "--size", "quarter", "--fit", big.string()});
    ExpectAsQuilbar("epson", big, {"-o", "PlotFit=False"}, {"--type", "1", "--size", "quarter", "--no-fit", big.string()});
    ExpectAsQuilbar("ibm", labels, {"-n", "3", "-o", "PlotSize=Full"},
                    {"--type", "5", "--size", "full", "--copies", "3", labels.string()});
    ExpectAsQuilbar("okidata82", big, {}, {"--type", "4", "--size", "full", "--fit", big.string()}, fullQueue);
    ExpectAsQuilbar("okidata82", big, {"-o", "PlotSize=Quarter", "-o", "PlotFit=no"},
                    {"--type", "4", "--size", "quarter", "--no-fit", big.string()}, fullQueue);
    ExpectAsQuilbar("epson", big, {}, {"--type", "1", "--size", "quarter", "--no-fit", big.string()}, earlierQueue);
    ExpectAsQuilbar("epson", big, {}, {"--type", "1", "--size", "quarter", "--fit", big.string()}, earlierFitQueue);
    ExpectAsQuilbar("epson", big, {"-o", "PlotFit=Yes"}, {"--type", "1", "--size", "quarter", "--fit", big.string()},
                    earlierQueue);
    ExpectAsQuilbar("epson", big, {"-o", "PlotFit=False"}, {"--type", "1", "--size", "quarter", "--no-fit", big.string()},
                    earlierFitQueue);
}

TEST_F(CupsFilter, ADamagedFileFailsWithAnError) {
    const fs::path empty = folder.path() / "empty.hgl";
    WriteFile(empty, "");
    const ProgramRun run = Print(PpdFile("epson"), empty, {"-i", "application/vnd.hp-HPGL", "-t", "Empty plot"});
    EXPECT_NE(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("ERROR: quilbar: Empty plot: no plot data in it; nothing printed for it"), std::string::npos)
        << run.err;
}

// Each plot file is HP-GL by its name, and by its first bytes alone under a name that says
// nothing; except a PCL page around HP-GL/2, which begins as a raw printer file does and is
// known by its name only.
TEST_F(CupsFilter, PlotFilesAreKnownByNameAndByContent) {
    const std::vector<std::string> knownByNameOnly = {"gnuplot_pcl5_hpgl2.hgl"};
    std::vector<fs::path> files = ExampleFiles();
    const std::vector<fs::path> corpus = CorpusFiles();
    files.insert(files.end(), corpus.begin(), corpus.end());
    const fs::path unnamed = folder.path() / "d00001-001";
    for (const fs::path& file : files) {
        EXPECT_EQ(TypeOf(file), hpglType) << file;
        // The corpus is read-only, and so is each copy: the last one is removed first.
        fs::remove(unnamed);
        fs::copy_file(file, unnamed);
        const bool byName = std::find(knownByNameOnly.begin(), knownByNameOnly.end(), file.filename().string()) != knownByNameOnly.end();
        EXPECT_EQ(TypeOf(unnamed) == hpglType, !byName) << file << ": " << TypeOf(unnamed);
    }
    for (const char* name : {"PLOT.HGL", "plot.hpgl", "PLOT.PLT", "drawing.hp", "plot.hpg"}) {
        WriteFile(folder.path() / name, "not much of a plot\n");
        EXPECT_EQ(TypeOf(folder.path() / name), hpglType) << name;
    }
}

TEST_F(CupsFilter, OtherFilesAreNotTakenForHpgl) {
    struct Case {
        const char* name;
        const char* bytes;
        const char* type;
    };
    const Case cases[] = {
        {"notes", "INTRODUCTION\nThis is a text.\n", "text/plain"},
        {"input", "INPUT FILE\n", "text/plain"},
        {"list.csv", "ID;NAME;VALUE\n1;2;3\n", "text/plain"},
        {"one", "IN;\n", "text/plain"},
        {"page", "%!PS-Adobe-3.0\n", "application/postscript"},
        {"doc", "%PDF-1.4\n", "application/pdf"},
        {"pcl", "\x1b" "E\x1b&l0O\x1b*p0X", "application/vnd.cups-raw"},
        {"pjl", "\x1b%-12345X@PJL ENTER LANGUAGE=PCL\n", "application/vnd.cups-raw"},
        {"escp", "\x1b@\x1bK", "application/vnd.cups-raw"},
    };
    for (const Case& c : cases) {
        WriteFile(folder.path() / c.name, c.bytes);
        EXPECT_EQ(TypeOf(folder.path() / c.name), c.type) << c.name;
    }
}

TEST_F(CupsFilter, ThePpdsPassCupstestppd) {
    if (std::string_view(QUILBAR_CUPSTESTPPD).empty()) GTEST_SKIP() << "cupstestppd is not installed (Debian package cups-client)";
    for (const std::string& printer : PrinterNames()) {
        // The filter is looked for in the machine's CUPS folders, where it is not installed.
        const ProgramRun run = RunProgram({QUILBAR_CUPSTESTPPD, "-I", "filters", PpdFile(printer).string()}, Environment());
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_NE(run.out.find(": PASS"), std::string::npos) << run.out;
    }
}

}  // namespace
}  // namespace quilbar::cups::testing
