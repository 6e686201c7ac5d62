#pragma once
// The package check and libzip must read one and the same directory: for an
// archive the check accepts, libzip opens it and lists the same names, none
// absolute and none climbing out with "..".

#include <zip.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/file_io.h"
#include "ipa/zip_directory.h"

namespace fakes {

inline bool name_is_safe(const std::string& name) {
    if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
    if (name.size() > 1 && name[1] == ':') return false;
    std::size_t start = 0;
    for (;;) {
        const auto stop = name.find_first_of("/\\", start);
        if (name.substr(start, stop == std::string::npos ? std::string::npos : stop - start) == "..") return false;
        if (stop == std::string::npos) return true;
        start = stop + 1;
    }
}

// nullopt when both readers agree; otherwise what differs.
inline std::optional<std::string> libzip_disagreement(const std::filesystem::path& path) {
    std::vector<std::string> ours;
    const int fd = file_io::open_regular_for_reading(path);
    if (fd < 0) return "cannot open";
    try {
        zip_directory::Reader reader(fd, std::filesystem::file_size(path));
        reader.for_each([&](const zip_directory::Entry& e) {
            ours.emplace_back(e.name);
            return true;
        });
    } catch (const std::exception& e) {
        file_io::close(fd);
        return std::string("the check's reader failed: ") + e.what();
    }
    file_io::close(fd);
    int error = 0;
    const auto name = path.u8string();
    zip_t* archive = zip_open(reinterpret_cast<const char*>(name.c_str()), ZIP_RDONLY, &error);
    if (!archive) return "libzip cannot open it (error " + std::to_string(error) + ")";
    std::vector<std::string> theirs;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        theirs.emplace_back(name ? name : "");
    }
    zip_discard(archive);
    if (ours != theirs) return std::string("the readers list different names");
    for (const auto& name : theirs)
        if (!name_is_safe(name)) return "libzip lists an unsafe name: " + name;
    return std::nullopt;
}

}  // namespace fakes
