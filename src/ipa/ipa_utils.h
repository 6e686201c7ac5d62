#pragma once
// Whether a file may be treated as an iPhone application package, safe file
// names for packages, and saving a checked package where the user chose.
// Only the ZIP directory is read; nothing is extracted.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.h"

namespace ipa_utils {

inline constexpr std::size_t MAX_IPA_ENTRIES = 100000;
inline constexpr std::size_t MAX_FILENAME_LENGTH = 160;

class IpaValidationError : public errors::Error {
public:
    using errors::Error::Error;
};

// A file name ending in ".ipa" made of [A-Za-z0-9._-] only; never throws.
std::string safe_ipa_filename(std::optional<std::string_view> identifier);

// Returns `path` unchanged when it names a package; throws
// IpaValidationError with the reason otherwise.
std::filesystem::path validate_ipa(const std::filesystem::path& path);

// Copies a checked package to `destination` through a hidden temporary file
// beside it, checks the copy and moves it into place. Returns where the
// package now is. Every failure is an IpaValidationError in Russian, with
// the system's error kept as its cause.
std::filesystem::path export_ipa(const std::filesystem::path& source, const std::filesystem::path& destination);

}  // namespace ipa_utils
