// Choosing a package, installing it with live progress, the installed-apps
// list and removing an app.
#include "features/install.h"

#include "core/errors.h"
#include "core/text_paths.h"
#include "features/workflow.h"

namespace workflow {

void Install::choose_ipa() {
    if (work_.busy()) return;
    const auto path = work_.dialogs().open_file(dialogs::MAIN_WINDOW, "Выберите .ipa-файл",
                                                {"IPA-пакеты (*.ipa)", "Все файлы (*.*)"});
    if (path) ipa_var.set(*path);
}

void Install::install() {
    if (work_.busy()) return;
    const auto udid = work_._selected_udid_or_warn();
    if (!udid) return;
    const QString path = ipa_var.get();
    if (path.isEmpty()) {
        work_.dialogs().warning(dialogs::MAIN_WINDOW, "IPA не выбран", "Сначала выберите .ipa-файл.");
        return;
    }
    work_._set_progress(0);
    origin_ = InstallOrigin::File;
    work_._set_busy(true, QString("Подключение к iPhone… Разблокируйте его и при запросе нажмите «Доверять»."));
    work_._run_bg(
        [job = work_._job_handle(), udid = *udid, package = text_paths::from_qstring(path)] {
            install_on_phone(job, udid, package,
                             "Загрузка IPA на устройство и установка… (для больших файлов это может занять время)");
        },
        [this](std::optional<std::monostate>, std::exception_ptr error) { install_done(error); });
}

void Install::install_on_phone(const JobHandle& job, const QString& udid, const std::filesystem::path& package,
                               std::optional<QString> connected_status) {
    auto connection = device::connect(udid);
    if (connected_status) job.status(*connected_status);
    device::install_ipa(*connection, package, [job](int percent) { job.progress(percent); });
}

bool Install::finished(std::exception_ptr error, const QString& done_status, const QString& done_text) {
    work_._set_busy(false);
    progress_var.set(QString());
    if (error) {
        work_._set_progress(0);
        work_.status_var.set("Установка не удалась.");
        work_.dialogs().error(dialogs::MAIN_WINDOW, "Ошибка установки", error);
        return false;
    }
    work_._set_progress(100);
    work_.status_var.set(done_status);
    work_.dialogs().info(dialogs::MAIN_WINDOW, "Готово", done_text);
    return !work_.closing();
}

void Install::install_done(std::exception_ptr error) {
    if (finished(error, "Приложение установлено.", "Приложение успешно установлено на iPhone.")) refresh_apps();
}

void Install::apply_progress(int percent) {
    work_._set_progress(percent);
    progress_var.set(QString("Установка: %1%").arg(percent));
    work_.status_var.set(QString("Установка: %1%").arg(percent));
}

void Install::refresh_apps() {
    work_._read_list(QString("Получение списка приложений… (при запросе на iPhone нажмите «Доверять»)"),
                     &device::list_user_apps,
                     [this](std::optional<std::vector<device::AppRow>> rows, std::exception_ptr error) {
                         apps_loaded(std::move(rows), error);
                     });
}

void Install::apps_loaded(std::optional<std::vector<device::AppRow>> rows, std::exception_ptr error) {
    if (work_._list_arrived(AppList::Installed, rows, error, "Не удалось получить список приложений."))
        work_.status_var.set(QString("Пользовательских приложений: %1.").arg(rows->size()));
}

void Install::uninstall_selected(const std::vector<device::AppRow>& selected) {
    if (work_.busy()) return;
    const auto udid = work_._selected_udid_or_warn();
    if (!udid) return;
    if (selected.empty()) {
        work_.dialogs().warning(dialogs::MAIN_WINDOW, "Ничего не выбрано", "Выберите приложение в списке.");
        return;
    }
    const QString name = selected.front().name;
    const QString bundle = selected.front().bundle_id;
    if (!work_.dialogs().ask_yes_no(dialogs::MAIN_WINDOW, "Подтверждение",
                                    QString("Удалить приложение «%1» (%2) с iPhone?").arg(name, bundle)))
        return;
    work_._set_busy(true, QString("Удаление «%1»…").arg(name));
    work_._run_bg(
        [udid = *udid, bundle] {
            auto connection = device::connect(udid);
            device::uninstall_app(*connection, bundle);
        },
        [this, name](std::optional<std::monostate>, std::exception_ptr error) { uninstall_done(name, error); });
}

void Install::uninstall_done(const QString& name, std::exception_ptr error) {
    work_._set_busy(false);
    if (error) {
        work_.status_var.set("Удаление не удалось.");
        work_.dialogs().error(dialogs::MAIN_WINDOW, "Ошибка удаления", error);
        return;
    }
    work_.status_var.set(QString("Приложение «%1» удалено.").arg(name));
    refresh_apps();
}

}  // namespace workflow
