#include "ui_preferences.h"

#include <fstream>

#include "paths.h"

namespace ui_preferences {

std::filesystem::path preferences_path() { return paths::data_dir() / "ui_preferences.json"; }

bool load_animations_enabled(const std::filesystem::path& file) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec || size > MAX_PREFERENCES_BYTES) return true;
    std::ifstream in(file, std::ios::binary);
    if (!in) return true;
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // nlohmann's parser refuses bytes that are not UTF-8.
    const auto parsed = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_object()) return true;
    const auto it = parsed.find("animations_enabled");
    return it != parsed.end() && it->is_boolean() ? it->get<bool>() : true;
}

void save_animations_enabled(const nlohmann::json& enabled, const std::filesystem::path& file) {
    if (!enabled.is_boolean()) throw PreferenceError();
    nlohmann::ordered_json content;
    content["version"] = 1;
    content["animations_enabled"] = enabled.get<bool>();
    paths::atomic_write_text(file, content.dump(2, ' ', /*ensure_ascii=*/false), /*private_file=*/true);
}

}  // namespace ui_preferences
