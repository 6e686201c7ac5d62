#pragma once
// Which application a package holds, read from its Info.plist, so a package
// fetched by a number the user typed can be told apart from the app they chose;
// the iOS it needs; and whether the App Store made it (its iTunesMetadata.plist).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ipa_utils {

// An Info.plist bigger than this is not an application's.
inline constexpr std::size_t MAX_INFO_PLIST_BYTES = 4 * 1024 * 1024;

struct PackageIdentity {
    std::string bundle_id;
    std::string name;  // display name, else bundle name; may be empty
    std::string minimum_os_version;  // MinimumOSVersion as written; may be empty
    // The App Store packs its metadata beside Payload/; a package built or
    // signed elsewhere has none.
    bool from_app_store = false;
    std::optional<std::int64_t> store_item_id;  // that metadata's itemId
    std::string short_version{};  // CFBundleShortVersionString as written; may be empty
};

// Whether a ZIP entry's name is the application's Info.plist: "Payload/<name>.app/Info.plist".
bool is_app_info_plist_name(std::string_view name);

// What an app's Info.plist (XML or binary) says of it, without the App
// Store's metadata; nullopt when it is no dictionary. Never throws.
std::optional<PackageIdentity> identity_of_info_plist(const std::string& bytes);

// The bundle id and name of the one app under Payload/; nullopt when the
// package cannot be read or names no bundle id. Never throws.
std::optional<PackageIdentity> read_package_identity(const std::filesystem::path& package);

}  // namespace ipa_utils
