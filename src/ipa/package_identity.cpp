#include "package_identity.h"

#include <plist/plist.h>
#include <zip.h>

#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

namespace ipa_utils {
namespace {

bool is_app_info_plist(std::string_view name) {
    constexpr std::string_view prefix = "Payload/";
    constexpr std::string_view suffix = ".app/Info.plist";
    if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
    const auto app = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    return !app.empty() && app.find('/') == std::string_view::npos;
}

std::optional<std::string> read_info_plist(zip_t* archive) {
    const auto count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
        if (!name || !is_app_info_plist(name)) continue;
        zip_stat_t stat;
        if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE) ||
            stat.size > MAX_INFO_PLIST_BYTES)
            return std::nullopt;
        std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0),
                                                                &zip_fclose);
        if (!file) return std::nullopt;
        std::string bytes(static_cast<std::size_t>(stat.size), '\0');
        if (zip_fread(file.get(), bytes.data(), bytes.size()) != static_cast<zip_int64_t>(bytes.size()))
            return std::nullopt;
        return bytes;
    }
    return std::nullopt;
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
    int error = 0;
    // libzip takes UTF-8 names on every platform.
    const auto name = package.u8string();
    std::unique_ptr<zip_t, decltype(&zip_discard)> archive(
        zip_open(reinterpret_cast<const char*>(name.c_str()), ZIP_RDONLY, &error), &zip_discard);
    if (!archive) return std::nullopt;
    const auto bytes = read_info_plist(archive.get());
    if (!bytes) return std::nullopt;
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
