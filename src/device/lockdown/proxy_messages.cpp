#include "device/lockdown/proxy_messages.h"

#include <zip.h>

#include <cctype>
#include <cstdio>

namespace proxy_messages {
namespace {

std::optional<std::string> error_code(const Value& message) {
    const Value* detail = message.find("ErrorDetail");
    if (!detail) return std::nullopt;
    std::uint64_t bits = 0;
    if (auto* i = std::get_if<std::int64_t>(&detail->data)) bits = static_cast<std::uint64_t>(*i);
    else if (auto* u = std::get_if<std::uint64_t>(&detail->data)) bits = *u;
    else return std::nullopt;
    bits &= 0xffffffffu;
    if (bits == 0) return std::nullopt;
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08llx", static_cast<unsigned long long>(bits));
    return std::string(hex);
}

std::string read_entry(zip_t* archive, zip_int64_t index) {
    zip_stat_t st;
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) ||
        st.size > MAX_SIDECAR_BYTES)
        return {};
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0);
    if (!file) return {};
    std::string out(static_cast<std::size_t>(st.size), '\0');
    const zip_int64_t n = zip_fread(file, out.data(), st.size);
    zip_fclose(file);
    if (n != static_cast<zip_int64_t>(st.size)) return {};
    return out;
}

Value command(const char* name, std::optional<Value> client_options, plist_value::Dict more = {}) {
    plist_value::Dict out{{"Command", name}};
    if (client_options) out.emplace_back("ClientOptions", std::move(*client_options));
    for (auto& field : more) out.push_back(std::move(field));
    return out;
}

}  // namespace

std::string text_of(const Value& message, const char* key) {
    const Value* v = message.find(key);
    return v && v->string() ? *v->string() : std::string();
}

std::optional<std::uint64_t> number_of(const Value& message, const char* key) {
    const Value* v = message.find(key);
    if (!v) return std::nullopt;
    if (auto* u = std::get_if<std::uint64_t>(&v->data)) return *u;
    if (auto* i = std::get_if<std::int64_t>(&v->data); i && *i >= 0) return static_cast<std::uint64_t>(*i);
    return std::nullopt;
}

std::string framed(const std::string& body) {
    const auto n = static_cast<std::uint32_t>(body.size());
    std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
    return out + body;
}

std::uint32_t frame_length(const unsigned char (&header)[4]) {
    return std::uint32_t(header[0]) << 24 | std::uint32_t(header[1]) << 16 | std::uint32_t(header[2]) << 8 |
           std::uint32_t(header[3]);
}

void CommandStatus::take(const Value& message) {
    if (const Value* name = message.find("Error"); name && name->string()) {
        std::string text = name->string()->empty() ? std::string("UnknownError") : *name->string();
        // The reason's code, as ideviceinstaller shows it: its low 32 bits in hex.
        if (const auto code = error_code(message)) text += " (" + *code + ")";
        if (const std::string description = text_of(message, "ErrorDescription"); !description.empty())
            text += ": " + description;
        error = text;
        return;
    }
    if (text_of(message, "Status") == "Complete") complete = true;
    percent.reset();
    if (const Value* reported = message.find("PercentComplete")) percent = *reported;
    if (on_list)
        if (const Value* list = message.find("CurrentList")) on_list(*list);
}

BrowseCollector::BrowseCollector(std::size_t max_records) : keep_(max_records ? max_records + 1 : SIZE_MAX) {}

void BrowseCollector::take_page(const Value& page) {
    const auto* apps = page.array();
    if (!apps) {
        malformed_ = true;
        return;
    }
    for (const auto& app : *apps) {
        if (by_bundle_.size() >= keep_) return;
        const Value* id = app.find("CFBundleIdentifier");
        if (id && id->string()) by_bundle_.emplace_back(*id->string(), app);
    }
}

Value BrowseCollector::result() && {
    if (malformed_) return Value(std::string("malformed list"));
    return Value(std::move(by_bundle_));
}

std::string staging_name(const std::string& package_path) {
    const auto slash = package_path.find_last_of("/\\");
    std::string base = slash == std::string::npos ? package_path : package_path.substr(slash + 1);
    for (auto& c : base)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') c = '_';
    if (base.empty() || base[0] == '.') base = "package" + base;
    return "PublicStaging/" + base;
}

Sidecars package_sidecars(const std::string& package_path) {
    Sidecars out;
    int error = 0;
    zip_t* archive = zip_open(package_path.c_str(), ZIP_RDONLY, &error);
    if (!archive) return out;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count && (out.metadata.empty() || out.sinf.empty()); ++i) {
        const char* raw = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (!raw) continue;
        const std::string name(raw);
        if (out.metadata.empty() && name == "iTunesMetadata.plist") out.metadata = read_entry(archive, i);
        else if (out.sinf.empty() && name.rfind("Payload/", 0) == 0 && name.find("/SC_Info/") != std::string::npos &&
                 name.size() > 5 && name.compare(name.size() - 5, 5, ".sinf") == 0)
            out.sinf = read_entry(archive, i);
    }
    zip_discard(archive);
    return out;
}

Value install_command(const std::string& staged_path, const Sidecars& sidecars) {
    plist_value::Dict options;
    if (!sidecars.metadata.empty()) options.emplace_back("iTunesMetadata", plist_value::Bytes{sidecars.metadata});
    if (!sidecars.sinf.empty()) options.emplace_back("ApplicationSINF", plist_value::Bytes{sidecars.sinf});
    return command("Install", Value(std::move(options)), {{"PackagePath", staged_path}});
}

Value browse_command(const device_backend::BrowseOptions& options) {
    plist_value::Dict asked{{"ApplicationType", options.application_type}};
    if (options.application_type != "User") asked.emplace_back("CalculateSizes", options.calculate_sizes);
    // The phone treats the key's presence as "on".
    if (options.show_placeholders) asked.emplace_back("ShowPlaceholders", true);
    if (options.return_attributes)
        asked.emplace_back("ReturnAttributes",
                           plist_value::Array(options.return_attributes->begin(), options.return_attributes->end()));
    return command("Browse", Value(std::move(asked)));
}

Value uninstall_command(const std::string& bundle_id) {
    return command("Uninstall", std::nullopt, {{"ApplicationIdentifier", bundle_id}});
}

Value icon_question(const std::string& bundle_id) {
    return plist_value::Dict{{"command", "getIconPNGData"}, {"bundleId", bundle_id}};
}

std::optional<std::string> icon_in(const Value& answer, std::size_t max_bytes) {
    const Value* png = answer.find("pngData");
    if (!png || !png->bytes() || png->bytes()->data.empty() || png->bytes()->data.size() > max_bytes) return std::nullopt;
    return png->bytes()->data;
}

}  // namespace proxy_messages
