#include "device/lockdown_opening.h"

namespace device {
namespace {

using device_backend::BackendError;
using device_backend::FailureKind;
using plist_value::Value;

// A value the phone refuses, or does not give before a session (it answers
// only a few keys then), is no failure of the opening; a helper that went
// silent or ended is, since nothing else can be asked of it.
Value read_or_nothing(device_backend::Lockdown& client, const std::optional<std::string>& key) {
    try {
        return client.get_value(std::nullopt, key);
    } catch (const BackendError& e) {
        if (e.kind() == FailureKind::Silent || e.kind() == FailureKind::HelperEnded) throw;
        return Value();
    }
}

}  // namespace

OpenedLockdown open_lockdown(device_backend::DeviceBackend& library, const std::string& serial,
                             const std::string& connection_type, std::optional<double> pair_timeout_seconds) {
    OpenedLockdown out{library.open_lockdown(serial, connection_type, pair_timeout_seconds), {}, {}};
    out.preflight = read_or_nothing(*out.client, std::nullopt);
    if (!out.preflight.dict()) out.preflight = plist_value::Dict{};
    // Read as a value: libimobiledevice's own name reader ends its process
    // on a name holding U+0000.
    const Value name = read_or_nothing(*out.client, std::string("DeviceName"));
    if (name.string()) out.display_name = *name.string();
    return out;
}

}  // namespace device
