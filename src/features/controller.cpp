#include "features/controller.h"

// Compiled only into the controllers' library, which must not see widgets.
#if defined(QT_WIDGETS_LIB) || defined(QT_GUI_LIB)
#error "The controllers link QtCore only; widgets belong to the window layer."
#endif


#include "core/crash_logging.h"
#include "core/error_log.h"
#include "core/errors.h"
#include "core/text_paths.h"
#include "update/updater.h"

namespace workflow {

Controller::Controller(std::shared_ptr<dialogs::Dialogs> dialogs) : Controller(std::move(dialogs), Parts()) {}

Controller::Controller(std::shared_ptr<dialogs::Dialogs> dialogs, Parts parts)
    : dialogs_(std::make_shared<dialogs::ErrorWatchingDialogs>(std::move(dialogs),
                                                              [this] { activity_.report_failure(); })),
      store_(std::move(parts.store)),
      open_url_(std::move(parts.open_url)),
      jobs_(std::make_unique<Jobs>([this](std::exception_ptr e) { report_unexpected(e); })) {
    apple_id_ = std::make_unique<AppleId>(*jobs_, activity_, *dialogs_, store_);
    auto devices = parts.devices ? std::move(parts.devices) : std::make_shared<const device::Service>();
    devices_ = std::make_unique<Devices>(*jobs_, activity_, *dialogs_, *apple_id_, std::move(devices),
                                         parts.platform, std::move(parts.system_look));
    icons_ = std::make_unique<AppIcons>(*jobs_, *devices_, std::move(parts.icons_folder));
    restore_ = std::make_unique<RestoreQueue>(*jobs_, activity_, *dialogs_, store_, devices_->service());
    // How the queue ended is said here, whoever filled it (the library's rows, the install page's packages).
    subscriptions_ += restore_->result_var.subscribe([this](const QString& result) {
        if (result.isEmpty() || jobs_->closing()) return;
        // On the next turn: the box waits for its answer, and what else shows
        // the queue's end (the pages) is to show it under the box already.
        jobs_->post([this, result] {
            if (jobs_->closing()) return;
            dialogs_->info(dialogs::MAIN_WINDOW, "Восстановление приложений", result);
            devices_->refresh_lists(/*silent=*/false, /*include_metadata=*/false);
        });
    });
    if (store_) facts_ = std::make_shared<store::VersionFacts>(store_->config().version_facts_file());
    fitting_ = std::make_unique<FittingVersion>(*jobs_, store_, facts_);
    install_ = std::make_unique<Install>(*jobs_, activity_, *dialogs_, *devices_, *restore_);
    library_ = std::make_unique<Library>(*jobs_, activity_, *dialogs_, store_, *devices_, *install_, *apple_id_, *restore_,
                                         *fitting_, [this](const QUrl& url) { return open_url(url); });
    finder_ = std::make_unique<AppFinder>(*jobs_, store_);
    versions_ = std::make_unique<AppVersions>(*jobs_, store_, facts_);
    updates_ = std::make_unique<Updates>(*jobs_, activity_, std::move(parts.updates));
    support_ = std::make_unique<support_chat::Conversation>(std::move(parts.support), updater::APP_VERSION, *jobs_);
    // Open questions count as cancelled on the way out.
    jobs_->lifecycle().set_dialog_dismisser([d = dialogs_](std::function<void()> then) { d->dismiss_all(std::move(then)); });
}

// jobs_ goes first: its poster closes, so late results of running jobs find
// nothing to call into, and its jobs are joined before any feature goes.
Controller::~Controller() = default;

void Controller::report_unexpected(std::exception_ptr error) {
    error_log::exception("Необработанное исключение в UI:", error);
    if (jobs_ && jobs_->closing()) return;
    const auto text = QString::fromStdString(errors::message_of(error)) + "\n\nОшибка записана в " +
                      text_paths::to_qstring(crash_logging::log_file());
    try {
        dialogs_->error(dialogs::MAIN_WINDOW, "Необработанная ошибка", text);
    } catch (...) {
        error_log::exception("Необработанное исключение в UI:", std::current_exception());
    }
}

}  // namespace workflow
