#include "ui/ui_preferences.h"

#include "core/paths.h"

namespace ui_preferences {

std::filesystem::path preferences_path() { return paths::data_dir() / "ui_preferences.json"; }

bool load_animations_enabled(const std::filesystem::path& file) {
    const auto bytes = paths::read_small_file(file, MAX_PREFERENCES_BYTES);
    if (!bytes) return true;
    // nlohmann's parser refuses bytes that are not UTF-8.
    const auto parsed = nlohmann::json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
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
