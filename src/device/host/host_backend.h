#pragma once
// The device library run in helper processes (tarvisk-device-host): the
// backend of Linux and macOS. libimobiledevice ends its process on texts a
// phone controls, so none of its work runs inside the program. A connection
// to a phone has a helper of its own for as long as it is open, so a long
// install never holds up a refresh; finished helpers wait for the next
// request, a few at most, and one that died is replaced.

#include <memory>
#include <optional>
#include <string>

#include "device/device_backend.h"

namespace device_host {

// How long a helper may be on each kind of request before it is taken for
// stuck and ended: the whole request, the helper's own start counted into the first.
using Limits = device_backend::Limits;

// A backend whose helpers run `executable`; nothing is started yet.
std::shared_ptr<device_backend::DeviceBackend> make_backend(const std::string& executable, Limits limits = {});

// Starts one helper and asks it for the model names, so a helper that cannot
// run (a library missing) is found at start-up: nullopt when it answered,
// else what went wrong.
std::optional<std::string> check(device_backend::DeviceBackend& backend);

}  // namespace device_host
