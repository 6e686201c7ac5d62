#include "device/host/host_process.h"

// The helper is POSIX only: Windows loads its device plug-in in-process.
#if !defined(_WIN32)


#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <thread>
#include <vector>

#include "core/process_groups.h"
#include "device/device_backend.h"
#include "device/host/host_messages.h"

extern char** environ;

namespace device_host {
namespace {

using device_backend::BackendError;
using device_backend::FailureKind;

constexpr auto END_GRACE = std::chrono::milliseconds(1500);

[[noreturn]] void start_failed(const std::string& why) {
    throw BackendError(FailureKind::Other, "the device helper could not be started: " + why);
}

std::string how_it_ended(int status) {
    if (WIFSIGNALED(status)) return "the device helper ended on signal " + std::to_string(WTERMSIG(status));
    if (WIFEXITED(status)) return "the device helper ended with status " + std::to_string(WEXITSTATUS(status));
    return "the device helper ended";
}

// A pipe neither end of which another child inherits (on macOS, where the
// flag is set just after, one started in that instant by another thread could).
bool closed_on_exec_pipe(int ends[2]) {
#if defined(__APPLE__)
    if (::pipe(ends) != 0) return false;
    ::fcntl(ends[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(ends[1], F_SETFD, FD_CLOEXEC);
    return true;
#else
    return ::pipe2(ends, O_CLOEXEC) == 0;
#endif
}

}  // namespace

HostProcess::HostProcess(const std::string& executable) {
    // A helper that died is found by the failing write, not by a signal that would end the program.
    static const bool broken_pipes_ignored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    (void)broken_pipes_ignored;
    int input[2], output[2];
    if (!closed_on_exec_pipe(input)) start_failed(std::strerror(errno));
    if (!closed_on_exec_pipe(output)) {
        const int code = errno;
        ::close(input[0]);
        ::close(input[1]);
        start_failed(std::strerror(code));
    }
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&files, output[1], STDOUT_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // Its environment carries the run's marker, as every child's does.
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry)
        if (std::strncmp(*entry, "TARVISK_RUN=", 12) != 0) entries.emplace_back(*entry);
    entries.push_back(process_groups::new_run_marker());
    std::vector<char*> env;
    for (auto& e : entries) env.push_back(e.data());
    env.push_back(nullptr);
    std::string program = executable;
    char* argv[] = {program.data(), nullptr};

    const int spawned = ::posix_spawn(&pid_, program.c_str(), &files, &attributes, argv, env.data());
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    ::close(input[0]);
    ::close(output[1]);
    if (spawned != 0) {
        ::close(input[1]);
        ::close(output[0]);
        start_failed(executable + ": " + std::strerror(spawned));
    }
    if (const char* address = std::getenv("USBMUXD_SOCKET_ADDRESS")) usbmux_address_ = address;
    to_helper_ = input[1];
    from_helper_ = output[0];
    // Our end only: a helper that stops reading must not hold a write up past its time.
    ::fcntl(to_helper_, F_SETFL, ::fcntl(to_helper_, F_GETFL) | O_NONBLOCK);
    alive_ = true;
}

HostProcess::~HostProcess() {
    if (to_helper_ >= 0) ::close(to_helper_);
    if (!reaped_ && pid_ > 0) {
        const auto deadline = std::chrono::steady_clock::now() + END_GRACE;
        while (::waitpid(pid_, &status_, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                ::kill(-pid_, SIGKILL);
                ::kill(pid_, SIGKILL);
                while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
                }
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    if (from_helper_ >= 0) ::close(from_helper_);
}

void HostProcess::end_now() {
    alive_ = false;
    if (reaped_) return;
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
}

void HostProcess::died() {
    // Its output closed or broke: it is gone or going. Whatever is left of it goes now.
    end_now();
    throw BackendError(FailureKind::HelperEnded, how_it_ended(status_));
}

void HostProcess::ended_for_silence(const std::string& op, Patience patience, bool progressed) {
    end_now();
    const auto seconds = [](std::chrono::milliseconds ms) { return std::to_string((ms.count() + 999) / 1000); };
    throw BackendError(FailureKind::Silent,
                       progressed ? "the device helper reported no progress of " + op + " for " +
                                        seconds(patience.after_progress) + " s and was ended"
                                  : "the device helper gave no answer to " + op + " within " +
                                        seconds(patience.answer) + " s and was ended");
}

bool HostProcess::gone() {
    if (!alive_) return true;
    if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
        reaped_ = true;
        alive_ = false;
        return true;
    }
    pollfd output{from_helper_, POLLIN, 0};
    if (::poll(&output, 1, 0) > 0 && output.revents != 0) {
        end_now();
        return true;
    }
    return false;
}

plist_value::Value HostProcess::call(const plist_value::Value& request, Patience patience,
                                     const std::function<void(const plist_value::Value&)>& progress) {
    if (!alive_) died();
    // Registered while it works, so the way out ends a helper that holds up a
    // job; an idle one ends by itself when its input closes, and is no
    // zombie for the way out to wait on.
    struct Working {
        explicit Working(pid_t p) : pid(p) { process_groups::add(pid); }
        ~Working() { process_groups::remove(pid); }
        pid_t pid;
    } working(pid_);
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + patience.answer;
    bool late = false;
    const WaitReady wait = [&](int fd, bool for_write) {
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                late = true;
                return false;
            }
            pollfd ready{fd, static_cast<short>(for_write ? POLLOUT : POLLIN), 0};
            const int got = ::poll(&ready, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
            // Ready, or closed or broken: the read or write that follows says which.
            if (got > 0) return true;
            if (got < 0 && errno != EINTR) return false;
        }
    };
    const std::string op = text_at(request, "op");
    if (!write_frame(to_helper_, request, wait)) {
        if (late) ended_for_silence(op, patience, false);
        // It never read a whole request: nothing of it was done.
        end_now();
        throw NotDelivered(FailureKind::HelperEnded, how_it_ended(status_));
    }
    bool progressed = false;
    for (;;) {
        plist_value::Value answer;
        if (!read_frame(from_helper_, answer, wait)) {
            if (late) ended_for_silence(op, patience, progressed);
            died();
        }
        if (const auto* result = answer.find("result")) return *result;
        if (const auto* step = answer.find("progress")) {
            if (patience.after_progress.count() > 0) {
                deadline = Clock::now() + patience.after_progress;
                progressed = true;
            }
            if (progress) progress(*step);
            continue;
        }
        const auto kind = number_at(answer, "failure");
        if (!kind) died();
        const auto known = *kind >= 0 && *kind <= static_cast<std::int64_t>(FailureKind::Other);
        throw BackendError(known ? static_cast<FailureKind>(*kind) : FailureKind::Other, text_at(answer, "text"));
    }
}

}  // namespace device_host

#endif  // !_WIN32
