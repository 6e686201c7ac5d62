#pragma once
// The iOS a package needs and the iOS a phone has, as dotted version
// numbers that can be compared: "15" is "15.0" is "15.0.0", and 14.5.1
// comes before 15.0. Whatever is not such a number is no version at all,
// and the phone, not the program, decides about such a package.

#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ipa_utils {

class OsVersion {
public:
    // At most this many dot-separated parts, each of at most five digits.
    static constexpr std::size_t MAX_PARTS = 4;

    // Digits separated by single dots, white space around allowed; nullopt
    // for anything else ("", "15.", "15.x", "iOS 15").
    static std::optional<OsVersion> parse(std::string_view text);

    // The version as written, trimmed ("15.0", never "15").
    const std::string& text() const { return text_; }

    // Missing parts count as zero.
    std::strong_ordering operator<=>(const OsVersion& other) const;
    bool operator==(const OsVersion& other) const { return (*this <=> other) == 0; }

private:
    std::vector<std::uint32_t> parts_;
    std::string text_;
};

// The MinimumOSVersion of the package's app (its Payload/*.app/Info.plist);
// nullopt when the package has none, it is not a version number, or the
// package cannot be read. Never throws.
std::optional<OsVersion> minimum_os_version(const std::filesystem::path& package);

// Whether an app that needs `minimum` runs on a phone with `have`; an
// unknown side never stops an install (the phone has the last word).
bool runs_on(const std::optional<OsVersion>& minimum, const std::optional<OsVersion>& have);

}  // namespace ipa_utils
