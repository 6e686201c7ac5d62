// Application operations on one connected iPhone: install, the two lists,
// App Store numbers from the phone's metadata, removal.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>

#include "device/device.h"
#include "ipa/ipa_utils.h"
#include "ipa/os_version.h"
#include "core/text_paths.h"

namespace device {
namespace {

using device_backend::BackendError;
using device_backend::BrowseOptions;
using device_backend::FailureKind;
using device_backend::InstallationProxy;

const QString UNKNOWN_BUNDLE = "неизвестный.bundle";
const QString NO_VERSION = "—";
constexpr int APP_NAME_LIMIT = 160;
constexpr int BUNDLE_LIMIT = 255;
constexpr int APP_VERSION_LIMIT = 64;

// Creates the service, runs `body` with it on the worker and closes the
// service silently whatever happened.
template <class F>
auto with_proxy(DeviceConnection& connection, F body) {
    // Created here, outside the worker: the service connects on first use.
    std::shared_ptr<InstallationProxy> proxy;
    try {
        proxy = connection.backend().installation_proxy(connection.lockdown());
    } catch (...) {
        throw _to_device_error(std::current_exception());
    }
    auto close_proxy = [&] {
        connection._run_silent([proxy]() mutable {
            try {
                proxy->close();
            } catch (...) {
            }
        });
    };
    try {
        auto result = connection._run([&] { return body(*proxy); });
        close_proxy();
        return result;
    } catch (...) {
        close_proxy();
        throw;
    }
}

// What the lists read of an app. A real phone's entry holds some 5 KB
// (entitlements, paths, Info.plist; pymobiledevice3#763), so the phone is
// asked for these alone.
const std::vector<std::string> ROW_ATTRIBUTES{"CFBundleIdentifier", "CFBundleDisplayName", "CFBundleName",
                                              "CFBundleShortVersionString", "CFBundleVersion"};
std::vector<std::string> cloud_attributes() {
    auto names = ROW_ATTRIBUTES;
    names.insert(names.end(), {"IsDemotedApp", "IsPlaceholder"});
    return names;
}

const Value* first_present(const Value& attributes, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        const Value* v = attributes.find(key);
        if (!v) continue;
        auto text = _text_form(*v);
        if (text && !text->isEmpty()) return v;
    }
    return nullptr;
}

AppRow make_row(const std::string& raw_bundle, const Value& attributes, const QString& version_fallback) {
    const QString bundle = _clean_text(QString::fromStdString(raw_bundle), UNKNOWN_BUNDLE, BUNDLE_LIMIT);
    const Value* name = first_present(attributes, {"CFBundleDisplayName", "CFBundleName"});
    const Value* version = first_present(attributes, {"CFBundleShortVersionString", "CFBundleVersion"});
    // A nameless app is shown by its bundle ID, cut like a name.
    const QString name_fallback = _clean_text(bundle, {}, APP_NAME_LIMIT);
    return AppRow{name ? _clean_text(*name, name_fallback, APP_NAME_LIMIT) : name_fallback, bundle,
                  version ? _clean_text(*version, version_fallback, APP_VERSION_LIMIT) : version_fallback};
}

void sort_by_name(std::vector<AppRow>& rows) {
    std::stable_sort(rows.begin(), rows.end(),
                     [](const AppRow& a, const AppRow& b) { return a.name.toLower() < b.name.toLower(); });
}

// Whole numbers only: integers, reals without a fraction (some phones keep
// the number as a real, 124.0), or text of decimal digits.
std::optional<std::int64_t> whole_number(const Value& raw) {
    if (auto* i = std::get_if<std::int64_t>(&raw.data)) return *i;
    if (auto* d = std::get_if<double>(&raw.data)) {
        // Past 2^53 a real no longer names one whole number; no store number comes near it.
        constexpr double EXACT = 9007199254740992.0;
        if (!std::isfinite(*d) || std::trunc(*d) != *d || std::fabs(*d) > EXACT) return std::nullopt;
        return static_cast<std::int64_t>(*d);
    }
    if (auto* u = std::get_if<std::uint64_t>(&raw.data))
        return *u > static_cast<std::uint64_t>(INT64_MAX) ? std::nullopt : std::optional<std::int64_t>(std::int64_t(*u));
    if (auto* s = raw.string()) {
        const auto text = QString::fromStdString(*s).trimmed();
        if (text.isEmpty() || text.size() > 19) return std::nullopt;
        for (QChar c : text)
            if (c < u'0' || c > u'9') return std::nullopt;
        bool ok = false;
        const auto n = text.toLongLong(&ok);
        return ok ? std::optional<std::int64_t>(n) : std::nullopt;
    }
    return std::nullopt;
}

const Value* item_id_of(const Value& metadata) {
    if (const Value* id = metadata.find("itemId")) {
        auto text = _text_form(*id);
        if (text && !text->isEmpty()) return id;
    }
    return metadata.find("item-id");
}

// A package for a newer iOS than the phone's is refused before a byte is
// sent: the phone would take the whole upload first and then say no. A
// package or a phone whose version is not known goes on, and the phone decides.
void refuse_if_ios_too_old(DeviceConnection& connection, const std::filesystem::path& package) {
    const auto minimum = ipa_utils::minimum_os_version(package);
    if (!minimum) return;
    const auto have = ipa_utils::OsVersion::parse(get_device_details(connection).second.toStdString());
    if (ipa_utils::runs_on(minimum, have)) return;
    const auto needed = QString::fromStdString(minimum->text());
    const auto present = QString::fromStdString(have->text());
    throw DeviceError(needs_newer_ios_text(needed, present), nullptr,
                      QString("MinimumOSVersion пакета: %1; ProductVersion iPhone: %2").arg(needed, present),
                      InstallRefusal::IosTooOld);
}

}  // namespace

std::optional<int> _progress_percent(const Value& reported) {
    double number;
    if (auto* i = std::get_if<std::int64_t>(&reported.data)) number = static_cast<double>(*i);
    else if (auto* u = std::get_if<std::uint64_t>(&reported.data)) number = static_cast<double>(*u);
    else if (auto* d = std::get_if<double>(&reported.data)) number = *d;
    else if (auto* s = reported.string()) {
        const auto text = QString::fromStdString(*s).trimmed();
        bool ok = false;
        number = text.toDouble(&ok);
        if (!ok) return std::nullopt;
    } else {
        return std::nullopt;
    }
    if (!std::isfinite(number)) return std::nullopt;
    number = std::trunc(number);
    return static_cast<int>(std::clamp(number, 0.0, 100.0));
}

void install_ipa(DeviceConnection& connection, const std::filesystem::path& package,
                 const std::function<void(int)>& progress_callback) {
    std::filesystem::path checked;
    try {
        checked = ipa_utils::validate_ipa(package);
    } catch (const ipa_utils::IpaValidationError& e) {
        throw DeviceError(std::string(e.what()), std::current_exception());
    }
    refuse_if_ios_too_old(connection, checked);
    const auto handler = [&progress_callback](const Value& reported) {
        if (!progress_callback) return;
        if (auto percent = _progress_percent(reported)) progress_callback(*percent);
    };
    with_proxy(connection, [&](InstallationProxy& proxy) {
        proxy.install(text_paths::to_utf8(checked), handler);
        return 0;
    });
}

std::vector<AppRow> list_user_apps(DeviceConnection& connection) {
    const Value answer = with_proxy(connection, [](InstallationProxy& proxy) {
        BrowseOptions options;
        options.application_type = "User";
        options.return_attributes = ROW_ATTRIBUTES;
        options.max_records = MAX_APP_RECORDS;
        return proxy.browse(options);
    });
    const auto* entries = answer.dict();
    if (!entries) throw DeviceError(QString("iPhone вернул некорректный список приложений."));
    if (entries->size() > MAX_APP_RECORDS) throw DeviceError(QString("iPhone вернул слишком большой список приложений."));
    std::vector<AppRow> rows;
    for (const auto& [bundle, attributes] : *entries)
        if (attributes.dict()) rows.push_back(make_row(bundle, attributes, NO_VERSION));
    sort_by_name(rows);
    return rows;
}

std::vector<AppRow> list_cloud_apps(DeviceConnection& connection) {
    const auto answers = with_proxy(connection, [](InstallationProxy& proxy) {
        BrowseOptions options;
        options.application_type = "Any";
        options.show_placeholders = true;
        options.return_attributes = cloud_attributes();
        options.max_records = MAX_APP_RECORDS;
        Value full = proxy.browse(options);
        // Of the regular answer only its bundle IDs are read.
        options.show_placeholders = false;
        options.return_attributes = std::vector<std::string>{"CFBundleIdentifier"};
        Value regular = proxy.browse(options);
        return std::make_pair(std::move(full), std::move(regular));
    });
    const auto* full = answers.first.dict();
    const auto* regular = answers.second.dict();
    if (!full || !regular) throw DeviceError(QString("iPhone вернул некорректный список облачных приложений."));
    if (full->size() > MAX_APP_RECORDS || regular->size() > MAX_APP_RECORDS)
        throw DeviceError(QString("iPhone вернул слишком большой список облачных приложений."));
    std::set<std::string> installed;
    for (const auto& entry : *regular) installed.insert(entry.first);
    std::vector<AppRow> rows;
    for (const auto& [bundle, attributes] : *full) {
        if (!attributes.dict()) continue;
        auto flag = [&attributes = attributes](const char* key) {
            const Value* v = attributes.find(key);
            return v && v->boolean().value_or(false);
        };
        if (flag("IsDemotedApp") || flag("IsPlaceholder") || !installed.count(bundle))
            rows.push_back(make_row(bundle, attributes, QString()));
    }
    sort_by_name(rows);
    return rows;
}

std::map<QString, std::int64_t> app_store_ids(DeviceConnection& connection) {
    const std::optional<Value> answer = with_proxy(connection, [](InstallationProxy& proxy) -> std::optional<Value> {
        BrowseOptions options;
        options.application_type = "Any";
        options.show_placeholders = true;
        options.return_attributes = std::vector<std::string>{"CFBundleIdentifier", "iTunesMetadata", "StoreItemIdentifier"};
        options.max_records = MAX_APP_RECORDS;
        try {
            return proxy.browse(options);
        } catch (const BackendError& e) {
            if (e.kind() == FailureKind::InvalidArgument) return std::nullopt;
            throw;
        }
    });
    std::map<QString, std::int64_t> ids;
    if (!answer || !answer->dict()) return ids;
    for (const auto& [bundle, attributes] : *answer->dict()) {
        if (!attributes.dict()) continue;
        const Value* raw = attributes.find("StoreItemIdentifier");
        if (raw && raw->is_absent()) raw = nullptr;
        std::optional<Value> parsed;
        if (!raw) {
            if (const Value* metadata = attributes.find("iTunesMetadata")) {
                if (metadata->dict()) {
                    raw = item_id_of(*metadata);
                } else if (auto* bytes = metadata->bytes()) {
                    parsed = connection.backend().parse_property_list(bytes->data);
                    if (parsed && parsed->dict()) raw = item_id_of(*parsed);
                }
            }
        }
        if (!raw) continue;
        auto number = whole_number(*raw);
        if (!number || *number <= 0 || *number > MAX_DEVICE_APP_STORE_ID) continue;
        ids[_clean_text(QString::fromStdString(bundle), QString(), BUNDLE_LIMIT)] = *number;
    }
    return ids;
}

void install_on_phone(const Service& service, const QString& udid, const std::filesystem::path& package,
                      const std::function<void(int)>& progress, const std::function<void()>& connected) {
    auto connection = service.connect(udid);
    if (connected) connected();
    install_ipa(*connection, package, progress);
}

std::map<QString, std::int64_t> phone_app_store_ids(const Service& service, const QString& udid) {
    auto connection = service.connect(udid);
    return app_store_ids(*connection);
}

std::optional<std::int64_t> phone_app_store_id(const Service& service, const QString& udid, const QString& bundle) {
    const auto ids = phone_app_store_ids(service, udid);
    const auto it = ids.find(bundle);
    if (it == ids.end()) return std::nullopt;
    return it->second;
}

void uninstall_app(DeviceConnection& connection, const QString& bundle_id) {
    const auto bundle = bundle_id.toStdString();
    with_proxy(connection, [&bundle](InstallationProxy& proxy) {
        try {
            proxy.uninstall(bundle);
        } catch (const BackendError& e) {
            // The library reports any refusal as an install failure; this one is a removal.
            if (e.kind() != FailureKind::InstallFailed) throw;
            throw DeviceError(QString("iPhone отказал в удалении приложения."), std::current_exception(),
                              device_answer(_clean_text(QString::fromUtf8(e.what()))));
        }
        return 0;
    });
}

}  // namespace device
