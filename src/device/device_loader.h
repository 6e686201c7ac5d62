#pragma once
// Loads the device-library plug-in at start-up and installs it as the
// device module's backend.

#include <QString>

#include <optional>

#include "core/platform.h"

namespace device_loader {

// Where the device library sits, beside the executable: on Windows the
// plug-in that speaks the phone's protocols itself, elsewhere the helper
// program that runs libimobiledevice in processes of its own.
QString default_module_path(platform::Platform p = platform::host());

// nullopt on success; otherwise the loader's own message.
std::optional<QString> load(const QString& module_path);
// The same for the helper program: one is started and must answer.
std::optional<QString> start_helper(const QString& helper_path);
// The plug-in on Windows, the helper elsewhere.
std::optional<QString> load_for_platform(const QString& path);
// The one this system uses, from default_module_path().
std::optional<QString> load_default();

// The text of the "Ошибка запуска" box.
QString failure_text(const QString& details, platform::Platform p = platform::host());

}  // namespace device_loader
