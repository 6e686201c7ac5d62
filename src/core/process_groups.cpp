#include "core/process_groups.h"

#include <QRandomGenerator>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif
#if defined(__linux__)
#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#endif

namespace process_groups {
namespace {

// Never destroyed: children are still ended and unregistered by objects
// that other statics own, after this file's statics would be gone.
std::mutex& lock() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

std::multiset<std::int64_t>& groups() {
    static auto* registered = new std::multiset<std::int64_t>;
    return *registered;
}

#if !defined(_WIN32)
bool group_alive(std::int64_t group) { return ::kill(-static_cast<pid_t>(group), 0) == 0; }

void signal_all(const std::vector<std::int64_t>& groups_to_end, const std::vector<std::int64_t>& marked, int sig) {
    for (const auto group : groups_to_end) ::kill(-static_cast<pid_t>(group), sig);
    for (const auto pid : marked) ::kill(static_cast<pid_t>(pid), sig);
}

void end(const std::vector<std::int64_t>& groups_to_end, std::chrono::milliseconds grace) {
    auto marked = processes_with_marker(process_marker_prefix());
    signal_all(groups_to_end, marked, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    for (;;) {
        bool any = false;
        for (const auto group : groups_to_end) any = any || group_alive(group);
        marked = processes_with_marker(process_marker_prefix());
        if ((!any && marked.empty()) || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    signal_all(groups_to_end, marked, SIGKILL);
}
#endif

}  // namespace

const std::string& process_marker_prefix() {
    static const std::string prefix =
        "TARVISK_RUN=" + std::to_string(QRandomGenerator::system()->generate64()) + "-";
    return prefix;
}

std::string new_run_marker() {
    static std::atomic<std::uint64_t> runs{0};
    return process_marker_prefix() + std::to_string(runs.fetch_add(1) + 1) + ".";
}

void add(std::int64_t group) {
    std::lock_guard guard(lock());
    groups().insert(group);
}

void remove(std::int64_t group) {
    std::lock_guard guard(lock());
    if (auto it = groups().find(group); it != groups().end()) groups().erase(it);
}

std::size_t count() {
    std::lock_guard guard(lock());
    return groups().size();
}

void kill_run([[maybe_unused]] std::int64_t group, [[maybe_unused]] const std::string& run_marker) {
#if !defined(_WIN32)
    ::kill(-static_cast<pid_t>(group), SIGKILL);
    // A descendant that left the group (setsid) still carries the run's
    // marker. One sweep is not enough: a process in the middle of exec shows
    // no environment for a moment, and one forked just before its parent was
    // killed is not in the list yet. Sweep until two in a row, a little
    // apart, find nothing.
    constexpr int MAX_SWEEPS = 50;
    int quiet = 0;
    for (int sweep = 0; sweep < MAX_SWEEPS && quiet < 2; ++sweep) {
        const auto marked = processes_with_marker(run_marker);
        for (const auto pid : marked) ::kill(static_cast<pid_t>(pid), SIGKILL);
        quiet = marked.empty() ? quiet + 1 : 0;
        if (quiet < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
#endif
}

std::size_t end_all([[maybe_unused]] std::chrono::milliseconds grace) {
#if defined(_WIN32)
    // A windowless child has no gentle request to end: its job object ends
    // it and all it started at once. Under the lock, so a run cannot close
    // its job's handle meanwhile.
    std::lock_guard guard(lock());
    for (const auto job : groups()) ::TerminateJobObject(reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(job)), 1);
    return groups().size();
#else
    std::vector<std::int64_t> all;
    {
        std::lock_guard guard(lock());
        all.assign(groups().begin(), groups().end());
    }
    end(all, grace);
    return all.size();
#endif
}

std::vector<std::int64_t> processes_with_marker([[maybe_unused]] const std::string& prefix) {
    std::vector<std::int64_t> found;
#if defined(__linux__)
    DIR* proc = ::opendir("/proc");
    if (!proc) return found;
    const auto self = static_cast<std::int64_t>(::getpid());
    while (const dirent* item = ::readdir(proc)) {
        char* end = nullptr;
        const long long pid = std::strtoll(item->d_name, &end, 10);
        if (!end || *end != '\0' || pid <= 0 || pid == self) continue;
        std::ifstream environ_file(std::string("/proc/") + item->d_name + "/environ", std::ios::binary);
        if (!environ_file) continue;  // another user's process, or gone
        std::string environment((std::istreambuf_iterator<char>(environ_file)), std::istreambuf_iterator<char>());
        std::size_t at = 0;
        while (at < environment.size()) {
            const auto stop = environment.find('\0', at);
            const auto piece = environment.substr(at, stop == std::string::npos ? std::string::npos : stop - at);
            if (piece.compare(0, prefix.size(), prefix) == 0) {
                found.push_back(pid);
                break;
            }
            if (stop == std::string::npos) break;
            at = stop + 1;
        }
    }
    ::closedir(proc);
#endif
    return found;
}

}  // namespace process_groups
