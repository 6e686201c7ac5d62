#include "sim_scenario.h"

#include <fstream>
#include <stdexcept>

namespace sim {

std::vector<std::pair<std::string, int>> default_install_steps() {
    return {{"CreatingStagingDirectory", 5}, {"ExtractingPackage", 15},    {"InspectingPackage", 20},
            {"TakingInstallLock", 20},       {"PreflightingApplication", 30}, {"InstallingEmbeddedProfile", 30},
            {"VerifyingApplication", 40},    {"CreatingContainer", 50},    {"InstallingApplication", 60},
            {"PostflightingApplication", 70}, {"SandboxingApplication", 80}, {"GeneratingApplicationMap", 90}};
}

namespace {

template <class T>
void take(const nlohmann::json& j, const char* key, T& out) {
    if (j.contains(key) && !j[key].is_null()) out = j[key].get<T>();
}

SimApp parse_app(const nlohmann::json& j) {
    SimApp a;
    take(j, "bundle", a.bundle);
    take(j, "name", a.name);
    take(j, "display_name", a.display_name);
    take(j, "short_version", a.short_version);
    take(j, "version", a.version);
    take(j, "type", a.type);
    take(j, "placeholder", a.placeholder);
    take(j, "demoted", a.demoted);
    if (j.contains("store_item_id")) a.store_item_id = j["store_item_id"].get<int64_t>();
    take(j, "metadata", a.metadata);
    if (j.contains("metadata_item_id")) a.metadata_item_id = j["metadata_item_id"].get<int64_t>();
    take(j, "metadata_key", a.metadata_key);
    take(j, "malformed", a.malformed);
    if (j.contains("extra")) a.extra = j["extra"];
    take(j, "icon", a.icon);
    return a;
}

Refusal parse_refusal(const nlohmann::json& j) {
    if (j.contains("known")) return known_refusal(j["known"].get<std::string>());
    Refusal r;
    take(j, "error", r.error);
    take(j, "description", r.description);
    take(j, "detail", r.detail);
    return r;
}

SimPhone parse_phone(const nlohmann::json& j) {
    SimPhone p;
    take(j, "udid", p.udid);
    if (p.udid.empty()) throw std::runtime_error("a phone without udid");
    take(j, "name", p.name);
    take(j, "product_type", p.product_type);
    take(j, "ios", p.ios);
    if (j.contains("connection")) {
        const auto& c = j["connection"];
        p.connections = c.is_array() ? c.get<std::vector<std::string>>() : std::vector<std::string>{c.get<std::string>()};
        for (const auto& type : p.connections)
            if (type != "USB" && type != "Network") throw std::runtime_error("a connection is USB or Network");
    }
    take(j, "paired", p.paired);
    take(j, "trust", p.trust);
    take(j, "pending_seconds", p.pending_seconds);
    take(j, "passcode_locked", p.passcode_locked);
    take(j, "locked_since_restart", p.locked_since_restart);
    take(j, "session_tls", p.session_tls);
    take(j, "lockdown_type", p.lockdown_type);
    take(j, "session_id", p.session_id);
    if (j.contains("detach_after_seconds")) p.detach_after_seconds = j["detach_after_seconds"].get<double>();
    if (j.contains("domains")) p.domains = j["domains"];
    if (j.contains("apps"))
        for (const auto& a : j["apps"]) p.apps.push_back(parse_app(a));
    take(j, "generated_apps", p.generated_apps);
    take(j, "icons", p.icons);
    p.install.steps = default_install_steps();
    if (j.contains("install")) {
        const auto& i = j["install"];
        if (i.contains("steps")) {
            p.install.steps.clear();
            for (const auto& s : i["steps"]) p.install.steps.emplace_back(s[0].get<std::string>(), s[1].get<int>());
        }
        take(i, "step_delay_ms", p.install.step_delay_ms);
        if (i.contains("refuse")) p.install.refusal = parse_refusal(i["refuse"]);
        if (i.contains("detach_at_percent")) p.install.detach_at_percent = i["detach_at_percent"].get<int>();
        if (i.contains("silent_at_percent")) p.install.silent_at_percent = i["silent_at_percent"].get<int>();
    }
    take(j, "browse_silent", p.browse_silent);
    if (j.contains("uninstall") && j["uninstall"].contains("refuse"))
        p.uninstall_refusal = parse_refusal(j["uninstall"]["refuse"]);
    return p;
}

}  // namespace

Scenario load_scenario(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    const auto j = nlohmann::json::parse(in);
    Scenario s;
    for (const auto& phone : j.at("phones")) s.phones.push_back(parse_phone(phone));
    return s;
}

}  // namespace sim
