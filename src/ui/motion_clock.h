#pragma once
// When the window's stepped motions and its relayout take their next step.
// Each has at most one step pending; arming it again replaces that step.
// The program's clock runs the steps on window timers of the working layer
// (guarded, never once closing has begun); a test's clock is stepped by
// hand, so the timing is the test's to decide.

#include <functional>
#include <memory>

namespace workflow {
class Jobs;
}

namespace motion_clock {

enum class Timer { WindowFade, Ambient, PageSlide, Relayout };

class Clock {
public:
    virtual ~Clock() = default;
    // Runs `step` after `delay_ms`, in place of a step pending on `timer`.
    virtual void arm(Timer timer, int delay_ms, std::function<void()> step) = 0;
    virtual void cancel(Timer timer) = 0;
    virtual bool pending(Timer timer) const = 0;
};

std::unique_ptr<Clock> event_loop_clock(workflow::Jobs& jobs);

}  // namespace motion_clock
