#include "core/text_paths.h"

#include <cstdlib>

namespace text_paths {

std::filesystem::path from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string to_utf8(const std::filesystem::path& path) {
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

QString to_qstring(const std::filesystem::path& path) { return QString::fromStdU16String(path.u16string()); }

std::filesystem::path from_qstring(const QString& text) { return std::filesystem::path(text.toStdU16String()); }

std::optional<std::string> environment(const char* name) {
#if defined(_WIN32)
    const std::wstring wide_name(name, name + std::char_traits<char>::length(name));
    const wchar_t* value = ::_wgetenv(wide_name.c_str());
    if (!value) return std::nullopt;
    return QString::fromWCharArray(value).toStdString();
#else
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
#endif
}

}  // namespace text_paths
