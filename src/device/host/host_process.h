#pragma once
// One running device helper, seen from the program: started with its input
// and output on pipes, in a process group of its own that the way out ends
// with every other child while it works on a request, and ended with this
// object (its input closed, then KILL after a short grace). A helper that
// dies, however it dies, fails the request it was on; one that gives no
// answer in time is ended and fails it too. Neither is asked again.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "device/device_backend.h"
#include "device/plist_value.h"

namespace device_host {

// How long one request may go without its answer. With `after_progress`,
// each progress frame gives it that long again from its arrival: a request
// is alive while progress arrives.
struct Patience {
    std::chrono::milliseconds answer;
    std::chrono::milliseconds after_progress{0};
};

// The helper was gone before the request reached it: nothing of it was
// done, so it may be sent to another helper.
class NotDelivered : public device_backend::BackendError {
public:
    using device_backend::BackendError::BackendError;
};

class HostProcess {
public:
    // Throws device_backend::BackendError (Other) when it cannot be started.
    explicit HostProcess(const std::string& executable);
    ~HostProcess();
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    // Sends one request and returns its result; progress frames before it
    // go to `progress`. The helper's failure comes back as the BackendError
    // it raised; its death as HelperEnded saying how it ended (NotDelivered
    // when it was gone before the request), its silence past `patience` as
    // Silent, once it has been ended.
    plist_value::Value call(const plist_value::Value& request, Patience patience,
                            const std::function<void(const plist_value::Value&)>& progress = {});

    bool alive() const { return alive_; }
    // Whether it has died or broken since it last answered (an idle helper
    // says nothing, so anything it sends, or its end of the pipe closing,
    // means it is gone). Never waits.
    bool gone();
    // The usbmux address its environment named when it started.
    const std::string& started_under() const { return usbmux_address_; }

private:
    [[noreturn]] void died();
    [[noreturn]] void ended_for_silence(const std::string& op, Patience patience, bool progressed);
    void end_now();

    pid_t pid_ = -1;
    int to_helper_ = -1;
    int from_helper_ = -1;
    bool alive_ = false;
    int status_ = 0;
    bool reaped_ = false;
    std::string usbmux_address_;
};

}  // namespace device_host
