#pragma once
// Owned worker threads. Every thread the program starts belongs to a
// registry that can ask it to stop and join it; nothing is detached. A job
// sees the stop request through its std::stop_token and should hold only
// values and shared ownership of what it uses, so a job that outlives its
// requester touches nothing that has gone.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

namespace jobs {

class Registry {
public:
    Registry() = default;
    // Asks every job to stop and joins all of them.
    ~Registry();
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    // Starts `body` on a thread named `name` (cut to what the system keeps).
    // An escaping exception is logged as "Необработанное исключение в потоке
    // {name}:". Returns false, starting nothing, once the registry is stopping.
    bool start(std::string name, std::function<void(std::stop_token)> body);
    bool start(std::string name, std::function<void()> body) {
        return start(std::move(name), [body = std::move(body)](std::stop_token) { body(); });
    }

    // Refuses new jobs, asks the running ones to stop and joins each that
    // ends within `limit`. True when none is left running.
    bool stop_and_join(std::chrono::milliseconds limit);
    // Waits up to `limit` for the running jobs to end on their own, joining them.
    bool wait_idle(std::chrono::milliseconds limit);

    std::size_t running() const;
    bool stopping() const;

private:
    struct Entry {
        std::jthread thread;
        bool finished = false;
    };
    void join_finished_locked(std::unique_lock<std::mutex>& lock);
    bool wait_all(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds limit);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::list<Entry> entries_;
    bool stopping_ = false;
};

// The process's own registry, for workers that belong to no window: device
// connections, the log's reader, the start-up sweep. Ended by the program's
// way out; never destroyed.
Registry& process_jobs();

}  // namespace jobs
