// Apps found in the App Store rather than on the phone: downloaded and
// installed, or saved, by the roads a cloud row takes; the account may not
// hold them yet, and then the user decides.
#include "features/activity.h"
#include "features/apple_id.h"
#include "features/devices.h"
#include "features/install.h"
#include "features/library.h"
#include "features/work_jobs.h"

namespace workflow {
namespace {

QString shown_name(const store::FoundApp& app) {
    return app.name.isEmpty() ? QString("App ID %1").arg(app.app_id) : app.name;
}

}  // namespace

void Library::download_install_app(const store::FoundApp& app, const std::optional<QString>& version) {
    std::optional<QString> udid;
    if (!action_allowed("Сначала подключите iPhone и выберите его в списке.", udid)) return;
    Job job{*udid, shown_name(app), app.bundle_id, app.app_id, downloads_folder(), std::nullopt, std::nullopt, false, false, 0};
    job.version = version;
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
