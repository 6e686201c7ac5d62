#pragma once
// The one stored setting: whether the window animates ("Плавные анимации"),
// in ui_preferences.json of the data folder.

#include <cstddef>
#include <filesystem>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace ui_preferences {

inline constexpr std::size_t MAX_PREFERENCES_BYTES = 16384;

class PreferenceError : public std::invalid_argument {
public:
    PreferenceError() : std::invalid_argument("Некорректное значение настройки анимаций") {}
};

std::filesystem::path preferences_path();

// The stored choice, or true whenever the file cannot give one.
bool load_animations_enabled(const std::filesystem::path& file = preferences_path());

// Writes {"version": 1, "animations_enabled": value} atomically and owner-only.
// A value that is not a JSON boolean throws PreferenceError; write errors pass.
void save_animations_enabled(const nlohmann::json& enabled, const std::filesystem::path& file = preferences_path());

}  // namespace ui_preferences
