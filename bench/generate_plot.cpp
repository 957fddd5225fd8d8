// quilbar-bench-gen: writes one benchmark plot file.
// usage: quilbar-bench-gen drawing|labels|vectors|points|mixed|longpd|pstoedit BYTES OUTPUT [SEED]

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "plot_generator.h"

// Turns the command line into one call of WritePlotFile. A bad argument count or kind exits with
// 2, a failed open or write with 1. An output name of "-" selects stdout, and a run without SEED
// uses a fixed one, so repeated runs give the same bytes.
int main(int argc, char** argv) {
    quilbar::bench::PlotKind kind{};
    if ((argc != 4 && argc != 5) || !quilbar::bench::ParsePlotKind(argv[1], kind)) {
        std::fputs("usage: quilbar-bench-gen drawing|labels|vectors|points|mixed|longpd|pstoedit BYTES OUTPUT [SEED]\n", stderr);
        return 2;
    }
    const long long bytes = std::strtoll(argv[2], nullptr, 10);
    const std::uint64_t seed = argc == 5 ? std::strtoull(argv[4], nullptr, 10) : 19830728u;
    std::FILE* out = std::string_view(argv[3]) == "-" ? stdout : std::fopen(argv[3], "wb");
    if (out == nullptr || bytes <= 0) {
        std::perror(argv[3]);
        return 1;
    }
    quilbar::bench::WritePlotFile(out, kind, bytes, seed);
    // ferror must come first, since a closed stream cannot be queried. Closing, or flushing for
    // stdout, then reports failures of data still buffered.
    if (std::ferror(out) != 0 || (out != stdout && std::fclose(out) != 0) || (out == stdout && std::fflush(out) != 0)) {
        std::perror(argv[3]);
        return 1;
    }
    return 0;
}
