#include "core/jobs.h"

#if defined(__linux__)
#include <pthread.h>
#endif

#include "core/error_log.h"

namespace jobs {

Registry::~Registry() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    for (auto& entry : entries_) entry.thread.request_stop();
    // Unbounded on purpose: whoever owns a registry outlives its jobs.
    changed_.wait(lock, [&] {
        for (const auto& entry : entries_)
            if (!entry.finished) return false;
        return true;
    });
    auto finished = std::move(entries_);
    lock.unlock();
    finished.clear();  // joins
}

bool Registry::start(std::string name, std::function<void(std::stop_token)> body) {
    std::unique_lock lock(mutex_);
    if (stopping_) return false;
    join_finished_locked(lock);
    auto& entry = entries_.emplace_back();
    entry.thread = std::jthread([this, &entry, name = std::move(name), body = std::move(body)](std::stop_token stop) {
#if defined(__linux__)
        ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
#endif
        try {
            body(stop);
        } catch (...) {
            error_log::exception("Необработанное исключение в потоке " + (name.empty() ? std::string("?") : name) + ":",
                                 std::current_exception());
        }
        std::lock_guard done(mutex_);
        entry.finished = true;
        changed_.notify_all();
    });
    return true;
}

void Registry::join_finished_locked(std::unique_lock<std::mutex>& lock) {
    std::list<Entry> finished;
    for (auto it = entries_.begin(); it != entries_.end();) {
        auto next = std::next(it);
        if (it->finished) finished.splice(finished.end(), entries_, it);
        it = next;
    }
    if (finished.empty()) return;
    // A finished thread has only its return left to do: joined without the lock.
    lock.unlock();
    finished.clear();
    lock.lock();
}

bool Registry::wait_all(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds limit) {
    const bool all = changed_.wait_for(lock, limit, [&] {
        for (const auto& entry : entries_)
            if (!entry.finished) return false;
        return true;
    });
    join_finished_locked(lock);
    return all;
}

bool Registry::stop_and_join(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    for (auto& entry : entries_) entry.thread.request_stop();
    return wait_all(lock, limit);
}

bool Registry::wait_idle(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return wait_all(lock, limit);
}

std::size_t Registry::running() const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& entry : entries_) n += entry.finished ? 0 : 1;
    return n;
}

bool Registry::stopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
}

Registry& process_jobs() {
    // Never destroyed: the program leaves through its own way out, which
    // stops and joins these with a grace period first.
    static auto* registry = new Registry;
    return *registry;
}

}  // namespace jobs
