#pragma once
// Opening lockdown as the program does it on any device library: the
// library's connection, then what the phone says of itself, read once
// while opening: the values of its default domain, then its name.

#include <memory>
#include <optional>
#include <string>

#include "device/device_backend.h"

namespace device {

struct OpenedLockdown {
    std::unique_ptr<device_backend::Lockdown> client;
    // The default domain's values: a dictionary, empty when the phone gave none.
    plist_value::Value preflight;
    std::string display_name;
};

// Fails as the library's opening fails; a value the phone does not give is
// left empty, but a helper that went silent or ended fails the opening.
OpenedLockdown open_lockdown(device_backend::DeviceBackend& library, const std::string& serial,
                             const std::string& connection_type, std::optional<double> pair_timeout_seconds);

}  // namespace device
