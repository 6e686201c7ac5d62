#include "ui/motion_clock.h"

#include <QPointer>
#include <QTimer>

#include <map>

#include "features/work_jobs.h"

namespace motion_clock {
namespace {

class EventLoopClock final : public Clock {
public:
    explicit EventLoopClock(workflow::Jobs& jobs) : jobs_(jobs) {}
    ~EventLoopClock() override {
        for (auto& [timer, slot] : slots_) workflow::Jobs::cancel(slot);
    }

    void arm(Timer timer, int delay_ms, std::function<void()> step) override {
        auto& slot = slots_[timer];
        workflow::Jobs::cancel(slot);
        // The slot is free before the step runs, so the step may arm it again.
        slot = jobs_.after(delay_ms, [this, timer, step = std::move(step)] {
            slots_[timer] = nullptr;
            step();
        });
    }
    void cancel(Timer timer) override {
        if (auto it = slots_.find(timer); it != slots_.end()) workflow::Jobs::cancel(it->second);
    }
    bool pending(Timer timer) const override {
        const auto it = slots_.find(timer);
        return it != slots_.end() && it->second;
    }

private:
    workflow::Jobs& jobs_;
    std::map<Timer, QPointer<QTimer>> slots_;
};

}  // namespace

std::unique_ptr<Clock> event_loop_clock(workflow::Jobs& jobs) { return std::make_unique<EventLoopClock>(jobs); }

}  // namespace motion_clock
