// Saving an App Store app as an .ipa file on the computer: the App ID is
// found, the package downloaded into downloads/ and checked, copied
// atomically to the chosen place, and the working copy removed.
#include <QDir>

#include "app.h"
#include "app_table.h"
#include "ipa_utils.h"

namespace app {
namespace {

constexpr double EXPORT_DOWNLOADED_PERCENT = 85;

}  // namespace

void App::download_selected_ipa_to_pc() {
    if (_busy || !store) return;
    if (!apple_id().signed_in()) {
        dialogs().warning(root, "Нет входа в Apple ID", "Сначала войдите в Apple ID на странице «Apple ID».");
        return;
    }
    const auto selected = app_table::selected_rows(cloud_tree);
    if (selected.empty()) {
        _download_ipa_to_pc_by_app_id();
        return;
    }
    const QString name = selected.front().name.isEmpty() ? QString("Приложение") : selected.front().name;
    const QString bundle = selected.front().bundle_id;
    // The file is named after the app, as the user knows it.
    const auto destination = _choose_ipa_export_path(name);
    if (!destination) return;
    _set_progress(0);
    _set_busy(true, QString("Ищу «%1» в App Store…").arg(name));
    _run_bg([store = store, bundle] { return store->find_app_store_id(bundle); },
            [this, name, bundle, destination](std::optional<std::optional<std::int64_t>> found, std::exception_ptr error) {
                _ipa_export_id_found(name, bundle, *destination, found.value_or(std::nullopt), error);
            });
}

void App::_download_ipa_to_pc_by_app_id() {
    const auto answer = dialogs().ask_text(root, "Скачать IPA на компьютер",
                                           "Сначала выберите приложение в таблице. Если его нет в списке, вставьте "
                                           "ссылку App Store или числовой App ID:\n\n"
                                           "https://apps.apple.com/app/id123456789\n123456789");
    if (!answer) return;
    const auto app_id = store::parse_app_store_id(*answer);
    if (!app_id) {
        dialogs().warning(root, "Некорректный App ID", "Вставьте числовой App ID или ссылку App Store с /id<номер>.");
        return;
    }
    const QString name = QString("App ID %1").arg(*app_id);
    const auto destination = _choose_ipa_export_path(QString("app_%1").arg(*app_id));
    if (!destination) return;
    _set_progress(0);
    _set_busy(true);
    _start_ipa_export(name, std::nullopt, *app_id, *destination);
}

std::optional<QString> App::_choose_ipa_export_path(const QString& identifier) {
    const QDir home = QDir::home();
    const QString folder = home.exists("Desktop") ? home.filePath("Desktop") : home.path();
    const QString suggested =
        QDir(folder).filePath(QString::fromStdString(ipa_utils::safe_ipa_filename(identifier.toStdString())));
    auto chosen = dialogs().save_file(root, "Сохранить IPA на компьютер", suggested,
                                      {"Приложение iPhone (*.ipa)", "Все файлы (*.*)"});
    if (!chosen) return std::nullopt;
    // The default extension, as the dialog adds it to a name typed without one.
    if (QFileInfo(*chosen).suffix().isEmpty()) *chosen += ".ipa";
    if (!chosen->endsWith(".ipa", Qt::CaseInsensitive)) {
        dialogs().warning(root, "Нужно расширение IPA", "Укажите имя файла с расширением .ipa.");
        return std::nullopt;
    }
    return chosen;
}

void App::_ipa_export_id_found(const QString& name, const QString& bundle, const QString& destination,
                               std::optional<std::int64_t> app_id, std::exception_ptr error) {
    if (error) {
        _set_progress(0);
        _set_busy(false, QString("Не удалось найти приложение в App Store."));
        dialogs().error(root, "Ошибка поиска в App Store", workflow::error_text(error));
        return;
    }
    if (!app_id) {
        // No longer listed: the iPhone may still know the number, as on the install road.
        if (const auto udid = _selected_udid()) {
            status_var.set(QString("«%1» снято с продажи — беру номер с iPhone…").arg(name));
            _run_bg([udid = *udid, bundle] { return _phone_app_store_id(udid, bundle); },
                    [this, name, bundle, destination](std::optional<std::optional<std::int64_t>> found, std::exception_ptr) {
                        if (_closing) return;
                        if (found && *found) _start_ipa_export(name, bundle, **found, destination);
                        else _ask_export_app_id(name, bundle, destination);
                    });
            return;
        }
        _ask_export_app_id(name, bundle, destination);
        return;
    }
    _start_ipa_export(name, bundle, *app_id, destination);
}

void App::_ask_export_app_id(const QString& name, const QString& bundle, const QString& destination) {
    const auto app_id = dialogs().ask_app_id(root, "App ID не найден",
                                             QString("Приложение «%1» могло быть удалено из App Store.\n\nВведите "
                                                     "его числовой App ID или вставьте старую ссылку App Store:")
                                                 .arg(name));
    if (_closing) return;
    if (!app_id) {
        _set_busy(false, QString("Сохранение IPA отменено."));
        return;
    }
    _start_ipa_export(name, bundle, *app_id, destination);
}

void App::_start_ipa_export(const QString& name, const std::optional<QString>& bundle, std::int64_t app_id,
                            const QString& destination) {
    status_var.set(QString("Скачиваю «%1» и проверяю IPA…").arg(name));
    const auto working = store->config().downloads_dir() /
                         ipa_utils::safe_ipa_filename(
                             (bundle && !bundle->isEmpty() ? *bundle : QString("app_%1").arg(app_id)).toStdString());
    auto bar = [this](double percent) { _set_progress(percent); };
    auto downloaded_all = [this] { _end_download(); };
    _run_bg(
        [store = store, handle = _job_handle(), bar, downloaded_all, name, bundle, app_id, working,
         target = destination.toStdString(), control = _begin_download()] {
            // The bar moves once the download is in; its bytes show under the buttons, with Cancel.
            const QString downloaded = store->download_ipa(
                working, bundle, app_id,
                [handle, bar](int percent) {
                    const double shown = percent >= 100 ? EXPORT_DOWNLOADED_PERCENT : 0.0;
                    handle.post([bar, shown] { bar(shown); });
                },
                control);
            handle.post(downloaded_all);  // copying cannot be cancelled
            handle.status(QString("Сохраняю проверенный IPA «%1» в выбранную папку…").arg(name));
            const auto exported = ipa_utils::export_ipa(downloaded.toStdString(), target);
            std::error_code ec;
            if (!std::filesystem::equivalent(exported, downloaded.toStdString(), ec))
                std::filesystem::remove(downloaded.toStdString(), ec);
            return QString::fromStdString(exported.string());
        },
        [this, name](std::optional<QString> exported, std::exception_ptr error) {
            _ipa_export_done(name, exported, error);
        });
}

void App::_ipa_export_done(const QString& name, const std::optional<QString>& exported, std::exception_ptr error) {
    if (_download_ended_by_cancel(error)) return;
    _set_busy(false);
    if (error || !exported) {
        _set_progress(0);
        status_var.set("Не удалось сохранить IPA на компьютер.");
        dialogs().error(root, "Ошибка сохранения IPA", workflow::error_text(error));
        return;
    }
    _set_progress(100);
    status_var.set(QString("IPA «%1» сохранён на компьютере.").arg(name));
    const bool reveal = dialogs().show_message_offering(root, dialogs::MessageKind::Information, "IPA сохранён",
                                                        QString("Файл «%1» сохранён:\n\n%2").arg(name, *exported),
                                                        "Показать в папке");
    if (reveal && !_closing && url_opener) url_opener(QUrl::fromLocalFile(QFileInfo(*exported).absolutePath()));
}

}  // namespace app
