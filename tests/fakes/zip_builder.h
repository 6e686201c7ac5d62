#pragma once
// Writes small ZIP archives for package tests with libzip's writer.

#include <zip.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace fakes {

struct ZipEntry {
    std::string name;
    std::string content;
    bool directory = false;
    bool utf8_flag = false;
    bool deflated = false;  // stored otherwise
};

inline void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
    int error = 0;
    const auto name = path.u8string();
    zip_t* archive = zip_open(reinterpret_cast<const char*>(name.c_str()), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) throw std::runtime_error("zip_open failed");
    for (const auto& e : entries) {
        const zip_flags_t flags = ZIP_FL_OVERWRITE | (e.utf8_flag ? ZIP_FL_ENC_UTF_8 : ZIP_FL_ENC_RAW);
        zip_int64_t index;
        if (e.directory) {
            index = zip_dir_add(archive, e.name.c_str(), flags);
        } else {
            // libzip copies nothing here: the data must live until zip_close.
            zip_source_t* source = zip_source_buffer(archive, e.content.data(), e.content.size(), 0);
            index = zip_file_add(archive, e.name.c_str(), source, flags);
            if (index < 0) zip_source_free(source);
        }
        if (index < 0) throw std::runtime_error("cannot add " + e.name + ": " + zip_strerror(archive));
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), e.deflated ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    }
    if (zip_close(archive) != 0) throw std::runtime_error("zip_close failed");
}

// An archive of `count` entries: a valid Info.plist first, then empty files.
inline void write_many_entries_zip(const std::filesystem::path& path, std::size_t count) {
    std::vector<ZipEntry> entries;
    entries.reserve(count);
    entries.push_back({"Payload/Big.app/Info.plist", "<plist/>"});
    for (std::size_t i = 1; i < count; ++i) entries.push_back({"Payload/Big.app/r/" + std::to_string(i), ""});
    write_zip(path, entries);
}

inline std::vector<ZipEntry> minimal_app() { return {{"Payload/Demo.app/Info.plist", "<plist/>"}}; }

}  // namespace fakes

namespace fakes {

// A package whose Info.plist a phone can read: bundle ID, name, version,
// `payload_bytes` of executable, and the iOS it needs when given.
inline void write_app_package(const std::filesystem::path& path, const std::string& bundle, const std::string& name,
                              const std::string& version, std::size_t payload_bytes = 50000,
                              const std::string& minimum_os = {}) {
    const std::string info =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\"><dict>"
        "<key>CFBundleIdentifier</key><string>" + bundle + "</string>"
        "<key>CFBundleName</key><string>" + name + "</string>"
        "<key>CFBundleShortVersionString</key><string>" + version + "</string>"
        "<key>CFBundleExecutable</key><string>MainWindow</string>" +
        (minimum_os.empty() ? std::string() : "<key>MinimumOSVersion</key><string>" + minimum_os + "</string>") +
        "</dict></plist>\n";
    std::string payload(payload_bytes, '\0');
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>((i * 131) & 0xFF);
    write_zip(path, {{"Payload/App.app/Info.plist", info}, {"Payload/App.app/App", payload}});
}

}  // namespace fakes
