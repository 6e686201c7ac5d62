#pragma once
// The messages of the phone's protocols as the computer speaks them: the
// usbmux service (its list of phones, pair records, connections to a
// phone's port) and the length-prefixed property lists of lockdown and its
// services. Requests are the program's own values; both ways go through the
// codec both device libraries share (device/lockdown/), and answers are
// read bounded, so a hostile phone's texts and nesting are data, not a crash.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/lockdown/proxy_messages.h"
#include "device/plist_value.h"
#include "device/wire/wire_link.h"

namespace device_wire {

using plist_value::Dict;
using plist_value::Value;
using proxy_messages::number_of;
using proxy_messages::text_of;

// The largest message accepted from a phone or the service.
inline constexpr std::uint32_t MAX_MESSAGE_BYTES = 32u << 20;

// Lockdown and its services: a 4-byte big-endian length, then the list.
void send_message(Link& link, const Value& message);
Value receive_message(Link& link);
// One message of at most `limit` bytes: nothing when its length says more,
// and then none of it is read (the link is no longer usable).
std::optional<Value> receive_message_within(Link& link, std::uint32_t limit);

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
