#include "features/work_jobs.h"

#include "core/errors.h"

namespace workflow {

QString error_text(const std::exception_ptr& error) { return QString::fromStdString(errors::message_of(error)); }

Jobs::Jobs(std::function<void(std::exception_ptr)> on_exception)
    : lifecycle_(std::make_unique<lifecycle::Lifecycle>(&inbox_, std::move(on_exception))),
      poster_(lifecycle_->shared_poster()) {}

Jobs::~Jobs() {
    // Late results of running jobs must find nothing to call into.
    poster_->close();
}

QPointer<QTimer> Jobs::after(int delay_ms, std::function<void()> callback) {
    return poster_->after(delay_ms, [this, callback = std::move(callback)] {
        if (!closing_) callback();
    });
}

void Jobs::close() {
    if (lifecycle_->closing()) return;
    begin_closing();
    lifecycle_->request_exit();
}

void Jobs::begin_closing() {
    if (closing_) return;
    closing_ = true;
    poster_->close();
    closing_var.set(true);
}

}  // namespace workflow
