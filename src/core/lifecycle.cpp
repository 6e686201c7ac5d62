#include "core/lifecycle.h"

#include <QTimer>

#include "core/error_log.h"
#include "core/process_groups.h"

namespace lifecycle {

Lifecycle::Lifecycle(QObject* inbox, ui_poster::Poster::ExceptionReporter report)
    : poster_(std::make_shared<ui_poster::Poster>(inbox, std::move(report))), jobs_(std::make_unique<jobs::Registry>()) {}

Lifecycle::~Lifecycle() {
    *alive_ = false;
    poster_->close();
    jobs_.reset();
}

void Lifecycle::request_exit() {
    if (closing_) return;
    closing_ = true;
    poster_->close();
    for (auto& step : closing_steps_) poster_->run_guarded(step);
    auto finish_later = [this, alive = std::weak_ptr<bool>(alive_)] {
        // Queued, so it runs from the outermost event loop, never inside a
        // dialog's loop that is still unwinding.
        QTimer::singleShot(0, [this, alive] {
            if (auto a = alive.lock(); a && *a) finish();
        });
    };
    if (dismiss_) dismiss_(finish_later);
    else finish_later();
}

void Lifecycle::finish() {
    if (finished_) return;
    finished_ = true;
    if (const auto groups = process_groups::count(); groups > 0) process_groups::end_all(CHILD_GRACE);
    if (!jobs_->stop_and_join(JOB_GRACE))
        // What is left holds only values and the closed poster; the process may end under it.
        error_log::error("При закрытии не дождались фоновых задач: " + std::to_string(jobs_->running()));
    for (auto& step : finish_steps_) poster_->run_guarded(step);
}

}  // namespace lifecycle
