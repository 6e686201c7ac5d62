#include "core/net_loader.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>
#include <QTimer>

#include <cstdint>
#include <mutex>

#include "core/build_flavour.h"
#include "core/jobs.h"
#include "core/startup_trace.h"

namespace net_loader {
namespace {

struct Plugin {
    std::unique_ptr<QLibrary> library;
    net_backend::NetBackend* backend = nullptr;
    int leases = 0;
    int keepers = 0;
    // Counts the moments the last user let go: a later use and release
    // restarts the wait, and only the newest wait may give the plug-in back.
    std::uint64_t idle_since = 0;
};

std::mutex plugin_lock;
Plugin plugin;

QString file_name(platform::Platform p) {
    // CMake names a module ".so" on macOS as well.
    return p == platform::Platform::Windows ? "tarvisk_net.dll" : "libtarvisk_net.so";
}

void load_locked() {
    startup_trace::mark_first("network first needed");
    QString failure = "net plug-in not found";
    for (const QString& path : module_paths()) {
        if (!QFileInfo::exists(path)) continue;
        auto library = std::make_unique<QLibrary>(path);
        auto create = library->load() ? reinterpret_cast<net_backend::CreateBackendFn>(
                                            library->resolve(net_backend::CREATE_BACKEND_SYMBOL))
                                      : nullptr;
        if (auto* made = create ? create() : nullptr) {
            plugin.library = std::move(library);
            plugin.backend = made;
            startup_trace::mark("net plug-in (libcurl, OpenSSL) loaded");
            return;
        }
        failure = library->errorString();
    }
    throw http::Error(failure.toStdString());
}

void unload_if_still_idle(std::uint64_t idle_since) {
    std::lock_guard hold(plugin_lock);
    if (!plugin.backend || plugin.leases > 0 || plugin.keepers > 0 || plugin.idle_since != idle_since) return;
    // A lookup libcurl gave up on may still be running its thread, which
    // returns into the library: such a plug-in stays for the rest of the run.
    if (!plugin.backend->unloadable()) return;
    delete plugin.backend;
    plugin.backend = nullptr;
    plugin.library->unload();
    plugin.library.reset();
    startup_trace::mark("net plug-in given back");
}

// The wait runs on the application's thread, whose timers end with it; the
// unloading itself (the libraries' own clean-up, a few milliseconds) runs as
// a process job, off the window thread. Without an application (a tool, a
// test without one) the plug-in simply stays.
void start_idle_wait_locked() {
    const std::uint64_t idle_since = ++plugin.idle_since;
    QCoreApplication* application = QCoreApplication::instance();
    if (!application) return;
    QMetaObject::invokeMethod(
        application,
        [idle_since] {
            QTimer::singleShot(IDLE_UNLOAD_AFTER, QCoreApplication::instance(), [idle_since] {
                jobs::process_jobs().start("tarvisk-net-unload", [idle_since] { unload_if_still_idle(idle_since); });
            });
        },
        Qt::QueuedConnection);
}

void let_go(int Plugin::* count) {
    std::lock_guard hold(plugin_lock);
    if (--(plugin.*count) == 0 && plugin.leases == 0 && plugin.keepers == 0 && plugin.backend) start_idle_wait_locked();
}

// A digest's code lives in the plug-in: it holds its lease to its end.
class LeasedDigest final : public net_backend::Digest {
public:
    LeasedDigest(Lease lease, std::unique_ptr<net_backend::Digest> digest)
        : lease_(std::move(lease)), digest_(std::move(digest)) {}
    bool add(const char* bytes, std::size_t size) override { return digest_->add(bytes, size); }
    std::string hex() override { return digest_->hex(); }

private:
    Lease lease_;  // declared first: ends after the digest
    std::unique_ptr<net_backend::Digest> digest_;
};

}  // namespace

std::vector<QString> module_paths(platform::Platform p) {
    std::vector<QString> paths;
    if (QCoreApplication::instance()) paths.push_back(QCoreApplication::applicationDirPath() + "/" + file_name(p));
    if (const auto built = build_flavour::dev_net_module()) paths.push_back(QString::fromStdString(built->string()));
    return paths;
}

Lease::~Lease() {
    if (backend_) let_go(&Plugin::leases);
}

Lease lease() {
    std::lock_guard hold(plugin_lock);
    if (!plugin.backend) load_locked();
    ++plugin.leases;
    return Lease(plugin.backend);
}

std::unique_ptr<net_backend::Digest> sha256() {
    Lease held = lease();
    auto digest = held->sha256();
    if (!digest) return nullptr;
    return std::make_unique<LeasedDigest>(std::move(held), std::move(digest));
}

KeepLoaded::KeepLoaded() {
    std::lock_guard hold(plugin_lock);
    ++plugin.keepers;
}

KeepLoaded::~KeepLoaded() { let_go(&Plugin::keepers); }

bool loaded() {
    std::lock_guard hold(plugin_lock);
    return plugin.backend != nullptr;
}

}  // namespace net_loader
