// Choosing a package, installing it with live progress, the installed-apps
// list and removing an app.
#include "workflow.h"

#include "errors.h"

namespace workflow {
// Carries out the user's actions on the chosen iPhone: installing a package, listing its apps and
// removing one. An action on the phone stops while _busy is set or no iPhone is chosen; otherwise
// it calls _set_busy(true) and gives _run_bg two lambdas. The first does the device work with its
// own connection and captures copies, not this; the second returns to the controller with a result
// or an error. Completion handlers call _set_busy(false) first, because the refresh_apps that
// follows a successful install or removal does nothing while _busy is set.
std::optional<QString> Controller::_selected_udid_or_warn() {
    auto udid = _selected_udid();
    if (!udid)
        dialogs().warning(dialogs::MAIN_WINDOW, "Нет устройства",
                          "Сначала подключите iPhone и выберите его в списке (кнопка «Обновить»).");
    return udid;
}

JobHandle Controller::_job_handle() {
    // The two reports run on the window thread, only while the poster is open.
    return JobHandle(
        poster_, [this](int percent) { _apply_progress(percent); }, [this](QString text) { status_var.set(text); });
}

// An empty answer from the dialog leaves the path chosen earlier in place.
void Controller::choose_ipa() {
    if (_busy) return;
    const auto path = dialogs().open_file(dialogs::MAIN_WINDOW, "Выберите .ipa-файл", {"IPA-пакеты (*.ipa)", "Все файлы (*.*)"});
    if (path) ipa_var.set(*path);
}

void Controller::install() {
    if (_busy) return;
    const auto udid = _selected_udid_or_warn();
    if (!udid) return;
    const QString path = ipa_var.get();
    if (path.isEmpty()) {
        dialogs().warning(dialogs::MAIN_WINDOW, "IPA не выбран", "Сначала выберите .ipa-файл.");
        return;
    }
    _set_progress(0);
    _install_origin = InstallOrigin::File;
    _set_busy(true, QString("Подключение к iPhone… Разблокируйте его и при запросе нажмите «Доверять»."));
    // The worker owns copies of the udid and the path, so a later change to ipa_var or to the
    // selection cannot redirect an install already under way.
    _run_bg(
        [job = _job_handle(), udid = *udid, package = path.toStdString()] {
            _install_on_phone(job, udid, package,
                              "Загрузка IPA на устройство и установка… (для больших файлов это может занять время)");
        },
        [this](std::optional<std::monostate>, std::exception_ptr error) { _install_done(error); });
}

// Returns nothing, so a failure can leave only as an exception. The connection is a local and has
// to outlive install_ipa, which works through it.
void Controller::_install_on_phone(const JobHandle& job, const QString& udid, const std::string& package,
                            std::optional<QString> connected_status) {
    auto connection = device::connect(udid);
    // Set only after connect returns, so the request to unlock the phone stays visible until then;
    // nullopt keeps the current status.
    if (connected_status) job.status(*connected_status);
    device::install_ipa(*connection, package, [job](int percent) { job.progress(percent); });
}

// Shared ending of an install. True means it succeeded and the caller may start follow-up work on
// the phone; an error gives false after the bar is back at 0 and the reason has been shown.
bool Controller::_install_finished(std::exception_ptr error, const QString& done_status, const QString& done_text) {
    _set_busy(false);
    install_progress_var.set(QString());
    if (error) {
        _set_progress(0);
        status_var.set("Установка не удалась.");
        dialogs().error(dialogs::MAIN_WINDOW, "Ошибка установки", error_text(error));
        return false;
    }
    _set_progress(100);
    status_var.set(done_status);
    dialogs().info(dialogs::MAIN_WINDOW, "Готово", done_text);
    // Read after the dialog call, so a closing that began during it still stops the follow-up.
    return !_closing;
}

void Controller::_install_done(std::exception_ptr error) {
    if (_install_finished(error, "Приложение установлено.", "Приложение успешно установлено на iPhone."))
        refresh_apps();
}

// Puts one number in three places: 42 moves the bar to 42 and writes "Установка: 42%" to both text
// variables. The value is not clamped here.
void Controller::_apply_progress(int percent) {
    _set_progress(percent);
    install_progress_var.set(QString("Установка: %1%").arg(percent));
    status_var.set(QString("Установка: %1%").arg(percent));
}

void Controller::refresh_apps() {
    _read_list(QString("Получение списка приложений… (при запросе на iPhone нажмите «Доверять»)"),
               &device::list_user_apps,
               [this](std::optional<std::vector<device::AppRow>> rows, std::exception_ptr error) {
                   _apps_loaded(std::move(rows), error);
               });
}

// Common path for reading an app list: reader picks which list, done receives the outcome. When it
// returns early, done is not called.
void Controller::_read_list(const QString& busy_status, ListReader reader, ListDone done) {
    if (_busy) return;
    const auto udid = _selected_udid_or_warn();
    if (!udid) return;
    _set_busy(true, busy_status);
    _run_bg(
        [udid = *udid, reader] {
            // Held in a local so that it stays open until reader has built the rows.
            auto connection = device::connect(udid);
            return reader(*connection);
        },
        [done](std::optional<std::vector<device::AppRow>> rows, std::exception_ptr error) {
            done(std::move(rows), error);
        });
}

// Shared ending of a list read. rows must hold a value whenever error is null, since it is
// dereferenced without another check; an empty vector is a valid answer and clears the list shown.
// On error the old list stays.
bool Controller::_list_arrived(AppList list, const std::optional<std::vector<device::AppRow>>& rows,
                        std::exception_ptr error, const QString& failure_status) {
    _set_busy(false);
    if (error) {
        status_var.set(failure_status);
        dialogs().error(dialogs::MAIN_WINDOW, "Ошибка", error_text(error));
        return false;
    }
    (list == AppList::Installed ? installed_apps_var : cloud_apps_var).set(*rows);
    return true;
}

void Controller::_apps_loaded(std::optional<std::vector<device::AppRow>> rows, std::exception_ptr error) {
    if (_list_arrived(AppList::Installed, rows, error, "Не удалось получить список приложений."))
        status_var.set(QString("Пользовательских приложений: %1.").arg(rows->size()));
}

// Removes one app per call: with several rows selected only the first is taken. Name and bundle id
// are copied before the question, so the app removed is the one the user was asked about.
void Controller::uninstall_selected() {
    if (_busy) return;
    const auto udid = _selected_udid_or_warn();
    if (!udid) return;
    const auto selected = _selected_rows(AppList::Installed);
    if (selected.empty()) {
        dialogs().warning(dialogs::MAIN_WINDOW, "Ничего не выбрано", "Выберите приложение в списке.");
        return;
    }
    const QString name = selected.front().name;
    const QString bundle = selected.front().bundle_id;
    if (!dialogs().ask_yes_no(dialogs::MAIN_WINDOW, "Подтверждение",
                              QString("Удалить приложение «%1» (%2) с iPhone?").arg(name, bundle)))
        return;
    _set_busy(true, QString("Удаление «%1»…").arg(name));
    _run_bg(
        [udid = *udid, bundle] {
            auto connection = device::connect(udid);
            device::uninstall_app(*connection, bundle);
        },
        [this, name](std::optional<std::monostate>, std::exception_ptr error) { _uninstall_done(name, error); });
}

void Controller::_uninstall_done(const QString& name, std::exception_ptr error) {
    _set_busy(false);
    if (error) {
        status_var.set("Удаление не удалось.");
        dialogs().error(dialogs::MAIN_WINDOW, "Ошибка удаления", error_text(error));
        return;
    }
    status_var.set(QString("Приложение «%1» удалено.").arg(name));
    refresh_apps();
}

}  // namespace workflow
