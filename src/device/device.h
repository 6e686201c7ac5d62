#pragma once
// The program's only door to the iPhone: discovery, one blocking connection
// per job, identity, application operations, and every failure of the
// device library turned into a DeviceError with a finished Russian message.

#include <QByteArray>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "device/device_backend.h"
#include "core/errors.h"
#include "core/platform.h"
#include "core/system_look.h"
#include "device/plist_value.h"

namespace device {

using plist_value::Value;

inline constexpr double PAIR_TIMEOUT = 60.0;
inline constexpr int MAX_METADATA_LENGTH = 512;
inline constexpr std::size_t MAX_APP_RECORDS = 20000;
inline constexpr std::chrono::seconds CLOSE_WAIT{5};
inline constexpr std::int64_t MAX_DEVICE_APP_STORE_ID = 9999999999;

// What a phone's refusal of an install is about, told apart by the phone's
// error name, the code of its reason and the reason's words.
enum class InstallRefusal {
    IosTooOld,             // the app needs a newer iOS than the phone has
    FreeAppLimit,          // three apps of a free developer account are on the phone already
    ProfileMissing,        // no provisioning profile of the package covers this phone
    IdentityRevoked,       // the signing certificate was revoked or has expired
    NoSignature,           // the package is not signed at all
    BadEntitlements,       // signed with rights its profile does not grant
    InstalledCopyDiffers,  // the copy on the phone has another application identifier
    DeveloperModeOff,
    SignatureInvalid,  // any other failed check of the signature
    Other,
};

class DeviceError : public errors::Error {
public:
    using errors::Error::Error;
    explicit DeviceError(const QString& message, std::exception_ptr cause = nullptr, const QString& details = {},
                         std::optional<InstallRefusal> refusal = std::nullopt)
        : errors::Error(message.toStdString(), std::move(cause), details.toStdString()), refusal_(refusal) {}
    // Set when the phone (or the check before the upload) refused an install.
    const std::optional<InstallRefusal>& refusal() const noexcept { return refusal_; }

private:
    std::optional<InstallRefusal> refusal_;
};

// The refusal a failure stands for, if it is a refused install.
std::optional<InstallRefusal> refusal_of(const std::exception_ptr& failure);

// One iPhone found on usbmux; the name is known only when it could be read
// without pairing.
struct DeviceInfo {
    QString udid;
    std::optional<QString> name;
    bool operator==(const DeviceInfo&) const = default;
};

// An application row: name, bundle identifier, version.
struct AppRow {
    QString name;
    QString bundle_id;
    QString version;
    bool operator==(const AppRow&) const = default;
};

class DeviceConnection;

// The device library as the features reach it, given to them in their
// constructors: discovery and connections over one backend, and its table of
// model names. The program makes it before the window and the loader puts
// the library in once it is loaded; until then each operation fails with a
// DeviceError. A connection keeps the service and the library it opened with.
class Service : public std::enable_shared_from_this<Service> {
public:
    Service() = default;
    explicit Service(std::shared_ptr<device_backend::DeviceBackend> backend) { install(std::move(backend)); }
    // Takes `backend` as the library from now on (builds the model names).
    void install(std::shared_ptr<device_backend::DeviceBackend> backend);

    std::vector<DeviceInfo> list_devices() const;
    std::unique_ptr<DeviceConnection> connect(const QString& udid, double pair_timeout = PAIR_TIMEOUT) const;
    bool apple_service_available() const;
    QString model_name(const QString& product_type) const;
    // Throws DeviceError when no library is loaded.
    std::shared_ptr<device_backend::DeviceBackend> backend() const;
    bool has_backend() const;

private:
    // Read-only once made; replaced whole, never edited.
    struct Loaded {
        std::shared_ptr<device_backend::DeviceBackend> backend;
        std::map<QString, QString> product_names;
    };
    std::shared_ptr<const Loaded> loaded() const { return std::atomic_load(&loaded_); }
    std::shared_ptr<const Loaded> loaded_;
};

// The worker that runs every library operation of one connection, one at
// a time, on a thread of the process's job registry.
class ConnectionWorker {
public:
    ConnectionWorker();
    void submit(std::function<void()> task);
    void request_stop();
    bool wait_finished(std::chrono::milliseconds limit);
    bool alive() const;
    bool on_worker_thread() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

class DeviceConnection {
public:
    // Opens lockdown over usbmux, asking the phone to trust this computer
    // when needed and waiting up to `pair_timeout` seconds for the answer.
    DeviceConnection(std::shared_ptr<const Service> service, const QString& udid, double pair_timeout = PAIR_TIMEOUT);
    ~DeviceConnection();
    DeviceConnection(const DeviceConnection&) = delete;
    DeviceConnection& operator=(const DeviceConnection&) = delete;

    void close();
    bool closed() const { return closed_; }
    const QString udid;

    // Runs `operation` on the worker while the caller waits. Throws only
    // DeviceError: any other failure is translated.
    template <class F>
    auto _run(F operation) -> std::invoke_result_t<F&>;
    template <class F>
    void _run_silent(F operation) {
        try {
            _run(std::move(operation));
        } catch (const DeviceError&) {
        }
    }
    // Queues a task without waiting for it.
    void _submit(std::function<void()> task) { worker_.submit(std::move(task)); }

    const Service& service() const { return *service_; }
    // The library this connection opened with.
    device_backend::DeviceBackend& backend() const { return *backend_; }

    // Valid on the worker thread, inside _run.
    device_backend::Lockdown& lockdown() {
        if (closed_ || !lockdown_) throw DeviceError(QString("Соединение с iPhone уже закрыто."));
        return *lockdown_;
    }
    // The default domain's values as the phone gave them while opening (possibly none).
    const Value& preflight() const { return preflight_; }

private:
    void stop_worker();

    std::shared_ptr<const Service> service_;
    std::shared_ptr<device_backend::DeviceBackend> backend_;
    ConnectionWorker worker_;
    std::unique_ptr<device_backend::Lockdown> lockdown_;
    Value preflight_;
    bool closed_ = false;
};

// The failure (or one it replaced) is the device service not answering.
bool service_unreachable(const std::exception_ptr& failure);
// Whether it failed because the phone (or the way to every phone) is gone: nothing else can reach it either.
bool phone_gone(const std::exception_ptr& failure);
std::pair<QString, QString> get_device_details(DeviceConnection& connection);
std::optional<QString> get_apple_id_email(DeviceConnection& connection);

// Apps on the phone.
void install_ipa(DeviceConnection& connection, const std::filesystem::path& package,
                 const std::function<void(int)>& progress_callback = {});
std::vector<AppRow> list_user_apps(DeviceConnection& connection);
std::vector<AppRow> list_cloud_apps(DeviceConnection& connection);
std::map<QString, std::int64_t> app_store_ids(DeviceConnection& connection);
void uninstall_app(DeviceConnection& connection, const QString& bundle_id);

// Whole steps of a job, each in a session of its own with the phone `udid`.
// Installs `package` with progress; `connected` is told once the phone answered.
void install_on_phone(const Service& service, const QString& udid, const std::filesystem::path& package,
                      const std::function<void(int)>& progress = {}, const std::function<void()>& connected = {});
// Every App Store number the phone keeps, by bundle ID: one Browse, whatever
// number of apps the caller wants.
std::map<QString, std::int64_t> phone_app_store_ids(const Service& service, const QString& udid);
// The one of them for `bundle`, if the phone keeps it.
std::optional<std::int64_t> phone_app_store_id(const Service& service, const QString& udid, const QString& bundle);

// The largest picture of an app taken from a phone, and its largest side.
inline constexpr std::size_t MAX_ICON_BYTES = 512 * 1024;
inline constexpr int MAX_ICON_SIDE = 1024;
// The home-screen pictures of these apps, by bundle ID: only those the phone
// has, each a PNG within the bounds above; the rest are left out. A phone
// that stops answering ends the read: the app it stopped at, and those it
// was not asked for after that, are named.
struct AppIconsRead {
    std::map<QString, QByteArray> icons;
    std::optional<QString> stopped_at;
    std::vector<QString> not_asked;
};
AppIconsRead app_icons(DeviceConnection& connection, const std::vector<QString>& bundle_ids);
// Whether `bytes` are shaped as a whole PNG (its signature, its header first,
// its end chunk last) of at most MAX_ICON_SIDE on each side.
bool plausible_png(std::string_view bytes);
// What the phone's refusal of an install means, in a sentence; the phone's
// own words go into the error's details (device_answer).
QString _describe_install_error(const QString& text);
InstallRefusal install_refusal(const QString& text);
QString device_answer(const QString& text);
// The sentence for an app that needs iOS `minimum` on a phone with `have`
// (either unknown: empty).
QString needs_newer_ios_text(const QString& minimum, const QString& have);

// Helpers shared by the module and its tests.
QString _clean_text(const Value& value, const QString& fallback = {}, int limit = MAX_METADATA_LENGTH);
QString _clean_text(const QString& value, const QString& fallback = {}, int limit = MAX_METADATA_LENGTH);
// The service not answering is told by what `look` (none: this system's)
// shows of it.
DeviceError _to_device_error(const std::exception_ptr& failure, platform::Platform p = platform::host(),
                             const system_look::SystemLook* look = nullptr);
std::optional<QString> _find_apple_id_email(const Value& value, int depth = 0);
// The progress handler's rule: numbers or numeric text, truncated, clamped.
std::optional<int> _progress_percent(const Value& reported);
// The text form of a scalar value; nullopt for absent and containers.
std::optional<QString> _text_form(const Value& value);

template <class F>
auto DeviceConnection::_run(F operation) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    if (closed_ || !worker_.alive()) throw DeviceError(QString("Соединение с iPhone уже закрыто."));
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(operation));
    auto result = task->get_future();
    if (worker_.on_worker_thread()) {
        (*task)();  // a report handler calling back in: never wait for ourselves
    } else {
        try {
            worker_.submit([task] { (*task)(); });
        } catch (...) {
            throw _to_device_error(std::current_exception());
        }
    }
    try {
        return result.get();
    } catch (const DeviceError&) {
        throw;
    } catch (...) {
        throw _to_device_error(std::current_exception());
    }
}

}  // namespace device
