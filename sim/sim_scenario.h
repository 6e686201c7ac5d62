#pragma once
// What a simulated iPhone is: read from the JSON scenario file.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sim {

struct SimApp {
    std::string bundle;
    std::string name;          // CFBundleName
    std::string display_name;  // CFBundleDisplayName
    std::string short_version;
    std::string version;
    std::string type = "User";  // User or System
    bool placeholder = false;
    bool demoted = false;
    std::optional<int64_t> store_item_id;
    // iTunesMetadata when asked for: "none", "dict" or "binary" (a plist as data).
    std::string metadata = "none";
    std::optional<int64_t> metadata_item_id;
    std::string metadata_key = "itemId";
    bool malformed = false;  // attributes that are not a dictionary
    nlohmann::json extra = nlohmann::json::object();  // further attributes, as given
    // Its home-screen picture: "" (the phone's rule), "none", "#RRGGBB",
    // or a hostile one: "huge" (a 50 MB answer), "broken" (a PNG's start,
    // then noise), "giant" (a header claiming 100000 × 100000 pixels),
    // "hangup" (the connection ends on the question).
    std::string icon;
    std::string minimum_os;  // MinimumOSVersion of a package the phone was given
};

struct Refusal {
    std::string error;
    std::string description;
    int64_t detail = 0;  // ErrorDetail: the reason's code, 0 for none
};

// A refusal real phones sent, by name ("profile_missing", "free_app_limit",
// "free_app_limit_old", "identity_revoked", "no_signature",
// "bad_entitlements", "mismatched_identifier"); throws for an unknown name.
Refusal known_refusal(const std::string& name);
// What a phone with `ios` answers to a package needing `minimum`, if it refuses it.
std::optional<Refusal> os_refusal(const std::string& ios, const std::string& minimum);

struct InstallScript {
    std::vector<std::pair<std::string, int>> steps;
    int step_delay_ms = 20;
    std::optional<Refusal> refusal;
    std::optional<int> detach_at_percent;  // the phone goes away at this step
    // The phone stops answering at this step and keeps the connection open,
    // as phones stuck at "GeneratingApplicationMap (90%)" do
    // (libimobiledevice/ideviceinstaller issues 119 and 134).
    std::optional<int> silent_at_percent;
};

struct SimPhone {
    std::string udid;
    std::string name;
    std::string product_type = "iPhone16,2";
    std::string ios = "18.1";
    // How usbmuxd lists it, in the order the connections attached: "USB",
    // "Network", or both when Wi-Fi sync is on (the same UDID twice, each
    // with its own device ID, as libimobiledevice#152 and #556 show).
    std::vector<std::string> connections{"USB"};
    bool paired = true;
    // accept, deny, pending, pending_forever, invalid_host, or reset: the
    // phone forgot the computer it trusted (the computer keeps its record)
    // and asks again, answered "Trust".
    std::string trust = "accept";
    double pending_seconds = 0;
    bool passcode_locked = false;
    // Restarted and not unlocked since: every StartService is answered with
    // this error ("MissingValue" or "EscrowLocked"); empty: unlocked.
    std::string locked_since_restart;
    bool session_tls = true;  // StartSession turns the lockdown connection to TLS, as real phones do
    // What lockdown calls itself and the session it opens: texts a hostile phone may fill with U+0000.
    std::string lockdown_type = "com.apple.mobile.lockdown";
    std::string session_id;  // empty: one made from the UDID
    std::optional<double> detach_after_seconds;
    nlohmann::json domains = nlohmann::json::object();  // domain -> key -> value
    std::vector<SimApp> apps;
    int generated_apps = 0;  // extra plain user apps "com.generated.appN"
    bool icons = true;  // apps without an "icon" of their own get a picture of a colour made from their bundle ID
    InstallScript install;
    std::optional<Refusal> uninstall_refusal;  // the phone refuses every removal
    // Browse is never answered, the connection kept open: a list that
    // "easily gets stuck" (libimobiledevice/ideviceinstaller issue 120).
    bool browse_silent = false;
};

struct Scenario {
    std::vector<SimPhone> phones;
};

// Throws nlohmann::json::exception or std::runtime_error on a bad file.
Scenario load_scenario(const std::string& path);

std::vector<std::pair<std::string, int>> default_install_steps();

}  // namespace sim
