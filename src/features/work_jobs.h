#pragma once
// The jobs of the working layer and the road back to the window thread:
// work on threads owned by the lifecycle's one job registry, results posted
// to the window thread, guarded slots and timers, and the way out. Every
// feature takes it in its constructor; none holds the others through it.

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/lifecycle.h"
#include "core/observable.h"
#include "core/ui_poster.h"

namespace workflow {

// The user-facing text of a job's error.
QString error_text(const std::exception_ptr& error);

// Whether a job's error is a `Failure`.
template <class Failure>
bool failed_with(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const Failure&) {
        return true;
    } catch (...) {
        return false;
    }
}

// What a job may hold while it runs: the road back to the window, never
// a controller. Everything it reports runs later on the window thread,
// and not at all once the window is closing.
class JobHandle {
public:
    JobHandle(std::shared_ptr<ui_poster::Poster> poster, std::function<void(int)> on_progress,
              std::function<void(QString)> on_status)
        : poster_(std::move(poster)), on_progress_(std::move(on_progress)), on_status_(std::move(on_status)) {}
    void post(std::function<void()> callback) const { poster_->post(std::move(callback)); }
    void progress(int percent) const {
        if (on_progress_) poster_->post([f = on_progress_, percent] { f(percent); });
    }
    void status(QString text) const {
        if (on_status_) poster_->post([f = on_status_, text = std::move(text)] { f(text); });
    }

private:
    std::shared_ptr<ui_poster::Poster> poster_;
    std::function<void(int)> on_progress_;
    std::function<void(QString)> on_status_;
};

class Jobs {
public:
    // `on_exception` hears what a guarded slot, timer or posted callback threw.
    explicit Jobs(std::function<void(std::exception_ptr)> on_exception);
    ~Jobs();
    Jobs(const Jobs&) = delete;
    Jobs& operator=(const Jobs&) = delete;

    // Runs `work` on a new thread owned by the lifecycle's job registry;
    // `on_done(result, error)` then runs on the window thread with exactly
    // one of the two set, unless the window has begun to close. A void work
    // gives std::monostate as its result. Once closing, nothing starts. A
    // work that takes a std::stop_token gets the job's: the way out asks it
    // to stop before it joins it.
    template <class Work, class OnDone>
    void run(Work work, OnDone on_done) {
        run_named("tarvisk-job", std::move(work), std::move(on_done));
    }
    // The same on a thread with a name, for work that is not a user's job.
    template <class Work, class OnDone>
    void run_named(std::string name, Work work, OnDone on_done);

    // The handle a job takes along: its reports reach these on the window thread.
    JobHandle handle(std::function<void(int)> on_progress, std::function<void(QString)> on_status) const {
        return JobHandle(poster_, std::move(on_progress), std::move(on_status));
    }
    const ui_poster::Poster& poster() const { return *poster_; }
    std::shared_ptr<const ui_poster::Poster> shared_poster() const { return poster_; }

    // Hands a callback to the window thread; callable from any thread.
    void post(std::function<void()> callback) { poster_->post(std::move(callback)); }

    // A single-shot window timer whose callback is guarded like every other,
    // and never runs once closing has begun.
    QPointer<QTimer> after(int delay_ms, std::function<void()> callback);
    static void cancel(QPointer<QTimer>& slot) { ui_poster::Poster::cancel(slot); }

    // A slot body for connect(): exceptions reach `on_exception`. The
    // signal's arguments are passed only when the body takes them.
    template <class F>
    auto guarded(F f) {
        return [poster = poster_, f = std::move(f)](auto&&... args) {
            poster->run_guarded([&] {
                if constexpr (std::is_invocable_v<F&, decltype(args)...>) f(std::forward<decltype(args)>(args)...);
                else f();
            });
        };
    }

    // The way out: closing begins (see closing_var), then the lifecycle ends
    // the program's children and jobs.
    void close();
    // From here on no late result, timer or job step reaches the window.
    void begin_closing();
    bool closing() const { return closing_; }
    // Becomes true once, when closing begins: features and the window stop
    // their own timers and motion then.
    observable::Published<bool, Jobs> closing_var{false};

    lifecycle::Lifecycle& lifecycle() { return *lifecycle_; }

private:
    bool closing_ = false;
    // Owner of queued callbacks and timers: when it goes, they go with it.
    QObject inbox_;
    // Declared last: destroyed first, joining the jobs before anything else goes.
    std::unique_ptr<lifecycle::Lifecycle> lifecycle_;
    std::shared_ptr<ui_poster::Poster> poster_;
};

namespace detail {
// A job's work, given its stop when it takes one.
template <class Work>
decltype(auto) call_work(Work& work, std::stop_token stop) {
    if constexpr (std::is_invocable_v<Work&, std::stop_token>) return work(std::move(stop));
    else return work();
}
template <class Work>
using work_result_t = decltype(call_work(std::declval<Work&>(), std::stop_token{}));

// The body of a job's thread: runs the work, then posts exactly one of
// result and error.
template <class Work, class OnDone>
auto job_body(std::shared_ptr<ui_poster::Poster> poster, Work work, OnDone on_done) {
    using Raw = work_result_t<Work>;
    using Result = std::conditional_t<std::is_void_v<Raw>, std::monostate, Raw>;
    return [poster = std::move(poster), work = std::move(work), on_done = std::move(on_done)](std::stop_token stop) mutable {
        std::optional<Result> result;
        std::exception_ptr error;
        try {
            if constexpr (std::is_void_v<Raw>) {
                call_work(work, std::move(stop));
                result.emplace();
            } else {
                result.emplace(call_work(work, std::move(stop)));
            }
        } catch (...) {
            error = std::current_exception();
        }
        auto outcome = std::make_shared<std::pair<std::optional<Result>, std::exception_ptr>>(std::move(result),
                                                                                              error);
        auto done = std::make_shared<OnDone>(std::move(on_done));
        poster->post([outcome, done] { (*done)(std::move(outcome->first), outcome->second); });
    };
}
}  // namespace detail

template <class Work, class OnDone>
void Jobs::run_named(std::string name, Work work, OnDone on_done) {
    auto body = detail::job_body(poster_, std::move(work), std::move(on_done));
    auto shared = std::make_shared<decltype(body)>(std::move(body));
    lifecycle_->jobs().start(std::move(name), [shared](std::stop_token stop) { (*shared)(std::move(stop)); });
}

}  // namespace workflow
