// The installation proxy of a simulated iPhone: browse with types,
// placeholders and chosen attributes; install with progress and refusals;
// uninstall.
#include <openssl/evp.h>
#include <zip.h>

#include <fstream>
#include <optional>
#include <set>
#include <thread>

#include "sim_phone.h"

namespace sim {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t BROWSE_PAGE = 500;

// ---- installation proxy -----------------------------------------------------

plist_t metadata_of(const SimApp& app) {
    plist_t meta = plist_new_dict();
    if (app.metadata_item_id) plist_dict_set_item(meta, app.metadata_key.c_str(), plist_new_uint(static_cast<uint64_t>(*app.metadata_item_id)));
    plist_dict_set_item(meta, "bundleId", plist_new_string(app.bundle.c_str()));
    if (app.metadata != "binary") return meta;
    const std::string bytes = to_binary_with_nuls(meta);
    plist_free(meta);
    return plist_new_data(bytes.data(), bytes.size());
}

// The names a Browse asks for; none: every attribute, as a real phone
// answers without ReturnAttributes.
std::optional<std::set<std::string>> wanted_names(plist_t wanted) {
    if (!wanted || plist_get_node_type(wanted) != PLIST_ARRAY) return std::nullopt;
    std::set<std::string> names;
    for (uint32_t i = 0; i < plist_array_get_size(wanted); ++i) names.insert(string_value(plist_array_get_item(wanted, i)));
    return names;
}

plist_t attributes_of(const SimApp& app, const std::optional<std::set<std::string>>& wanted) {
    if (app.malformed) return plist_new_string("not a dictionary");
    // Only what was asked for is made: a large phone's answer costs what it carries.
    auto asked = [&](const char* key) { return !wanted || wanted->count(key); };
    plist_t all = plist_new_dict();
    auto str = [&](const char* k, const std::string& v) {
        if (!v.empty() && asked(k)) plist_dict_set_item(all, k, plist_new_string(v.c_str()));
    };
    auto yes = [&](const char* k, bool v) {
        if (v && asked(k)) plist_dict_set_item(all, k, plist_new_bool(1));
    };
    str("CFBundleIdentifier", app.bundle);
    str("CFBundleName", app.name);
    str("CFBundleDisplayName", app.display_name);
    str("CFBundleShortVersionString", app.short_version);
    str("CFBundleVersion", app.version);
    str("ApplicationType", app.type);
    yes("IsPlaceholder", app.placeholder);
    yes("IsDemotedApp", app.demoted);
    if (app.store_item_id && asked("StoreItemIdentifier"))
        plist_dict_set_item(all, "StoreItemIdentifier", plist_new_uint(static_cast<uint64_t>(*app.store_item_id)));
    for (const auto& [key, value] : app.extra.items())
        if (asked(key.c_str())) plist_dict_set_item(all, key.c_str(), json_to_plist(value));
    // Sent only when named, as a real phone does.
    if (wanted && wanted->count("iTunesMetadata") && app.metadata != "none")
        plist_dict_set_item(all, "iTunesMetadata", metadata_of(app));
    add_phone_made_attributes(all, app, asked);
    return all;
}

void browse(int fd, Phone& phone, const Plist& request) {
    if (phone.spec.browse_silent) return fall_silent(fd);
    plist_t options = request.item("ClientOptions");
    Plist opts(options ? plist_copy(options) : plist_new_dict());
    const std::string type = opts.string_of("ApplicationType").empty() ? "Any" : opts.string_of("ApplicationType");
    // Present at all means on, as on a real phone.
    const bool placeholders = opts.item("ShowPlaceholders") != nullptr;
    const auto wanted = wanted_names(opts.item("ReturnAttributes"));
    std::vector<SimApp> apps;
    {
        std::lock_guard lock(phone.mutex);
        apps = phone.apps;
    }
    std::vector<const SimApp*> shown;
    for (const auto& a : apps) {
        if (type != "Any" && a.type != type) continue;
        if ((a.placeholder || a.demoted) && !placeholders) continue;
        shown.push_back(&a);
    }
    const uint64_t total = shown.size();
    // What the answer weighs, for the log: the tests and the benchmark read it.
    const bool counting = !server.log_path.empty();
    std::size_t bytes = 0;
    for (std::size_t start = 0; start < shown.size(); start += BROWSE_PAGE) {
        const std::size_t end = std::min(shown.size(), start + BROWSE_PAGE);
        auto page = Plist::dict();
        plist_t list = plist_new_array();
        for (std::size_t i = start; i < end; ++i) plist_array_append_item(list, attributes_of(*shown[i], wanted));
        page.set_string("Status", "BrowsingApplications");
        page.set_uint("CurrentIndex", start);
        page.set_uint("CurrentAmount", end - start);
        page.set_uint("Total", total);
        page.set("CurrentList", list);
        if (counting) bytes += page.to_wire().size();
        if (!send_framed(fd, page)) return;
    }
    // Logged before the end is sent: a client that has the whole answer finds the line.
    if (counting)
        log_request("instproxy " + phone.spec.udid + " Browse answered " + std::to_string(total) + " apps in " +
                    std::to_string(bytes) + " bytes");
    auto done = Plist::dict();
    done.set_string("Status", "Complete");
    send_framed(fd, done);
}

// Reads Payload/*.app/Info.plist of a staged package.
std::optional<SimApp> read_package(const fs::path& package) {
    int error = 0;
    zip_t* archive = zip_open(package.c_str(), ZIP_RDONLY, &error);
    if (!archive) return std::nullopt;
    std::optional<SimApp> found;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count && !found; ++i) {
        const std::string name = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
        const auto first = name.find('/'), last = name.rfind('/');
        if (name.rfind("Payload/", 0) != 0 || first == last || name.substr(last) != "/Info.plist" ||
            name.find('/', first + 1) != last)
            continue;
        zip_stat_t st;
        if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st) != 0 || st.size > MAX_MESSAGE_BYTES) break;
        std::string bytes(static_cast<std::size_t>(st.size), '\0');
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        if (!file) break;
        zip_fread(file, bytes.data(), st.size);
        zip_fclose(file);
        Plist info = Plist::parse(bytes);
        if (!info || info.string_of("CFBundleIdentifier").empty()) break;
        SimApp app;
        app.bundle = info.string_of("CFBundleIdentifier");
        app.name = info.string_of("CFBundleName");
        app.display_name = info.string_of("CFBundleDisplayName");
        app.short_version = info.string_of("CFBundleShortVersionString");
        app.version = info.string_of("CFBundleVersion");
        app.minimum_os = info.string_of("MinimumOSVersion");
        found = app;
    }
    zip_discard(archive);
    return found;
}

std::string sha256_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    std::vector<char> chunk(1 << 20);
    while (in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        EVP_DigestUpdate(ctx, chunk.data(), static_cast<std::size_t>(in.gcount()));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx, digest, &length);
    EVP_MD_CTX_free(ctx);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

bool send_status(int fd, const std::string& status, std::optional<int> percent) {
    auto m = Plist::dict();
    m.set_string("Status", status);
    if (percent) m.set_uint("PercentComplete", static_cast<uint64_t>(*percent));
    return send_framed(fd, m);
}

bool send_error(int fd, const std::string& error, const std::string& description, int64_t detail) {
    auto m = Plist::dict();
    m.set_string("Error", error);
    m.set_string("ErrorDescription", description);
    if (detail) m.set_uint("ErrorDetail", static_cast<uint64_t>(detail));
    return send_framed(fd, m);
}

void install(int fd, Phone& phone, const Plist& request) {
    const auto path = request.string_of("PackagePath");
    const auto found = media_path(phone, path);
    if (!found || !fs::exists(*found)) {
        send_error(fd, "PackageExtractionFailed", "Could not find the package at " + path, 0);
        return;
    }
    InstallReports reports;
    reports.status = [fd](const std::string& status, int percent) { return send_status(fd, status, percent); };
    reports.error = [fd](const Refusal& refusal) {
        send_error(fd, refusal.error, refusal.description, refusal.detail);
    };
    reports.fall_silent = [fd] { fall_silent(fd); };
    if (install_staged_package(phone, *found, reports)) send_status(fd, "Complete", std::nullopt);
}

void uninstall(int fd, Phone& phone, const Plist& request) {
    const auto bundle = request.string_of("ApplicationIdentifier");
    send_status(fd, "RemovingApplication", 50);
    if (const auto& refusal = phone.spec.uninstall_refusal) {
        send_error(fd, refusal->error, refusal->description, refusal->detail);
        return;
    }
    {
        std::lock_guard lock(phone.mutex);
        std::erase_if(phone.apps, [&](const SimApp& a) { return a.bundle == bundle; });
    }
    send_status(fd, "Complete", std::nullopt);
}

}  // namespace

bool install_staged_package(Phone& phone, const fs::path& local, const InstallReports& reports) {
    const auto& script = phone.spec.install;
    std::optional<SimApp> app = read_package(local);
    // A phone checks the iOS the app needs while preflighting it.
    const std::optional<Refusal> too_new = app ? os_refusal(phone.spec.ios, app->minimum_os) : std::nullopt;
    bool preflighted = false;
    for (const auto& [status, percent] : script.steps) {
        if (too_new && (preflighted || percent > 30)) {
            reports.error(*too_new);
            return false;
        }
        if (script.refusal && percent >= 40) {
            reports.error(*script.refusal);
            return false;
        }
        if (!app && percent >= 20) {
            reports.error({"PackageInspectionFailed", "Failed to get the bundle identifier of the package", 0});
            return false;
        }
        if (script.detach_at_percent && percent >= *script.detach_at_percent) {
            detach(phone);
            return false;
        }
        if (script.silent_at_percent && percent >= *script.silent_at_percent) {
            reports.fall_silent();
            return false;
        }
        if (!reports.status(status, percent)) return false;
        preflighted = preflighted || status == "PreflightingApplication";
        std::this_thread::sleep_for(std::chrono::milliseconds(script.step_delay_ms));
    }
    {
        std::lock_guard lock(phone.mutex);
        std::erase_if(phone.apps, [&](const SimApp& a) { return a.bundle == app->bundle; });
        phone.apps.push_back(*app);
    }
    // What arrived, for checks against the package that was sent.
    std::ofstream(server.staging / phone.spec.udid / "installed.log", std::ios::app)
        << sha256_of(local) << ' ' << app->bundle << '\n';
    std::error_code ec;
    fs::remove(local, ec);
    return true;
}

void serve_installation_proxy(int fd, Phone& phone) {
    for (;;) {
        Plist request = read_framed(fd);
        if (!request) return;
        const auto command = request.string_of("Command");
        log_request("instproxy " + phone.spec.udid + " " + command);
        if (command == "Browse") browse(fd, phone, request);
        else if (command == "Install" || command == "Upgrade") install(fd, phone, request);
        else if (command == "Uninstall") uninstall(fd, phone, request);
        else send_error(fd, "UnknownCommand", "Unknown command " + command, 0);
    }
}

}  // namespace sim
