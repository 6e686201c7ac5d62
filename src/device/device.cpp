#include "device/device.h"

#include "core/clean_text.h"
#include "core/jobs.h"
#include "device/lockdown_opening.h"
#include "device/service_check.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>

namespace device {
namespace {

using device_backend::BackendError;
using device_backend::FailureKind;

const QString CLOSED_MESSAGE = "Соединение с iPhone уже закрыто.";
const char* const APPLE_ID_DOMAINS[] = {"com.apple.mobile.iTunes", "com.apple.mobile.iTunes.store"};
const char* const APPLE_ID_KEYS[] = {"iTunesStoreAccountName", "StoreAccountName", "AppleID", "AccountName"};
const char* const APPLE_ID_KEY_HINTS[] = {"account", "appleid", "email", "username", "login"};
constexpr int MAX_EMAIL_SEARCH_DEPTH = 16;
constexpr int MAX_EMAIL_LENGTH = 254;
constexpr int NAME_LIMIT = 128;
constexpr int VERSION_LIMIT = 32;

bool usable_udid(const std::string& serial) {
    constexpr std::size_t MAX_UDID_LENGTH = 64;
    if (serial.empty() || serial.size() > MAX_UDID_LENGTH) return false;
    return std::all_of(serial.begin(), serial.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
}

}  // namespace

void Service::install(std::shared_ptr<device_backend::DeviceBackend> backend) {
    auto made = std::make_shared<Loaded>();
    if (backend)
        for (const auto& [type, name] : backend->product_names())
            made->product_names.emplace(QString::fromStdString(type), QString::fromStdString(name));
    made->backend = std::move(backend);
    std::atomic_store(&loaded_, std::shared_ptr<const Loaded>(std::move(made)));
}

std::shared_ptr<device_backend::DeviceBackend> Service::backend() const {
    auto now = loaded();
    if (!now || !now->backend) throw DeviceError(QString("Ошибка устройства: библиотека устройств не загружена."));
    return now->backend;
}

bool Service::has_backend() const {
    auto now = loaded();
    return now && now->backend;
}

// ---- cleaning and translating -------------------------------------------

std::optional<QString> _text_form(const Value& value) {
    return std::visit(
        [](const auto& v) -> std::optional<QString> {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>) return QString::fromStdString(v);
            else if constexpr (std::is_same_v<T, bool>) return QString(v ? "True" : "False");
            else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>)
                return QString::number(v);
            else if constexpr (std::is_same_v<T, double>) return QString::number(v, 'g', 17);
            else return std::nullopt;
        },
        value.data);
}

QString _clean_text(const QString& value, const QString& fallback, int limit) {
    const QString cleaned = clean_text::line(value, limit);
    return cleaned.isEmpty() ? fallback : cleaned;
}

QString _clean_text(const Value& value, const QString& fallback, int limit) {
    auto text = _text_form(value);
    return _clean_text(text ? *text : fallback, fallback, limit);
}

QString device_answer(const QString& text) { return "Ответ устройства: " + text; }

DeviceError _to_device_error(const std::exception_ptr& failure, platform::Platform p, const system_look::SystemLook* look) {
    try {
        std::rethrow_exception(failure);
    } catch (const DeviceError& e) {
        return e;
    } catch (const BackendError& e) {
        // The library's text may carry the phone's own words: clean it.
        const auto text = _clean_text(QString::fromUtf8(e.what()));
        switch (e.kind()) {
            case FailureKind::UsbmuxUnreachable: {
                const auto system = look ? nullptr : system_look::host();
                return DeviceError(service_check::advice(service_check::diagnose(p, look ? *look : *system)), failure);
            }
            case FailureKind::NoDevice:
                return DeviceError(QString("iPhone не найден. Подключите его USB-кабелем и попробуйте снова."), failure);
            case FailureKind::UserDeniedPairing:
                return DeviceError(QString("На iPhone нажали «Не доверять».\nОтключите и снова подключите кабель, "
                                           "затем нажмите «Доверять»."),
                                   failure);
            case FailureKind::PairingDialogPending:
                return DeviceError(QString("iPhone не дождался подтверждения доверия.\nРазблокируйте iPhone и нажмите "
                                           "«Доверять этому компьютеру», затем повторите."),
                                   failure);
            case FailureKind::PasswordProtected:
                return DeviceError(QString("iPhone заблокирован паролем. Разблокируйте его и повторите попытку."),
                                   failure);
            case FailureKind::NotPaired:
                return DeviceError(QString("Компьютер не сопряжён с iPhone.\nПереподключите кабель и нажмите "
                                           "«Доверять» на iPhone."),
                                   failure);
            case FailureKind::PairingFatal:
                return DeviceError(QString("Сбой сопряжения с iPhone. Переподключите устройство и попробуйте снова."),
                                   failure);
            case FailureKind::PairingOther:
                return DeviceError("Ошибка сопряжения с iPhone: " + text, failure);
            case FailureKind::LockedSinceRestart:
                return DeviceError(QString("Разблокируйте iPhone — после перезапуска его нужно разблокировать хотя бы "
                                           "раз — и повторите."),
                                   failure, device_answer(text));
            case FailureKind::InstallFailed:
                return DeviceError(_describe_install_error(text), failure, device_answer(text), install_refusal(text));
            // The library's words go to the details: they say nothing a person can act on.
            case FailureKind::UnreadableText:
                return DeviceError(QString("iPhone прислал о себе сведения с недопустимым символом, и работать с ним "
                                           "программа не может. Перезагрузите iPhone и подключите его снова."),
                                   failure, text);
            case FailureKind::Silent:
                return DeviceError(QString("Операция с iPhone не закончилась вовремя и прервана. Переподключите "
                                           "iPhone и попробуйте снова."),
                                   failure, text);
            case FailureKind::HelperEnded:
                return DeviceError(QString("Связь с iPhone оборвалась: служебный процесс программы неожиданно "
                                           "завершился. Попробуйте ещё раз."),
                                   failure, text);
            case FailureKind::InvalidArgument:
            case FailureKind::Other:
                return DeviceError("Ошибка устройства: " + text, failure);
        }
        return DeviceError("Ошибка устройства: " + text, failure);
    } catch (const std::exception& e) {
        return DeviceError("Неожиданная ошибка: " + _clean_text(QString::fromUtf8(e.what())), failure);
    } catch (...) {
        return DeviceError(QString("Неожиданная ошибка: неизвестная ошибка"), failure);
    }
}

// ---- the connection's worker --------------------------------------------

struct ConnectionWorker::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> tasks;
    bool stop_requested = false;
    bool finished = false;
    std::thread::id thread_id;
};

ConnectionWorker::ConnectionWorker() : state_(std::make_shared<State>()) {
    // Owned by the process's registry, which the way out of the program
    // stops and joins; the thread holds only the shared state.
    std::unique_lock lock(state_->mutex);
    const bool started = jobs::process_jobs().start("tarvisk-device", [state = state_] {
        std::unique_lock lock(state->mutex);
        state->thread_id = std::this_thread::get_id();
        for (;;) {
            state->changed.wait(lock, [&] { return state->stop_requested || !state->tasks.empty(); });
            // Tasks queued before the stop request still run, in order.
            if (state->tasks.empty()) break;
            auto task = std::move(state->tasks.front());
            state->tasks.pop_front();
            lock.unlock();
            task();
            task = nullptr;
            lock.lock();
        }
        state->finished = true;
        state->changed.notify_all();
    });
    if (!started) state_->finished = true;
}

void ConnectionWorker::submit(std::function<void()> task) {
    std::lock_guard lock(state_->mutex);
    if (state_->finished || state_->stop_requested) throw DeviceError(CLOSED_MESSAGE);
    state_->tasks.push_back(std::move(task));
    state_->changed.notify_all();
}

void ConnectionWorker::request_stop() {
    std::lock_guard lock(state_->mutex);
    state_->stop_requested = true;
    state_->changed.notify_all();
}

bool ConnectionWorker::wait_finished(std::chrono::milliseconds limit) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, limit, [&] { return state_->finished; });
}

bool ConnectionWorker::alive() const {
    std::lock_guard lock(state_->mutex);
    return !state_->finished && !state_->stop_requested;
}

bool ConnectionWorker::on_worker_thread() const {
    std::lock_guard lock(state_->mutex);
    return std::this_thread::get_id() == state_->thread_id;
}

// ---- the connection -------------------------------------------------------

DeviceConnection::DeviceConnection(std::shared_ptr<const Service> service, const QString& udid_, double pair_timeout)
    : udid(udid_), service_(std::move(service)) {
    try {
        backend_ = service_->backend();
        const auto serial = udid.toStdString();
        auto opened = _run([&] { return open_lockdown(*backend_, serial, "USB", pair_timeout); });
        lockdown_ = std::move(opened.client);
        preflight_ = std::move(opened.preflight);
    } catch (...) {
        closed_ = true;
        stop_worker();
        throw;
    }
}

DeviceConnection::~DeviceConnection() { close(); }

void DeviceConnection::stop_worker() {
    worker_.request_stop();
    if (!worker_.on_worker_thread()) worker_.wait_finished(CLOSE_WAIT);
}

void DeviceConnection::close() {
    if (closed_) return;
    if (lockdown_) {
        _run_silent([this] {
            try {
                lockdown_->close();
            } catch (...) {
            }
            lockdown_.reset();
        });
    }
    closed_ = true;
    stop_worker();
}

std::unique_ptr<DeviceConnection> Service::connect(const QString& udid, double pair_timeout) const {
    return std::make_unique<DeviceConnection>(shared_from_this(), udid, pair_timeout);
}

// ---- discovery and identity ------------------------------------------------

std::vector<DeviceInfo> Service::list_devices() const {
    try {
        const auto library = backend();
        auto& lib = *library;
        std::vector<DeviceInfo> out;
        std::set<std::string> listed;
        for (const auto& dev : lib.list_devices()) {
            // Wi-Fi entries are left out, and a phone listed more than once
            // (once per connection, libimobiledevice#556) is one row.
            if (dev.connection_type != "USB") continue;
            // A UDID reaches labels and paths: letters, digits and "-" only.
            if (!usable_udid(dev.serial) || !listed.insert(dev.serial).second) continue;
            DeviceInfo info{QString::fromStdString(dev.serial), std::nullopt};
            std::optional<OpenedLockdown> opened;
            try {
                opened = open_lockdown(lib, dev.serial, "USB", std::nullopt);
            } catch (...) {
            }
            if (opened) {
                QString name;
                if (auto* device_name = opened->preflight.find("DeviceName")) {
                    if (auto text = _text_form(*device_name)) name = *text;
                }
                if (name.isEmpty()) name = QString::fromStdString(opened->display_name);
                name = _clean_text(name, {}, NAME_LIMIT);
                if (!name.isEmpty()) info.name = name;
                try {
                    opened->client->close();
                } catch (...) {
                }
            }
            out.push_back(std::move(info));
        }
        return out;
    } catch (...) {
        throw _to_device_error(std::current_exception());
    }
}

namespace {

// The library's own kind of failure under a failure of ours, if any.
std::optional<FailureKind> backend_kind(const std::exception_ptr& failure) {
    std::exception_ptr at = failure;
    for (int depth = 0; at && depth < 8; ++depth) {
        try {
            std::rethrow_exception(at);
        } catch (const BackendError& e) {
            return e.kind();
        } catch (const errors::Error& e) {
            at = e.cause();
        } catch (...) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace

bool service_unreachable(const std::exception_ptr& failure) {
    return backend_kind(failure) == FailureKind::UsbmuxUnreachable;
}

bool phone_gone(const std::exception_ptr& failure) {
    const auto kind = backend_kind(failure);
    return kind == FailureKind::NoDevice || kind == FailureKind::UsbmuxUnreachable;
}

bool Service::apple_service_available() const {
    try {
        backend()->list_devices();
        return true;
    } catch (const BackendError& e) {
        return e.kind() != FailureKind::UsbmuxUnreachable;
    } catch (...) {
        return true;
    }
}

QString Service::model_name(const QString& product_type) const {
    auto now = loaded();
    if (now) {
        auto it = now->product_names.find(product_type);
        if (it != now->product_names.end()) return it->second;
    }
    // A model newer than the table: its family, with the type itself beside it.
    for (const char* family : {"iPhone", "iPad", "iPod"}) {
        if (!product_type.startsWith(QLatin1String(family)) || product_type.size() == int(std::strlen(family)))
            continue;
        const QString shown = QString(family) == "iPod" ? QString("iPod touch") : QString(family);
        return QString("%1 (%2)").arg(shown, product_type);
    }
    return product_type;
}

std::pair<QString, QString> get_device_details(DeviceConnection& connection) {
    const Value values = connection._run([&connection] {
        const Value& preflight = connection.preflight();
        if (preflight.dict() && !preflight.dict()->empty()) return preflight;
        return connection.lockdown().get_value(std::nullopt, std::nullopt);
    });
    std::optional<QString> product, version;
    if (values.dict()) {
        if (auto* v = values.find("ProductType")) product = _text_form(*v);
        if (auto* v = values.find("ProductVersion")) version = _text_form(*v);
    }
    const QString model = product && !product->isEmpty() ? connection.service().model_name(*product) : QString("?");
    return {_clean_text(model, "?", NAME_LIMIT), _clean_text(version.value_or(QString()), "?", VERSION_LIMIT)};
}

std::optional<QString> _find_apple_id_email(const Value& value, int depth) {
    if (depth > MAX_EMAIL_SEARCH_DEPTH) return std::nullopt;
    if (auto* s = value.string()) {
        const auto text = QString::fromStdString(*s).trimmed();
        if (text.toStdU32String().size() > static_cast<std::size_t>(MAX_EMAIL_LENGTH)) return std::nullopt;
        if (text.count('@') != 1 || text.startsWith('@') || text.endsWith('@')) return std::nullopt;
        for (QChar c : text)
            if (c.isSpace() || clean_text::is_control(c.unicode())) return std::nullopt;
        return text;
    }
    if (auto* dict = value.dict()) {
        for (const auto& [key, child] : *dict) {
            const auto lower = QString::fromStdString(key).toLower();
            const bool hinted = std::any_of(std::begin(APPLE_ID_KEY_HINTS), std::end(APPLE_ID_KEY_HINTS),
                                            [&](const char* hint) { return lower.contains(QString(hint)); });
            if (!hinted) continue;
            if (auto found = _find_apple_id_email(child, depth + 1)) return found;
        }
        for (const auto& [key, child] : *dict)
            if (auto found = _find_apple_id_email(child, depth + 1)) return found;
        return std::nullopt;
    }
    if (auto* array = value.array()) {
        for (const auto& child : *array)
            if (auto found = _find_apple_id_email(child, depth + 1)) return found;
    }
    return std::nullopt;
}

std::optional<QString> get_apple_id_email(DeviceConnection& connection) {
    try {
        return connection._run([&connection]() -> std::optional<QString> {
            auto& client = connection.lockdown();
            auto ask = [&](const char* domain, const std::optional<std::string>& key) -> Value {
                try {
                    return client.get_value(std::string(domain), key);
                } catch (...) {
                    return Value();
                }
            };
            for (const char* domain : APPLE_ID_DOMAINS) {
                if (auto found = _find_apple_id_email(ask(domain, std::nullopt))) return found;
                for (const char* key : APPLE_ID_KEYS)
                    if (auto found = _find_apple_id_email(ask(domain, std::string(key)))) return found;
            }
            return std::nullopt;
        });
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace device
