// The quiet update flow: a check after start-up, a silent verified download,
// the hand-over, and the window closing a moment later. Nothing but the
// status line ever speaks of it.
#include "features/updates.h"

#include <QTimer>

#include "core/error_log.h"
#include "update/manifest_signature.h"
#include "features/activity.h"
#include "features/work_jobs.h"

namespace workflow {
namespace {

constexpr int CLOSE_AFTER_HANDOVER_MS = 250;
constexpr const char* READY = "Готово к работе";

}  // namespace

void Updates::check() {
    if (jobs_.closing()) return;
    const updater::Network network = settings_.network;
    const platform::Platform p = settings_.platform;
    jobs_.run_named(
        "Tarvisk-update-check", [network, p] { return updater::check_for_update(8.0, network, p); },
        [this, p](std::optional<std::optional<updater::UpdateInfo>> offered, std::exception_ptr error) {
            // A failed check is the common case offline: it ends silently, not even in the log.
            // A refused signature is not: nothing is shown, but the log says why.
            if (error) {
                try {
                    std::rethrow_exception(error);
                } catch (const updater::UpdateSignatureError&) {
                    error_log::exception("Обновление отклонено:", error);
                } catch (...) {
                }
                return;
            }
            if (!offered || !*offered) return;
            // Where no installer can ever be handed over, downloading one only to refuse it wastes the user's line.
            if (!updater::can_launch_installer(p)) return;
            download(**offered);
        });
}

void Updates::download(const updater::UpdateInfo& info) {
    if (jobs_.closing()) return;
    activity_.say(QString("Обновление до %1 — загрузка…").arg(QString::fromStdString(info.version)));
    const updater::Network network = settings_.network;
    const platform::Platform p = settings_.platform;
    const std::filesystem::path folder = settings_.folder;
    jobs_.run_named(
        "Tarvisk-auto-update",
        [info, network, p, folder] { return updater::download_update(info, {}, 20.0, network, p, folder); },
        [this, version = info.version](std::optional<std::filesystem::path> installer, std::exception_ptr error) {
            if (error || !installer) {
                error_log::exception("Загрузка обновления:", error);
                activity_.say(READY);
                return;
            }
            install(*installer, QString::fromStdString(version));
        });
}

void Updates::install(const std::filesystem::path& installer, const QString& version) {
    if (jobs_.closing()) return;
    const platform::Platform p = settings_.platform;
    const updater::Launcher launcher = settings_.launcher ? *settings_.launcher : updater::system_launcher();
    // Unpacking a macOS bundle takes minutes for a large update: never on the window thread.
    activity_.say(QString("Обновление до %1 — подготовка установки…").arg(version));
    jobs_.run_named(
        "Tarvisk-update-install", [installer, p, launcher] { updater::launch_installer(installer, p, launcher); },
        [this, version](std::optional<std::monostate> done, std::exception_ptr error) {
            if (error || !done) {
                error_log::exception("Установка обновления:", error);
                activity_.say(READY);
                return;
            }
            handed_over(version);
        });
}

void Updates::handed_over(const QString& version) {
    activity_.say(QString("Запущена установка Tarvisk %1…").arg(version));
    handed_over_var.set(true);
    // From here every pending step and late result is dropped; the installer
    // waits for this process to go, which leaves by the one way out.
    jobs_.begin_closing();
    QTimer::singleShot(CLOSE_AFTER_HANDOVER_MS, &timers_, [this] { jobs_.lifecycle().request_exit(); });
}

}  // namespace workflow
