#include "ipa/package_identity.h"

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "core/file_io.h"
#include "core/plist_limits.h"
#include "ipa/zip_directory.h"

namespace ipa_utils {
namespace {

constexpr std::string_view STORE_METADATA = "iTunesMetadata.plist";

struct PackageFiles {
    std::optional<std::string> info_plist;  // the first app's, in directory order
    std::optional<std::string> store_metadata;
    bool has_store_metadata = false;
};

PackageFiles read_package_files(int fd, std::uint64_t file_size) {
    zip_directory::Reader directory(fd, file_size);
    std::optional<zip_directory::Entry> info, metadata;
    // The names live only while their record is visited: the copies keep none.
    auto keep = [](const zip_directory::Entry& entry) {
        zip_directory::Entry kept = entry;
        kept.name = {};
        return kept;
    };
    directory.for_each([&](const zip_directory::Entry& entry) {
        if (!info && is_app_info_plist_name(entry.name)) info = keep(entry);
        else if (!metadata && entry.name == STORE_METADATA) metadata = keep(entry);
        return !info || !metadata;
    });
    PackageFiles files;
    if (info) files.info_plist = directory.read_entry(*info, MAX_INFO_PLIST_BYTES);
    files.has_store_metadata = metadata.has_value();
    if (metadata) files.store_metadata = directory.read_entry(*metadata, MAX_INFO_PLIST_BYTES);
    return files;
}

using PlistOwner = std::unique_ptr<void, decltype(&plist_free)>;

// The dictionary in `bytes` (XML or binary), or none.
PlistOwner dictionary_of(const std::optional<std::string>& bytes) {
    plist_t root = nullptr;
    if (bytes && plist_limits::within(*bytes))
        plist_from_memory(bytes->data(), static_cast<uint32_t>(bytes->size()), &root);
    PlistOwner owned(root, &plist_free);
    if (root && plist_get_node_type(root) != PLIST_DICT) owned.reset();
    return owned;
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

// The store's number of the app: an integer, as the App Store writes it.
std::optional<std::int64_t> item_id(plist_t metadata) {
    const plist_t node = plist_dict_get_item(metadata, "itemId");
    if (!node || plist_get_node_type(node) != PLIST_UINT) return std::nullopt;
    uint64_t value = 0;
    plist_get_uint_val(node, &value);
    if (value == 0 || value > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

PackageIdentity identity_of(plist_t info) {
    PackageIdentity identity{string_value(info, "CFBundleIdentifier"), string_value(info, "CFBundleDisplayName"),
                             string_value(info, "MinimumOSVersion"), false, std::nullopt,
                             string_value(info, "CFBundleShortVersionString")};
    if (identity.name.empty()) identity.name = string_value(info, "CFBundleName");
    return identity;
}

}  // namespace

bool is_app_info_plist_name(std::string_view name) {
    constexpr std::string_view prefix = "Payload/";
    constexpr std::string_view suffix = ".app/Info.plist";
    if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
    const auto app = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    return !app.empty() && app.find('/') == std::string_view::npos;
}

std::optional<PackageIdentity> identity_of_info_plist(const std::string& bytes) {
    const PlistOwner info = dictionary_of(bytes);
    if (!info) return std::nullopt;
    return identity_of(info.get());
}

std::optional<PackageIdentity> read_package_identity(const std::filesystem::path& package) {
    const int fd = file_io::open_regular_for_reading(package);
    if (fd < 0) return std::nullopt;
    PackageFiles files;
    try {
        if (const auto size = file_io::size_of(fd)) files = read_package_files(fd, *size);
    } catch (const std::exception&) {
        // Not an archive we can read: the package is simply not known.
    }
    file_io::close(fd);
    const PlistOwner info = dictionary_of(files.info_plist);
    if (!info) return std::nullopt;
    PackageIdentity identity = identity_of(info.get());
    identity.from_app_store = files.has_store_metadata;
    if (identity.bundle_id.empty()) return std::nullopt;
    if (const PlistOwner metadata = dictionary_of(files.store_metadata)) identity.store_item_id = item_id(metadata.get());
    return identity;
}

}  // namespace ipa_utils
