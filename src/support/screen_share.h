#pragma once
// A time-limited showing of the screen to support, without its window: the
// five minutes that count from the first frame support has taken, the
// minute a share may wait for that frame, where it stands with the server,
// and the one frame worker that prepares, compares and sends the frames.
// The window captures the screen (Qt does that on the window thread only)
// and shows what is published here; the worker is this object's, ended and
// waited for with it.

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/jobs.h"
#include "core/observable.h"
#include "core/ui_poster.h"
#include "support/share_frames.h"

namespace support_chat {

// Where a running share stands with the support server.
enum class ShareLink {
    Connecting,   // no frame accepted yet
    Live,         // the last frame sent was accepted
    Interrupted,  // frames were accepted, the last ones did not arrive
};

struct ShareState {
    bool on = false;
    ShareLink link = ShareLink::Connecting;
    // What the countdown says: the seconds support may still see the screen.
    int seconds_left = SCREEN_SHARE_SECONDS;
    bool operator==(const ShareState&) const = default;
};

// One frame as the window captured it: the screen, and where the share's own
// bar is in it (left out of the comparison), in the capture's pixels.
struct Capture {
    QImage screen;
    QRect own_bar;
};

class ScreenShare {
public:
    // Frames go out through `send` on a job of `jobs`, one every
    // `frame_interval_ms`.
    ScreenShare(jobs::Registry& jobs, FrameSender send, int frame_interval_ms = SCREEN_FRAME_MS);
    // The frame on its way is cut off, and the worker waited for.
    ~ScreenShare();
    ScreenShare(const ScreenShare&) = delete;
    ScreenShare& operator=(const ScreenShare&) = delete;

    // Begins showing the screen in conversation `thread_id`; `capture` runs
    // on the window thread at once and for every frame after.
    void start(std::int64_t thread_id, std::function<Capture()> capture);
    // Ends a running share; `said` goes to the conversation.
    void stop(const std::optional<QString>& said = std::nullopt);
    // One second of the countdown (a timer calls it; tests may instead).
    void tick();
    // A countdown or frame step is still to come.
    bool timers_pending() const;
    // A new chat window asks a server that refused frames again.
    void ask_again();

    observable::Published<ShareState, ScreenShare> state_var;
    // The server said it takes no frames: no share starts until ask_again().
    observable::Published<bool, ScreenShare> refused_var{false};
    // What the share tells the conversation: each set is one grey line there.
    observable::Published<QString, ScreenShare> said_var;

private:
    struct Worker;
    void next_frame();
    // What the server made of a frame, on the window thread.
    void frame_outcome(const std::shared_ptr<Worker>& from, FrameOutcome outcome);
    void end_worker();
    void publish(ShareLink link, int seconds_left);

    jobs::Registry& jobs_;
    FrameSender send_;
    int frame_interval_ms_;
    std::function<Capture()> capture_;
    std::int64_t thread_id_ = 0;
    // The seconds left after the coming tick, and how long the share has
    // waited for support to take its first frame.
    int left_ = 0;
    int connecting_seconds_ = 0;
    QPointer<QTimer> tick_job_, frame_job_;
    std::shared_ptr<Worker> worker_;
    // Every worker started, until each has ended.
    std::vector<std::weak_ptr<Worker>> started_;
    // Owner of the timers and the outcomes on their way: they go with it.
    QObject inbox_;
    std::shared_ptr<ui_poster::Poster> poster_;
};

}  // namespace support_chat
