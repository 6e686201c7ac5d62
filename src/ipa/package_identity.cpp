#include "ipa/package_identity.h"

#include <plist/plist.h>

#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "core/file_io.h"
#include "core/plist_limits.h"
#include "ipa/zip_directory.h"

namespace ipa_utils {
namespace {

bool is_app_info_plist(std::string_view name) {
    constexpr std::string_view prefix = "Payload/";
    constexpr std::string_view suffix = ".app/Info.plist";
    if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
    const auto app = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    return !app.empty() && app.find('/') == std::string_view::npos;
}

// The first app's Info.plist in directory order.
std::optional<std::string> read_info_plist(int fd, std::uint64_t file_size) {
    zip_directory::Reader directory(fd, file_size);
    std::optional<zip_directory::Entry> found;
    directory.for_each([&found](const zip_directory::Entry& entry) {
        if (!is_app_info_plist(entry.name)) return true;
        found = entry;
        return false;
    });
    if (!found) return std::nullopt;
    return directory.read_entry(*found, MAX_INFO_PLIST_BYTES);
}

std::string string_value(plist_t dict, const char* key) {
    const plist_t node = plist_dict_get_item(dict, key);
    if (!node || plist_get_node_type(node) != PLIST_STRING) return {};
    char* value = nullptr;
    plist_get_string_val(node, &value);
    std::string out = value ? value : "";
    std::free(value);
    return out;
}

}  // namespace

std::optional<PackageIdentity> read_package_identity(const std::filesystem::path& package) {
    const int fd = file_io::open_regular_for_reading(package);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> bytes;
    try {
        if (const auto size = file_io::size_of(fd)) bytes = read_info_plist(fd, *size);
    } catch (const std::exception&) {
        // Not an archive we can read: the package is simply not known.
    }
    file_io::close(fd);
    if (!bytes || !plist_limits::within(*bytes)) return std::nullopt;
    plist_t root = nullptr;
    plist_from_memory(bytes->data(), static_cast<uint32_t>(bytes->size()), &root);
    std::unique_ptr<void, decltype(&plist_free)> owned(root, &plist_free);
    if (!root || plist_get_node_type(root) != PLIST_DICT) return std::nullopt;
    PackageIdentity identity{string_value(root, "CFBundleIdentifier"), string_value(root, "CFBundleDisplayName")};
    if (identity.name.empty()) identity.name = string_value(root, "CFBundleName");
    if (identity.bundle_id.empty()) return std::nullopt;
    return identity;
}

}  // namespace ipa_utils
