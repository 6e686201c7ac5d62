// Saving an App Store app as an .ipa file on the computer: the App ID is
// found, the package downloaded into downloads/ and checked, copied
// atomically to the chosen place, and the working copy removed; several
// apps are saved into one folder the same way.
#include <functional>
#include <utility>
#include <vector>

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
    if (selected.size() > 1) {
        export_several(selected);
        return;
    }
    const QString name = selected.front().name.isEmpty() ? QString("Приложение") : selected.front().name;
    const QString bundle = selected.front().bundle_id;
    const auto destination = choose_export_path(export_identifier(bundle, std::nullopt));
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
    const auto destination = choose_export_path(export_identifier({}, *app_id));
    if (!destination) return;
    activity_.set_progress(0);
    activity_.set_busy(true, QString("Скачиваю «%1» и проверяю IPA…").arg(name));
    start_export(name, std::nullopt, *app_id, *destination);
}

QString export_identifier(const QString& bundle, std::optional<std::int64_t> app_id) {
    return bundle.isEmpty() && app_id ? QString("app_%1").arg(*app_id) : bundle;
}

namespace {

// Where a save to the computer starts: the desktop, else the home folder.
QString export_start_folder() {
    const QDir home = QDir::home();
    return home.exists("Desktop") ? home.filePath("Desktop") : home.path();
}

}  // namespace

std::optional<QString> Library::choose_export_path(const QString& identifier) {
    const QString folder = export_start_folder();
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
            activity_.say(QString("«%1» снято с продажи — беру номер с iPhone…").arg(name));
            jobs_.run([service = devices_.service(), udid = *udid, bundle] { return device::phone_app_store_id(*service, udid, bundle); },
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
    activity_.say(QString("Скачиваю «%1» и проверяю IPA…").arg(name));
    const auto working = store_->config().downloads_dir() /
                         ipa_utils::safe_ipa_filename(export_identifier(bundle.value_or(QString()), app_id).toStdString());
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
        activity_.say("Не удалось сохранить IPA на компьютер.");
        dialogs_.error(dialogs::MAIN_WINDOW, "Ошибка сохранения IPA", error);
        return;
    }
    activity_.set_progress(100);
    activity_.say(QString("IPA «%1» сохранён на компьютере.").arg(name));
    const bool reveal = dialogs_.show_message_offering(
        dialogs::MAIN_WINDOW, dialogs::MessageKind::Information, "IPA сохранён",
        QString("Файл «%1» сохранён:\n\n%2").arg(name, *exported), "Показать в папке");
    if (reveal) open_folder(QFileInfo(*exported).absolutePath());
}

void Library::open_folder(const QString& folder) {
    if (jobs_.closing() || !open_url_) return;
    // The user asked for the folder: when the system has nothing to open it with, say so.
    if (!open_url_(QUrl::fromLocalFile(folder)))
        activity_.say(QString("Не удалось открыть папку «%1».").arg(QDir::toNativeSeparators(folder)));
}

namespace {

using Failures = std::vector<std::pair<QString, QString>>;  // an app's name, why it was not saved

// Job side: each row's app downloaded, checked and copied into `into`, one
// after another, named as a single save names it; one app's failure is its own.
Failures save_rows_into(store::Store& store, const device::Service& service, const std::optional<QString>& udid,
                        const std::vector<device::AppRow>& rows, const std::filesystem::path& into,
                        const JobHandle& handle, const std::function<void(double)>& bar,
                        const store::DownloadControl& control) {
    Failures failures;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const QString name = rows[i].name.isEmpty() ? QString("Приложение") : rows[i].name;
        const QString bundle = rows[i].bundle_id;
        handle.status(QString("Сохраняю «%1» (%2 из %3)…").arg(name).arg(i + 1).arg(rows.size()));
        const double done = 100.0 * double(i) / double(rows.size());
        handle.post([bar, done] { bar(done); });
        try {
            auto app_id = store.find_app_store_id(bundle, control.stop);
            if (!app_id && udid) {
                try {
                    app_id = device::phone_app_store_id(service, *udid, bundle);
                } catch (const std::exception&) {
                }
            }
            if (!app_id) throw store::StoreError(QString("App ID не найден: приложение могло быть удалено из App Store."));
            const auto file = ipa_utils::safe_ipa_filename(export_identifier(bundle, app_id).toStdString());
            const auto downloaded =
                text_paths::from_qstring(store.download_ipa(store.config().downloads_dir() / file, bundle, app_id, {}, control));
            const auto exported = ipa_utils::export_ipa(downloaded, into / file);
            std::error_code ec;
            if (!std::filesystem::equivalent(exported, downloaded, ec)) std::filesystem::remove(downloaded, ec);
        } catch (const store::DownloadCancelled&) {
            throw;
        } catch (...) {
            failures.emplace_back(name, error_text(std::current_exception()));
        }
    }
    return failures;
}

}  // namespace

void Library::export_several(const std::vector<device::AppRow>& rows) {
    const auto folder = dialogs_.choose_folder(dialogs::MAIN_WINDOW,
                                               QString("Сохранить %1 IPA в папку").arg(rows.size()), export_start_folder());
    if (!folder) return;
    activity_.set_progress(0);
    activity_.set_busy(true, QString("Сохраняю %1 IPA в выбранную папку…").arg(rows.size()));
    auto bar = [this](double percent) { activity_.set_progress(percent); };
    jobs_.run(
        [store = store_, service = devices_.service(), udid = devices_.selected_udid(), rows, bar,
         handle = install_.job_handle(), into = text_paths::from_qstring(*folder), control = begin_download()] {
            return save_rows_into(*store, *service, udid, rows, into, handle, bar, control);
        },
        [this, folder = *folder, asked = rows.size()](std::optional<Failures> failures, std::exception_ptr error) {
            several_exported(folder, asked, failures.value_or(Failures{}), error);
        });
}

void Library::several_exported(const QString& folder, std::size_t asked,
                               const std::vector<std::pair<QString, QString>>& failures, std::exception_ptr error) {
    if (download_ended_by_cancel(error, CancelAfterFinish::ResultStands)) return;
    activity_.set_busy(false);
    if (error) {
        activity_.set_progress(0);
        activity_.say("Не удалось сохранить IPA на компьютер.");
        dialogs_.error(dialogs::MAIN_WINDOW, "Ошибка сохранения IPA", error);
        return;
    }
    const std::size_t saved = asked - failures.size();
    activity_.set_progress(saved > 0 ? 100 : 0);
    activity_.say(QString("Сохранено IPA на компьютере: %1 из %2.").arg(saved).arg(asked));
    QString text = QString("Сохранено %1 из %2 в папку:\n\n%3").arg(saved).arg(asked).arg(QDir::toNativeSeparators(folder));
    for (const auto& [name, why] : failures) text += QString("\n\n«%1»: %2").arg(name, why);
    const auto kind = failures.empty() ? dialogs::MessageKind::Information : dialogs::MessageKind::Warning;
    if (saved == 0) {
        dialogs_.show_message(dialogs::MAIN_WINDOW, kind, "IPA не сохранены", text);
        return;
    }
    if (dialogs_.show_message_offering(dialogs::MAIN_WINDOW, kind, "IPA сохранены", text, "Показать в папке"))
        open_folder(folder);
}

}  // namespace workflow
