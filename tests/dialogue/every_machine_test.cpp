// The same dialogue gives the same bytes whatever the machine: the built program is run on
// generated dialogues of several plots, from files and from the console in any order, once for
// each number of cores it may use (taskset), and the printer bytes, the console bytes, the
// messages and the exit status must be the same every time.

#include <sched.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/program_runner.h"

namespace quilbar {
namespace {

using testing::ProgramRunner;
using testing::RunResult;

// The CPU lists to run on: the first 1, 2, 3, 4 and 5 of those this test may use, and all of
// them (fewer where the machine has fewer).
std::vector<std::string> CoreLists() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    std::vector<int> cpus;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
        }
    }
    std::vector<std::string> lists;
    std::string list;
    for (std::size_t n = 1; n <= cpus.size(); ++n) {
        if (n > 1) list += ',';
        list += std::to_string(cpus[n - 1]);
        if (n <= 5 || n == cpus.size()) lists.push_back(list);
    }
    return lists;
}

// A small deterministic generator, so that a failing dialogue can be made again.
struct Random {
    std::uint32_t state;
    std::uint32_t Next() {
        state = state * 1103515245u + 12345u;
        return state >> 8;
    }
    int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint32_t>(n)); }
};

// Plot texts of the kinds that matter: labels, lists running on over line ends, lists and
// files ended early, scaling, a file large enough that reading it takes many blocks.
std::vector<std::string> PlotTexts() {
    const std::string etx = "\x03";
    std::vector<std::string> texts = {
        "PU;\r\n",
        "PA1000,1000;LBHELLO" + etx + ";\r\n",
        "PU100,100;PD5000,100,\r\n5000,5000,\r\n100,5000,100,100;\r\nPU;\r\n",
        "SI0.3,0.4;DI1,1;PU3000,3000;LBSLANTED" + etx + ";SL0.5;CP1,1;LBX" + etx + ";\r\n",
        "SC0,100,0,100;PD;PA50,50,100,0;\r\n",
        "PA",
        "SI",
        "PD;PA2000,2000,\r\n",
        "PD-,5,2000,2000;SR-,;PD3000,1000;\r\n",
    };
    std::string big = "PU0,0;PD;PA";
    Random random{1983};
    while (big.size() < 300000) {
        big += std::to_string(random.Below(10300)) + "," + std::to_string(random.Below(7650)) + ",";
        if (random.Below(12) == 0) big += "\r\n";
        if (random.Below(200) == 0) big += "0,0;PU;LBLABEL" + etx + ";PD;PA";
    }
    texts.push_back(big + "0,0;\r\n");
    return texts;
}

// The console's bytes for n plots on one printer type: each from a file or from the console,
// with a size and copies. A console plot ends with ";EN;" on a line of its own, which ends a
// list left open too, so that the dialogue's answers are not taken as part of the plot.
std::string MakeDialogue(Random& random, const std::vector<std::string>& texts, int plots) {
    std::string input = std::to_string(1 + random.Below(5)) + "\n";
    for (int p = 0; p < plots; ++p) {
        const int text = random.Below(static_cast<int>(texts.size()));
        const bool console = random.Below(2) == 0 && texts[static_cast<std::size_t>(text)].size() < 1000;
        input += std::to_string(1 + random.Below(2)) + "\n";
        input += console ? "CON\n" : "P" + std::to_string(text) + ".PLT\n";
        input += std::to_string(1 + random.Below(2)) + "\n";
        if (console) input += texts[static_cast<std::size_t>(text)] + "\n;EN;\n";
        input += p + 1 < plots ? "Y\n" : "N\n";
    }
    return input;
}

void ExpectSame(const RunResult& a, const RunResult& b, const std::string& why) {
    EXPECT_EQ(a.status, b.status) << why;
    EXPECT_EQ(a.out, b.out) << why;
    EXPECT_EQ(a.err, b.err) << why;
    EXPECT_TRUE(a.printer == b.printer) << why << ": the printer bytes differ";
}

TEST(EveryMachine, SameBytesOnEveryNumberOfCores) {
    if (std::system("taskset -c 0 true >/dev/null 2>&1") != 0) GTEST_SKIP() << "taskset is not available";
    const std::vector<std::string> cores = CoreLists();
    const std::vector<std::string> texts = PlotTexts();
    ProgramRunner runner;
    for (std::size_t t = 0; t < texts.size(); ++t) runner.AddFile("P" + std::to_string(t) + ".PLT", texts[t]);

    // The fixed case: a console plot with a label after a file plot; the label must be on the
    // second page as it is when the console plot comes first.
    std::vector<std::string> dialogues = {"1\n1\nP0.PLT\n1\nY\n1\nCON\n1\nPA1000,1000;LBHELLO\x03;\nEN;\nN\n"};
    Random random{19830728};
    for (int d = 0; d < 24; ++d) dialogues.push_back(MakeDialogue(random, texts, 2 + random.Below(3)));

    for (const std::string& input : dialogues) {
        runner.launcher = "taskset -c " + cores.front();
        const RunResult one = runner.Run(input);
        ASSERT_EQ(one.status, 0) << input.substr(0, 200) << one.err;
        for (std::size_t c = 1; c < cores.size(); ++c) {
            runner.launcher = "taskset -c " + cores[c];
            ExpectSame(runner.Run(input), one, "cores " + cores[c] + " against one, dialogue " + input.substr(0, 60));
        }
    }

    runner.launcher = "";
    const RunResult alone = runner.Run("1\n1\nCON\n1\nPA1000,1000;LBHELLO\x03;\nEN;\nN\n");
    const RunResult second = runner.Run(dialogues.front());
    ASSERT_EQ(second.printer.size() % 2, 0u);
    EXPECT_TRUE(second.printer.substr(second.printer.size() / 2) == alone.printer) << "the label of the console plot";
}

}  // namespace
}  // namespace quilbar
