#include "ipa/os_version.h"

#include <algorithm>

#include "ipa/package_identity.h"

namespace ipa_utils {
namespace {

constexpr std::size_t MAX_PART_DIGITS = 5;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::optional<OsVersion> OsVersion::parse(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    OsVersion version;
    std::size_t digits = 0;
    std::uint32_t part = 0;
    for (const char c : text) {
        if (c == '.') {
            if (digits == 0 || version.parts_.size() + 1 >= MAX_PARTS) return std::nullopt;
            version.parts_.push_back(part);
            part = 0, digits = 0;
        } else if (c >= '0' && c <= '9') {
            if (++digits > MAX_PART_DIGITS) return std::nullopt;
            part = part * 10 + static_cast<std::uint32_t>(c - '0');
        } else {
            return std::nullopt;
        }
    }
    if (digits == 0) return std::nullopt;
    version.parts_.push_back(part);
    version.text_ = std::string(text);
    return version;
}

std::strong_ordering OsVersion::operator<=>(const OsVersion& other) const {
    const std::size_t n = std::max(parts_.size(), other.parts_.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t mine = i < parts_.size() ? parts_[i] : 0;
        const std::uint32_t theirs = i < other.parts_.size() ? other.parts_[i] : 0;
        if (mine != theirs) return mine <=> theirs;
    }
    return std::strong_ordering::equal;
}

std::optional<OsVersion> minimum_os_version(const std::filesystem::path& package) {
    const auto identity = read_package_identity(package);
    if (!identity) return std::nullopt;
    return OsVersion::parse(identity->minimum_os_version);
}

bool runs_on(const std::optional<OsVersion>& minimum, const std::optional<OsVersion>& have) {
    return !minimum || !have || *have >= *minimum;
}

}  // namespace ipa_utils
