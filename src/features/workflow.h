#pragma once
// The working layer under the window: devices, installs, the library and
// the Apple ID, with the jobs, the road back to the window thread, closing and
// the error reporter they share. It knows no widget: the window binds to its
// observable values, and it asks the user only through Dialogs.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "features/apple_id.h"
#include "device/device.h"
#include "features/devices.h"
#include "features/install.h"
#include "features/library.h"
#include "features/updates.h"
#include "features/dialogs.h"
#include "core/error_log.h"
#include "core/jobs.h"
#include "core/lifecycle.h"
#include "core/observable.h"
#include "ipa/package_identity.h"
#include "store/store.h"
#include "core/ui_poster.h"

namespace workflow {

// The log file named in error boxes; taken once by _setup_crash_logging.
const std::filesystem::path& LOG_PATH();

// The user-facing text of a job's error.
QString error_text(const std::exception_ptr& error);

// Sets up the error log and the process-wide exception hooks once per process.
void _setup_crash_logging(const std::filesystem::path& log_file);

// The two app lists of the selected iPhone.
enum class AppList { Installed, Cloud };

// What a job may hold while it runs: the road back to the window, never
// the controller. Everything it reports runs later on the window thread,
// and not at all once the window is closing.
class JobHandle {
public:
    JobHandle(std::shared_ptr<ui_poster::Poster> poster, std::function<void(int)> on_progress,
              std::function<void(QString)> on_status)
        : poster_(std::move(poster)), on_progress_(std::move(on_progress)), on_status_(std::move(on_status)) {}
    void post(std::function<void()> callback) const { poster_->post(std::move(callback)); }
    void progress(int percent) const {
        poster_->post([f = on_progress_, percent] { f(percent); });
    }
    void status(QString text) const {
        poster_->post([f = on_status_, text = std::move(text)] { f(text); });
    }

private:
    std::shared_ptr<ui_poster::Poster> poster_;
    std::function<void(int)> on_progress_;
    std::function<void(QString)> on_status_;
};

class Controller {
public:
    explicit Controller(std::shared_ptr<dialogs::Dialogs> dialogs);
    virtual ~Controller();
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    // Runs `work` on a new thread owned by the lifecycle's job registry;
    // `on_done(result, error)` then runs on the window thread with exactly
    // one of the two set, unless the window has begun to close. A void work
    // gives std::monostate as its result. Once closing, nothing starts. A
    // work that takes a std::stop_token gets the job's: the way out asks it
    // to stop before it joins it.
    template <class Work, class OnDone>
    void _run_bg(Work work, OnDone on_done);
    // The same on a thread with a name, for work that is not a user's job.
    template <class Work, class OnDone>
    void _run_named(std::string name, Work work, OnDone on_done);

    // The handle a job takes along instead of the controller.
    JobHandle _job_handle();
    const ui_poster::Poster& poster() const { return *poster_; }
    std::shared_ptr<const ui_poster::Poster> shared_poster() const { return poster_; }

    // Hands a callback to the window thread; callable from any thread.
    void _post_ui(std::function<void()> callback) { poster_->post(std::move(callback)); }

    // A single-shot window timer whose callback is guarded like every other.
    QPointer<QTimer> _after(int delay_ms, std::function<void()> callback);
    static void _after_cancel(QPointer<QTimer>& slot);

    // A slot body for connect(): exceptions reach _on_ui_exception. The
    // signal's arguments are passed only when the body takes them.
    template <class F>
    auto _guarded(F f) {
        return [this, f = std::move(f)](auto&&... args) {
            poster_->run_guarded([&] {
                if constexpr (std::is_invocable_v<F&, decltype(args)...>) f(std::forward<decltype(args)>(args)...);
                else f();
            });
        };
    }

    void _on_ui_exception(std::exception_ptr error);

    // The way out: closing begins (see closing_var), then the lifecycle ends
    // the program's children and jobs.
    void _on_close();

    // What the working layer is doing, published for the window to show.
    // An operation begins (busy, with what it does on the status line) or
    // ends; a busy state without a status is quiet work (the lists' refresh
    // every 15 s), which leaves the last failure said.
    void _set_busy(bool on, std::optional<QString> status = std::nullopt);
    void _set_progress(double percent) { progress_var.set(percent); }
    observable::Value<bool> busy_var{false};
    // The operation's percentage (0 to 100); every report is published.
    observable::Value<double> progress_var{0.0};
    // The last operation ended with an error shown to the user.
    observable::Value<bool> failed_var{false};

    // The UDID behind the label chosen in the device list, if any.
    std::optional<QString> _selected_udid() const { return devices_->selected_udid(); }

    // The iPhones found, the chosen one and the refresh of its lists.
    Devices& devices() { return *devices_; }
    const Devices& devices() const { return *devices_; }

    // Installing packages, the installed apps, removal.
    Install& installs() { return *install_; }

    // The Apple ID feature: the session, the sign-in and the e-mail field.
    AppleId& apple_id() { return *apple_id_; }
    const AppleId& apple_id() const { return *apple_id_; }

    // The library: the cloud records, App Store downloads, saving packages.
    Library& library() { return *library_; }

    // The quiet update after start-up.
    Updates& updates() { return *updates_; }

    // A user's operation is under way: the controls that start another wait.
    bool busy() const { return busy_; }
    bool closing() const { return closing_; }
    // Becomes true once, when closing begins: the window stops its own
    // timers and motion then.
    observable::Value<bool> closing_var{false};
    // From here on no late result, timer or job step reaches the window;
    // the way out itself is the lifecycle's (see _on_close).
    void _begin_closing();
    lifecycle::Lifecycle& lifecycle() { return *lifecycle_; }
    dialogs::Dialogs& dialogs() { return *dialogs_; }
    std::shared_ptr<dialogs::Dialogs> shared_dialogs() const { return dialogs_; }

    // The App Store component; absent when it could not be set up.
    std::shared_ptr<store::Store> store;

    // The selected iPhone's apps and its offloaded ("cloud") records, as last read.
    observable::Value<std::vector<device::AppRow>> installed_apps_var;
    observable::Value<std::vector<device::AppRow>> cloud_apps_var;
    observable::Value<QString> status_var;

protected:
    // Owner of queued callbacks and timers: when it goes, they go with it.
    QObject inbox_;

private:
    // Reading one app list of the selected iPhone as a user's action.
    using ListReader = std::vector<device::AppRow> (*)(device::DeviceConnection&);
    using ListDone = std::function<void(std::optional<std::vector<device::AppRow>>, std::exception_ptr)>;
    void _read_list(const QString& busy_status, ListReader reader, ListDone done);
    // Leaves the busy state and publishes the list; on failure the status and the error box instead.
    bool _list_arrived(AppList list, const std::optional<std::vector<device::AppRow>>& rows,
                       std::exception_ptr error, const QString& failure_status);
    // The selected UDID; without one, the "Нет устройства" warning and nothing.
    std::optional<QString> _selected_udid_or_warn();

    bool busy_ = false;
    bool closing_ = false;
    std::shared_ptr<dialogs::Dialogs> dialogs_;
    std::unique_ptr<AppleId> apple_id_;
    std::unique_ptr<Library> library_;
    std::unique_ptr<Install> install_;
    std::unique_ptr<Devices> devices_;
    std::unique_ptr<Updates> updates_;
    friend class Install;
    friend class Library;

protected:
    // Declared last: destroyed first, joining the jobs before anything else goes.
    std::unique_ptr<lifecycle::Lifecycle> lifecycle_;
    std::shared_ptr<ui_poster::Poster> poster_;
};

namespace detail {
// A job's work, given its stop when it takes one.
template <class Work>
decltype(auto) call_work(Work& work, std::stop_token stop) {
    if constexpr (std::is_invocable_v<Work&, std::stop_token>) return work(std::move(stop));
    else return work();
}
template <class Work>
using work_result_t = decltype(call_work(std::declval<Work&>(), std::stop_token{}));

// The body of a job's thread: runs the work, then posts exactly one of
// result and error.
template <class Work, class OnDone>
auto job_body(std::shared_ptr<ui_poster::Poster> poster, Work work, OnDone on_done) {
    using Raw = work_result_t<Work>;
    using Result = std::conditional_t<std::is_void_v<Raw>, std::monostate, Raw>;
    return [poster = std::move(poster), work = std::move(work), on_done = std::move(on_done)](std::stop_token stop) mutable {
        std::optional<Result> result;
        std::exception_ptr error;
        try {
            if constexpr (std::is_void_v<Raw>) {
                call_work(work, std::move(stop));
                result.emplace();
            } else {
                result.emplace(call_work(work, std::move(stop)));
            }
        } catch (...) {
            error = std::current_exception();
        }
        auto outcome = std::make_shared<std::pair<std::optional<Result>, std::exception_ptr>>(std::move(result),
                                                                                              error);
        auto done = std::make_shared<OnDone>(std::move(on_done));
        poster->post([outcome, done] { (*done)(std::move(outcome->first), outcome->second); });
    };
}
}  // namespace detail

template <class Work, class OnDone>
void Controller::_run_bg(Work work, OnDone on_done) {
    _run_named("tarvisk-job", std::move(work), std::move(on_done));
}

template <class Work, class OnDone>
void Controller::_run_named(std::string name, Work work, OnDone on_done) {
    auto body = detail::job_body(poster_, std::move(work), std::move(on_done));
    auto shared = std::make_shared<decltype(body)>(std::move(body));
    lifecycle_->jobs().start(std::move(name), [shared](std::stop_token stop) { (*shared)(std::move(stop)); });
}

}  // namespace workflow
