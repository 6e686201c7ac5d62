#include "device/wire/wire_protocol.h"

#include <cstdlib>
#include <cstring>

#include "device/device_backend.h"
#include "device/imd/device_imd_values.h"

namespace device_wire {
namespace {

using device_backend::BackendError;
using device_backend::FailureKind;

constexpr std::uint32_t USBMUX_VERSION = 1;
constexpr std::uint32_t USBMUX_PLIST = 8;
constexpr const char* PROGRAM_NAME = "tarvisk";

std::string xml_of(plist_t node) {
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(node, &xml, &length);
    std::string out(xml ? xml : "", length);
    std::free(xml);
    return out;
}

Value parsed(const std::string& bytes) {
    auto value = device_imd_values::parse(bytes);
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
void usbmux_send(Link& link, Request& message) {
    message.text("ClientVersionString", "tarvisk").text("ProgName", PROGRAM_NAME).number("kLibUSBMuxVersion", 3);
    const std::string body = xml_of(message.node);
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

Value usbmux_request(Link& link, const char* type, Request& message) {
    message.text("MessageType", type);
    usbmux_send(link, message);
    return usbmux_receive(link);
}

// A "Result" answer's number; other answers carry their data instead.
std::optional<std::uint64_t> result_number(const Value& answer) {
    if (text_of(answer, "MessageType") != "Result") return std::nullopt;
    return number_of(answer, "Number").value_or(1);
}

}  // namespace

Request& Request::text(const char* key, const std::string& value) {
    return take(key, plist_new_string(value.c_str()));
}
Request& Request::number(const char* key, std::uint64_t value) { return take(key, plist_new_uint(value)); }
Request& Request::flag(const char* key, bool value) { return take(key, plist_new_bool(value ? 1 : 0)); }
Request& Request::data(const char* key, const std::string& bytes) {
    return take(key, plist_new_data(bytes.data(), bytes.size()));
}
Request& Request::take(const char* key, plist_t value) {
    plist_dict_set_item(node, key, value);
    return *this;
}

void send_message(Link& link, const Request& message) {
    const std::string body = xml_of(message.node);
    const auto n = static_cast<std::uint32_t>(body.size());
    const unsigned char length[4] = {static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
                                     static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
    link.send(length, sizeof length);
    link.send(body.data(), body.size());
}

std::optional<Value> receive_message_within(Link& link, std::uint32_t limit) {
    unsigned char length[4];
    link.receive(length, sizeof length);
    const std::uint32_t n = std::uint32_t(length[0]) << 24 | std::uint32_t(length[1]) << 16 |
                            std::uint32_t(length[2]) << 8 | std::uint32_t(length[3]);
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

std::optional<std::uint64_t> number_of(const Value& message, const char* key) {
    const Value* v = message.find(key);
    if (!v) return std::nullopt;
    if (auto* u = std::get_if<std::uint64_t>(&v->data)) return *u;
    if (auto* i = std::get_if<std::int64_t>(&v->data); i && *i >= 0) return static_cast<std::uint64_t>(*i);
    return std::nullopt;
}

std::string text_of(const Value& message, const char* key) {
    const Value* v = message.find(key);
    return v && v->string() ? *v->string() : std::string();
}

namespace usbmux {

std::vector<AttachedPhone> list() {
    auto link = Link::to_usbmux();
    Request message;
    const Value answer = usbmux_request(*link, "ListDevices", message);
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
    Request message;
    // The port goes in network byte order inside the number, as the service expects.
    const auto swapped = static_cast<std::uint16_t>((port >> 8) | (port << 8));
    message.number("DeviceID", device_id).number("PortNumber", swapped);
    const Value answer = usbmux_request(*link, "Connect", message);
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
    Request message;
    message.text("PairRecordID", serial);
    const Value answer = usbmux_request(*link, "ReadPairRecord", message);
    const Value* data = answer.find("PairRecordData");
    if (!data || !data->bytes()) return std::nullopt;
    return data->bytes()->data;
}

void save_pair_record(const std::string& serial, std::uint32_t device_id, const std::string& record) {
    auto link = Link::to_usbmux();
    Request message;
    message.text("PairRecordID", serial).data("PairRecordData", record).number("DeviceID", device_id);
    const auto number = result_number(usbmux_request(*link, "SavePairRecord", message));
    if (number.value_or(1) != 0) fail(FailureKind::PairingFatal, "usbmuxd did not keep the pair record");
}

std::string read_system_buid() {
    auto link = Link::to_usbmux();
    Request message;
    const std::string buid = text_of(usbmux_request(*link, "ReadBUID", message), "BUID");
    if (buid.empty()) fail(FailureKind::PairingFatal, "usbmuxd gave no system identifier");
    return buid;
}

}  // namespace usbmux
}  // namespace device_wire
