// Choosing a package, installing it with live progress, the installed-apps
// list and removing an app.
#include "features/install.h"

#include <algorithm>

#include "core/errors.h"
#include "core/text_paths.h"
#include "features/activity.h"
#include "features/work_jobs.h"
#include "features/devices.h"
#include "features/restore_queue.h"
#include "features/restore_steps.h"

namespace workflow {

JobHandle Install::job_handle() {
    // The two reports run on the window thread, only while the poster is open.
    return jobs_.handle([this](int percent) { apply_progress(percent); },
                        [this](QString text) { activity_.say(std::move(text)); });
}

void Install::choose_ipa() {
    if (activity_.busy() && !restore_.active()) return;
    take_packages(dialogs_.open_files(dialogs::MAIN_WINDOW, "Выберите .ipa-файл",
                                      {"IPA-пакеты (*.ipa)", "Все файлы (*.*)"}));
}

void Install::take_packages(const QStringList& paths) {
    // One file is the field's, as ever; several, or any while a queue runs, join the queue.
    if (paths.size() == 1 && !restore_.active()) {
        if (!activity_.busy()) ipa_var.set(paths.front());
    } else if (!paths.isEmpty()) {
        install_packages(paths);
    }
}

void Install::install_packages(const QStringList& paths) {
    if (paths.isEmpty() || (activity_.busy() && !restore_.active())) return;
    const auto udid = devices_.selected_udid_or_warn();
    if (!udid) return;
    const auto details = devices_.details_of(*udid);
    restore_.add_packages(*udid, std::vector<QString>(paths.begin(), paths.end()), details ? details->second : QString());
}

void Install::install() {
    if (activity_.busy()) return;
    const auto udid = devices_.selected_udid_or_warn();
    if (!udid) return;
    const QString path = ipa_var.get();
    if (path.isEmpty()) {
        dialogs_.warning(dialogs::MAIN_WINDOW, "IPA не выбран", "Сначала выберите .ipa-файл.");
        return;
    }
    activity_.set_progress(0);
    begin(InstallOrigin::File);
    activity_.set_busy(true, QString("Подключение к iPhone… Разблокируйте его и при запросе нажмите «Доверять»."));
    jobs_.run(
        [job = job_handle(), size = size_reporter(), service = devices_.service(), udid = *udid,
         package = text_paths::from_qstring(path)] {
            size(package);
            FileInstalled outcome{ipa_utils::read_package_identity(package), nullptr};
            try {
                device::install_on_phone(*service, udid, package, [job](int percent) { job.progress(percent); }, [job] {
                    job.status("Загрузка IPA на устройство и установка… (для больших файлов это может занять время)");
                });
            } catch (...) {
                outcome.failure = std::current_exception();
            }
            return outcome;
        },
        [this, udid = *udid](std::optional<FileInstalled> outcome, std::exception_ptr error) {
            if (!outcome) outcome = FileInstalled{std::nullopt, error};
            install_done(udid, *outcome);
        });
}

bool Install::finished(std::exception_ptr error, const QString& done_status, const QString& done_text,
                       const std::optional<store::FoundApp>& store_app) {
    activity_.set_busy(false);
    progress_var.set(QString());
    if (error) {
        activity_.set_progress(0);
        activity_.say("Установка не удалась.");
        if (store_app && choose_version && device::refusal_of(error) == device::InstallRefusal::IosTooOld) {
            // The same offer as before a download whose current version needs more.
            const auto chosen = dialogs_.ask_choice(dialogs::MAIN_WINDOW, "Ошибка установки",
                                                    QString::fromStdString(errors::message_of(error)),
                                                    {"Найти подходящую версию", "Выбрать версию…"},
                                                    QString::fromStdString(errors::details_of(error)));
            if (jobs_.closing()) return false;
            if (chosen == 0 && find_fitting_version) find_fitting_version(*store_app);
            else if (chosen == 1 && choose_version) choose_version(*store_app);
            return false;
        }
        dialogs_.error(dialogs::MAIN_WINDOW, "Ошибка установки", error);
        return false;
    }
    activity_.set_progress(100);
    activity_.say(done_status);
    dialogs_.info(dialogs::MAIN_WINDOW, "Готово", done_text);
    return !jobs_.closing();
}

void Install::install_done(const QString& udid, const FileInstalled& outcome) {
    std::optional<store::FoundApp> store_app;
    if (outcome.package && outcome.package->store_item_id) {
        // The package's own texts are outside input, shown in the version dialog's title.
        const auto bundle = device::_clean_text(QString::fromStdString(outcome.package->bundle_id), {}, 255);
        store_app = store::FoundApp{*outcome.package->store_item_id, bundle,
                                    device::_clean_text(QString::fromStdString(outcome.package->name), bundle, 160),
                                    QString(), 0};
    }
    const auto details = devices_.details_of(udid);
    QString done_text = "Приложение успешно установлено на iPhone.";
    if (!outcome.failure && may_need_developer_mode(outcome.package, details ? details->second : QString()))
        done_text += QString("\n\n") + DEVELOPER_MODE_HINT;
    if (finished(outcome.failure, "Приложение установлено.", done_text, store_app)) refresh_apps();
}

std::function<void(const std::filesystem::path&)> Install::size_reporter() {
    return [this, job = job_handle()](const std::filesystem::path& package) {
        std::error_code ec;
        if (const auto bytes = std::filesystem::file_size(package, ec); !ec)
            job.post([this, bytes] { package_bytes_ = bytes; });
    };
}

void Install::begin(InstallOrigin origin) {
    origin_ = origin;
    package_bytes_.reset();
    meter_.start(TransferMeter::Clock::now(), 100);
}

void Install::apply_progress(int percent) {
    meter_.report(static_cast<std::uint64_t>(std::clamp(percent, 0, 100)), TransferMeter::Clock::now());
    const QString detail = install_transfer_text(meter_.reading(), package_bytes_);
    const QString said = QString("Установка: %1%").arg(percent);
    activity_.set_progress(percent);
    progress_var.set(detail.isEmpty() ? said : said + " · " + detail);
    activity_.tell_transfer(detail);
    activity_.say(said);
}

void Install::refresh_apps() {
    devices_.read_list(QString("Получение списка приложений… (при запросе на iPhone нажмите «Доверять»)"),
                     &device::list_user_apps,
                     [this](std::optional<std::vector<device::AppRow>> rows, std::exception_ptr error) {
                         apps_loaded(std::move(rows), error);
                     });
}

void Install::apps_loaded(std::optional<std::vector<device::AppRow>> rows, std::exception_ptr error) {
    if (devices_.list_arrived(AppList::Installed, rows, error, "Не удалось получить список приложений."))
        activity_.say(QString("Пользовательских приложений: %1.").arg(rows->size()));
}

void Install::uninstall_selected(const std::vector<device::AppRow>& selected) {
    if (activity_.busy()) return;
    const auto udid = devices_.selected_udid_or_warn();
    if (!udid) return;
    if (selected.empty()) {
        dialogs_.warning(dialogs::MAIN_WINDOW, "Ничего не выбрано", "Выберите приложение в списке.");
        return;
    }
    const QString name = selected.front().name;
    const QString bundle = selected.front().bundle_id;
    if (!dialogs_.ask_yes_no(dialogs::MAIN_WINDOW, "Подтверждение",
                                    QString("Удалить приложение «%1» (%2) с iPhone?").arg(name, bundle)))
        return;
    activity_.set_busy(true, QString("Удаление «%1»…").arg(name));
    jobs_.run(
        [service = devices_.service(), udid = *udid, bundle] {
            auto connection = service->connect(udid);
            device::uninstall_app(*connection, bundle);
        },
        [this, name](std::optional<std::monostate>, std::exception_ptr error) { uninstall_done(name, error); });
}

void Install::uninstall_done(const QString& name, std::exception_ptr error) {
    activity_.set_busy(false);
    if (error) {
        activity_.say("Удаление не удалось.");
        dialogs_.error(dialogs::MAIN_WINDOW, "Ошибка удаления", error);
        return;
    }
    activity_.say(QString("Приложение «%1» удалено.").arg(name));
    refresh_apps();
}

}  // namespace workflow
