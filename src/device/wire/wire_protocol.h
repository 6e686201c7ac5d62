#pragma once
// The messages of the phone's protocols as the computer speaks them: the
// usbmux service (its list of phones, pair records, connections to a
// phone's port) and the length-prefixed property lists of lockdown and its
// services. Requests are built with libplist; answers are read into the
// program's own values, bounded, so a hostile phone's texts and nesting
// are data, not a crash.

#include <plist/plist.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/plist_value.h"
#include "device/wire/wire_link.h"

namespace device_wire {

using plist_value::Value;

// Owns a libplist node built for a request.
struct Request {
    plist_t node;
    Request() : node(plist_new_dict()) {}
    ~Request() { plist_free(node); }
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;
    Request& text(const char* key, const std::string& value);
    Request& number(const char* key, std::uint64_t value);
    Request& flag(const char* key, bool value);
    Request& data(const char* key, const std::string& bytes);
    Request& take(const char* key, plist_t value);
};

// The largest message accepted from a phone or the service.
inline constexpr std::uint32_t MAX_MESSAGE_BYTES = 32u << 20;

// Lockdown and its services: a 4-byte big-endian length, then the list.
void send_message(Link& link, const Request& message);
Value receive_message(Link& link);
// One message of at most `limit` bytes: nothing when its length says more,
// and then none of it is read (the link is no longer usable).
std::optional<Value> receive_message_within(Link& link, std::uint32_t limit);

// The text under `key`, or empty.
std::string text_of(const Value& message, const char* key);
// The whole number under `key` when it is one and not negative.
std::optional<std::uint64_t> number_of(const Value& message, const char* key);

struct AttachedPhone {
    std::uint32_t device_id = 0;
    std::string serial;
    bool usb = true;
};

// One request to the usbmux service per connection, as its clients do.
namespace usbmux {
std::vector<AttachedPhone> list();
// The phone's entry by cable; none when it is attached over Wi-Fi only.
std::optional<AttachedPhone> find(const std::string& serial);
// The link then speaks to the phone's port.
std::unique_ptr<Link> connect(std::uint32_t device_id, std::uint16_t port);
std::optional<std::string> read_pair_record(const std::string& serial);
void save_pair_record(const std::string& serial, std::uint32_t device_id, const std::string& record);
std::string read_system_buid();
}  // namespace usbmux

}  // namespace device_wire
