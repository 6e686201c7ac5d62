#include "core/process_runner.h"

#include "core/process_groups.h"

#include <QString>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>

#include <atomic>
#include <thread>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#include <unistd.h>
extern char** environ;
#endif

namespace process_runner {

namespace {

// The length of the valid UTF-8 sequence at `i`, or 0.
std::size_t valid_sequence(const std::string& s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return 1;
    std::size_t extra;
    std::uint32_t min;
    if ((c & 0xE0) == 0xC0) extra = 1, min = 0x80;
    else if ((c & 0xF0) == 0xE0) extra = 2, min = 0x800;
    else if ((c & 0xF8) == 0xF0) extra = 3, min = 0x10000;
    else return 0;
    if (i + extra >= s.size()) return 0;
    std::uint32_t cp = c & (0x3F >> extra);
    for (std::size_t k = 1; k <= extra; ++k) {
        const auto next = static_cast<unsigned char>(s[i + k]);
        if ((next & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (next & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return extra + 1;
}

}  // namespace

namespace {

std::u16string quoted_argument(const std::u16string& arg) {
    if (!arg.empty() && arg.find_first_of(u" \t\n\v\"") == std::u16string::npos) return arg;
    std::u16string out = u"\"";
    for (auto it = arg.begin();; ++it) {
        std::size_t backslashes = 0;
        while (it != arg.end() && *it == u'\\') ++it, ++backslashes;
        if (it == arg.end()) {
            // Doubled, so the closing quote stays a quote.
            out.append(backslashes * 2, u'\\');
            break;
        }
        if (*it == u'"') out.append(backslashes * 2 + 1, u'\\');
        else out.append(backslashes, u'\\');
        out.push_back(*it);
    }
    out.push_back(u'"');
    return out;
}

}  // namespace

std::u16string windows_command_line(const std::vector<std::string>& argv) {
    std::u16string command;
    for (const auto& a : argv) {
        if (!command.empty()) command.push_back(u' ');
        command += quoted_argument(QString::fromUtf8(a.data(), qsizetype(a.size())).toStdU16String());
    }
    return command;
}

namespace {

std::mutex& keeper_mutex() {
    static std::mutex mutex;
    return mutex;
}
std::string& keeper_path() {
    static std::string path;
    return path;
}

// The keeper children start under, or empty: none.
[[maybe_unused]] std::string current_keeper() {
    std::lock_guard lock(keeper_mutex());
    return keeper_path();
}

}  // namespace

void use_keeper([[maybe_unused]] const std::filesystem::path& keeper) {
#if defined(__linux__)
    std::error_code ec;
    const bool there = std::filesystem::is_regular_file(keeper, ec);
    std::lock_guard lock(keeper_mutex());
    keeper_path() = there ? keeper.string() : std::string();
#endif
}

std::string utf8_replacing_invalid(std::string bytes) {
    // Tools print megabytes of log lines: valid text is handed on as it is.
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto n = valid_sequence(bytes, i);
        if (n == 0) break;
        i += n;
    }
    if (i == bytes.size()) return bytes;
    std::string out(bytes, 0, i);
    while (i < bytes.size()) {
        const auto n = valid_sequence(bytes, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(bytes, i, n);
            i += n;
        }
    }
    return out;
}

#if !defined(_WIN32)
namespace {

using Clock = std::chrono::steady_clock;

struct Pipe {
    int read = -1, write = -1;
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw StartFailed(std::strerror(errno));
        read = fds[0], write = fds[1];
    }
    ~Pipe() {
        close_read();
        close_write();
    }
    void close_read() {
        if (read >= 0) ::close(read);
        read = -1;
    }
    void close_write() {
        if (write >= 0) ::close(write);
        write = -1;
    }
};

int exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Where a keeper finds the pipe that tells the runner its tool did not start.
constexpr int KEEPER_REPORT_FD = 3;

// Our environment and the run's marker, which the child's descendants inherit.
std::vector<std::string> child_environment(const std::string& marker) {
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry)
        if (std::strncmp(*entry, "TARVISK_RUN=", 12) != 0) entries.emplace_back(*entry);
    entries.push_back(marker);
    return entries;
}

// Starts the child in a group of its own, its input empty, its output into
// the pipes. On Linux it is also told when the thread that started it ends
// for any reason, a killed or crashed program included, so a tool never
// keeps writing into our folders after us (the runner's thread waits for the
// child, so that thread ends only with the program or after the child): a
// tool started directly is killed, a keeper ends its tool and all below it.
// Between fork and exec only calls safe in a forked copy of a threaded
// program are made; exec's failure comes back through a pipe closed on exec.
//
// Under a keeper (Linux), the keeper is what is started here, with the tool
// and its arguments after it; it reports a tool that cannot be started on
// descriptor 3, which is this pipe.
pid_t start_child(const std::vector<char*>& args, const std::vector<char*>& env, int out, int err, bool kept) {
    Pipe exec_failure;
    const int null_input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_input < 0) throw StartFailed(std::strerror(errno));
    sigset_t none;
    sigemptyset(&none);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
#if defined(__linux__)
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
#else
        (void)parent;
#endif
        ::setpgid(0, 0);
        struct sigaction defaults {};
        defaults.sa_handler = SIG_DFL;
        for (int signal_number = 1; signal_number < NSIG; ++signal_number)
            ::sigaction(signal_number, &defaults, nullptr);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (::dup2(null_input, STDIN_FILENO) < 0 || ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(err, STDERR_FILENO) < 0 ||
            (kept && (exec_failure.write == KEEPER_REPORT_FD ? ::fcntl(KEEPER_REPORT_FD, F_SETFD, 0)
                                                             : ::dup2(exec_failure.write, KEEPER_REPORT_FD)) < 0)) {
            const int code = errno;
            [[maybe_unused]] auto written = ::write(exec_failure.write, &code, sizeof code);
            ::_exit(127);
        }
        ::execve(args[0], args.data(), env.data());
        const int code = errno;
        [[maybe_unused]] auto written = ::write(exec_failure.write, &code, sizeof code);
        ::_exit(127);
    }
    const int fork_error = errno;
    ::close(null_input);
    if (pid < 0) throw StartFailed(std::strerror(fork_error));
    ::setpgid(pid, pid);  // also here, so the group exists before anyone signals it
    exec_failure.close_write();
    int code = 0;
    ssize_t got;
    while ((got = ::read(exec_failure.read, &code, sizeof code)) < 0 && errno == EINTR) {
    }
    if (got == static_cast<ssize_t>(sizeof code)) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        throw StartFailed(std::strerror(code));
    }
    return pid;
}

// While it runs, the child's group is known to the way out of the program.
struct RegisteredGroup {
    pid_t pid;
    std::string marker;
    RegisteredGroup(pid_t p, std::string m) : pid(p), marker(std::move(m)) { process_groups::add(pid); }
    ~RegisteredGroup() {
        // Whatever the tool left behind in its group, or outside it with our marker, ends with it.
        process_groups::kill_run(pid, marker);
        process_groups::remove(pid);
    }
};

}  // namespace

RunResult SystemProcessRunner::run(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                                   std::stop_token stop) {
    if (argv.empty()) throw StartFailed("пустая команда");
    const auto deadline = Clock::now() + limit;
    Pipe out, err;
    std::vector<char*> args;
    const std::string keeper = current_keeper();
    if (!keeper.empty()) args.push_back(const_cast<char*>(keeper.c_str()));
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const std::string marker = process_groups::new_run_marker();
    auto environment = child_environment(marker);
    std::vector<char*> env;
    for (auto& e : environment) env.push_back(e.data());
    env.push_back(nullptr);
    const pid_t pid = start_child(args, env, out.write, err.write, !keeper.empty());
    RegisteredGroup group(pid, marker);
    out.close_write();
    err.close_write();
    // A wider pipe means fewer wake-ups for a chatty child (best effort).
#if defined(F_SETPIPE_SZ)
    ::fcntl(out.read, F_SETPIPE_SZ, 1 << 20);
#endif

    std::string out_bytes, err_bytes;
    std::vector<char> chunk(1 << 20);
    char* buffer = chunk.data();
    pollfd fds[2] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}};
    int open_streams = 2;
    int status = 0;
    bool reaped = false;
    Clock::time_point drain_until{};
    auto ms_until = [](Clock::time_point t) {
        return std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count());
    };
    for (;;) {
        if (!reaped) {
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid) {
                reaped = true;
                // What the tool wrote is read to its end; a descendant that
                // keeps the pipes open is given only a short grace.
                drain_until = Clock::now() + OUTPUT_DRAIN_GRACE;
            }
        }
        if (reaped && (open_streams == 0 || Clock::now() >= drain_until)) break;
        if (!reaped && (Clock::now() >= deadline || stop.stop_requested())) {
            process_groups::kill_run(pid, marker);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            if (stop.stop_requested()) throw Cancelled("stopped");
            throw TimedOut("time limit");
        }
        // The child's exit is noticed within this many milliseconds even while a descendant holds the pipes.
        const long long wait_ms = reaped ? ms_until(drain_until) : std::min<long long>(ms_until(deadline), 50);
        if (open_streams == 0) {
            ::poll(nullptr, 0, static_cast<int>(std::min<long long>(wait_ms, 20)));
            continue;
        }
        const int ready = ::poll(fds, 2, static_cast<int>(wait_ms));
        if (ready < 0 && errno != EINTR) break;
        for (int i = 0; i < 2 && ready > 0; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = ::read(fds[i].fd, buffer, chunk.size());
            if (n > 0) {
                (i == 0 ? out_bytes : err_bytes).append(buffer, static_cast<std::size_t>(n));
                if (out_bytes.size() + err_bytes.size() > max_output_bytes_) {
                    process_groups::kill_run(pid, marker);
                    while (!reaped && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                    }
                    throw TooMuchOutput("output limit");
                }
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                fds[i].fd = -1;
                --open_streams;
            }
        }
    }
    if (!reaped) {
        process_groups::kill_run(pid, marker);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    return RunResult{exit_code_of(status), utf8_replacing_invalid(std::move(out_bytes)),
                     utf8_replacing_invalid(std::move(err_bytes))};
}

#else  // Windows: the same contract with CreateProcess; no console window flashes up.

RunResult SystemProcessRunner::run(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                                   std::stop_token stop) {
    if (argv.empty()) throw StartFailed("пустая команда");
    std::u16string line = windows_command_line(argv);
    std::wstring command(line.begin(), line.end());
    // The command line may carry a password: its copies are wiped once the child has its own.
    auto wipe_command_line = [&] {
        for (volatile char16_t& c : line) c = 0;
        for (volatile wchar_t& c : command) c = 0;
    };
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out_read, out_write, err_read, err_write;
    CreatePipe(&out_read, &out_write, &inherit, 0);
    CreatePipe(&err_read, &err_write, &inherit, 0);
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION kill_on_close{};
    kill_on_close.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &kill_on_close, sizeof kill_on_close);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    // Nothing on its input: the NUL device, so a read sees the end at once (no handle at all can leave it waiting).
    HANDLE nothing = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    startup.hStdInput = nothing == INVALID_HANDLE_VALUE ? nullptr : nothing;
    startup.hStdOutput = out_write;
    startup.hStdError = err_write;
    PROCESS_INFORMATION process{};
    const std::wstring program = QString::fromStdString(argv[0]).toStdWString();
    const BOOL created = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                                        CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr, nullptr, &startup, &process);
    const auto start_error = GetLastError();
    wipe_command_line();
    if (nothing != INVALID_HANDLE_VALUE) CloseHandle(nothing);
    if (!created) {
        for (HANDLE h : {out_read, out_write, err_read, err_write, job}) CloseHandle(h);
        throw StartFailed(std::system_category().message(static_cast<int>(start_error)));
    }
    AssignProcessToJobObject(job, process.hProcess);
    // While it runs, the way out of the program can end it.
    const auto registered = static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(job));
    process_groups::add(registered);
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);
    CloseHandle(out_write);
    CloseHandle(err_write);
    std::string out_bytes, err_bytes;
    // Each stream drained on a thread of its own, so neither can fill up and stall the child.
    std::atomic<std::size_t> total{0};
    std::atomic<bool> flooded{false};
    auto drain = [&, job](HANDLE h, std::string* into) {
        char buffer[65536];
        DWORD n = 0;
        while (ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0) {
            into->append(buffer, n);
            if (total.fetch_add(n) + n > max_output_bytes_ && !flooded.exchange(true)) TerminateJobObject(job, 1);
        }
    };
    std::thread out_thread(drain, out_read, &out_bytes), err_thread(drain, err_read, &err_bytes);
    // Waited for in short steps, so a stop request is noticed.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool in_time = false;
    while (!stop.stop_requested() && std::chrono::steady_clock::now() < deadline) {
        if (WaitForSingleObject(process.hProcess, 50) == WAIT_OBJECT_0) {
            in_time = true;
            break;
        }
    }
    const bool stopped = !in_time && stop.stop_requested();
    // Whatever the tool started ends with it, so no descendant holds the pipes open.
    TerminateJobObject(job, 1);
    out_thread.join();
    err_thread.join();
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    process_groups::remove(registered);
    for (HANDLE h : {out_read, err_read, process.hProcess, job}) CloseHandle(h);
    if (flooded) throw TooMuchOutput("output limit");
    if (stopped) throw Cancelled("stopped");
    if (!in_time) throw TimedOut("time limit");
    return RunResult{static_cast<int>(code), utf8_replacing_invalid(std::move(out_bytes)),
                     utf8_replacing_invalid(std::move(err_bytes))};
}

#endif

}  // namespace process_runner
