#include "core/startup_trace.h"

#include <QFile>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>

#include "core/build_flavour.h"

namespace startup_trace {
namespace {

// Set while the program's static objects are made: as close to its start as code of ours gets.
const auto program_start = std::chrono::steady_clock::now();
std::atomic<bool> on{false};

// Resident memory where the system tells it cheaply (Linux); 0 elsewhere.
double resident_mib() {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

}  // namespace

void enable_if_asked() { on = build_flavour::dev_setting("TARVISK_STARTUP_TRACE").value_or("") == "1"; }

bool enabled() { return on; }

void mark(const char* phase) {
    if (!on) return;
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - program_start).count();
    std::fprintf(stderr, "startup: %8.1f ms %6.1f MiB %s\n", ms, resident_mib(), phase);
    std::fflush(stderr);
}

void mark_first(const char* phase) {
    if (!on) return;
    static std::mutex lock;
    static std::set<std::string> seen;
    {
        std::lock_guard hold(lock);
        if (!seen.insert(phase).second) return;
    }
    mark(phase);
}

}  // namespace startup_trace
