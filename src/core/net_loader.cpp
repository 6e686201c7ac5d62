#include "net_loader.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>

#include <atomic>
#include <memory>
#include <mutex>

#include "build_flavour.h"
#include "startup_trace.h"

namespace net_loader {
namespace {

std::mutex load_lock;
std::atomic<net_backend::NetBackend*> loaded_backend{nullptr};

QString file_name(platform::Platform p) {
    // CMake names a module ".so" on macOS as well.
    return p == platform::Platform::Windows ? "tarvisk_net.dll" : "libtarvisk_net.so";
}

}  // namespace

std::vector<QString> module_paths(platform::Platform p) {
    std::vector<QString> paths;
    if (QCoreApplication::instance()) paths.push_back(QCoreApplication::applicationDirPath() + "/" + file_name(p));
    if (const auto built = build_flavour::dev_net_module()) paths.push_back(QString::fromStdString(built->string()));
    return paths;
}

net_backend::NetBackend& backend() {
    if (auto* ready = loaded_backend.load(std::memory_order_acquire)) return *ready;
    std::lock_guard hold(load_lock);
    if (auto* ready = loaded_backend.load(std::memory_order_acquire)) return *ready;
    startup_trace::mark("network first needed");
    QString failure = "net plug-in not found";
    for (const QString& path : module_paths()) {
        if (!QFileInfo::exists(path)) continue;
        // Kept, and never unloaded: OpenSSL pins itself in the process once
        // loaded, and the backend's code is called for the rest of the run.
        static std::unique_ptr<QLibrary> library;
        library = std::make_unique<QLibrary>(path);
        auto create = library->load() ? reinterpret_cast<net_backend::CreateBackendFn>(
                                            library->resolve(net_backend::CREATE_BACKEND_SYMBOL))
                                      : nullptr;
        if (auto* made = create ? create() : nullptr) {
            loaded_backend.store(made, std::memory_order_release);
            startup_trace::mark("net plug-in (libcurl, OpenSSL) loaded");
            return *made;
        }
        failure = library->errorString();
    }
    throw http::Error(failure.toStdString());
}

}  // namespace net_loader
