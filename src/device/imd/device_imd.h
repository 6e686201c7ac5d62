#pragma once
// The device library on libimobiledevice, libusbmuxd and libplist. Built
// as a plug-in that the program loads at start-up, so a machine without
// these libraries gets a clear message instead of a loader failure.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "device/device_backend.h"

namespace device_imd {

std::unique_ptr<device_backend::DeviceBackend> make_backend();

// The upload chunk through AFC; the package is never read whole.
inline constexpr std::size_t UPLOAD_CHUNK_BYTES = 1 << 20;

}  // namespace device_imd

extern "C" device_backend::DeviceBackend* tarvisk_create_device_backend();
