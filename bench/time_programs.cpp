// quilbar-bench-run: times QUILBAR, `wc -l` and (when given) hp2xx on one plot file, in
// alternating rounds, and prints for each the median wall time, the median CPU time (user +
// system), the throughput and the peak resident memory, with the ratios QUILBAR / wc -l and
// hp2xx / QUILBAR. QUILBAR runs twice a round: as it is started, on every core this process
// may use, and held to one of them with taskset; its CPU time is also given as a ratio to the
// one-core run's.
//
// usage: quilbar-bench-run --quilbar BIN --input FILE [--rounds N] [--busy] [--prep BIN]
//                          [--hp2xx BIN --hp2xx-input FILE [--hp2xx-rounds M]]
//        quilbar-bench-run --quilbar BIN --input FILE --input FILE... [--rounds N]
//        quilbar-bench-run --render BIN --stream FAMILY:FILE... [--rounds N]
//
// With more than one input, QUILBAR alone runs on one core on each of them in turn, round after
// round, and the time per byte of each is given as a ratio to the first input's: files of
// different kinds compared in the same minutes of a machine whose speed drifts.
//
// --prep: the converter alone on one core as well, `quilbar-prep FILE /dev/null` and with
// --fit, beside `quilbar FILE` (which for today's files is the converter and the plot of what
// it writes).
//
// --render: quilbar-render on one core on each printer stream in turn (its first sheet as a PNG
// to /dev/null), round after round, each stream's time given as a ratio to that of the last
// stream up to it of the first stream's family (Epson's page of the same size, the way the
// benchmark lists them): the previews of the families compared in the same minutes.
//
// --busy: the rounds run on a busy machine: as many CPU-bound competitors as there are usable
// cores are started first and ended at the end (wc -l and hp2xx are then left out).
//
// QUILBAR runs in the file's directory with the dialogue on standard input (Epson, quarter
// size, the file, one copy, no other plot) and the printer on /dev/null; every program's output
// and messages go to /dev/null too. The file's name must be one the dialogue accepts (8.3, no
// path).

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Measurement {
    double seconds = 0.0;
    double cpuSeconds = 0.0;   // user + system
    long peakKiB = 0;
};

struct Program {
    std::string name;
    std::vector<std::string> argv;
    std::string directory;   // where it runs
    std::string input;       // its standard input; empty: /dev/null
    int rounds = 0;
    std::vector<Measurement> runs;
};

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "quilbar-bench-run: %s\n", what.c_str());
    std::exit(1);
}

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; }

// Runs the program once; wall time from before the fork to after the child has been reaped,
// CPU time and peak resident memory from the child's own resource usage.
Measurement RunOnce(const Program& program) {
    int pipeEnds[2] = {-1, -1};
    if (!program.input.empty() && ::pipe(pipeEnds) != 0) Fail("pipe failed");
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) Fail("fork failed");
    if (pid == 0) {
        if (::chdir(program.directory.c_str()) != 0) _exit(126);
        const int devNull = ::open("/dev/null", O_RDWR);
        if (program.input.empty()) {
            ::dup2(devNull, STDIN_FILENO);
        } else {
            ::dup2(pipeEnds[0], STDIN_FILENO);
            ::close(pipeEnds[0]);
            ::close(pipeEnds[1]);
        }
        ::dup2(devNull, STDOUT_FILENO);
        ::dup2(devNull, STDERR_FILENO);   // notices of every round would bury the table
        ::close(devNull);
        std::vector<char*> args;
        for (const std::string& a : program.argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        _exit(127);
    }
    if (!program.input.empty()) {
        ::close(pipeEnds[0]);
        // A few bytes: they fit the pipe whether or not the child has started reading.
        if (::write(pipeEnds[1], program.input.data(), program.input.size()) !=
            static_cast<ssize_t>(program.input.size())) {
            Fail("writing the dialogue answers failed");
        }
        ::close(pipeEnds[1]);
    }
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid) Fail("wait4 failed");
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        Fail(program.name + " failed (status " + std::to_string(status) + ")");
    }
    return {std::chrono::duration<double>(end - start).count(), Seconds(usage.ru_utime) + Seconds(usage.ru_stime),
            usage.ru_maxrss};
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

double MedianSeconds(const Program& p) {
    std::vector<double> seconds;
    for (const Measurement& m : p.runs) seconds.push_back(m.seconds);
    return Median(seconds);
}

double MedianCpuSeconds(const Program& p) {
    std::vector<double> seconds;
    for (const Measurement& m : p.runs) seconds.push_back(m.cpuSeconds);
    return Median(seconds);
}

long PeakKiB(const Program& p) {
    long peak = 0;
    for (const Measurement& m : p.runs) peak = std::max(peak, m.peakKiB);
    return peak;
}

std::string Directory(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The CPUs this process may run on.
std::vector<int> UsableCpus() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    std::vector<int> cpus;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return {0};
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
    }
    return cpus;
}

// CPU-bound processes, one per usable core, each spinning until it is killed.
std::vector<pid_t> StartCompetitors(std::size_t count) {
    std::vector<pid_t> pids;
    for (std::size_t i = 0; i < count; ++i) {
        const pid_t pid = ::fork();
        if (pid < 0) Fail("fork failed");
        if (pid == 0) {
            for (;;) __asm__ volatile("" ::: "memory");   // spins, and is not optimised away
        }
        pids.push_back(pid);
    }
    return pids;
}

void EndCompetitors(const std::vector<pid_t>& pids) {
    for (pid_t pid : pids) ::kill(pid, SIGKILL);
    for (pid_t pid : pids) ::waitpid(pid, nullptr, 0);
}

}  // namespace

// The one-core runs of QUILBAR on several inputs, alternating; per byte against the first.
int CompareInputs(const std::string& quilbar, const std::vector<std::string>& inputs, int rounds) {
    const std::vector<int> cpus = UsableCpus();
    std::vector<Program> programs;
    std::vector<double> megabytes;
    for (const std::string& input : inputs) {
        struct stat info {};
        if (::stat(input.c_str(), &info) != 0) Fail("cannot read " + input);
        megabytes.push_back(static_cast<double>(info.st_size) / 1e6);
        programs.push_back({BaseName(input),
                            {"taskset", "-c", std::to_string(cpus.back()), quilbar, "--printer", "/dev/null"},
                            Directory(input), "1\n1\n" + BaseName(input) + "\n1\nN\n", rounds, {}});
        Program warm{"wc -l", {"wc", "-l", input}, ".", "", 1, {}};
        RunOnce(warm);
    }
    for (int round = 0; round < rounds; ++round) {
        for (Program& p : programs) p.runs.push_back(RunOnce(p));
    }
    std::printf("quilbar on one core, the inputs in turn\n");
    std::printf("  %-14s %9s %11s %9s %9s\n", "input", "MB", "median ms", "ns/byte", "per byte");
    const double first = MedianSeconds(programs[0]) / megabytes[0];
    for (std::size_t k = 0; k < programs.size(); ++k) {
        const double seconds = MedianSeconds(programs[k]);
        std::printf("  %-14s %9.2f %11.2f %9.3f %9.2f\n", programs[k].name.c_str(), megabytes[k], seconds * 1e3,
                    seconds * 1e3 / megabytes[k], seconds / megabytes[k] / first);
    }
    return 0;
}

// The one-core previews of printer streams, alternating; time against the last one up to it of
// the first stream's family.
int CompareRenders(const std::string& render, const std::vector<std::string>& streams, int rounds) {
    const std::string core = std::to_string(UsableCpus().back());
    std::vector<Program> programs;
    std::vector<std::string> families;
    for (const std::string& stream : streams) {
        const std::size_t colon = stream.find(':');
        if (colon == std::string::npos) Fail("a stream is FAMILY:FILE, not " + stream);
        const std::string family = stream.substr(0, colon);
        const std::string file = stream.substr(colon + 1);
        families.push_back(family);
        programs.push_back({family + " " + BaseName(file),
                            {"taskset", "-c", core, render, "-q", "--family", family, "-o", "-", file}, ".", "", rounds, {}});
        Program warm = programs.back();
        RunOnce(warm);
    }
    for (int round = 0; round < rounds; ++round) {
        for (Program& p : programs) p.runs.push_back(RunOnce(p));
    }
    std::printf("quilbar-render on one core, the streams in turn\n");
    std::printf("  %-34s %11s %11s %9s\n", "stream", "median ms", "CPU ms", "ratio");
    double base = 0.0;
    for (std::size_t k = 0; k < programs.size(); ++k) {
        const double seconds = MedianSeconds(programs[k]);
        if (families[k] == families[0]) base = seconds;
        std::printf("  %-34s %11.2f %11.2f %9.2f\n", programs[k].name.c_str(), seconds * 1e3,
                    MedianCpuSeconds(programs[k]) * 1e3, seconds / base);
    }
    return 0;
}

int main(int argc, char** argv) {
    std::string quilbar, input, hp2xx, hp2xxInput, prep, render;
    std::vector<std::string> inputs, streams;
    int rounds = 5;
    int hp2xxRounds = -1;
    bool busy = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--busy") {
            busy = true;
            continue;
        }
        if (i + 1 >= argc) Fail("option " + option + " needs a value");
        const std::string value = argv[++i];
        if (option == "--quilbar") quilbar = value;
        else if (option == "--input") inputs.push_back(input = value);
        else if (option == "--rounds") rounds = std::atoi(value.c_str());
        else if (option == "--hp2xx") hp2xx = value;
        else if (option == "--prep") prep = value;
        else if (option == "--render") render = value;
        else if (option == "--stream") streams.push_back(value);
        else if (option == "--hp2xx-input") hp2xxInput = value;
        else if (option == "--hp2xx-rounds") hp2xxRounds = std::atoi(value.c_str());
        else Fail("unknown option " + option);
    }
    if (!render.empty() && !streams.empty() && rounds >= 1) return CompareRenders(render, streams, rounds);
    if (quilbar.empty() || input.empty() || rounds < 1) {
        Fail("usage: --quilbar BIN --input FILE [--rounds N] [--busy] [--hp2xx BIN --hp2xx-input FILE [--hp2xx-rounds M]]");
    }
    if (inputs.size() > 1) return CompareInputs(quilbar, inputs, rounds);
    struct stat info {};
    if (::stat(input.c_str(), &info) != 0) Fail("cannot read " + input);
    const double megabytes = static_cast<double>(info.st_size) / 1e6;
    const std::vector<int> cpus = UsableCpus();

    const std::string answers = "1\n1\n" + BaseName(input) + "\n1\nN\n";
    std::vector<Program> programs;
    programs.push_back({"quilbar", {quilbar, "--printer", "/dev/null"}, Directory(input), answers, rounds, {}});
    programs.push_back({"quilbar 1 core", {"taskset", "-c", std::to_string(cpus.back()), quilbar, "--printer", "/dev/null"},
                        Directory(input), answers, rounds, {}});
    programs.push_back({"wc -l", {"wc", "-l", input}, ".", "", busy ? 0 : rounds, {}});
    // The command line on one core: the file as named (its reading decided while it is
    // plotted, lowered when it is today's), and --raw, the dialogue's reading with no check.
    const std::string core = std::to_string(cpus.back());
    programs.push_back({"FILE 1 core", {"taskset", "-c", core, quilbar, "--printer", "/dev/null", "-q", BaseName(input)},
                        Directory(input), "", busy ? 0 : rounds, {}});
    programs.push_back({"--raw 1 core", {"taskset", "-c", core, quilbar, "--printer", "/dev/null", "-q", "--raw", BaseName(input)},
                        Directory(input), "", busy ? 0 : rounds, {}});
    const std::size_t prepRow = programs.size();
    if (!prep.empty()) {
        programs.push_back({"prep 1 core", {"taskset", "-c", core, prep, BaseName(input), "/dev/null"}, Directory(input), "",
                            busy ? 0 : rounds, {}});
        programs.push_back({"prep --fit 1 core", {"taskset", "-c", core, prep, "--fit", BaseName(input), "/dev/null"},
                            Directory(input), "", busy ? 0 : rounds, {}});
    }
    const std::size_t hp2xxRow = programs.size();
    if (!hp2xx.empty() && !busy) {
        // 72 dots an inch and a width of 149.6 mm make hp2xx's picture 432 dots wide; the
        // height limit is set out of the way, so that the width decides.
        programs.push_back({"hp2xx", {hp2xx, "-q", "-m", "pbm", "-d", "72", "-w", "149.6", "-h", "300", "-f",
                                      "/dev/null", hp2xxInput},
                            Directory(hp2xxInput), "", hp2xxRounds < 0 ? rounds : hp2xxRounds, {}});
    }

    // The file comes into the page cache before anything is timed.
    Program warm = programs[2];
    RunOnce(warm);
    const std::vector<pid_t> competitors = busy ? StartCompetitors(cpus.size()) : std::vector<pid_t>{};
    for (int round = 0; round < rounds; ++round) {
        for (Program& p : programs) {
            if (round < p.rounds) p.runs.push_back(RunOnce(p));
        }
    }
    EndCompetitors(competitors);

    std::printf("%s  %.2f MB%s\n", input.c_str(), megabytes,
                busy ? ("  busy: " + std::to_string(competitors.size()) + " CPU-bound competitors").c_str() : "");
    std::printf("  %-15s %11s %11s %9s %9s %8s %13s %5s\n", "program", "median ms", "CPU ms", "CPU/1core", "MB/s",
                "ns/byte", "peak RSS KiB", "runs");
    const double oneCoreCpu = MedianCpuSeconds(programs[1]);
    for (const Program& p : programs) {
        if (p.runs.empty()) continue;
        const double seconds = MedianSeconds(p);
        const double cpu = MedianCpuSeconds(p);
        std::printf("  %-15s %11.2f %11.2f %9.2f %9.1f %8.3f %13ld %5zu\n", p.name.c_str(), seconds * 1e3, cpu * 1e3,
                    cpu / oneCoreCpu, megabytes / seconds, seconds * 1e3 / megabytes, PeakKiB(p), p.runs.size());
    }
    const double quilbarSeconds = MedianSeconds(programs[0]);
    std::printf("  quilbar / quilbar 1 core = %.2f", quilbarSeconds / MedianSeconds(programs[1]));
    if (!programs[2].runs.empty()) std::printf("   quilbar / wc -l = %.2f", quilbarSeconds / MedianSeconds(programs[2]));
    const bool hp2xxRan = programs.size() > hp2xxRow && !programs[hp2xxRow].runs.empty();
    if (hp2xxRan) std::printf("   hp2xx / quilbar = %.1f", MedianSeconds(programs[hp2xxRow]) / quilbarSeconds);
    if (!programs[3].runs.empty()) {
        std::printf("\n  quilbar FILE / quilbar --raw FILE = %.3f", MedianSeconds(programs[3]) / MedianSeconds(programs[4]));
        if (hp2xxRan) std::printf("   hp2xx / quilbar FILE = %.1f", MedianSeconds(programs[hp2xxRow]) / MedianSeconds(programs[3]));
    }
    if (prepRow < hp2xxRow && !programs[prepRow].runs.empty()) {
        const double prepSeconds = MedianSeconds(programs[prepRow]);
        std::printf("\n  prep --fit / prep = %.2f   quilbar FILE / prep = %.2f", MedianSeconds(programs[prepRow + 1]) / prepSeconds,
                    MedianSeconds(programs[3]) / prepSeconds);
    }
    std::printf("\n");
    return 0;
}
