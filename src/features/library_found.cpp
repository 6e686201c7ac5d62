// Apps found in the App Store rather than on the phone: downloaded and
// installed, or saved, by the roads a cloud row takes; the account may not
// hold them yet, and then the user decides.
#include "features/activity.h"
#include "features/apple_id.h"
#include "features/devices.h"
#include "features/install.h"
#include "features/library.h"
#include "features/work_jobs.h"

#include <QVersionNumber>

namespace workflow {
namespace {

QString shown_name(const store::FoundApp& app) {
    return app.name.isEmpty() ? QString("App ID %1").arg(app.app_id) : app.name;
}

// How version `a` stands to `b`: below zero older, zero the same ("7.44" is
// "7.44.0"), above zero newer; nullopt when either is no version number.
std::optional<int> compare_versions(const QString& a, const QString& b) {
    const QString left = a.trimmed(), right = b.trimmed();
    if (left.isEmpty() || right.isEmpty()) return std::nullopt;
    if (left == right) return 0;
    qsizetype left_end = 0, right_end = 0;
    const auto l = QVersionNumber::fromString(left, &left_end).normalized();
    const auto r = QVersionNumber::fromString(right, &right_end).normalized();
    // "7.44 beta" and such are no number to order by.
    if (left_end != left.size() || right_end != right.size()) return std::nullopt;
    return QVersionNumber::compare(l, r);
}

constexpr const char* DATA_KEPT = "Данные приложения на iPhone сохранятся.";
constexpr const char* ALREADY_ON_PHONE = "Приложение уже на iPhone";

}  // namespace

std::optional<QString> Library::installed_version(const QString& bundle_id) const {
    if (bundle_id.isEmpty()) return std::nullopt;
    for (const auto& row : devices_.installed_apps_var.get())
        if (row.bundle_id == bundle_id) return row.version;
    return std::nullopt;
}

std::optional<PhoneCopy> Library::phone_copy(const QString& bundle_id) const {
    if (const auto installed = installed_version(bundle_id)) return PhoneCopy{OnPhone::Installed, *installed};
    if (bundle_id.isEmpty()) return std::nullopt;
    for (const auto& row : devices_.cloud_apps_var.get())
        if (row.bundle_id == bundle_id) return PhoneCopy{OnPhone::Cloud, row.version};
    return std::nullopt;
}

bool Library::reinstall_agreed(const store::FoundApp& app, const QString& installed) {
    const QString name = shown_name(app);
    const auto order = app.version.isEmpty() ? std::nullopt : compare_versions(app.version, installed);
    QString text;
    QString action;
    if (order && *order > 0) {
        text = QString("На этом iPhone установлено «%1» версии %2, а в App Store есть версия %3. Обновить приложение?\n\n%4")
                   .arg(name, installed, app.version, DATA_KEPT);
        action = QString("Обновить до %1").arg(app.version);
    } else if (order && *order < 0) {
        text = QString("На этом iPhone установлено «%1» версии %2, а в App Store — более старая версия %3. Установить "
                       "её вместо установленной?\n\nДанные приложения сохранятся, только если iPhone разрешит понижение "
                       "версии.")
                   .arg(name, installed, app.version);
        action = QString("Установить %1").arg(app.version);
    } else {
        const QString which = installed.isEmpty() ? QString("«%1»").arg(name) : QString("«%1» версии %2").arg(name, installed);
        text = order ? QString("%1 уже установлено на этом iPhone, и в App Store та же версия. Скачать и установить её "
                               "заново?\n\n%2")
                           .arg(which, DATA_KEPT)
                     : QString("%1 уже установлено на этом iPhone. Скачать из App Store текущую версию и установить её "
                               "поверх?\n\n%2")
                           .arg(which, DATA_KEPT);
        action = "Установить заново";
    }
    const auto answer = dialogs_.ask_choice(dialogs::MAIN_WINDOW, ALREADY_ON_PHONE, text, {action});
    if (jobs_.closing()) return false;
    if (answer != 0) {
        activity_.say(installed.isEmpty()
                          ? QString("«%1» не установлено: на iPhone остаётся установленная версия.").arg(name)
                          : QString("«%1» не установлено: на iPhone остаётся версия %2.").arg(name, installed));
        return false;
    }
    return true;
}

void Library::download_install_app(const store::FoundApp& app, const std::optional<store::AppVersion>& version) {
    std::optional<QString> udid;
    if (!action_allowed("Сначала подключите iPhone и выберите его в списке.", udid)) return;
    // A version is never installed unseen: its number decides whether the user is asked first.
    if (version && version->display_version.isEmpty()) {
        describe_then_install(*udid, app, *version);
        return;
    }
    install_version(*udid, app, version);
}

void Library::describe_then_install(const QString& udid, const store::FoundApp& app, const store::AppVersion& version) {
    activity_.set_progress(0);
    activity_.set_busy(true, QString("Узнаю номер выбранной версии «%1»…").arg(shown_name(app)));
    const auto stop = begin_lookup();
    download_text_var.set(QString("Узнаю номер версии…"));
    jobs_.run([store = store_, app_id = app.app_id, id = version.external_id, stop] {
                  return store->version_metadata(app_id, id, stop);
              },
              [this, udid, app, version](std::optional<store::AppVersion> described, std::exception_ptr error) {
                  if (download_ended_by_cancel(error)) return;
                  activity_.set_busy(false);
                  store::AppVersion known = version;
                  // Not described: the number stays unknown, and the question treats it as possibly older.
                  if (described && !error) known.display_version = described->display_version;
                  install_version(udid, app, known);
              });
}

bool Library::version_agreed(const store::FoundApp& app, const store::AppVersion& version) {
    const auto on_phone = installed_version(app.bundle_id);
    if (!on_phone) return true;
    const QString name = shown_name(app);
    const QString keeps_data = "Данные приложения сохранятся, только если iPhone разрешит понижение версии. Tarvisk не "
                               "удаляет установленное приложение.";
    bool agreed = true;
    if (compare_versions(version.display_version, *on_phone) == 0) {
        agreed = dialogs_.ask_choice(dialogs::MAIN_WINDOW, ALREADY_ON_PHONE,
                                     QString("Версия %1 приложения «%2» уже установлена на этом iPhone. Скачать и "
                                             "установить её заново?\n\n%3")
                                         .arg(version.display_version, name, DATA_KEPT),
                                     {"Установить заново"}) == 0;
    } else if (version.display_version.isEmpty()) {
        agreed = dialogs_.ask_yes_no(
            dialogs::MAIN_WINDOW, "Установить выбранную версию",
            QString("На iPhone установлена версия %1 приложения «%2». App Store не сообщил номер выбранной версии — "
                    "она может оказаться старее. Установить её?\n\n%3")
                .arg(*on_phone, name, keeps_data));
    } else if (QVersionNumber::fromString(version.display_version) < QVersionNumber::fromString(*on_phone)) {
        agreed = dialogs_.ask_yes_no(dialogs::MAIN_WINDOW, "Установить более старую версию",
                                     QString("На iPhone установлена версия %1 приложения «%2». Установить более старую "
                                             "версию %3?\n\n%4")
                                         .arg(*on_phone, name, version.display_version, keeps_data));
    }
    if (jobs_.closing()) return false;
    if (!agreed)
        activity_.say(version.display_version.isEmpty()
                                     ? QString("Установка выбранной версии отменена.")
                                     : QString("Установка версии %1 отменена.").arg(version.display_version));
    return agreed;
}

void Library::install_version(const QString& udid, const store::FoundApp& app,
                              const std::optional<store::AppVersion>& version) {
    if (version && !version_agreed(app, *version)) return;
    // The newest over an installed copy: the user hears which version is there first.
    if (!version) {
        if (const auto installed = installed_version(app.bundle_id); installed && !reinstall_agreed(app, *installed)) return;
    }
    Job job{udid, shown_name(app), app.bundle_id, app.app_id,
            downloads_folder(), std::nullopt, std::nullopt, false, false, 0};
    if (version) {
        job.version = version->external_id;
        job.version_shown = version->display_version.isEmpty()
                                ? QString("с номером App Store %1").arg(version->external_id)
                                : version->display_version;
    }
    job.ask_before_purchase = true;
    job.price = app.price;
    activity_.set_progress(0);
    // A version chosen from the list is the user's: the list marks what fits.
    if (version) {
        activity_.set_busy(true, QString("Скачиваю «%1» из App Store…").arg(job.name));
        download_stage(job);
        return;
    }
    activity_.set_busy(true, QString("Ищу в App Store…"));
    look_up_then_download(job);
}

void Library::purchase_question(Job job) {
    end_download();
    activity_.set_progress(0);
    activity_.set_busy(false);
    if (job.price > 0) {
        activity_.say(QString("«%1» не скачано.").arg(job.name));
        dialogs_.info(dialogs::MAIN_WINDOW, "Платное приложение",
                      QString("«%1» — платное приложение, и на вашем Apple ID его нет. Tarvisk не покупает "
                              "приложения: купите его в App Store, затем скачайте здесь.")
                          .arg(job.name));
        return;
    }
    const bool agreed = dialogs_.ask_yes_no(dialogs::MAIN_WINDOW, "Получить приложение",
                                            QString("Получить бесплатное приложение «%1» для вашего Apple ID?").arg(job.name));
    if (jobs_.closing()) return;
    if (!agreed) {
        activity_.say(QString("«%1» не скачано: приложение не получено.").arg(job.name));
        return;
    }
    job.purchase = true;
    activity_.set_busy(true, QString("Получаю «%1» и скачиваю…").arg(job.name));
    download_stage(job);
}

void Library::app_of_row(const device::AppRow& row, std::function<void(const store::FoundApp&)> found) {
    if (activity_.busy() || !store_) return;
    activity_.set_busy(true, QString("Ищу «%1» в App Store…").arg(row.name));
    jobs_.run([store = store_, bundle = row.bundle_id, stop = begin_lookup()] { return store->find_app_store_id(bundle, stop); },
              [this, row, found = std::move(found)](std::optional<std::optional<std::int64_t>> app_id, std::exception_ptr error) {
                  if (download_ended_by_cancel(error)) return;
                  end_download();
                  activity_.set_busy(false);
                  if (error || !app_id || !*app_id) {
                      activity_.say(QString("«%1» не найдено в App Store.").arg(row.name));
                      dialogs_.warning(dialogs::MAIN_WINDOW, "Нет в App Store",
                                       QString("«%1» не найдено в App Store: версии выбрать нельзя.").arg(row.name));
                      return;
                  }
                  found(store::FoundApp{**app_id, row.bundle_id, row.name, row.version, 0});
              });
}

void Library::export_app(const store::FoundApp& app) {
    if (activity_.busy() || !store_) return;
    if (!apple_id_.signed_in()) {
        dialogs_.warning(dialogs::MAIN_WINDOW, "Нет входа в Apple ID", "Сначала войдите в Apple ID на странице «Apple ID».");
        return;
    }
    const QString name = shown_name(app);
    const auto destination = choose_export_path(export_identifier(app.bundle_id, app.app_id));
    if (!destination) return;
    start_export(name, app.bundle_id.isEmpty() ? std::nullopt : std::optional<QString>(app.bundle_id), app.app_id,
                 *destination);
}

}  // namespace workflow
