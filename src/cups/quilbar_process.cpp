/*
 * Runs quilbar as a child process, relays its standard error to the log and reports how it ended.
 * RunQuilbar first blocks SIGTERM and opens a signalfd for it, then makes a pipe, spawns the child
 * with the pipe as its standard error, and closes its own write end. RelayUntilEnd then polls the
 * pipe and the signalfd together until the pipe ends, and Reap collects the exit status. The order
 * matters: the signal must be blocked before the child exists, and the write end closed before the
 * relay waits for the end of the pipe.
 */
#include "cups/quilbar_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string_view>

#include "cups/plot_job.h"

namespace quilbar::cups {

namespace {

// Lines longer than this are cut: a log line is at most 1024 bytes of text anyway.
constexpr std::size_t maxLineBytes = 4096;

// Closes a file descriptor when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { Reset(); }
    int get() const { return fd_; }
    // May be called early and again by the destructor: fd_ becomes -1, so the number is not closed
    // twice.
    void Reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// Blocks SIGTERM for the filter while quilbar runs, so that it arrives through a signalfd
// instead of ending the filter; the old mask is put back at the end.
class TerminationWatch {
public:
    TerminationWatch() : fd_(BlockedTermination(previous_)) {}
    TerminationWatch(const TerminationWatch&) = delete;
    TerminationWatch& operator=(const TerminationWatch&) = delete;
    ~TerminationWatch() {
        fd_.Reset();
        ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    int fd() const { return fd_.get(); }
    // Takes the pending SIGTERMs; true when there was one.
    bool Take() const {
        // Reads until the descriptor is empty, which ends the loop only because the signalfd is
        // nonblocking.
        signalfd_siginfo info;
        bool any = false;
        while (::read(fd_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) any = true;
        return any;
    }

private:
    static int BlockedTermination(sigset_t& previous) {
        sigset_t terminate;
        sigemptyset(&terminate);
        sigaddset(&terminate, SIGTERM);
        ::pthread_sigmask(SIG_BLOCK, &terminate, &previous);
        return ::signalfd(-1, &terminate, SFD_CLOEXEC | SFD_NONBLOCK);
    }

    // Filled while fd_ is being initialized, so it has to stay declared before fd_.
    sigset_t previous_;
    Descriptor fd_;
};

// Pairs the init and destroy calls of the two spawn objects, so that they are released on each way
// out of SpawnQuilbar.
class SpawnSettings {
public:
    SpawnSettings() {
        ::posix_spawn_file_actions_init(&actions_);
        ::posix_spawnattr_init(&attributes_);
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;
    ~SpawnSettings() {
        ::posix_spawn_file_actions_destroy(&actions_);
        ::posix_spawnattr_destroy(&attributes_);
    }
    posix_spawn_file_actions_t* actions() { return &actions_; }
    posix_spawnattr_t* attributes() { return &attributes_; }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

// Splits quilbar's standard error into lines and writes each to the log as it is complete.
class LineRelay {
public:
    LineRelay(NoticeRelay& notices, std::FILE* log, std::string& lastNotice)
        : notices_(notices), log_(log), lastNotice_(lastNotice) {
        line_.reserve(256);
    }

    // A line may arrive in several reads, so its start stays in line_ between calls. Bytes past
    // maxLineBytes are dropped until the line feed, and the next line starts afresh.
    void Take(std::string_view bytes) {
        for (const char c : bytes) {
            if (c == '\n') {
                Flush();
            } else if (line_.size() < maxLineBytes) {
                line_ += c;
            }
        }
    }
    void Flush() {
        // Blank lines are not logged, and the final call finds nothing to do when the output ended
        // with a line feed.
        if (line_.empty()) return;
        std::fputs(RelayedLines(notices_, line_).c_str(), log_);
        std::fflush(log_);
        const bool notice = std::string_view(line_).starts_with("quilbar: ");
        // Other lines count only until the first notice: after "quilbar: a.plt: printed", a later
        // line without the tag no longer replaces it.
        if (notice || !noticeSeen_) lastNotice_ = Titled(notices_, line_);
        noticeSeen_ = noticeSeen_ || notice;
        line_.clear();
    }

private:
    NoticeRelay& notices_;
    std::FILE* log_;
    std::string& lastNotice_;
    bool noticeSeen_ = false;
    std::string line_;
};

// Starts quilbar with its standard error on errorWrite; 0, or the errno of what failed.
int SpawnQuilbar(const std::string& program, const std::vector<std::string>& arguments, bool readsStandardInput,
                 int errorWrite, pid_t& child) {
    // The scheduler's back and side channels (descriptors 3 and 4) are not quilbar's business.
    for (int fd = 3; fd <= 4; ++fd) {
        // -1 means the descriptor is not open, and there is nothing to mark. Close-on-exec keeps
        // it from quilbar while it stays open in the filter.
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags != -1) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }

    SpawnSettings spawn;
    if (!readsStandardInput) ::posix_spawn_file_actions_addopen(spawn.actions(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(spawn.actions(), errorWrite, STDERR_FILENO);
    // The child would inherit the filter's mask with SIGTERM blocked, and the signal passed on at
    // a cancellation would stay pending.
    sigset_t none;
    sigemptyset(&none);
    ::posix_spawnattr_setsigmask(spawn.attributes(), &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec, so SIGPIPE, which the filter ignores, is set
    // back to its default for quilbar; so is SIGTERM.
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
    ::posix_spawnattr_setsigdefault(spawn.attributes(), &defaults);
    ::posix_spawnattr_setflags(spawn.attributes(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> environment = {"PATH=/usr/bin:/bin"};
    // Only an absolute path is passed on.
    if (const char* temporary = std::getenv("TMPDIR"); temporary != nullptr && temporary[0] == '/') {
        environment.push_back(std::string("TMPDIR=") + temporary);
    }
    std::vector<char*> environmentEntries;
    // The pointers refer to the strings in environment, which must not change from here until
    // posix_spawn returns.
    for (std::string& entry : environment) environmentEntries.push_back(entry.data());
    environmentEntries.push_back(nullptr);
    // posix_spawn wants pointers to non-const characters, so the arguments are copied; the
    // program's path comes first as argv[0].
    std::vector<std::string> argumentCopies;
    argumentCopies.reserve(arguments.size() + 1);
    argumentCopies.push_back(program);
    argumentCopies.insert(argumentCopies.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : argumentCopies) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // Takes the program as a path with no search through PATH, and returns the error number itself
    // instead of setting errno.
    return ::posix_spawn(&child, program.c_str(), spawn.actions(), spawn.attributes(), argv.data(),
                         environmentEntries.data());
}

// Relays quilbar's standard error until quilbar closes it, passing a SIGTERM to the filter on
// to quilbar once, and killing quilbar when it has not ended killDelaySeconds after that.
void RelayUntilEnd(int errorRead, const TerminationWatch& termination, pid_t child, int killDelaySeconds,
                   LineRelay& relay, QuilbarRun& run) {
    // Has no meaning until run.canceled is set, and is not read before that.
    std::chrono::steady_clock::time_point killAt;
    bool killed = false;
    char buffer[4096];
    while (true) {
        pollfd watched[2] = {{errorRead, POLLIN, 0}, {termination.fd(), POLLIN, 0}};
        // Without a cancellation, or once SIGKILL has been sent, poll waits with no time limit.
        int timeout = -1;
        if (run.canceled && !killed) {
            // Worked out anew on each round, so that output does not extend the delay: with 20
            // seconds given and a line arriving after 5, the next wait is about 15000 ms.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(killAt - std::chrono::steady_clock::now());
            timeout = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
        const int ready = ::poll(watched, 2, timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Only a wait with a time limit can end this way, so a cancellation has been passed on and
        // its delay is over. The loop then goes on, to relay what is left in the pipe.
        if (ready == 0) {
            // quilbar did not end after the cancellation: it must not outlive the job.
            ::kill(child, SIGKILL);
            killed = true;
            continue;
        }
        // Take comes before the test of run.canceled so that repeated SIGTERMs are read as well;
        // left unread, they would make each poll return at once.
        if ((watched[1].revents & POLLIN) && termination.Take() && !run.canceled) {
            run.canceled = true;
            ::kill(child, SIGTERM);
            killAt = std::chrono::steady_clock::now() + std::chrono::seconds(killDelaySeconds);
        }
        // POLLHUP can come while data is still in the pipe, so reading goes on until read returns
        // 0.
        if (watched[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t got = ::read(errorRead, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            relay.Take(std::string_view(buffer, static_cast<std::size_t>(got)));
        }
    }
    // The last line may have come without a line feed.
    relay.Flush();
}

// If waitpid fails, run.end stays notStarted and status holds the errno, as for a failed start.
void Reap(pid_t child, QuilbarRun& run) {
    int status = 0;
    // Until this call succeeds the child's process id cannot be given to another process, so the
    // signals RelayUntilEnd sends reach quilbar.
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            run.status = errno;
            return;
        }
    }
    if (WIFEXITED(status)) {
        run.end = QuilbarRun::End::exited;
        run.status = WEXITSTATUS(status);
    } else {
        run.end = QuilbarRun::End::killed;
        run.status = WTERMSIG(status);
    }
}

}  // namespace

QuilbarRun RunQuilbar(const std::string& program, const std::vector<std::string>& arguments,
                      bool readsStandardInput, NoticeRelay& notices, std::FILE* log, int killDelaySeconds) {
    // Starts as notStarted, so the early returns below need to set only the status.
    QuilbarRun run;
    // Comes before the spawn: a SIGTERM arriving in between stays pending, and the first poll
    // picks it up.
    TerminationWatch termination;
    if (termination.fd() < 0) {
        run.status = errno;
        return run;
    }
    int errorPipe[2];
    // Close-on-exec keeps both ends out of quilbar; the copy dup2 makes as its standard error does
    // not carry the flag.
    if (::pipe2(errorPipe, O_CLOEXEC) != 0) {
        run.status = errno;
        return run;
    }
    Descriptor errorRead(errorPipe[0]);
    Descriptor errorWrite(errorPipe[1]);
    pid_t child = -1;
    if (const int failure = SpawnQuilbar(program, arguments, readsStandardInput, errorWrite.get(), child); failure != 0) {
        run.status = failure;
        return run;
    }
    // While the filter held a write end itself, the pipe would not report its end, and the relay
    // would wait forever after quilbar had gone.
    errorWrite.Reset();
    // Writes straight into run.lastNotice through a reference, so run has to outlive the relay.
    LineRelay relay(notices, log, run.lastNotice);
    RelayUntilEnd(errorRead.get(), termination, child, killDelaySeconds, relay, run);
    Reap(child, run);
    return run;
}

}  // namespace quilbar::cups
