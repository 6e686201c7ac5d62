// The screen share's countdown, its standing with the server, and its frame worker.
#include "support/screen_share.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "core/error_log.h"

namespace support_chat {

// The frames wait here for the one worker; the newest replaces one not
// taken yet, so a slow link drops frames rather than queueing them.
struct ScreenShare::Worker {
    std::mutex mutex;
    std::condition_variable changed;
    struct Frame {
        Capture capture;
        std::int64_t thread_id = 0;
    };
    std::optional<Frame> waiting;
    bool stop = false;
    bool running = true;  // until the worker has ended
    // Ends a frame on its way the moment the share ends.
    std::stop_source abort;
    // Read on the window thread only, where the outcomes run while the share's poster is open.
    ScreenShare* owner = nullptr;
};

ScreenShare::ScreenShare(jobs::Registry& jobs, FrameSender send, int frame_interval_ms)
    : jobs_(jobs),
      send_(std::move(send)),
      frame_interval_ms_(frame_interval_ms),
      poster_(std::make_shared<ui_poster::Poster>(&inbox_, [](std::exception_ptr error) {
          error_log::exception("Ошибка показа экрана:", error);
      })) {}

ScreenShare::~ScreenShare() {
    poster_->close();
    ui_poster::Poster::cancel(tick_job_);
    ui_poster::Poster::cancel(frame_job_);
    end_worker();
    // A worker ends after the frame it is sending, if any.
    for (const auto& started : started_)
        if (const auto worker = started.lock()) {
            std::unique_lock lock(worker->mutex);
            worker->changed.wait(lock, [&] { return !worker->running; });
        }
}

void ScreenShare::publish(ShareLink link, int seconds_left) { state_var.set({true, link, seconds_left}); }

void ScreenShare::start(std::int64_t thread_id, std::function<Capture()> capture) {
    if (state_var.get().on || refused_var.get()) return;
    thread_id_ = thread_id;
    capture_ = std::move(capture);
    left_ = SCREEN_SHARE_SECONDS;
    connecting_seconds_ = 0;
    // Said once the server has taken the first frame, not before; the five
    // minutes count from then too.
    publish(ShareLink::Connecting, SCREEN_SHARE_SECONDS);
    tick();
    next_frame();
}

void ScreenShare::tick() {
    ui_poster::Poster::cancel(tick_job_);
    const ShareState now = state_var.get();
    if (!now.on) return;
    const int left = std::max(0, left_);
    publish(now.link, left);
    if (now.link == ShareLink::Connecting) {
        // Support sees nothing yet: the time it may see is not spent, but a
        // share that never gets through ends all the same.
        if (++connecting_seconds_ > SHARE_CONNECT_SECONDS) {
            stop(QString("Показ экрана не начался: изображение не дошло до поддержки. Попробуйте позже."));
            return;
        }
    } else if (left == 0) {
        stop(QString("Показ экрана выключился сам — время вышло."));
        return;
    } else {
        left_ = left - 1;
    }
    tick_job_ = poster_->after(1000, [this] { tick(); });
}

bool ScreenShare::timers_pending() const { return tick_job_ || frame_job_; }

void ScreenShare::ask_again() { refused_var.set(false); }

void ScreenShare::next_frame() {
    frame_job_ = nullptr;
    if (!state_var.get().on) return;
    // Scaling, encoding, comparing and sending run on the one worker, one
    // frame at a time; only the capture is the window thread's.
    if (!worker_) {
        auto worker = std::make_shared<Worker>();
        worker->owner = this;
        FrameSender send = send_;
        const auto poster = poster_;
        const bool started = jobs_.start("Tarvisk-support-frame", [worker, send, poster](std::stop_token stop) {
            QByteArray accepted;  // the digest of the last frame the server took
            for (;;) {
                std::unique_lock lock(worker->mutex);
                worker->changed.wait(lock, [&] { return worker->stop || stop.stop_requested() || worker->waiting; });
                if (worker->stop || stop.stop_requested()) {
                    worker->running = false;
                    worker->changed.notify_all();
                    return;
                }
                auto frame = std::move(*worker->waiting);
                worker->waiting.reset();
                lock.unlock();
                const auto prepared = prepare_frame(frame.capture.screen, frame.capture.own_bar);
                // An unchanged screen (the bar's countdown aside): the server has this picture already.
                if (!prepared || prepared->digest == accepted) continue;
                const FrameOutcome outcome = send(frame.thread_id, *prepared, worker->abort.get_token());
                if (outcome == FrameOutcome::Accepted) accepted = prepared->digest;
                if (!worker->abort.stop_requested())
                    poster->post([worker, outcome] {
                        if (auto* share = worker->owner) share->frame_outcome(worker, outcome);
                    });
            }
        });
        if (!started) return;
        started_.push_back(worker);
        worker_ = std::move(worker);
    }
    Capture capture = capture_();
    {
        std::lock_guard lock(worker_->mutex);
        worker_->waiting = Worker::Frame{std::move(capture), thread_id_};
    }
    worker_->changed.notify_all();
    frame_job_ = poster_->after(frame_interval_ms_, [this] { next_frame(); });
}

void ScreenShare::frame_outcome(const std::shared_ptr<Worker>& from, FrameOutcome outcome) {
    // Reported only while the share is the one the frame was sent for.
    const ShareState now = state_var.get();
    if (!now.on || from != worker_) return;
    switch (outcome) {
        case FrameOutcome::Accepted:
            if (now.link == ShareLink::Connecting) {
                said_var.set("Показ экрана включён. Поддержка видит ваш экран, пока горит жёлтая полоса.");
                // Support sees the screen from now: this second is the first of its five minutes.
                left_ = SCREEN_SHARE_SECONDS - 1;
                publish(ShareLink::Live, SCREEN_SHARE_SECONDS);
                return;
            }
            publish(ShareLink::Live, now.seconds_left);
            return;
        case FrameOutcome::Failed:
            if (now.link == ShareLink::Live) publish(ShareLink::Interrupted, now.seconds_left);
            return;
        case FrameOutcome::NotAccepted:
            refused_var.set(true);
            stop(QString("Сервер поддержки пока не принимает показ экрана."));
            return;
    }
}

void ScreenShare::end_worker() {
    if (!worker_) return;
    {
        std::lock_guard lock(worker_->mutex);
        worker_->stop = true;
        worker_->waiting.reset();
    }
    worker_->abort.request_stop();
    worker_->changed.notify_all();
    worker_.reset();
}

void ScreenShare::stop(const std::optional<QString>& said) {
    ui_poster::Poster::cancel(tick_job_);
    ui_poster::Poster::cancel(frame_job_);
    end_worker();
    capture_ = nullptr;
    if (state_var.get().on) state_var.set({});
    if (said) said_var.set(*said);
}

}  // namespace support_chat
