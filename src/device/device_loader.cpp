#include "device/device_loader.h"

#include <QCoreApplication>
#include <QLibrary>

#include <memory>
#include <vector>

#include "device/device.h"

namespace device_loader {

QString default_module_path(platform::Platform p) {
    const QString dir = QCoreApplication::applicationDirPath();
    // CMake names a module ".so" on macOS as well. Windows has the plug-in
    // that speaks the phone's protocols itself.
    return dir + (p == platform::Platform::Windows ? "/tarvisk_device_wire.dll" : "/libtarvisk_device_imd.so");
}

std::optional<QString> load(const QString& module_path) {
    auto candidate = std::make_unique<QLibrary>(module_path);
    if (!candidate->load()) return candidate->errorString();
    auto create = reinterpret_cast<device_backend::CreateBackendFn>(
        candidate->resolve(device_backend::CREATE_BACKEND_SYMBOL));
    if (!create) return candidate->errorString();
    std::shared_ptr<device_backend::DeviceBackend> backend(create());
    if (!backend) return QString("модуль не создал библиотеку устройств");
    device::set_backend(std::move(backend));
    // Kept, and never unloaded: the backend's code lives in it for the whole run.
    static std::vector<std::unique_ptr<QLibrary>> loaded;
    loaded.push_back(std::move(candidate));
    return std::nullopt;
}

QString failure_text(const QString& details, platform::Platform p) {
    QString command;
    switch (p) {
        case platform::Platform::Windows: command = "vcpkg install libimobiledevice:x64-windows"; break;
        case platform::Platform::MacOS: command = "brew install libimobiledevice"; break;
        case platform::Platform::Other: command = "sudo apt install libimobiledevice6 libusbmuxd6 libplist3"; break;
    }
    return "Не удалось загрузить библиотеку libimobiledevice.\n"
           "Установите зависимости в виртуальное окружение:\n"
           "    " + command + "\n"
           "\n"
           "Детали: " + details;
}

}  // namespace device_loader
