#pragma once
// The window's motion clock stepped by hand: a test arms nothing itself,
// reads what the window armed (and with which delay) and runs a step when
// it chooses, as the step's timer would.

#include <functional>
#include <map>
#include <stdexcept>
#include <utility>

#include "ui/motion_clock.h"

namespace fakes {

class ManualClock final : public motion_clock::Clock {
public:
    using Timer = motion_clock::Timer;

    void arm(Timer timer, int delay_ms, std::function<void()> step) override {
        pending_[timer] = {delay_ms, std::move(step)};
        ++arms_[timer];
    }
    void cancel(Timer timer) override { pending_.erase(timer); }
    bool pending(Timer timer) const override { return pending_.count(timer) > 0; }

    // How often `timer` was armed so far.
    int arms(Timer timer) const {
        const auto it = arms_.find(timer);
        return it == arms_.end() ? 0 : it->second;
    }
    // The delay the pending step was armed with.
    int delay(Timer timer) const { return armed(timer).first; }
    // Runs the pending step now; it may arm the next one.
    void fire(Timer timer) {
        auto step = std::move(armed(timer).second);
        pending_.erase(timer);
        step();
    }
    // Runs the steps of `timer` until none is left (a motion's end).
    void finish(Timer timer, int at_most = 1000) {
        while (pending(timer) && at_most-- > 0) fire(timer);
    }

private:
    std::pair<int, std::function<void()>>& armed(Timer timer) {
        const auto it = pending_.find(timer);
        if (it == pending_.end()) throw std::logic_error("nothing is armed on that timer");
        return it->second;
    }
    const std::pair<int, std::function<void()>>& armed(Timer timer) const {
        return const_cast<ManualClock*>(this)->armed(timer);
    }

    std::map<Timer, std::pair<int, std::function<void()>>> pending_;
    std::map<Timer, int> arms_;
};

}  // namespace fakes
