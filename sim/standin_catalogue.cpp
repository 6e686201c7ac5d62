#include "standin_catalogue.h"

#include <cctype>

namespace standin {
namespace {

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// cobra's required flag comes before the tool's own checks.
void require_version_flag(const Args& args) {
    if (!args.values.count("--external-version-id")) fail("required flag(s) \"external-version-id\" not set");
}

// strconv.ParseInt as pflag reads -i and -l.
long long int_flag(const Args& args, std::initializer_list<const char*> names, const char* shown, long long fallback) {
    const std::string text = value_of(args, names);
    if (text.empty()) return fallback;
    try {
        std::size_t used = 0;
        const long long value = std::stoll(text, &used, 0);
        if (used == text.size()) return value;
    } catch (...) {
    }
    fail("invalid argument \"" + text + "\" for \"" + shown + "\" flag: strconv.ParseInt: parsing \"" + text +
         "\": invalid syntax");
}

const json* version_named(const json& versions, const std::string& id) {
    for (const auto& v : versions)
        if (v.value("id", "") == id) return &v;
    return nullptr;
}

}  // namespace

const json& find_app(const json& catalogue, const Args& args) {
    const long long id = int_flag(args, {"-i", "--app-id"}, "-i, --app-id", 0);
    const std::string bundle = value_of(args, {"-b", "--bundle-identifier"});
    if (id == 0 && bundle.empty()) fail("either the app ID or the bundle identifier must be specified");
    for (const auto& app : catalogue) {
        if (!bundle.empty()) {
            if (app.value("bundle", "") == bundle && app.value("on_sale", true)) return app;
        } else if (app.value("id", 0LL) == id) {
            return app;
        }
    }
    // An unknown bundle: the lookup finds nothing; an unknown number: Apple's answer has no item.
    fail(bundle.empty() ? "invalid response" : "app not found");
}

json versions_of(const json& app) {
    json versions = app.value("versions", json::array());
    const int generated = app.value("generated_versions", 0);
    const long long base = app.value("id", 0LL) * 10;
    for (int i = 1; i <= generated; ++i) {
        char date[32];
        std::snprintf(date, sizeof date, "20%02d-%02d-%02dT12:00:00Z", 14 + i / 48, 1 + i / 4 % 12, 1 + i % 28);
        versions.push_back({{"id", std::to_string(base + i)},
                            {"display", std::to_string(1 + i / 20) + "." + std::to_string(i % 20)},
                            {"date", date}});
    }
    return versions;
}

// An app's older versions ran on older iOS: the scenario gives a version its
// own "min_ios", or steps by version index, as apps raise their minimum over
// the years (what the versions' MinimumOSVersion shows when users list them with
// ipatool's list-versions and download --external-version-id, majd/ipatool
// README).
std::string minimum_os_of(const json& app, const json& versions, std::size_t index) {
    if (index < versions.size() && versions[index].contains("min_ios")) return versions[index].value("min_ios", "");
    std::string found;
    for (const auto& step : app.value("min_ios_steps", json::array()))
        if (step.is_array() && step.size() == 2 && step[0].is_number_unsigned() &&
            step[0].get<std::size_t>() <= index && step[1].is_string())
            found = step[1].get<std::string>();
    return found.empty() ? app.value("min_ios", std::string()) : found;
}

std::string current_minimum_os(const json& app) {
    if (app.contains("min_ios")) return app.value("min_ios", "");
    const json versions = versions_of(app);
    return versions.empty() ? std::string() : minimum_os_of(app, versions, versions.size() - 1);
}

std::string download_minimum_os(const json& app, const Args& args) {
    const std::string id = value_of(args, {"--external-version-id"});
    if (id.empty()) return current_minimum_os(app);
    const json versions = versions_of(app);
    for (std::size_t i = 0; i < versions.size(); ++i)
        if (versions[i].value("id", "") == id) return minimum_os_of(app, versions, i);
    return {};
}

int search(const json& catalogue, const Args& args) {
    if (args.words.size() != 2) fail("accepts 1 arg(s), received " + std::to_string(args.words.size() - 1));
    const long long limit = int_flag(args, {"-l", "--limit"}, "-l, --limit", 5);
    const std::string term = lower(args.words[1]);
    ordered apps = ordered::array();
    for (const auto& app : catalogue) {
        if (static_cast<long long>(apps.size()) >= limit) break;
        if (!app.value("on_sale", true)) continue;  // a withdrawn app is found by nobody's search
        if (lower(app.value("name", "")).find(term) == std::string::npos &&
            lower(app.value("bundle", "")).find(term) == std::string::npos)
            continue;
        apps.push_back(ordered{{"id", app.value("id", 0LL)},
                               {"bundleID", app.value("bundle", "")},
                               {"name", app.value("name", "")},
                               {"version", app.value("version", "")},
                               {"price", app.value("price", 0.0)}});
    }
    // Info level, with no "success" key: as the tool prints it.
    const auto count = apps.size();
    print_line("info", ordered{{"count", count}, {"apps", std::move(apps)}});
    return 0;
}

int list_versions(const json& catalogue, const Args& args, bool owned) {
    const json& app = find_app(catalogue, args);
    if (!owned) fail("license is required");
    ordered ids = ordered::array();
    for (const auto& v : versions_of(app)) ids.push_back(v.value("id", ""));
    const bool by_bundle = !value_of(args, {"-b", "--bundle-identifier"}).empty();
    print_line("info", ordered{{"externalVersionIdentifiers", std::move(ids)},
                               {"bundleID", by_bundle ? app.value("bundle", "") : std::string()},
                               {"success", true}});
    return 0;
}

int version_metadata(const json& catalogue, const Args& args, bool owned) {
    require_version_flag(args);
    const json& app = find_app(catalogue, args);
    if (!owned) fail("license is required");
    const std::string id = value_of(args, {"--external-version-id"});
    const json versions = versions_of(app);
    const json* version = version_named(versions, id);
    if (!version) fail("invalid response");
    if (app.value("metadata_fails", false))
        fail("failed to read version metadata: failed to read remote file size: expected partial content response, "
             "got status 403");
    print_line("info", ordered{{"externalVersionID", id},
                               {"displayVersion", version->value("display", "")},
                               {"releaseDate", version->value("date", "")},
                               {"success", true}});
    return 0;
}

std::string download_version(const json& app, const Args& args) {
    const std::string id = value_of(args, {"--external-version-id"});
    if (id.empty()) return app.value("version", std::string("1.0"));
    const json versions = versions_of(app);
    const json* version = version_named(versions, id);
    if (!version) fail("invalid response");
    return version->value("display", std::string("unknown"));
}

}  // namespace standin
