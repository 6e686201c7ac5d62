#pragma once
// What an install sends before its command: the package, uploaded in
// chunks to the phone's staging folder through AFC.

#include <string>

#include "device/wire/wire_link.h"

namespace device_wire {

// The upload chunk; the package is never read whole.
inline constexpr std::size_t UPLOAD_CHUNK_BYTES = 1 << 20;
// `package_path` is UTF-8 on every system.
void upload_package(Link& afc, const std::string& package_path, const std::string& remote_path);

}  // namespace device_wire
