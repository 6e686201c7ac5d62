#pragma once
// Paths and text meet in UTF-8 on every system. The standard library's
// narrow conversions use the system's code page on Windows, which loses
// (or throws on) a Cyrillic folder name; these never do.

#include <QString>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace text_paths {

std::filesystem::path from_utf8(std::string_view text);
std::string to_utf8(const std::filesystem::path& path);

QString to_qstring(const std::filesystem::path& path);
std::filesystem::path from_qstring(const QString& text);

// An environment variable as UTF-8 (read as UTF-16 on Windows), or nullopt when unset.
std::optional<std::string> environment(const char* name);

}  // namespace text_paths
