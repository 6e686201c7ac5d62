#pragma once
// One running device helper, seen from the program: started with its input
// and output on pipes, in a process group of its own that the way out ends
// with every other child while it works on a request, and ended with this
// object (its input closed, then KILL after a short grace). A helper that dies, however it dies,
// fails the request it was on; it is never asked again.

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>

#include "device/plist_value.h"

namespace device_host {

class HostProcess {
public:
    // Throws device_backend::BackendError (Other) when it cannot be started.
    explicit HostProcess(const std::string& executable);
    ~HostProcess();
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    // Sends one request and returns its result; progress frames before it
    // go to `progress`. The helper's failure comes back as the BackendError
    // it raised; the helper's death as an Other one saying how it ended.
    plist_value::Value call(const plist_value::Value& request,
                            const std::function<void(const plist_value::Value&)>& progress = {});

    bool alive() const { return alive_; }
    // The usbmux address its environment named when it started.
    const std::string& started_under() const { return usbmux_address_; }

private:
    [[noreturn]] void died();

    pid_t pid_ = -1;
    int to_helper_ = -1;
    int from_helper_ = -1;
    bool alive_ = false;
    int status_ = 0;
    bool reaped_ = false;
    std::string usbmux_address_;
};

}  // namespace device_host
