#pragma once
// Finds and loads the net plug-in the first time anything needs the network
// or the update check's cryptography, from whichever thread asks first.

#include <QString>

#include <vector>

#include "net_backend.h"
#include "platform.h"

namespace net_loader {

// Where the plug-in may sit, in the order tried: beside the executable, then,
// in a development run only, where the build put it.
std::vector<QString> module_paths(platform::Platform p = platform::host());

// The loaded plug-in, kept for the rest of the run. Throws http::Error when
// it cannot be loaded, so a caller's network failure path covers it.
net_backend::NetBackend& backend();

}  // namespace net_loader
