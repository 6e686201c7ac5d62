#include "device/device_loader.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>

#include <memory>
#include <vector>

#include "device/device.h"

namespace device_loader {

QString default_module_path(platform::Platform p) {
    const QString dir = QCoreApplication::applicationDirPath();
    return dir + (p == platform::Platform::Windows ? "/tarvisk_device_wire.dll" : "/tarvisk-device-host");
}

std::optional<QString> start_helper(const QString& helper_path, device::Service& into,
                                    const device_host::Limits& limits) {
#if defined(_WIN32)
    (void)into, (void)limits;
    return "no device helper on Windows: " + helper_path;
#else
    auto backend = device_host::make_backend(helper_path.toStdString(), limits);
    if (auto failure = device_host::check(*backend)) return QString::fromStdString(*failure);
    into.install(std::move(backend));
    return std::nullopt;
#endif
}

std::optional<QString> load_for_platform(const QString& path, device::Service& into) {
    return platform::host() == platform::Platform::Windows ? load(path, into) : start_helper(path, into);
}

std::optional<QString> load_default(device::Service& into) { return load_for_platform(default_module_path(), into); }

std::optional<QString> load(const QString& module_path, device::Service& into) {
    auto candidate = std::make_unique<QLibrary>(module_path);
    if (!candidate->load()) return candidate->errorString();
    auto create = reinterpret_cast<device_backend::CreateBackendFn>(
        candidate->resolve(device_backend::CREATE_BACKEND_SYMBOL));
    if (!create) return candidate->errorString();
    std::shared_ptr<device_backend::DeviceBackend> backend(create());
    if (!backend) return QString("модуль не создал библиотеку устройств");
    into.install(std::move(backend));
    // Kept, and never unloaded: the backend's code lives in it for the whole run.
    static std::vector<std::unique_ptr<QLibrary>> loaded;
    loaded.push_back(std::move(candidate));
    return std::nullopt;
}

QString failure_text(const QString& details, platform::Platform p) {
    // What is missing is a part of the program itself, never something the
    // user installs alone: the package or the installer puts it back.
    const QString component = QFileInfo(default_module_path(p)).fileName();
    QString first, remedy;
    switch (p) {
        case platform::Platform::Windows:
            first = "Не удалось загрузить компонент Tarvisk для работы с iPhone (" + component + ").";
            remedy = "Переустановите Tarvisk: установщик вернёт компонент на место.";
            break;
        case platform::Platform::MacOS:
            first = "Не удалось запустить компонент Tarvisk для работы с iPhone (" + component + ").";
            remedy = "Переустановите Tarvisk: скачайте программу заново и замените ею Tarvisk в папке «Программы».";
            break;
        case platform::Platform::Other:
            first = "Не удалось запустить компонент Tarvisk для работы с iPhone (" + component + ").";
            remedy = "Переустановите пакет Tarvisk: он вернёт компонент на место и установит библиотеки, которые ему нужны.";
            break;
    }
    return first + "\n" + remedy + "\n\nДетали: " + details;
}

}  // namespace device_loader
