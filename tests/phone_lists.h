#pragma once
// A fake phone's two app lists, answered as a phone answers the Browse that
// reads them: its installed apps, and with placeholders asked for its
// offloaded ("cloud") records too. Tests read them through a refresh, as the
// program does, rather than placing rows in the lists themselves.

#include <array>
#include <string>
#include <vector>

#include "device/device.h"
#include "fakes/fake_device_backend.h"
#include "test_support.h"

namespace test_support {

// One app as a list shows it: name, bundle ID, version.
using ListedApp = std::array<std::string, 3>;

// Rows a test built as the program holds them, as a phone lists them.
inline std::vector<ListedApp> listed(const std::vector<device::AppRow>& rows) {
    std::vector<ListedApp> apps;
    apps.reserve(rows.size());
    for (const auto& row : rows) apps.push_back({row.name.toStdString(), row.bundle_id.toStdString(), row.version.toStdString()});
    return apps;
}

inline void phone_lists(fakes::FakePhone& phone, std::vector<ListedApp> installed, std::vector<ListedApp> cloud = {}) {
    phone.browse = [installed = std::move(installed), cloud = std::move(cloud)](const device_backend::BrowseOptions& options) {
        plist_value::Dict apps;
        auto add = [&](const ListedApp& app, bool placeholder) {
            plist_value::Dict info{{"CFBundleName", app[0]}, {"CFBundleShortVersionString", app[2]}};
            if (placeholder) info.emplace_back("IsPlaceholder", true);
            apps.emplace_back(app[1], std::move(info));
        };
        for (const auto& app : installed) add(app, false);
        if (options.show_placeholders)
            for (const auto& app : cloud) add(app, true);
        return plist_value::Value(std::move(apps));
    };
}

// The phone's lists become `installed` and `cloud`, and the program reads them
// as the user's refresh of the chosen phone does; true once both arrived.
template <class Work>
[[nodiscard]] bool lists_read(Work& work, fakes::FakePhone& phone, std::vector<ListedApp> installed,
                              std::vector<ListedApp> cloud = {}) {
    const std::size_t installed_count = installed.size();
    const std::size_t cloud_count = cloud.size();
    phone_lists(phone, std::move(installed), std::move(cloud));
    if (!wait_until([&] { return !work.activity().busy(); })) return false;
    work.devices().refresh_lists();
    return wait_until([&] {
        return !work.activity().busy() && work.devices().installed_apps_var.get().size() == installed_count &&
               work.devices().cloud_apps_var.get().size() == cloud_count;
    });
}

}  // namespace test_support
