// Every file of the shared corpus: the converter succeeds, its output is in the form QUILBAR
// reads whole, and QUILBAR draws it where hp2xx draws the original file.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "interp/command_interpreter.h"
#include "prep/hpgl_converter.h"
#include "prep/short_form.h"
#include "support/plot_fixture.h"

namespace quilbar::prep {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> CorpusFiles() {
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(QUILBAR_CORPUS, error)) {
        if (entry.is_regular_file() && entry.path().extension() != ".md") files.push_back(entry.path().filename().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A corpus folder that is there must hold the corpus: the tests on its files would otherwise
// vanish unseen. Without the folder (a clone away from it) they are skipped, and so is this.
TEST(CorpusForm, TheCorpusIsThere) {
    if (!fs::is_directory(QUILBAR_CORPUS)) GTEST_SKIP() << "no corpus at " << QUILBAR_CORPUS;
    EXPECT_GE(CorpusFiles().size(), 10u) << "no corpus files in " << QUILBAR_CORPUS;
}

class CorpusFile : public testing::TestWithParam<std::string> {
protected:
    std::string Original() const { return ReadFile(fs::path(QUILBAR_CORPUS) / GetParam()); }
};

TEST_P(CorpusFile, ConvertsIntoTheFormQuilbarReads) {
    const std::string original = Original();
    ASSERT_FALSE(original.empty());
    for (const bool fit : {false, true}) {
        const std::string converted = ConvertText(original, fit);
        EXPECT_EQ(ShortFormFault(converted, LineEnds::crLf).value_or(""), "") << (fit ? "with --fit" : "without --fit");
        EXPECT_TRUE(PointsInsidePlotArea(converted)) << (fit ? "with --fit" : "without --fit");
        EXPECT_TRUE(converted.find("PD") != std::string::npos || converted.find("LB") != std::string::npos)
            << "nothing drawn " << (fit ? "with --fit" : "without --fit");
    }
}

TEST_P(CorpusFile, ReadInAnyPiecesGivesTheSameText) {
    const std::string original = Original();
    const std::string whole = ConvertText(original, false);
    for (const std::size_t piece : {std::size_t{1}, std::size_t{13}}) {
        auto c = std::make_unique<Converter>();
        std::string text;
        ConvertSettings settings;
        settings.text = &text;
        StartConversion(*c, settings);
        for (std::size_t at = 0; at < original.size(); at += piece) {
            ConvertBytes(*c, std::string_view(original).substr(at, piece));
        }
        FinishConversion(*c);
        EXPECT_TRUE(text == whole) << "pieces of " << piece << " bytes";
    }
}

// QUILBAR's dots against hp2xx's: the Epson's image.
constexpr int imageWidth = 432, imageHeight = 357;
using DotGrid = std::vector<std::uint8_t>;   // imageWidth x imageHeight, 1 = dot set

DotGrid DrawWithQuilbar(const std::string& text) {
    fixtures::PlotRun run(imageWidth, imageHeight, printerScales[0]);
    run.Plot(text);
    DotGrid dots(imageWidth * imageHeight);
    for (int y = 0; y < imageHeight; ++y) {
        for (int x = 0; x < imageWidth; ++x) dots[static_cast<std::size_t>(y * imageWidth + x)] = TestDot(run.canvas->image, x, y);
    }
    return dots;
}

// A binary PBM (P4), or a PPM (P6) as hp2xx writes when the file sets pen colours: pixels
// row by row from the top, 1 where something is drawn (black, or any colour but white).
bool ReadPicture(const std::string& data, std::vector<std::uint8_t>& pixels, int& width, int& height) {
    std::size_t at = 0;
    auto field = [&]() {
        while (at < data.size() && std::isspace(static_cast<unsigned char>(data[at]))) ++at;
        const std::size_t start = at;
        while (at < data.size() && !std::isspace(static_cast<unsigned char>(data[at]))) ++at;
        return data.substr(start, at - start);
    };
    const std::string kind = field();
    if (kind != "P4" && kind != "P6") return false;
    width = std::atoi(field().c_str());
    height = std::atoi(field().c_str());
    const int maxValue = kind == "P6" ? std::atoi(field().c_str()) : 1;
    ++at;   // the one blank before the data
    if (width <= 0 || height <= 0 || maxValue <= 0 || maxValue > 255) return false;
    const std::size_t rowBytes = kind == "P4" ? static_cast<std::size_t>((width + 7) / 8) : static_cast<std::size_t>(width) * 3;
    if (data.size() < at + rowBytes * static_cast<std::size_t>(height)) return false;
    pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    for (int row = 0; row < height; ++row) {
        const auto* line = reinterpret_cast<const unsigned char*>(data.data() + at + static_cast<std::size_t>(row) * rowBytes);
        for (int column = 0; column < width; ++column) {
            bool drawn = false;
            if (kind == "P4") {
                drawn = ((line[column / 8] >> (7 - column % 8)) & 1) != 0;
            } else {
                const unsigned char* rgb = line + 3 * column;
                drawn = rgb[0] != maxValue || rgb[1] != maxValue || rgb[2] != maxValue;
            }
            pixels[static_cast<std::size_t>(row * width + column)] = drawn;
        }
    }
    return true;
}

bool Hp2xxInstalled() { return std::system("command -v hp2xx >/dev/null 2>&1") == 0; }

// hp2xx draws the original file at true size, 100 dots per inch, one pixel per 1/0.0984
// plotter units, with P1-P2 on the plot area 10300 x 7650 and without fills. Its picture
// covers the coordinate range it reports; each of its pixels is taken to QUILBAR's dot of the
// same plotter point (plotter Y along image x, plotter X down from row height - 1).
bool DrawWithHp2xx(const fs::path& file, const fs::path& work, std::vector<Vec>& points, std::string& error) {
    const fs::path picture = work / (file.filename().string() + ".pbm");
    const fs::path log = work / (file.filename().string() + ".log");
    const std::string command = "hp2xx -N -n -H 7650 -W 10300 -t -m pbm -d 100 -f '" + picture.string() + "' '" +
                                file.string() + "' > '" + log.string() + "' 2>&1";
    if (std::system(command.c_str()) != 0 && !fs::exists(picture)) {
        error = "hp2xx failed: " + ReadFile(log);
        return false;
    }
    const std::string report = ReadFile(log);
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    const std::size_t at = report.find("Coordinate range: (");
    if (at == std::string::npos ||
        std::sscanf(report.c_str() + at, "Coordinate range: (%lf, %lf) ... (%lf, %lf)", &x0, &y0, &x1, &y1) != 4) {
        error = "no coordinate range in hp2xx's report: " + report;
        return false;
    }
    const std::string data = ReadFile(picture);
    std::vector<std::uint8_t> pixels;
    int width = 0, height = 0;
    if (!ReadPicture(data, pixels, width, height)) {
        error = "hp2xx's picture is neither PBM nor PPM";
        return false;
    }
    constexpr double pixelsPerUnit = 100.0 / 25.4 / 40.0;
    points.clear();
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            if (pixels[static_cast<std::size_t>(row * width + column)]) {
                points.push_back({x0 + column / pixelsPerUnit, y0 + (height - 1 - row) / pixelsPerUnit});
            }
        }
    }
    return true;
}

// QUILBAR's dots for plotter points of the original file, moved by the converter's fit.
DotGrid DotsOf(const std::vector<Vec>& points, const FitTransform& fit) {
    PlotSpace space;
    InitPlotSpace(space, imageHeight, printerScales[0]);
    DotGrid dots(imageWidth * imageHeight, 0);
    for (const Vec& p : points) {
        const DotPoint d = UnitsToDots(space, static_cast<float>(p.x * fit.scale + fit.dx), static_cast<float>(p.y * fit.scale + fit.dy));
        if (d.x >= 0 && d.x < imageWidth && d.y >= 0 && d.y < imageHeight) dots[static_cast<std::size_t>(d.y * imageWidth + d.x)] = 1;
    }
    return dots;
}

FitTransform MeasuredFit(const std::string& original) {
    auto c = std::make_unique<Converter>();
    ConvertSettings settings;
    settings.measuring = true;
    StartConversion(*c, settings);
    ConvertBytes(*c, original);
    FinishConversion(*c);
    return FitToPlotArea(c->extent);
}

// The share of the dots of a that have a dot of b within two dots (either way, diagonals too).
double ShareNear(const DotGrid& a, const DotGrid& b, int& count) {
    int near = 0;
    count = 0;
    for (int y = 0; y < imageHeight; ++y) {
        for (int x = 0; x < imageWidth; ++x) {
            if (!a[static_cast<std::size_t>(y * imageWidth + x)]) continue;
            ++count;
            bool found = false;
            for (int dy = -2; dy <= 2 && !found; ++dy) {
                for (int dx = -2; dx <= 2 && !found; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    found = nx >= 0 && nx < imageWidth && ny >= 0 && ny < imageHeight && b[static_cast<std::size_t>(ny * imageWidth + nx)];
                }
            }
            near += found;
        }
    }
    return count == 0 ? 0.0 : static_cast<double>(near) / count;
}

// At the file's own size the pictures agree far better than half (89 per cent and more on
// this corpus), and a drawing shifted by five dots already falls to 25 to 85 per cent. Fitted,
// hp2xx's pen widths and glyph shapes are magnified with the drawing, so half is asked there.
constexpr double requiredShare = 0.8;
constexpr double requiredShareFitted = 0.5;

TEST_P(CorpusFile, QuilbarDrawsItWhereHp2xxDrawsTheOriginal) {
    if (!Hp2xxInstalled()) GTEST_SKIP() << "hp2xx is not installed (apt-get install hp2xx); the comparison needs it";
    const fs::path work = fs::temp_directory_path() / ("quilbar-prep-hp2xx-" + std::to_string(getpid()));
    fs::create_directories(work);
    std::vector<Vec> points;
    std::string error;
    const bool drawn = DrawWithHp2xx(fs::path(QUILBAR_CORPUS) / GetParam(), work, points, error);
    fs::remove_all(work);
    ASSERT_TRUE(drawn) << error;
    const std::string original = Original();
    for (const bool fit : {false, true}) {
        const DotGrid hp2xx = DotsOf(points, fit ? MeasuredFit(original) : FitTransform{});
        const DotGrid quilbar = DrawWithQuilbar(ConvertText(original, fit));
        int quilbarDots = 0, hp2xxDots = 0;
        const double quilbarNear = ShareNear(quilbar, hp2xx, quilbarDots);
        const double hp2xxNear = ShareNear(hp2xx, quilbar, hp2xxDots);
        const std::string how = fit ? "fit_" : "";
        RecordProperty(how + "quilbar_dots", quilbarDots);
        RecordProperty(how + "quilbar_near_permille", static_cast<int>(quilbarNear * 1000));
        RecordProperty(how + "hp2xx_dots", hp2xxDots);
        RecordProperty(how + "hp2xx_near_permille", static_cast<int>(hp2xxNear * 1000));
        std::printf("%s%s: %d QUILBAR dots, %.1f%% near hp2xx's; %d hp2xx dots, %.1f%% near QUILBAR's\n",
                    GetParam().c_str(), fit ? " --fit" : "", quilbarDots, quilbarNear * 100, hp2xxDots, hp2xxNear * 100);
        EXPECT_GT(quilbarDots, 0);
        const double required = fit ? requiredShareFitted : requiredShare;
        EXPECT_GE(quilbarNear, required) << "QUILBAR's dots that hp2xx also has nearby" << (fit ? ", --fit" : "");
        EXPECT_GE(hp2xxNear, required) << "hp2xx's dots that QUILBAR also has nearby" << (fit ? ", --fit" : "");
    }
}

INSTANTIATE_TEST_SUITE_P(SharedCorpus, CorpusFile, testing::ValuesIn(CorpusFiles()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             for (char& ch : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return name;
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CorpusFile);

}  // namespace
}  // namespace quilbar::prep
