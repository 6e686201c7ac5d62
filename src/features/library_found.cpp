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

}  // namespace

std::optional<QString> Library::installed_version(const QString& bundle_id) const {
    if (bundle_id.isEmpty()) return std::nullopt;
    for (const auto& row : devices_.installed_apps_var.get())
        if (row.bundle_id == bundle_id) return row.version;
    return std::nullopt;
}

void Library::download_install_app(const store::FoundApp& app, const std::optional<store::AppVersion>& version) {
    std::optional<QString> udid;
    if (!action_allowed("Сначала подключите iPhone и выберите его в списке.", udid)) return;
    const QString name = shown_name(app);
    if (version && !version->display_version.isEmpty()) {
        const auto on_phone = installed_version(app.bundle_id);
        if (on_phone && QVersionNumber::fromString(version->display_version) < QVersionNumber::fromString(*on_phone)) {
            const bool agreed = dialogs_.ask_yes_no(
                dialogs::MAIN_WINDOW, "Установить более старую версию",
                QString("На iPhone установлена версия %1 приложения «%2». Установить более старую версию %3?\n\n"
                        "Данные приложения сохранятся, только если iPhone разрешит понижение версии. Tarvisk не "
                        "удаляет установленное приложение.")
                    .arg(*on_phone, name, version->display_version));
            if (jobs_.closing()) return;
            if (!agreed) {
                activity_.status_var.set(QString("Установка версии %1 отменена.").arg(version->display_version));
                return;
            }
        }
    }
    Job job{*udid, name, app.bundle_id, app.app_id,
            downloads_folder(), std::nullopt, std::nullopt, false, false, 0};
    if (version) job.version = version->external_id;
    job.ask_before_purchase = true;
    job.price = app.price;
    activity_.set_progress(0);
    activity_.set_busy(true, QString("Скачиваю «%1» из App Store…").arg(job.name));
    download_stage(job);
}

void Library::purchase_question(Job job) {
    end_download();
    activity_.set_progress(0);
    activity_.set_busy(false);
    if (job.price > 0) {
        activity_.status_var.set(QString("«%1» не скачано.").arg(job.name));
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
        activity_.status_var.set(QString("«%1» не скачано: приложение не получено.").arg(job.name));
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
                      activity_.status_var.set(QString("«%1» не найдено в App Store.").arg(row.name));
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
    const auto destination = choose_export_path(app.bundle_id.isEmpty() ? QString("app_%1").arg(app.app_id) : app.bundle_id);
    if (!destination) return;
    start_export(name, app.bundle_id.isEmpty() ? std::nullopt : std::optional<QString>(app.bundle_id), app.app_id,
                 *destination);
}

}  // namespace workflow
