#include "core/ui_poster.h"

#include <QMetaObject>

namespace ui_poster {

Poster::Poster(QObject* inbox, ExceptionReporter report) : inbox_(inbox), report_(std::move(report)) {}

void Poster::post(std::function<void()> callback) {
    std::lock_guard lock(mutex_);
    // The lock keeps the inbox from being torn down between the check and
    // the queueing; Qt drops what is still queued when the inbox goes.
    if (closing_.load() || !inbox_) {
        dropped_.fetch_add(1);
        return;
    }
    QMetaObject::invokeMethod(
        inbox_.data(),
        [this, callback = std::move(callback)] {
            if (closing_.load()) {
                dropped_.fetch_add(1);
                return;
            }
            run_guarded(callback);
            delivered_.fetch_add(1);
        },
        Qt::QueuedConnection);
}

void Poster::close() {
    std::lock_guard lock(mutex_);
    closing_.store(true);
}

void Poster::run_guarded(const std::function<void()>& callback) const {
    try {
        callback();
    } catch (...) {
        if (report_) report_(std::current_exception());
    }
}

QPointer<QTimer> Poster::after(int delay_ms, std::function<void()> callback) {
    auto* timer = new QTimer(inbox_.data());
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, timer, [this, timer, callback = std::move(callback)] {
        timer->deleteLater();
        if (!closing_.load()) run_guarded(callback);
    });
    timer->start(delay_ms);
    return timer;
}

void Poster::cancel(QPointer<QTimer>& slot) {
    if (slot) {
        slot->stop();
        slot->deleteLater();
    }
    slot = nullptr;
}

}  // namespace ui_poster
