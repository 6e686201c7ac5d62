#pragma once
// The one owner of a window's life and the single way out of it. Every
// ending (the close button, a termination signal, the update hand-over, the
// session's end) calls request_exit(); then, in this order: the poster
// stops delivering, the window's own steps run (timers and motion stop),
// open dialogs are dismissed as if cancelled, and once no modal loop is
// left on the stack, every child process group is ended (TERM, then KILL
// after a grace), the jobs are told to stop and joined, and only then is
// the window torn down.

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "core/jobs.h"
#include "core/ui_poster.h"

namespace lifecycle {

inline constexpr std::chrono::milliseconds CHILD_GRACE{1000};
inline constexpr std::chrono::milliseconds JOB_GRACE{2000};

class Lifecycle {
public:
    // `inbox` lives on the window thread; exceptions of callbacks go to `report`.
    Lifecycle(QObject* inbox, ui_poster::Poster::ExceptionReporter report);
    // Jobs still running are joined here, however long they take.
    ~Lifecycle();
    Lifecycle(const Lifecycle&) = delete;
    Lifecycle& operator=(const Lifecycle&) = delete;

    ui_poster::Poster& poster() { return *poster_; }
    const ui_poster::Poster& poster() const { return *poster_; }
    std::shared_ptr<ui_poster::Poster> shared_poster() const { return poster_; }
    jobs::Registry& jobs() { return *jobs_; }

    bool closing() const { return closing_; }
    bool finished() const { return finished_; }

    // The steps the window layer adds to the way out.
    // Right away: stop timers and motion, hide what must not be seen any more.
    void on_closing(std::function<void()> step) { closing_steps_.push_back(std::move(step)); }
    // Dismisses open dialogs and calls its argument once none is open.
    void set_dialog_dismisser(std::function<void(std::function<void()>)> dismiss) { dismiss_ = std::move(dismiss); }
    // After children and jobs: stop other owners' jobs, destroy the window.
    void on_finish(std::function<void()> step) { finish_steps_.push_back(std::move(step)); }

    // Starts the way out; later calls do nothing.
    void request_exit();

private:
    void finish();

    std::shared_ptr<ui_poster::Poster> poster_;
    std::unique_ptr<jobs::Registry> jobs_;
    std::vector<std::function<void()>> closing_steps_, finish_steps_;
    std::function<void(std::function<void()>)> dismiss_;
    bool closing_ = false;
    bool finished_ = false;
    // Guards the deferred finish against a Lifecycle that is gone by then.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lifecycle
