// The streaming install service of a simulated iPhone
// (com.apple.streaming_zip_conduit): a framed header names the staging
// folder, then the package's files arrive as ZIP local entries, stored and
// without data descriptors, ended by a central-directory signature. The
// phone rebuilds the package and installs it as the installation proxy
// does, reporting the same statuses and refusals.
#include <zip.h>

#include <cstring>
#include <fstream>

#include "sim_phone.h"

namespace sim {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t LOCAL_ENTRY = 0x04034b50;
constexpr uint32_t CENTRAL_DIRECTORY = 0x02014b50;
constexpr std::size_t LOCAL_HEADER_REST = 26;
constexpr uint64_t MAX_ENTRY_BYTES = 4ULL << 30;
constexpr std::size_t MAX_ENTRIES = 200000;

uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

bool send_progress(int fd, const std::string& status, std::optional<int> percent) {
    auto progress = Plist(plist_new_dict());
    plist_dict_set_item(progress.get(), "Status", plist_new_string(status.c_str()));
    if (percent) plist_dict_set_item(progress.get(), "PercentComplete", plist_new_uint(static_cast<uint64_t>(*percent)));
    auto m = Plist::dict();
    m.set("InstallProgressDict", progress.release());
    return send_framed(fd, m);
}

void send_refusal(int fd, const Refusal& refusal) {
    auto details = Plist(plist_new_dict());
    plist_dict_set_item(details.get(), "Error", plist_new_string(refusal.error.c_str()));
    plist_dict_set_item(details.get(), "ErrorDescription", plist_new_string(refusal.description.c_str()));
    if (refusal.detail) plist_dict_set_item(details.get(), "ErrorDetail", plist_new_uint(static_cast<uint64_t>(refusal.detail)));
    auto m = Plist::dict();
    m.set("InstallProgressDict", details.release());
    send_framed(fd, m);
}

// A name that stays inside the package: relative, no "..", no empty parts.
bool safe_entry_name(const std::string& name) {
    if (name.empty() || name.front() == '/' || name.find('\0') != std::string::npos || name.find('\\') != std::string::npos)
        return false;
    std::size_t at = 0;
    while (at < name.size()) {
        const auto stop = name.find('/', at);
        const auto part = name.substr(at, stop == std::string::npos ? std::string::npos : stop - at);
        if (part == "..") return false;
        if (part.empty() && stop != std::string::npos && stop + 1 != name.size()) return false;
        if (stop == std::string::npos) break;
        at = stop + 1;
    }
    return true;
}

// Receives the entries into `folder`; nullopt on success, else the refusal.
std::optional<Refusal> receive_entries(int fd, const fs::path& folder, std::vector<std::string>& files) {
    const Refusal broken{"PackageExtractionFailed", "The streamed package could not be read", 0};
    std::vector<char> chunk(1 << 20);
    for (std::size_t count = 0; count < MAX_ENTRIES; ++count) {
        unsigned char signature[4];
        if (!read_exact(fd, signature, sizeof signature)) return broken;
        if (le32(signature) == CENTRAL_DIRECTORY) return std::nullopt;
        if (le32(signature) != LOCAL_ENTRY) return broken;
        unsigned char header[LOCAL_HEADER_REST];
        if (!read_exact(fd, header, sizeof header)) return broken;
        const uint16_t flags = le16(header + 2), method = le16(header + 4);
        const uint64_t size = le32(header + 14);
        const uint16_t name_length = le16(header + 22), extra_length = le16(header + 24);
        // Streaming needs sizes up front: no data descriptors, nothing compressed.
        if ((flags & 0x8) || method != 0 || size != le32(header + 18) || size > MAX_ENTRY_BYTES) return broken;
        std::string name(name_length, '\0'), extra(extra_length, '\0');
        if (!read_exact(fd, name.data(), name.size()) || !read_exact(fd, extra.data(), extra.size())) return broken;
        if (!safe_entry_name(name)) return broken;
        const fs::path target = folder / name;
        std::error_code ec;
        if (name.back() == '/') {
            fs::create_directories(target, ec);
            continue;
        }
        fs::create_directories(target.parent_path(), ec);
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        for (uint64_t left = size; left > 0;) {
            const std::size_t piece = static_cast<std::size_t>(std::min<uint64_t>(left, chunk.size()));
            if (!read_exact(fd, chunk.data(), piece)) return broken;
            out.write(chunk.data(), static_cast<std::streamsize>(piece));
            left -= piece;
        }
        if (!out) return broken;
        if (name.rfind("META-INF/", 0) != 0) files.push_back(name);
    }
    return broken;
}

// The received files as the package the installation proxy would have had.
bool rebuild_package(const fs::path& folder, const std::vector<std::string>& files, const fs::path& package) {
    int error = 0;
    zip_t* archive = zip_open(package.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) return false;
    for (const auto& name : files) {
        zip_source_t* source = zip_source_file(archive, (folder / name).c_str(), 0, -1);
        if (!source || zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
            zip_source_free(source);
            zip_discard(archive);
            return false;
        }
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(zip_name_locate(archive, name.c_str(), 0)),
                                 ZIP_CM_STORE, 0);
    }
    return zip_close(archive) == 0;
}

}  // namespace

void serve_streaming_zip_conduit(int fd, Phone& phone) {
    Plist header = read_framed(fd);
    if (!header) return;
    const std::string subdir = header.string_of("MediaSubdir");
    log_request("zip_conduit " + phone.spec.udid + " " + subdir);
    const auto staged = media_path(phone, subdir);
    if (subdir.rfind("PublicStaging/", 0) != 0 || !staged || subdir.back() == '/') {
        send_refusal(fd, {"PackageExtractionFailed", "Bad MediaSubdir " + subdir, 0});
        return;
    }
    const fs::path package = *staged;
    const fs::path folder = package.string() + ".streamed";
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder, ec);
    std::vector<std::string> files;
    auto refusal = receive_entries(fd, folder, files);
    if (!refusal && !rebuild_package(folder, files, package))
        refusal = Refusal{"PackageExtractionFailed", "The streamed package could not be stored", 0};
    fs::remove_all(folder, ec);
    if (refusal) {
        send_refusal(fd, *refusal);
        return;
    }
    InstallReports reports;
    reports.status = [fd](const std::string& status, int percent) { return send_progress(fd, status, percent); };
    reports.error = [fd](const Refusal& r) { send_refusal(fd, r); };
    reports.fall_silent = [fd] { fall_silent(fd); };
    if (!install_staged_package(phone, package, reports)) return;
    send_progress(fd, "Complete", 100);
    auto done = Plist::dict();
    done.set_string("Status", "DataComplete");
    send_framed(fd, done);
}

}  // namespace sim
