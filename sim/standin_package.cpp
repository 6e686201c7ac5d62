#include "standin_package.h"

#include <zip.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace standin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Entries = std::vector<std::pair<std::string, std::string>>;

// Each file is written in this many steps, spread over its time.
constexpr int WRITE_STEPS = 16;

std::string plist(const std::vector<std::pair<std::string, std::string>>& strings,
                  const std::vector<std::pair<std::string, long long>>& integers) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD "
                      "PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist "
                      "version=\"1.0\">\n<dict>\n";
    // The catalogue's texts are anyone's: escaped, so a name cannot add keys of its own.
    auto escaped = [](const std::string& text) {
        std::string safe;
        for (char c : text) {
            if (c == '&') safe += "&amp;";
            else if (c == '<') safe += "&lt;";
            else if (c == '>') safe += "&gt;";
            else safe += c;
        }
        return safe;
    };
    for (const auto& [k, v] : strings) out += "\t<key>" + k + "</key>\n\t<string>" + escaped(v) + "</string>\n";
    for (const auto& [k, v] : integers)
        out += "\t<key>" + k + "</key>\n\t<integer>" + std::to_string(v) + "</integer>\n";
    return out + "</dict>\n</plist>\n";
}

std::string bundle_folder(const json& app) {
    const std::string bundle = app.value("bundle", "com.example.app");
    std::string folder;
    for (char c : bundle.substr(bundle.rfind('.') + 1))
        if (std::isalnum(static_cast<unsigned char>(c))) folder += c;
    return folder.empty() ? "App" : folder;
}

// What Apple's download URL serves: the app without the account's metadata and licence.
Entries served_entries(const json& app) {
    const std::string bundle = app.value("bundle", "com.example.app");
    const std::string name = app.value("name", "App");
    const std::string version = app.value("version", "1.0");
    const std::string folder = bundle_folder(app);
    std::vector<std::pair<std::string, std::string>> info = {
        {"CFBundleIdentifier", bundle},         {"CFBundleName", name},    {"CFBundleDisplayName", name},
        {"CFBundleShortVersionString", version}, {"CFBundleVersion", version}, {"CFBundleExecutable", folder}};
    // A real package names the oldest iOS it runs on in its Info.plist's
    // MinimumOSVersion, Apple's key (Information Property List reference); the
    // App Store hands the package over as built, and ipatool's download
    // (pkg/appstore/appstore_download.go) writes it unchanged but for the sinf.
    if (const std::string minimum = app.value("min_ios", std::string()); !minimum.empty())
        info.emplace_back("MinimumOSVersion", minimum);
    Entries entries = {{"Payload/" + folder + ".app/Info.plist", plist(info, {})},
                       {"Payload/" + folder + ".app/" + folder, std::string(4096, '\x7f') + bundle}};
    if (const long long kb = app.value("package_kb", 0LL); kb > 0) {
        // Noise from a fixed seed: as large stored as on the wire.
        std::string filler(static_cast<std::size_t>(kb) * 1024, '\0');
        std::uint32_t state = 2463534242u;
        for (auto& byte : filler) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            byte = static_cast<char>(state);
        }
        entries.emplace_back("Payload/" + folder + ".app/Assets.car", std::move(filler));
    }
    if (app.value("info_plist_late", false)) std::rotate(entries.begin(), entries.begin() + 1, entries.end());
    return entries;
}

std::optional<std::string> zip_bytes(const Entries& entries) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* memory = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!memory) return std::nullopt;
    zip_t* archive = zip_open_from_source(memory, ZIP_TRUNCATE, &error);
    if (!archive) {
        zip_source_free(memory);
        return std::nullopt;
    }
    zip_source_keep(memory);
    for (const auto& [name, content] : entries) {
        zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
        const zip_int64_t index = source ? zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0) {
            zip_source_free(source);
            zip_discard(archive);
            zip_source_free(memory);
            return std::nullopt;
        }
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    }
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        zip_source_free(memory);
        return std::nullopt;
    }
    std::string bytes;
    if (zip_source_open(memory) == 0) {
        zip_source_seek(memory, 0, SEEK_END);
        const zip_int64_t size = zip_source_tell(memory);
        zip_source_seek(memory, 0, SEEK_SET);
        bytes.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
        if (size > 0) zip_source_read(memory, bytes.data(), static_cast<zip_uint64_t>(size));
        zip_source_close(memory);
    }
    zip_source_free(memory);
    if (bytes.empty()) return std::nullopt;
    return bytes;
}

// The entries of a package on disk; none when it is no ZIP (the tool then
// fails to open it, as Go's zip reader does).
std::optional<Entries> read_entries(const fs::path& path) {
    int error = 0;
    const auto name = path.u8string();  // libzip takes UTF-8 names everywhere
    zip_t* archive = zip_open(reinterpret_cast<const char*>(name.c_str()), ZIP_RDONLY, &error);
    if (!archive) return std::nullopt;
    Entries entries;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_file_t* file = zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat) == 0
                               ? zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0)
                               : nullptr;
        if (!file) {
            zip_discard(archive);
            return std::nullopt;
        }
        std::string content(static_cast<std::size_t>(stat.size), '\0');
        const zip_int64_t got = zip_fread(file, content.data(), stat.size);
        zip_fclose(file);
        if (got != static_cast<zip_int64_t>(stat.size)) {
            zip_discard(archive);
            return std::nullopt;
        }
        entries.emplace_back(stat.name, std::move(content));
    }
    zip_discard(archive);
    return entries;
}

// Writes `bytes` from `offset` on in steps spread over `ms`, flushing each
// step, so that the file grows on disk as a network or a rewrite fills it.
bool write_over(const fs::path& path, const std::string& bytes, std::size_t offset, int ms,
                std::ios::openmode mode) {
    std::ofstream out(path, std::ios::binary | mode);
    if (!out) return false;
    const std::size_t left = offset < bytes.size() ? bytes.size() - offset : 0;
    const std::size_t step = left / WRITE_STEPS + 1;
    for (std::size_t at = offset; at < bytes.size(); at += step) {
        out.write(bytes.data() + at, static_cast<std::streamsize>(std::min(step, bytes.size() - at)));
        out.flush();
        if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms / WRITE_STEPS));
    }
    return static_cast<bool>(out);
}

}  // namespace

// Writes `bytes` from `offset` on at `rate` bytes a second, 64 KiB at a time.
bool write_at_rate(const fs::path& path, const std::string& bytes, std::size_t offset, long long rate,
                   std::ios::openmode mode) {
    constexpr std::size_t CHUNK = 64 * 1024;
    std::ofstream out(path, std::ios::binary | mode);
    if (!out) return false;
    const auto started = std::chrono::steady_clock::now();
    for (std::size_t at = offset; at < bytes.size(); at += CHUNK) {
        const std::size_t n = std::min(CHUNK, bytes.size() - at);
        out.write(bytes.data() + at, static_cast<std::streamsize>(n));
        out.flush();
        const auto due = started + std::chrono::microseconds(static_cast<long long>(
                                        double(at + n - offset) * 1e6 / static_cast<double>(rate)));
        std::this_thread::sleep_until(due);
    }
    return static_cast<bool>(out);
}

bool fetch_package(const fs::path& scratch, const json& app) {
    const auto bytes = zip_bytes(served_entries(app));
    if (!bytes) return false;
    std::error_code ec;
    const auto existing = fs::is_regular_file(scratch, ec) ? fs::file_size(scratch, ec) : 0;
    if (const long long rate = app.value("bytes_per_second", 0LL); rate > 0)
        return write_at_rate(scratch, *bytes, ec ? 0 : static_cast<std::size_t>(existing), rate,
                             ec || existing == 0 ? std::ios::trunc : std::ios::app);
    if (ec || existing == 0) return write_over(scratch, *bytes, 0, app.value("download_ms", 0), std::ios::trunc);
    return write_over(scratch, *bytes, static_cast<std::size_t>(existing), app.value("download_ms", 0), std::ios::app);
}

bool patch_and_replicate(const fs::path& scratch, const fs::path& dest, const json& app, const std::string& email) {
    const int ms = app.value("rewrite_ms", 0);
    auto entries = read_entries(scratch);
    if (!entries) return false;
    // applyPatches: the served package and the account's metadata, into the target.
    entries->emplace_back("iTunesMetadata.plist",
                          plist({{"apple-id", email}, {"userName", email}, {"softwareVersionBundleId", app.value("bundle", "")}},
                                {{"itemId", app.value("id", 0LL)}}));
    auto patched = zip_bytes(*entries);
    if (!patched || !write_over(dest, *patched, 0, ms, std::ios::trunc)) return false;
    std::error_code ec;
    fs::remove(scratch, ec);
    // ReplicateSinf: the target and the licence, into the scratch name again, then onto the target.
    const std::string folder = bundle_folder(app);
    entries->emplace_back("Payload/" + folder + ".app/SC_Info/" + folder + ".sinf", "sinf:" + app.value("bundle", ""));
    auto replicated = zip_bytes(*entries);
    if (!replicated || !write_over(scratch, *replicated, 0, ms, std::ios::trunc)) return false;
    fs::remove(dest, ec);
    fs::rename(scratch, dest, ec);
    return !ec;
}

}  // namespace standin
