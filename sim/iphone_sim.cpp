// tarvisk-iphone-sim --socket PATH --scenario FILE [--staging DIR]
//
// A simulated usbmuxd with iPhones behind it, for tests and the demo run.
// Here: usbmuxd's plist protocol on a UNIX socket and the start. Per phone,
// in files of their own: lockdown (values, pairing with the computer's
// certificates, the trust question, TLS sessions), the installation proxy,
// AFC uploads to PublicStaging and the streaming install service.
// libimobiledevice programs reach it with USBMUXD_SOCKET_ADDRESS=UNIX:PATH.
#include <arpa/inet.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "sim_phone.h"
#include "sim_scenario.h"
#include "sim_tls.h"
#include "sim_wire.h"

namespace sim {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t USBMUX_PLIST_MESSAGE = 8;

}  // namespace

// The phones at run time (sim_phone.h).
Server server;

namespace {
// The phone behind a device ID, and whether that entry is its cable.
std::pair<Phone*, const Attachment*> attachment_by_id(uint32_t id) {
    for (auto& p : server.phones)
        for (const auto& a : p->attachments)
            if (a.device_id == id && p->attached) return {p.get(), &a};
    return {nullptr, nullptr};
}

Phone* phone_by_udid(const std::string& udid) {
    for (auto& p : server.phones)
        if (p->spec.udid == udid) return p.get();
    return nullptr;
}

// ---- usbmuxd ---------------------------------------------------------------------

bool send_usbmux(int fd, uint32_t tag, const Plist& message) {
    const std::string xml = message.to_xml();
    uint32_t header[4] = {static_cast<uint32_t>(16 + xml.size()), 1, USBMUX_PLIST_MESSAGE, tag};
    return write_all(fd, header, sizeof header) && write_all(fd, xml.data(), xml.size());
}

bool send_result(int fd, uint32_t tag, uint64_t number) {
    auto reply = Plist::dict();
    reply.set_string("MessageType", "Result");
    reply.set_uint("Number", number);
    return send_usbmux(fd, tag, reply);
}

// What Apple's usbmuxd tells of an entry: a cable's USB location and
// speed, or a Wi-Fi entry's address (libusbmuxd's device_record_from_plist
// reads ConnectionType, and NetworkAddress for "Network").
plist_t device_properties(const Phone& p, const Attachment& a) {
    plist_t props = plist_new_dict();
    plist_dict_set_item(props, "ConnectionType", plist_new_string(a.usb ? "USB" : "Network"));
    plist_dict_set_item(props, "DeviceID", plist_new_uint(a.device_id));
    plist_dict_set_item(props, "SerialNumber", plist_new_string(p.spec.udid.c_str()));
    if (a.usb) {
        plist_dict_set_item(props, "LocationID", plist_new_uint(0x14100000 + a.device_id));
        plist_dict_set_item(props, "ProductID", plist_new_uint(0x12a8));
        plist_dict_set_item(props, "ConnectionSpeed", plist_new_uint(480000000));
        plist_dict_set_item(props, "USBSerialNumber", plist_new_string(p.spec.udid.c_str()));
    } else {
        const char address[16] = {0x10, 0x02, 0, 0, 10, 0, 0, 7};
        plist_dict_set_item(props, "NetworkAddress", plist_new_data(address, sizeof address));
        plist_dict_set_item(props, "EscapedFullServiceName",
                            plist_new_string(("sim-" + p.spec.udid + "._apple-mobdev2._tcp.local.").c_str()));
        plist_dict_set_item(props, "InterfaceIndex", plist_new_uint(4));
    }
    return props;
}

Plist attached_message(const Phone& p, const Attachment& a) {
    auto m = Plist::dict();
    m.set_string("MessageType", "Attached");
    m.set_uint("DeviceID", a.device_id);
    m.set("Properties", device_properties(p, a));
    return m;
}

}  // namespace

void detach(Phone& phone) {
    if (!phone.attached.exchange(false)) return;
    {
        std::lock_guard lock(server.listeners_mutex);
        for (const auto& a : phone.attachments) {
            auto m = Plist::dict();
            m.set_string("MessageType", "Detached");
            m.set_uint("DeviceID", a.device_id);
            for (int fd : server.listeners) send_usbmux(fd, 0, m);
        }
    }
    std::lock_guard lock(phone.mutex);
    for (int fd : phone.connections) ::shutdown(fd, SHUT_RDWR);
}

void fall_silent(int fd) {
    char ignored[512];
    while (::recv(fd, ignored, sizeof ignored, 0) > 0) {
    }
}

void log_request(const std::string& line) {
    if (server.log_path.empty()) return;
    std::lock_guard lock(server.log_mutex);
    std::ofstream(server.log_path, std::ios::app) << line << "\n";
}

// ---- framed plists of lockdown and the installation proxy -----------------

Plist read_framed(int fd) {
    Link plain(fd);
    return read_framed(plain);
}

bool send_framed(int fd, const Plist& message) {
    Link plain(fd);
    return send_framed(plain, message);
}

plist_t json_to_plist(const nlohmann::json& j) {
    if (j.is_boolean()) return plist_new_bool(j.get<bool>());
    if (j.is_number_unsigned()) return plist_new_uint(j.get<uint64_t>());
    if (j.is_number_integer()) return plist_new_uint(static_cast<uint64_t>(j.get<int64_t>()));
    if (j.is_number_float()) return plist_new_real(j.get<double>());
    if (j.is_string()) return plist_new_string(j.get<std::string>().c_str());
    if (j.is_array()) {
        plist_t a = plist_new_array();
        for (const auto& e : j) plist_array_append_item(a, json_to_plist(e));
        return a;
    }
    if (j.is_object()) {
        plist_t d = plist_new_dict();
        for (const auto& [k, v] : j.items()) plist_dict_set_item(d, k.c_str(), json_to_plist(v));
        return d;
    }
    return plist_new_string("");
}

namespace {

// ---- one client of usbmuxd -------------------------------------------------

void serve_device_port(int fd, Phone& phone, uint16_t port) {
    {
        std::lock_guard lock(phone.mutex);
        phone.connections.insert(fd);
    }
    if (port == LOCKDOWN_PORT) serve_lockdown(fd, phone);
    else if (port == INSTPROXY_PORT) serve_installation_proxy(fd, phone);
    else if (port == AFC_PORT) serve_afc(fd, phone);
    else if (port == ZIP_CONDUIT_PORT) serve_streaming_zip_conduit(fd, phone);
    else if (port == SPRINGBOARD_PORT) serve_springboard(fd, phone);
    std::lock_guard lock(phone.mutex);
    phone.connections.erase(fd);
}

void serve_client(int fd) {
    bool listening = false;
    for (;;) {
        uint32_t header[4];
        if (!read_exact(fd, header, sizeof header) || header[0] < 16 || header[0] > MAX_MESSAGE_BYTES) break;
        std::string body(header[0] - 16, '\0');
        if (!read_exact(fd, body.data(), body.size())) break;
        const uint32_t tag = header[3];
        if (header[2] != USBMUX_PLIST_MESSAGE) {
            // Only the plist protocol: tell the client to use it.
            send_result(fd, tag, 6);
            continue;
        }
        Plist message = Plist::parse(body);
        const auto type = message.string_of("MessageType");
        log_request("usbmuxd " + type);
        if (type == "ListDevices") {
            auto reply = Plist::dict();
            plist_t list = plist_new_array();
            for (auto& p : server.phones)
                if (p->attached)
                    for (const auto& a : p->attachments) plist_array_append_item(list, attached_message(*p, a).release());
            reply.set("DeviceList", list);
            send_usbmux(fd, tag, reply);
        } else if (type == "Listen") {
            send_result(fd, tag, 0);
            std::lock_guard lock(server.listeners_mutex);
            for (auto& p : server.phones)
                if (p->attached)
                    for (const auto& a : p->attachments) send_usbmux(fd, 0, attached_message(*p, a));
            server.listeners.insert(fd);
            listening = true;
        } else if (type == "Connect") {
            const auto [phone, entry] = attachment_by_id(static_cast<uint32_t>(message.uint_of("DeviceID")));
            const uint16_t port = ntohs(static_cast<uint16_t>(message.uint_of("PortNumber")));
            const bool known =
                port == LOCKDOWN_PORT || port == INSTPROXY_PORT || port == AFC_PORT || port == ZIP_CONDUIT_PORT ||
                port == SPRINGBOARD_PORT;
            // A Wi-Fi entry is a phone this machine cannot reach over the
            // network: refused (3), as usbmuxd answers when Wi-Fi is down.
            if (!phone || !entry->usb || !known) {
                send_result(fd, tag, phone ? 3 : 2);
                continue;
            }
            send_result(fd, tag, 0);
            serve_device_port(fd, *phone, port);
            break;
        } else if (type == "ReadBUID") {
            auto reply = Plist::dict();
            reply.set_string("BUID", BUID);
            send_usbmux(fd, tag, reply);
        } else if (type == "ReadPairRecord") {
            Phone* phone = phone_by_udid(message.string_of("PairRecordID"));
            std::optional<std::string> record;
            if (phone) {
                std::lock_guard lock(phone->mutex);
                record = phone->pair_record;
            }
            if (!record) {
                send_result(fd, tag, 2);
                continue;
            }
            auto reply = Plist::dict();
            reply.set("PairRecordData", plist_new_data(record->data(), record->size()));
            send_usbmux(fd, tag, reply);
        } else if (type == "SavePairRecord") {
            Phone* phone = phone_by_udid(message.string_of("PairRecordID"));
            plist_t data = message.item("PairRecordData");
            if (phone && data && plist_get_node_type(data) == PLIST_DATA) {
                char* bytes = nullptr;
                uint64_t length = 0;
                plist_get_data_val(data, &bytes, &length);
                std::lock_guard lock(phone->mutex);
                phone->pair_record = std::string(bytes, length);
                std::free(bytes);
            }
            send_result(fd, tag, phone ? 0 : 2);
        } else if (type == "DeletePairRecord") {
            if (Phone* phone = phone_by_udid(message.string_of("PairRecordID"))) {
                std::lock_guard lock(phone->mutex);
                phone->pair_record.reset();
                phone->trusted_hosts.clear();
            }
            send_result(fd, tag, 0);
        } else {
            send_result(fd, tag, 1);
        }
    }
    if (listening) {
        std::lock_guard lock(server.listeners_mutex);
        server.listeners.erase(fd);
    }
    ::close(fd);
}

std::vector<SimApp> initial_apps(const SimPhone& spec) {
    std::vector<SimApp> apps = spec.apps;
    for (int i = 0; i < spec.generated_apps; ++i) {
        SimApp a;
        a.bundle = "com.generated.app" + std::to_string(i);
        a.name = "Generated " + std::to_string(i);
        a.short_version = "1.0";
        apps.push_back(std::move(a));
    }
    return apps;
}

int listen_unix(const std::string& socket_path) {
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socket_path.size() >= sizeof address.sun_path) return -1;
    std::strcpy(address.sun_path, socket_path.c_str());
    ::unlink(socket_path.c_str());
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 64) != 0) {
        std::perror("bind");
        return -1;
    }
    return listener;
}

// Loopback only: the simulated phone is for this machine's programs.
int listen_tcp(const std::string& host_port) {
    const auto colon = host_port.rfind(':');
    sockaddr_in address{};
    address.sin_family = AF_INET;
    if (colon == std::string::npos || ::inet_pton(AF_INET, host_port.substr(0, colon).c_str(), &address.sin_addr) != 1 ||
        (ntohl(address.sin_addr.s_addr) >> 24) != 127) {
        std::fprintf(stderr, "--listen-tcp takes a loopback address and port\n");
        return -1;
    }
    address.sin_port = htons(static_cast<uint16_t>(std::atoi(host_port.c_str() + colon + 1)));
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 64) != 0) {
        std::perror("bind");
        return -1;
    }
    return listener;
}

}  // namespace
}  // namespace sim

int main(int argc, char** argv) {
    using namespace sim;
    std::string socket_path, scenario_path, staging, tcp_address;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--socket") socket_path = argv[i + 1];
        else if (flag == "--scenario") scenario_path = argv[i + 1];
        else if (flag == "--staging") staging = argv[i + 1];
        else if (flag == "--log") server.log_path = argv[i + 1];
        else if (flag == "--listen-tcp") tcp_address = argv[i + 1];
    }
    if ((socket_path.empty() && tcp_address.empty()) || scenario_path.empty()) {
        std::fprintf(stderr,
                     "usage: tarvisk-iphone-sim (--socket PATH | --listen-tcp HOST:PORT) --scenario FILE [--staging DIR] "
                     "[--log FILE]\n");
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);
    Scenario scenario;
    try {
        scenario = load_scenario(scenario_path);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bad scenario: %s\n", e.what());
        return 2;
    }
    if (staging.empty()) {
        std::string pattern = (fs::temp_directory_path() / "tarvisk-sim-XXXXXX").string();
        staging = ::mkdtemp(pattern.data());
    }
    server.staging = staging;
    server.device_key = std::make_unique<DeviceKey>();
    server.public_key_pem = server.device_key->public_key_pem();
    uint32_t next_id = 1;
    for (const auto& spec : scenario.phones) {
        auto phone = std::make_unique<Phone>();
        phone->spec = spec;
        for (const auto& type : spec.connections) phone->attachments.push_back({next_id++, type == "USB"});
        phone->apps = initial_apps(spec);
        // A phone that trusts this computer already: the computer holds the record pairing made (and keeps
        // it when the phone has forgotten that trust).
        if (spec.paired && spec.trust != "invalid_host") phone->pair_record = paired_record(*phone);
        server.phones.push_back(std::move(phone));
    }

    // A UNIX socket as usbmuxd has on Linux and macOS, or TCP as Apple's
    // device service listens on Windows (127.0.0.1:27015).
    const int listener = tcp_address.empty() ? listen_unix(socket_path) : listen_tcp(tcp_address);
    if (listener < 0) return 1;
    for (auto& phone : server.phones) {
        if (!phone->spec.detach_after_seconds) continue;
        std::thread([p = phone.get()] {
            std::this_thread::sleep_for(std::chrono::duration<double>(*p->spec.detach_after_seconds));
            detach(*p);
        }).detach();
    }
    std::printf("ready %s\n", tcp_address.empty() ? socket_path.c_str() : tcp_address.c_str());
    std::fflush(stdout);
    for (;;) {
        int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR) continue;
            break;
        }
        std::thread(serve_client, client).detach();
    }
    return 0;
}
