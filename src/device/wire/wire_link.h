#pragma once
// One byte stream to the system's usbmux service, and, once the service has
// connected it, to a port of a phone: whole reads and writes with a time
// limit, TLS on request. Windows reaches the service on TCP, macOS and
// Linux on a UNIX socket; USBMUXD_SOCKET_ADDRESS ("UNIX:PATH" or
// "HOST:PORT") names another.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "device/device_backend.h"

namespace device_wire {

// Ends an operation of the plug-in with a failure the program tells apart.
[[noreturn]] void fail(device_backend::FailureKind kind, const std::string& text);

using Milliseconds = std::chrono::milliseconds;

// Where the usbmux service listens on this system.
std::string usbmux_address();

class Link {
public:
    // Throws BackendError(UsbmuxUnreachable) when nothing answers there.
    static std::unique_ptr<Link> to_usbmux();
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // Throw BackendError(Other) on a closed or broken stream, and Silent when
    // the phone takes (or gives) no byte for the time limit: it holds each
    // wait, never a whole transfer, so a long one lives while bytes move.
    void send(const void* data, std::size_t size);
    void receive(void* out, std::size_t size);
    // Whether bytes (or the end) arrive within `wait`.
    bool readable(Milliseconds wait);
    void set_time_limit(Milliseconds limit);

    // Client TLS with the computer's certificate and key (PEM), as pair
    // records keep them. The phone's certificate is the one pairing made.
    void start_tls(const std::string& certificate_pem, const std::string& private_key_pem);
    void stop_tls();
    bool secure() const;

private:
    struct State;
    explicit Link(std::unique_ptr<State> state);
    void wait_for(bool writing);
    [[noreturn]] void fail_silent(bool writing) const;
    std::unique_ptr<State> state_;
    // As long as libimobiledevice waits for a service's message
    // (property_list_service.c and service.c: 30000 ms).
    Milliseconds time_limit_{30000};
};

}  // namespace device_wire
