#pragma once
// Loads the device library at start-up and puts it into the device service
// the program reaches its phones through.

#include <QString>

#include <optional>

#include "core/platform.h"
#include "device/device.h"
#include "device/host/host_backend.h"

namespace device_loader {

// Where the device library sits, beside the executable: on Windows the
// plug-in that speaks the phone's protocols itself, elsewhere the helper
// program that runs libimobiledevice in processes of its own.
QString default_module_path(platform::Platform p = platform::host());

// nullopt on success; otherwise the loader's own message.
std::optional<QString> load(const QString& module_path, device::Service& into);
// The same for the helper program: one is started and must answer. Its
// requests are held to `limits`.
std::optional<QString> start_helper(const QString& helper_path, device::Service& into,
                                    const device_host::Limits& limits = {});
// The plug-in on Windows, the helper elsewhere.
std::optional<QString> load_for_platform(const QString& path, device::Service& into);
// The one this system uses, from default_module_path().
std::optional<QString> load_default(device::Service& into);

// The text of the "Ошибка запуска" box: which of the program's own parts is
// missing, that reinstalling Tarvisk brings it back, and the loader's words.
QString failure_text(const QString& details, platform::Platform p = platform::host());

}  // namespace device_loader
