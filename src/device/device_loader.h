#pragma once
// Loads the device-library plug-in at start-up and installs it as the
// device module's backend.

#include <QString>

#include <optional>

#include "core/platform.h"

namespace device_loader {

// Where the plug-in sits: beside the executable.
QString default_module_path(platform::Platform p = platform::host());

// nullopt on success; otherwise the loader's own message.
std::optional<QString> load(const QString& module_path);

// The text of the "Ошибка запуска" box.
QString failure_text(const QString& details, platform::Platform p = platform::host());

}  // namespace device_loader
