#pragma once
// The device library run in helper processes (tarvisk-device-host): the
// backend of Linux and macOS. libimobiledevice ends its process on texts a
// phone controls, so none of its work runs inside the program. A connection
// to a phone has a helper of its own for as long as it is open, so a long
// install never holds up a refresh; finished helpers wait for the next
// request, a few at most, and one that died is replaced.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "device/device_backend.h"

namespace device_host {

// How long a helper may be on each kind of request before it is taken for
// stuck (stopped, or hung in the library on a phone that stopped
// answering): it is then ended and the request fails. Each is several times
// what a slow phone takes; the helper's own start counts into the first.
struct Limits {
    // A value, a close, the device list, the model names, a property list.
    std::chrono::milliseconds quick{30000};
    // An app list, a batch of pictures.
    std::chrono::milliseconds list{60000};
    // Opening with the trust question: its own wait, and this beyond it.
    std::chrono::milliseconds beyond_pairing{30000};
    // An uninstall, which the phone may take its time over.
    std::chrono::milliseconds uninstall{300000};
    // An install: the upload sends no progress, so until the first report
    // it has this, and the package's size at the slowest rate a cable gives;
    // after that, this long from each report.
    std::chrono::milliseconds before_upload{60000};
    std::uint64_t slowest_upload_bytes_per_second = 2u << 20;
    std::chrono::milliseconds between_reports{300000};
};

// A backend whose helpers run `executable`; nothing is started yet.
std::shared_ptr<device_backend::DeviceBackend> make_backend(const std::string& executable, Limits limits = {});

// Starts one helper and asks it for the model names, so a helper that cannot
// run (a library missing) is found at start-up: nullopt when it answered,
// else what went wrong.
std::optional<std::string> check(device_backend::DeviceBackend& backend);

}  // namespace device_host
