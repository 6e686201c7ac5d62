#pragma once
// The network and cryptography the program needs, as it sees them: HTTPS
// transfers and the two primitives of the update check. The real one sits on
// libcurl and OpenSSL in the net plug-in, which is loaded on first use, so a
// start-up that never touches the network never maps those libraries.
//
// Transfer failures cross this boundary as http::Error, whose text is
// libcurl's.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/http.h"

namespace net_backend {

// SHA-256 fed piece by piece, for files too large to hold.
class Digest {
public:
    virtual ~Digest() = default;
    // False when the library failed; the digest is then unusable.
    virtual bool add(const char* bytes, std::size_t size) = 0;
    // Lower-case hex of the 32 bytes; empty when the library failed.
    virtual std::string hex() = 0;
};

class NetBackend {
public:
    virtual ~NetBackend() = default;
    // `ca_file`, when set, is the only certificate authority trusted.
    virtual http::Response send(const http::Request& request, const std::string& ca_file) = 0;
    virtual http::StreamResult stream(const http::Request& request, const std::string& ca_file,
                                      http::BodySink& sink) = 0;
    // Null when the library cannot give one.
    virtual std::unique_ptr<Digest> sha256() = 0;
    // Ed25519 over the message itself; false for any failure.
    virtual bool verify_ed25519(std::string_view public_key, std::string_view message, std::string_view signature) = 0;
    // False once unloading could pull code from under a thread the library
    // left running; the plug-in then stays loaded.
    virtual bool unloadable() const = 0;
};

using CreateBackendFn = NetBackend* (*)();
inline constexpr const char* CREATE_BACKEND_SYMBOL = "tarvisk_create_net_backend";

}  // namespace net_backend
