#pragma once
// A system to look at in tests: the files, USB devices, Windows services and
// registry keys a test plants, and what starting a service does.

#include <functional>
#include <map>
#include <set>

#include "core/system_look.h"

namespace fakes {

class FakeSystemLook final : public system_look::SystemLook {
public:
    std::set<std::string> files;
    std::optional<std::vector<std::string>> usb;
    std::map<std::string, system_look::ServiceRun> services;
    std::set<std::pair<system_look::RegistryRoot, std::string>> keys;
    std::map<std::pair<system_look::RegistryRoot, std::string>, std::vector<std::string>> subkeys;
    std::function<system_look::StartOutcome(const std::string&)> on_start;
    std::vector<std::string> started;

    bool file_exists(const std::filesystem::path& path) const override { return files.count(path.string()) > 0; }
    std::optional<std::vector<std::string>> usb_devices() const override { return usb; }
    system_look::ServiceRun service_state(const std::string& name) const override {
        const auto it = services.find(name);
        return it == services.end() ? system_look::ServiceRun::Missing : it->second;
    }
    bool registry_key_exists(system_look::RegistryRoot root, const std::string& path) const override {
        return keys.count({root, path}) > 0;
    }
    std::vector<std::string> registry_subkeys(system_look::RegistryRoot root, const std::string& path) const override {
        const auto it = subkeys.find({root, path});
        return it == subkeys.end() ? std::vector<std::string>{} : it->second;
    }
    system_look::StartOutcome start_service(const std::string& name) override {
        started.push_back(name);
        return on_start ? on_start(name) : system_look::StartOutcome::Failed;
    }
};

}  // namespace fakes
