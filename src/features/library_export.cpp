// Saving an App Store app as an .ipa file on the computer: the App ID is
// found, the package downloaded into downloads/ and checked, copied
// atomically to the chosen place, and the working copy removed.
#include <algorithm>

#include <QDir>
#include <QFileInfo>

#include "ipa/ipa_utils.h"
#include "features/library.h"
#include "core/text_paths.h"
#include "features/activity.h"
#include "features/work_jobs.h"
#include "features/devices.h"
#include "features/install.h"
#include "features/apple_id.h"

namespace workflow {
namespace {

constexpr double EXPORT_DOWNLOADED_PERCENT = 85;

// The file is named after the app, as the user knows it, when a file name
// can hold the name whole. Letters outside ASCII do not survive into one (a
// Cyrillic name would come out as "application"), so such an app is named
// by its bundle ID instead, which at least says which app the file holds.
QString export_file_identifier(const QString& name, const QString& bundle) {
    const bool ascii = std::all_of(name.begin(), name.end(), [](QChar c) { return c.unicode() < 0x80; });
    return ascii || bundle.isEmpty() ? name : bundle;
}

}  // namespace

void Library::export_selected(const std::vector<device::AppRow>& selected) {
    if (activity_.busy() || !store_) return;
    if (!apple_id_.signed_in()) {
        dialogs_.warning(dialogs::MAIN_WINDOW, "Нет входа в Apple ID",
                                "Сначала войдите в Apple ID на странице «Apple ID».");
        return;
    }
    if (selected.empty()) {
        export_by_app_id();
        return;
    }
    const QString name = selected.front().name.isEmpty() ? QString("Приложение") : selected.front().name;
    const QString bundle = selected.front().bundle_id;
    const auto destination = choose_export_path(export_file_identifier(name, bundle));
    if (!destination) return;
    activity_.set_progress(0);
    activity_.set_busy(true, QString("Ищу «%1» в App Store…").arg(name));
    jobs_.run(
        [store = store_, bundle, stop = begin_lookup()] { return store->find_app_store_id(bundle, stop); },
        [this, name, bundle, destination](std::optional<std::optional<std::int64_t>> found, std::exception_ptr error) {
            if (download_ended_by_cancel(error)) return;
            export_id_found(name, bundle, *destination, found.value_or(std::nullopt), error);
        });
}

void Library::export_by_app_id() {
    const auto answer =
        dialogs_.ask_text(dialogs::MAIN_WINDOW, "Скачать IPA на компьютер",
                                 "Сначала выберите приложение в таблице. Если его нет в списке, вставьте "
                                 "ссылку App Store или числовой App ID:\n\n"
                                 "https://apps.apple.com/app/id123456789\n123456789");
    if (!answer) return;
    const auto app_id = store::parse_app_store_id(*answer);
    if (!app_id) {
        dialogs_.warning(dialogs::MAIN_WINDOW, "Некорректный App ID",
                                "Вставьте числовой App ID или ссылку App Store с /id<номер>.");
        return;
    }
    const QString name = QString("App ID %1").arg(*app_id);
    const auto destination = choose_export_path(QString("app_%1").arg(*app_id));
    if (!destination) return;
    activity_.set_progress(0);
    activity_.set_busy(true, QString("Скачиваю «%1» и проверяю IPA…").arg(name));
    start_export(name, std::nullopt, *app_id, *destination);
}

std::optional<QString> Library::choose_export_path(const QString& identifier) {
    const QDir home = QDir::home();
    const QString folder = home.exists("Desktop") ? home.filePath("Desktop") : home.path();
    const QString suggested =
        QDir(folder).filePath(QString::fromStdString(ipa_utils::safe_ipa_filename(identifier.toStdString())));
    auto chosen = dialogs_.save_file(dialogs::MAIN_WINDOW, "Сохранить IPA на компьютер", suggested,
                                            {"Приложение iPhone (*.ipa)", "Все файлы (*.*)"});
    if (!chosen) return std::nullopt;
    // The default extension, as the dialog adds it to a name typed without one.
    if (QFileInfo(*chosen).suffix().isEmpty()) *chosen += ".ipa";
    if (!chosen->endsWith(".ipa", Qt::CaseInsensitive)) {
        dialogs_.warning(dialogs::MAIN_WINDOW, "Нужно расширение IPA", "Укажите имя файла с расширением .ipa.");
        return std::nullopt;
    }
    return chosen;
}

void Library::export_id_found(const QString& name, const QString& bundle, const QString& destination,
                              std::optional<std::int64_t> app_id, std::exception_ptr error) {
    if (error) {
        activity_.set_progress(0);
        activity_.set_busy(false, QString("Не удалось найти приложение в App Store."));
        dialogs_.error(dialogs::MAIN_WINDOW, "Ошибка поиска в App Store", error);
        return;
    }
    if (!app_id) {
        // No longer listed: the iPhone may still know the number, as on the install road.
        if (const auto udid = devices_.selected_udid()) {
            activity_.status_var.set(QString("«%1» снято с продажи — беру номер с iPhone…").arg(name));
            jobs_.run([service = devices_.service(), udid = *udid, bundle] { return phone_app_store_id(*service, udid, bundle); },
                          [this, name, bundle, destination](std::optional<std::optional<std::int64_t>> found,
                                                            std::exception_ptr) {
                              if (jobs_.closing()) return;
                              if (found && *found)
                                  start_export(name, bundle, **found, destination);
                              else
                                  ask_export_app_id(name, bundle, destination);
                          });
            return;
        }
        ask_export_app_id(name, bundle, destination);
        return;
    }
    start_export(name, bundle, *app_id, destination);
}

void Library::ask_export_app_id(const QString& name, const QString& bundle, const QString& destination) {
    const auto app_id =
        dialogs_.ask_app_id(dialogs::MAIN_WINDOW, "App ID не найден",
                                   QString("Приложение «%1» могло быть удалено из App Store.\n\nВведите "
                                           "его числовой App ID или вставьте старую ссылку App Store:")
                                       .arg(name));
    if (jobs_.closing()) return;
    if (!app_id) {
        activity_.set_busy(false, QString("Сохранение IPA отменено."));
        return;
    }
    start_export(name, bundle, *app_id, destination);
}

void Library::start_export(const QString& name, const std::optional<QString>& bundle, std::int64_t app_id,
                           const QString& destination) {
    activity_.status_var.set(QString("Скачиваю «%1» и проверяю IPA…").arg(name));
    const auto working = store_->config().downloads_dir() /
                         ipa_utils::safe_ipa_filename(
                             (bundle && !bundle->isEmpty() ? *bundle : QString("app_%1").arg(app_id)).toStdString());
    auto bar = [this](double percent) { activity_.set_progress(percent); };
    auto downloaded_all = [this] { end_download(); };
    jobs_.run(
        [store = store_, handle = install_.job_handle(), bar, downloaded_all, name, bundle, app_id, working,
         target = text_paths::from_qstring(destination), control = begin_download()] {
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
            const auto source = text_paths::from_qstring(downloaded);
            const auto exported = ipa_utils::export_ipa(source, target);
            std::error_code ec;
            if (!std::filesystem::equivalent(exported, source, ec)) std::filesystem::remove(source, ec);
            return text_paths::to_qstring(exported);
        },
        [this, name](std::optional<QString> exported, std::exception_ptr error) {
            export_done(name, exported, error);
        });
}

void Library::export_done(const QString& name, const std::optional<QString>& exported, std::exception_ptr error) {
    if (download_ended_by_cancel(error, CancelAfterFinish::ResultStands)) return;
    activity_.set_busy(false);
    if (error || !exported) {
        activity_.set_progress(0);
        activity_.status_var.set("Не удалось сохранить IPA на компьютер.");
        dialogs_.error(dialogs::MAIN_WINDOW, "Ошибка сохранения IPA", error);
        return;
    }
    activity_.set_progress(100);
    activity_.status_var.set(QString("IPA «%1» сохранён на компьютере.").arg(name));
    const bool reveal = dialogs_.show_message_offering(
        dialogs::MAIN_WINDOW, dialogs::MessageKind::Information, "IPA сохранён",
        QString("Файл «%1» сохранён:\n\n%2").arg(name, *exported), "Показать в папке");
    if (!reveal || jobs_.closing() || !open_url) return;
    const QString folder = QFileInfo(*exported).absolutePath();
    // The user asked for the folder: when the system has nothing to open it with, say so.
    if (!open_url(QUrl::fromLocalFile(folder)))
        activity_.status_var.set(QString("Не удалось открыть папку «%1».").arg(QDir::toNativeSeparators(folder)));
}

}  // namespace workflow
