#pragma once
// The one road from any thread back to the window thread. Callbacks are
// queued on an inbox object living on the window thread and run in the
// order they were posted; once closed, nothing posted runs any more.

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

namespace ui_poster {

class Poster {
public:
    using ExceptionReporter = std::function<void(std::exception_ptr)>;

    // `inbox` lives on the window thread; callbacks that throw go to `report`.
    Poster(QObject* inbox, ExceptionReporter report);

    // Callable from any thread.
    void post(std::function<void()> callback);

    // From now on every post, queued or future, is dropped.
    void close();
    bool closing() const { return closing_.load(); }
    // How many callbacks were dropped because of closing (for checks).
    int dropped() const { return dropped_.load(); }
    // Callbacks that have run on the window thread.
    int delivered() const { return delivered_.load(); }

    // Runs `callback` here, sending an escaping exception to the reporter.
    void run_guarded(const std::function<void()>& callback) const;

    // A single-shot window timer on the inbox whose callback runs guarded,
    // unless the poster has closed by then. Keep the handle in a slot.
    QPointer<QTimer> after(int delay_ms, std::function<void()> callback);
    // Stops a slot's pending timer, if any, and empties the slot.
    static void cancel(QPointer<QTimer>& slot);

private:
    mutable std::mutex mutex_;
    QPointer<QObject> inbox_;
    ExceptionReporter report_;
    std::atomic<bool> closing_{false};
    std::atomic<int> dropped_{0};
    std::atomic<int> delivered_{0};
};

}  // namespace ui_poster
