#include "device/wire/wire_protocol.h"

#include <cstring>

#include "device/device_backend.h"
#include "device/lockdown/plist_nodes.h"
#include "device/lockdown/proxy_messages.h"

namespace device_wire {
namespace {

using device_backend::BackendError;
using device_backend::FailureKind;

constexpr std::uint32_t USBMUX_VERSION = 1;
constexpr std::uint32_t USBMUX_PLIST = 8;
constexpr const char* PROGRAM_NAME = "tarvisk";

Value parsed(const std::string& bytes) {
    auto value = plist_nodes::parse(bytes);
    if (!value || !value->dict()) fail(FailureKind::Other, "the answer is not a property list");
    return std::move(*value);
}

void put_le32(unsigned char* out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(v >> (8 * i));
}
std::uint32_t get_le32(const unsigned char* in) {
    return std::uint32_t(in[0]) | std::uint32_t(in[1]) << 8 | std::uint32_t(in[2]) << 16 | std::uint32_t(in[3]) << 24;
}

// The usbmux service: a 16-byte header (length, version, type, tag), then the list.
void usbmux_send(Link& link, Dict message) {
    message.emplace_back("ClientVersionString", "tarvisk");
    message.emplace_back("ProgName", PROGRAM_NAME);
    message.emplace_back("kLibUSBMuxVersion", std::uint64_t{3});
    const std::string body = plist_nodes::to_xml(message);
    unsigned char header[16];
    put_le32(header, static_cast<std::uint32_t>(16 + body.size()));
    put_le32(header + 4, USBMUX_VERSION);
    put_le32(header + 8, USBMUX_PLIST);
    put_le32(header + 12, 1);
    link.send(header, sizeof header);
    link.send(body.data(), body.size());
}

Value usbmux_receive(Link& link) {
    unsigned char header[16];
    link.receive(header, sizeof header);
    const std::uint32_t length = get_le32(header);
    if (length < 16 || length - 16 > MAX_MESSAGE_BYTES) fail(FailureKind::Other, "usbmuxd sent a malformed message");
    std::string body(length - 16, '\0');
    link.receive(body.data(), body.size());
    return parsed(body);
}

Value usbmux_request(Link& link, const char* type, Dict message = {}) {
    message.emplace_back("MessageType", type);
    usbmux_send(link, std::move(message));
    return usbmux_receive(link);
}

// A "Result" answer's number; other answers carry their data instead.
std::optional<std::uint64_t> result_number(const Value& answer) {
    if (text_of(answer, "MessageType") != "Result") return std::nullopt;
    return number_of(answer, "Number").value_or(1);
}

}  // namespace

void send_message(Link& link, const Value& message) {
    const std::string frame = proxy_messages::framed(plist_nodes::to_xml(message));
    link.send(frame.data(), frame.size());
}

std::optional<Value> receive_message_within(Link& link, std::uint32_t limit) {
    unsigned char length[4];
    link.receive(length, sizeof length);
    const std::uint32_t n = proxy_messages::frame_length(length);
    if (n == 0) fail(FailureKind::Other, "the phone sent a malformed message");
    if (n > limit) return std::nullopt;
    std::string body(n, '\0');
    link.receive(body.data(), body.size());
    return parsed(body);
}

Value receive_message(Link& link) {
    auto message = receive_message_within(link, MAX_MESSAGE_BYTES);
    if (!message) fail(FailureKind::Other, "the phone sent a malformed message");
    return std::move(*message);
}

namespace usbmux {

std::vector<AttachedPhone> list() {
    auto link = Link::to_usbmux();
    const Value answer = usbmux_request(*link, "ListDevices");
    const Value* devices = answer.find("DeviceList");
    if (!devices || !devices->array()) {
        fail(FailureKind::Other, "usbmuxd error " + std::to_string(result_number(answer).value_or(1)));
    }
    std::vector<AttachedPhone> out;
    for (const auto& entry : *devices->array()) {
        const Value* properties = entry.find("Properties");
        if (!properties) continue;
        AttachedPhone phone;
        phone.device_id = static_cast<std::uint32_t>(number_of(*properties, "DeviceID").value_or(0));
        phone.serial = text_of(*properties, "SerialNumber");
        phone.usb = text_of(*properties, "ConnectionType") == "USB";
        // A serial is a file name and a command argument further on: only
        // what a real one holds passes.
        if (phone.serial.empty() || phone.serial.size() > 64 ||
            phone.serial.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") !=
                std::string::npos)
            continue;
        out.push_back(std::move(phone));
    }
    return out;
}

std::optional<AttachedPhone> find(const std::string& serial) {
    // With Wi-Fi sync on, the service lists a phone once per connection, in
    // the order they attached, the Wi-Fi entry often first: only the cable's
    // counts, as libusbmuxd's usbmuxd_get_device_by_udid takes only USB.
    for (auto& phone : list())
        if (phone.serial == serial && phone.usb) return phone;
    return std::nullopt;
}

std::unique_ptr<Link> connect(std::uint32_t device_id, std::uint16_t port) {
    auto link = Link::to_usbmux();
    // The port goes in network byte order inside the number, as the service expects.
    const auto swapped = static_cast<std::uint16_t>((port >> 8) | (port << 8));
    const Value answer = usbmux_request(
        *link, "Connect", {{"DeviceID", std::uint64_t{device_id}}, {"PortNumber", std::uint64_t{swapped}}});
    const auto number = result_number(answer);
    if (!number || *number != 0) {
        const auto code = number.value_or(1);
        fail(code == 2 ? FailureKind::NoDevice : FailureKind::Other,
             "usbmuxd could not connect to the phone (" + std::to_string(code) + ")");
    }
    return link;
}

std::optional<std::string> read_pair_record(const std::string& serial) {
    auto link = Link::to_usbmux();
    const Value answer = usbmux_request(*link, "ReadPairRecord", {{"PairRecordID", serial}});
    const Value* data = answer.find("PairRecordData");
    if (!data || !data->bytes()) return std::nullopt;
    return data->bytes()->data;
}

void save_pair_record(const std::string& serial, std::uint32_t device_id, const std::string& record) {
    auto link = Link::to_usbmux();
    const auto number = result_number(usbmux_request(*link, "SavePairRecord",
                                                      {{"PairRecordID", serial},
                                                       {"PairRecordData", plist_value::Bytes{record}},
                                                       {"DeviceID", std::uint64_t{device_id}}}));
    if (number.value_or(1) != 0) fail(FailureKind::PairingFatal, "usbmuxd did not keep the pair record");
}

std::string read_system_buid() {
    auto link = Link::to_usbmux();
    const std::string buid = text_of(usbmux_request(*link, "ReadBUID"), "BUID");
    if (buid.empty()) fail(FailureKind::PairingFatal, "usbmuxd gave no system identifier");
    return buid;
}

}  // namespace usbmux
}  // namespace device_wire
