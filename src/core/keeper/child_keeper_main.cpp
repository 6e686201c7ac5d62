// tarvisk-child-keeper TOOL [ARGUMENT...]: runs an outside tool so that
// nothing it starts outlives the program (Linux).
//
// The program's runner starts this in the tool's place, in a group of its
// own, with the parent-death signal set. The parent-death signal reaches
// only the process it was set in, so a descendant that left the tool's group
// (setsid, a daemon's double fork) would live on after a program killed
// outright, with whatever its command line carries (the session's pass
// phrase). The keeper is the sub-reaper of everything the tool starts: an
// orphan below it becomes its child rather than init's, so it always knows
// them. It ends when the tool ends, or when the program does, a killed
// program included; first it kills every process left below it.
//
// The tool inherits the standard streams and the environment; its exit
// status is the keeper's (128 + the signal for a tool ended by one). A tool
// that cannot be started writes its errno to descriptor 3, which the runner
// reads to tell a start failure from a run.

// Linux only: elsewhere the runner starts tools directly.
#if defined(__linux__)

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr int REPORT_FD = 3;
constexpr int CANNOT_START = 127;
// A process stuck in the kernel cannot be waited for for ever: past this
// many rounds of 2 ms the keeper leaves what is left.
constexpr int MAX_ROUNDS = 2500;

void report(int code) {
    [[maybe_unused]] const auto wrote = ::write(REPORT_FD, &code, sizeof code);
}

bool all_digits(const char* text) {
    if (!*text) return false;
    for (; *text; ++text)
        if (*text < '0' || *text > '9') return false;
    return true;
}

pid_t number(const char* digits) {
    pid_t n = 0;
    for (; *digits >= '0' && *digits <= '9'; ++digits) n = n * 10 + (*digits - '0');
    return n;
}

// The parent of the process /proc/`name`, from its stat line; -1 when it cannot be read.
pid_t parent_of(const char* name) {
    char path[64] = "/proc/";
    std::size_t at = std::strlen(path);
    for (const char* c = name; *c && at < sizeof path - 8; ++c) path[at++] = *c;
    std::memcpy(path + at, "/stat", 6);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char stat[512];
    const ssize_t got = ::read(fd, stat, sizeof stat - 1);
    ::close(fd);
    if (got <= 0) return -1;
    stat[got] = '\0';
    // "PID (NAME) STATE PARENT …": the name may hold ")" itself, so the last one ends it.
    const char* end = std::strrchr(stat, ')');
    if (!end || end[1] != ' ' || end[2] == '\0' || end[3] != ' ') return -1;
    return number(end + 4);
}

// Kills every process whose parent is `parent`.
void kill_children_of(pid_t parent) {
    const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0) return;
    alignas(dirent64) char entries[16384];
    for (;;) {
        const ssize_t got = ::getdents64(proc, entries, sizeof entries);
        if (got <= 0) break;
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
            at += entry->d_reclen;
            if (all_digits(entry->d_name) && parent_of(entry->d_name) == parent) ::kill(number(entry->d_name), SIGKILL);
        }
    }
    ::close(proc);
}

// Kills whatever is left below the keeper until nothing is left to reap.
// Each round kills its children; their own children then become its
// children, and go in the next round.
void end_everything_below() {
    const pid_t self = ::getpid();
    const timespec pause{0, 2 * 1000 * 1000};
    for (int round = 0; round < MAX_ROUNDS; ++round) {
        int status = 0;
        pid_t reaped;
        while ((reaped = ::waitpid(-1, &status, WNOHANG)) > 0) {
        }
        if (reaped < 0 && errno == ECHILD) return;
        kill_children_of(self);
        ::nanosleep(&pause, nullptr);
    }
}

int exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return CANNOT_START;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return CANNOT_START;
    // The two signals it waits for are held, so that they wait for it.
    sigset_t waited, none;
    sigemptyset(&none);
    sigemptyset(&waited);
    sigaddset(&waited, SIGCHLD);
    sigaddset(&waited, SIGTERM);
    ::sigprocmask(SIG_SETMASK, &waited, nullptr);
    // The runner set the parent-death signal to KILL: until here the keeper
    // dies with the program at once, from here it is told, and ends all first.
    const pid_t program = ::getppid();
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        report(errno);
        return CANNOT_START;
    }
    if (::getppid() != program) return 128 + SIGKILL;
    ::fcntl(REPORT_FD, F_SETFD, FD_CLOEXEC);
    const pid_t keeper = ::getpid();
    const pid_t tool = ::fork();
    if (tool == 0) {
        // The tool goes with its keeper, and takes every signal as it comes.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != keeper) ::_exit(CANNOT_START);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execv(argv[1], argv + 1);
        report(errno);
        ::_exit(CANNOT_START);
    }
    if (tool < 0) {
        report(errno);
        return CANNOT_START;
    }
    // The tool holds the streams now: the runner sees them close when it and
    // all it started are gone, not when the keeper is.
    ::close(REPORT_FD);
    ::close(STDIN_FILENO);
    ::close(STDOUT_FILENO);
    ::close(STDERR_FILENO);
    int status = 0;
    bool ended = false;
    while (!ended) {
        siginfo_t info;
        const int sig = ::sigwaitinfo(&waited, &info);
        // The way out's TERM reaches the tool as well; only the program's end is the keeper's business.
        if (sig == SIGTERM && ::getppid() != program) break;
        if (sig != SIGCHLD) continue;
        int child_status = 0;
        pid_t child;
        while ((child = ::waitpid(-1, &child_status, WNOHANG)) > 0)
            if (child == tool) {
                status = child_status;
                ended = true;
            }
    }
    ::kill(tool, SIGKILL);
    end_everything_below();
    return ended ? exit_code_of(status) : 128 + SIGKILL;
}

#endif  // __linux__
