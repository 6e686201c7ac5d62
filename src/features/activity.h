#pragma once
// What the working layer is doing, published for the window to show: the
// busy state that keeps a user's operations from overlapping, the status
// line, the operation's progress, how far its transfer has come and
// whether the last one failed.

#include <QString>

#include <optional>

#include "core/observable.h"

namespace workflow {

class Activity {
public:
    // An operation begins (busy, with what it does on the status line) or
    // ends; a busy state without a status is quiet work (the lists' refresh
    // every 15 s), which leaves the last failure said.
    void set_busy(bool on, std::optional<QString> status = std::nullopt) {
        busy_ = on;
        if (on && status) failed_var.set(false);  // a new operation: the last failure is behind us
        // A transfer is part of its operation: a new one, or the end, leaves none.
        if ((!on || status) && !transfer_var.get().isEmpty()) transfer_var.set(QString());
        busy_var.set(on);
        if (status && !status->isEmpty()) status_var.set(*status);
    }
    void set_progress(double percent) { progress_var.set(percent); }
    // A line on the status bar that begins no operation: what an ended step did, or what to do next.
    void say(QString status) { status_var.set(std::move(status)); }
    // How far the transfer under way has come, after the status line; "" once it is over.
    void tell_transfer(QString transfer) { transfer_var.set(std::move(transfer)); }
    // The error of the last operation was shown to the user.
    void report_failure() { failed_var.set(true); }
    // A user's operation is under way: the controls that start another wait.
    bool busy() const { return busy_; }

    observable::Published<bool, Activity> busy_var{false};
    // The operation's percentage (0 to 100); every report is published.
    observable::Published<double, Activity> progress_var{0.0};
    // The last operation ended with an error shown to the user.
    observable::Published<bool, Activity> failed_var{false};
    observable::Published<QString, Activity> status_var;
    // The transfer under way, said after the status line: "12,3 из 80,0 МБ ·
    // 4,1 МБ/с · ещё 20 с"; "" when none. Its reports leave the status as it is.
    observable::Published<QString, Activity> transfer_var;

private:
    bool busy_ = false;
};

}  // namespace workflow
