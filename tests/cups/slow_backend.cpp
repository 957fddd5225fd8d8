// slow: a CUPS backend for the tests that takes a job's bytes as slowly as a dot-matrix printer
// does, 256 bytes every 2 ms, into the file its device URI names (slow:PATH), and makes
// PATH.done when its input has ended. Like a backend that still has its printer, it goes on
// reading after the scheduler's SIGTERM, until the filter before it has ended.

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc == 1) {
        std::puts("direct slow \"Unknown\" \"A slow printer for the tests\"");
        return 0;
    }
    std::signal(SIGTERM, SIG_IGN);
    const char* uri = std::getenv("DEVICE_URI");
    if (uri == nullptr || std::strncmp(uri, "slow:", 5) != 0) return 1;
    const std::string path = uri + 5;
    const int in = argc == 7 ? ::open(argv[6], O_RDONLY) : STDIN_FILENO;
    const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) return 1;
    char block[256];
    for (;;) {
        const ssize_t got = ::read(in, block, sizeof block);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        if (::write(out, block, static_cast<std::size_t>(got)) != got) return 1;
        ::usleep(2000);
    }
    ::close(out);
    ::close(::open((path + ".done").c_str(), O_WRONLY | O_CREAT, 0644));
    return 0;
}
