#pragma once
// An in-process device library for tests: scripted phones, answers, delays
// and failures, and a record of what the program asked for.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "device/device_backend.h"

namespace fakes {

using device_backend::BackendError;
using device_backend::BrowseOptions;
using device_backend::FailureKind;
using device_backend::ProgressHandler;
using plist_value::Value;

struct FakePhone {
    std::string serial;
    std::string connection_type = "USB";
    // What the phone answers the first ask of a connection for its default
    // domain, and for its name: the two reads of the opening. Later asks are
    // answered from `values`.
    Value preflight = plist_value::Dict{};
    std::string display_name;
    // (domain, key) -> value; "" stands for absent.
    std::map<std::pair<std::string, std::string>, Value> values;
    std::set<std::pair<std::string, std::string>> failing_values;
    std::optional<BackendError> open_failure;           // with pairing
    std::optional<BackendError> unpaired_open_failure;  // list_devices' name read
    std::function<Value(const BrowseOptions&)> browse;
    std::vector<Value> install_reports;
    std::optional<BackendError> install_failure;
    std::optional<BackendError> uninstall_failure;
    std::function<void()> on_lockdown_close;
    std::chrono::milliseconds install_delay{0};
    // The home screen's pictures by bundle ID, as the phone would give them.
    std::map<std::string, std::string> icons;
    // Apps whose picture the phone hangs up on, ending that read.
    std::set<std::string> icons_hang_up;
    // Runs as an install begins, on the install's thread: a test may hold it there.
    std::function<void()> during_install;
};

struct FakeRecord {
    std::mutex mutex;
    int device_lists = 0;
    int lockdowns_opened = 0;
    std::map<std::string, int> paired_opens;  // connections with pairing, by serial
    int lockdowns_closed = 0;
    int proxies_created = 0;
    int proxies_closed = 0;
    std::vector<std::optional<double>> pair_timeouts;
    std::vector<BrowseOptions> browses;
    std::vector<std::string> installed_paths;
    std::vector<std::string> installed_on;  // the serial of each install, in order
    std::vector<std::vector<std::string>> icons_asked;  // each ask of the pictures, in order
    std::vector<std::string> uninstalled;
    std::set<std::thread::id> operation_threads;

    void note_thread() {
        std::lock_guard lock(mutex);
        operation_threads.insert(std::this_thread::get_id());
    }
};

class FakeLockdown final : public device_backend::Lockdown {
public:
    FakeLockdown(const FakePhone& phone, FakeRecord& record) : phone_(phone), record_(record) {}
    Value get_value(const std::optional<std::string>& domain, const std::optional<std::string>& key) override {
        record_.note_thread();
        if (!domain && !key && !preflight_asked_) {
            preflight_asked_ = true;
            return phone_.preflight;
        }
        if (!domain && key == "DeviceName" && !name_asked_) {
            name_asked_ = true;
            return phone_.display_name.empty() ? Value() : Value(phone_.display_name);
        }
        const auto id = std::make_pair(domain.value_or(""), key.value_or(""));
        if (phone_.failing_values.count(id)) throw BackendError(FailureKind::Other, "GetValue failed");
        auto it = phone_.values.find(id);
        return it == phone_.values.end() ? Value() : it->second;
    }
    void close() override {
        record_.note_thread();
        {
            std::lock_guard lock(record_.mutex);
            ++record_.lockdowns_closed;
        }
        if (phone_.on_lockdown_close) phone_.on_lockdown_close();
    }
    const FakePhone& phone() const { return phone_; }

private:
    const FakePhone& phone_;
    FakeRecord& record_;
    bool preflight_asked_ = false;
    bool name_asked_ = false;
};

class FakeProxy final : public device_backend::InstallationProxy {
public:
    FakeProxy(const FakePhone& phone, FakeRecord& record) : phone_(phone), record_(record) {}
    void install(const std::string& path, const ProgressHandler& progress) override {
        record_.note_thread();
        {
            std::lock_guard lock(record_.mutex);
            record_.installed_paths.push_back(path);
            record_.installed_on.push_back(phone_.serial);
        }
        if (phone_.during_install) phone_.during_install();
        if (phone_.install_delay.count()) std::this_thread::sleep_for(phone_.install_delay);
        for (const auto& report : phone_.install_reports) progress(report);
        if (phone_.install_failure) throw *phone_.install_failure;
    }
    Value browse(const BrowseOptions& options) override {
        record_.note_thread();
        {
            std::lock_guard lock(record_.mutex);
            record_.browses.push_back(options);
        }
        return phone_.browse ? phone_.browse(options) : Value(plist_value::Dict{});
    }
    void uninstall(const std::string& bundle) override {
        record_.note_thread();
        if (phone_.uninstall_failure) throw *phone_.uninstall_failure;
        std::lock_guard lock(record_.mutex);
        record_.uninstalled.push_back(bundle);
    }
    void close() override {
        std::lock_guard lock(record_.mutex);
        ++record_.proxies_closed;
    }

private:
    const FakePhone& phone_;
    FakeRecord& record_;
};

class FakeDeviceBackend final : public device_backend::DeviceBackend {
public:
    std::vector<FakePhone> phones;
    std::optional<BackendError> list_failure;
    std::function<void()> on_list;  // runs on the caller's thread before answering
    std::vector<std::pair<std::string, std::string>> names = {{"iPhone16,2", "iPhone 15 Pro Max"},
                                                             {"iPhone17,1", "iPhone 16 Pro"}};
    // Bytes that parse_property_list accepts, and what they give.
    std::map<std::string, Value> property_lists;
    FakeRecord record;

    std::vector<device_backend::UsbmuxDevice> list_devices() override {
        {
            std::lock_guard lock(record.mutex);
            ++record.device_lists;
        }
        if (on_list) on_list();
        if (list_failure) throw *list_failure;
        std::vector<device_backend::UsbmuxDevice> out;
        for (const auto& p : phones) out.push_back({p.serial, p.connection_type});
        return out;
    }
    std::unique_ptr<device_backend::Lockdown> open_lockdown(const std::string& serial, const std::string&,
                                                            std::optional<double> pair_timeout) override {
        record.note_thread();
        {
            std::lock_guard lock(record.mutex);
            record.pair_timeouts.push_back(pair_timeout);
        }
        for (const auto& p : phones) {
            if (p.serial != serial) continue;
            if (pair_timeout && p.open_failure) throw *p.open_failure;
            if (!pair_timeout && p.unpaired_open_failure) throw *p.unpaired_open_failure;
            std::lock_guard lock(record.mutex);
            ++record.lockdowns_opened;
            if (pair_timeout) ++record.paired_opens[serial];
            return std::make_unique<FakeLockdown>(p, record);
        }
        throw BackendError(FailureKind::NoDevice, "No device found with udid " + serial);
    }
    std::unique_ptr<device_backend::InstallationProxy> installation_proxy(device_backend::Lockdown& lockdown) override {
        std::lock_guard lock(record.mutex);
        ++record.proxies_created;
        return std::make_unique<FakeProxy>(static_cast<FakeLockdown&>(lockdown).phone(), record);
    }
    device_backend::IconAnswers app_icons(device_backend::Lockdown& lockdown, const std::vector<std::string>& bundle_ids,
                                          std::size_t max_bytes) override {
        {
            std::lock_guard lock(record.mutex);
            record.icons_asked.push_back(bundle_ids);
        }
        const auto& phone = static_cast<FakeLockdown&>(lockdown).phone();
        device_backend::IconAnswers out;
        for (const auto& bundle : bundle_ids) {
            if (phone.icons_hang_up.count(bundle)) break;
            ++out.answered;
            if (auto it = phone.icons.find(bundle); it != phone.icons.end() && it->second.size() <= max_bytes)
                out.icons[bundle] = it->second;
        }
        return out;
    }
    std::vector<std::pair<std::string, std::string>> product_names() const override { return names; }
    std::optional<Value> parse_property_list(const std::string& bytes) const override {
        auto it = property_lists.find(bytes);
        if (it == property_lists.end()) return std::nullopt;
        return it->second;
    }
};

}  // namespace fakes
