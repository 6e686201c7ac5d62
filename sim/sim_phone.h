#pragma once
// The phones of the simulated usbmuxd at run time, shared by its services.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim_scenario.h"
#include "sim_tls.h"
#include "sim_wire.h"

namespace sim {

using Clock = std::chrono::steady_clock;

// The phone's service ports, as its lockdown hands them out.
inline constexpr uint16_t LOCKDOWN_PORT = 62078;
inline constexpr uint16_t INSTPROXY_PORT = 49200;
inline constexpr uint16_t AFC_PORT = 49201;
inline constexpr uint16_t ZIP_CONDUIT_PORT = 49202;
inline constexpr uint16_t SPRINGBOARD_PORT = 49203;
// The usbmuxd's own identity, as pair records name it.
inline constexpr const char* BUID = "SIM-BUID-00000000-0000-0000-0000-000000000001";

// The largest message or package entry the simulator takes.
inline constexpr std::size_t MAX_MESSAGE_BYTES = 64 * 1024 * 1024;


struct InstalledApp {
    SimApp app;
};

// One entry of the phone in usbmuxd's list.
struct Attachment {
    uint32_t device_id = 0;
    bool usb = true;
};

struct Phone {
    SimPhone spec;
    std::vector<Attachment> attachments;  // in the order they attached
    std::atomic<bool> attached{true};
    std::mutex mutex;
    std::set<std::string> trusted_hosts;
    std::optional<std::string> pair_record;  // saved through usbmuxd
    std::map<std::string, std::string> device_certificates;  // HostID -> the certificate made at pairing (PEM)
    std::optional<Clock::time_point> pending_since;
    std::vector<SimApp> apps;
    std::set<int> connections;  // service sockets, shut on detach
};

struct Server {
    std::vector<std::unique_ptr<Phone>> phones;
    std::filesystem::path staging;
    std::unique_ptr<DeviceKey> device_key;
    std::string public_key_pem;
    std::mutex listeners_mutex;
    std::set<int> listeners;
    // --log FILE: one line per request a client makes, for tests that check who asked what.
    std::filesystem::path log_path;
    std::mutex log_mutex;
};

void log_request(const std::string& line);

extern Server server;

// Framed property lists of lockdown and the installation proxy.
Plist read_framed(int fd);
bool send_framed(int fd, const Plist& message);
plist_t json_to_plist(const nlohmann::json& j);
// The phone goes away: usbmuxd says so and its service sockets are shut.
void detach(Phone& phone);
// The phone stops answering on this connection and keeps it open: returns
// when the computer hangs up (or the phone goes away).
void fall_silent(int fd);

// Lockdown of one phone on one connection: values, pairing, TLS sessions, services.
void serve_lockdown(int fd, Phone& phone);
// The record of a computer the phone has trusted since before this run.
std::string paired_record(Phone& phone);

// Where a path of the phone's media folder ("/PublicStaging/x.ipa" or
// without the "/") lies in its staging area; nothing for a path that would leave it.
std::optional<std::filesystem::path> media_path(const Phone& phone, std::string path);

// The AFC uploads of one phone on one connection.
void serve_afc(int fd, Phone& phone);

// Adds what a real phone tells of an app beyond the scenario's fields (its
// Info.plist, entitlements, paths), each key only when `wanted` says so.
void add_phone_made_attributes(plist_t entry, const SimApp& app, const std::function<bool(const char*)>& wanted);

// The installation proxy of one phone on one connection (browse, install, uninstall).
void serve_installation_proxy(int fd, Phone& phone);

// How an install tells its progress and its refusal; `status` false: the computer is gone.
struct InstallReports {
    std::function<bool(const std::string& status, int percent)> status;
    std::function<void(const Refusal& refusal)> error;
    std::function<void()> fall_silent;
};
// Installs a package already on the phone as its script says; true when it is installed.
bool install_staged_package(Phone& phone, const std::filesystem::path& package, const InstallReports& reports);

// The springboard service: the pictures of apps (getIconPNGData).
void serve_springboard(int fd, Phone& phone);

// The streaming install service: the package arrives as ZIP entries after a header.
void serve_streaming_zip_conduit(int fd, Phone& phone);

}  // namespace sim
