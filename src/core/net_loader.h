#pragma once
// Finds and loads the net plug-in the first time anything needs the network
// or the update check's cryptography, from whichever thread asks first, and
// gives its libraries back once nothing has used them for a moment: after
// the quiet update check a program left open for hours carries no network
// code it does not use.

#include <QString>

#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include "core/net_backend.h"
#include "core/platform.h"

namespace net_loader {

// How long the plug-in stays loaded after its last use, so the few requests
// of one task (a manifest and its signature, a sign-in) load it once.
inline constexpr std::chrono::milliseconds IDLE_UNLOAD_AFTER{2000};

// Where the plug-in may sit, in the order tried: beside the executable, then,
// in a development run only, where the build put it.
std::vector<QString> module_paths(platform::Platform p = platform::host());

// A hold on the loaded backend: while any exists the plug-in stays mapped.
class Lease {
public:
    Lease(Lease&& other) noexcept : backend_(std::exchange(other.backend_, nullptr)) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    net_backend::NetBackend* operator->() const { return backend_; }

private:
    friend Lease lease();
    explicit Lease(net_backend::NetBackend* backend) : backend_(backend) {}
    net_backend::NetBackend* backend_;
};

// The backend, loading the plug-in if it is not. Throws http::Error when it
// cannot be loaded, so a caller's network failure path covers it.
Lease lease();

// A SHA-256 that keeps the plug-in loaded as long as it lives; null when
// the library cannot give one. Throws like lease().
std::unique_ptr<net_backend::Digest> sha256();

// Keeps a loaded plug-in from being given back while it lives, without
// loading it: for a user that will be back soon (an open chat's polls).
class KeepLoaded {
public:
    KeepLoaded();
    KeepLoaded(const KeepLoaded&) = delete;
    KeepLoaded& operator=(const KeepLoaded&) = delete;
    ~KeepLoaded();
};

// Whether the plug-in is mapped now (tests, the start-up trace).
bool loaded();

}  // namespace net_loader
