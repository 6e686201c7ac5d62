#include "features/workflow.h"

// Compiled only into the controllers' library, which must not see widgets.
#if defined(QT_WIDGETS_LIB) || defined(QT_GUI_LIB)
#error "The controllers link QtCore only; widgets belong to the window layer."
#endif


#include "core/error_log.h"
#include "core/errors.h"
#include "core/text_paths.h"

namespace workflow {
namespace {

std::filesystem::path& log_path_storage() {
    static std::filesystem::path path;
    return path;
}

}  // namespace

const std::filesystem::path& LOG_PATH() { return log_path_storage(); }

QString error_text(const std::exception_ptr& error) { return QString::fromStdString(errors::message_of(error)); }

void _setup_crash_logging(const std::filesystem::path& log_file) {
    if (error_log::is_setup()) return;
    if (!error_log::has_stderr()) error_log::route_stderr_to_log();
    if (!error_log::setup(log_file)) return;
    log_path_storage() = log_file;
    error_log::install_terminate_handler();
}

Controller::Controller(std::shared_ptr<dialogs::Dialogs> dialogs)
    : dialogs_(std::make_shared<dialogs::ErrorWatchingDialogs>(std::move(dialogs), [this] { failed_var.set(true); })),
      apple_id_(std::make_unique<AppleId>(*this)),
      library_(std::make_unique<Library>(*this)),
      install_(std::make_unique<Install>(*this)),
      devices_(std::make_unique<Devices>(*this)),
      updates_(std::make_unique<Updates>(*this)),
      lifecycle_(std::make_unique<lifecycle::Lifecycle>(&inbox_, [this](std::exception_ptr e) { _on_ui_exception(e); })),
      poster_(lifecycle_->shared_poster()) {
    // Open questions count as cancelled on the way out.
    lifecycle_->set_dialog_dismisser([d = dialogs_](std::function<void()> then) { d->dismiss_all(std::move(then)); });
}

Controller::~Controller() {
    // Late results of running jobs must find nothing to call into.
    poster_->close();
}

QPointer<QTimer> Controller::_after(int delay_ms, std::function<void()> callback) {
    return poster_->after(delay_ms, [this, callback = std::move(callback)] {
        if (!closing_) callback();
    });
}

void Controller::_after_cancel(QPointer<QTimer>& slot) { ui_poster::Poster::cancel(slot); }

void Controller::_on_ui_exception(std::exception_ptr error) {
    error_log::exception("Необработанное исключение в UI:", error);
    if (closing_) return;
    const auto text = QString::fromStdString(errors::message_of(error)) + "\n\nОшибка записана в " +
                      text_paths::to_qstring(LOG_PATH());
    try {
        dialogs_->error(dialogs::MAIN_WINDOW, "Необработанная ошибка", text);
    } catch (...) {
        error_log::exception("Необработанное исключение в UI:", std::current_exception());
    }
}

void Controller::_set_busy(bool on, std::optional<QString> status) {
    busy_ = on;
    if (on && status) failed_var.set(false);  // a new operation: the last failure is behind us
    busy_var.set(on);
    if (status && !status->isEmpty()) status_var.set(*status);
}

void Controller::_on_close() {
    if (lifecycle_->closing()) return;
    _begin_closing();
    lifecycle_->request_exit();
}

void Controller::_begin_closing() {
    if (closing_) return;
    closing_ = true;
    poster_->close();
    devices_->stop_auto_refresh();
    closing_var.set(true);
}

}  // namespace workflow
