// What a phone's iOS can run, on the library's roads: the current version
// checked against it before anything is downloaded, and the newest version
// that fits found by itself when the current one does not.
#include "features/activity.h"
#include "features/devices.h"
#include "features/fitting_version.h"
#include "features/install.h"
#include "features/library.h"
#include "features/work_jobs.h"
#include "core/text_paths.h"
#include "ipa/os_version.h"

namespace workflow {

QString Library::phone_ios() const {
    const auto udid = devices_.selected_udid();
    const auto details = udid ? devices_.details_of(*udid) : std::nullopt;
    return details ? details->second : QString();
}

bool Library::current_version_fits(const Job& job, const std::optional<store::AppListing>& listing) {
    const auto details = devices_.details_of(job.udid);
    const QString ios = details ? details->second : QString();
    // A withdrawn app (no answer) is checked by its package, before the upload.
    if (!listing || listing->minimum_os.isEmpty() || runs_on_phone(listing->minimum_os, ios)) return true;
    const QString name = job.bundle_id.isEmpty() && !listing->name.isEmpty() ? listing->name : job.name;
    end_download();
    activity_.set_progress(0);
    activity_.set_busy(false);
    const store::FoundApp app{listing->app_id, job.bundle_id, name, QString(), job.price};
    const auto answer = dialogs_.ask_choice(
        dialogs::MAIN_WINDOW, "Нужна более новая iOS",
        current_version_misfit_text(name, listing->minimum_os, ios) +
            "\n\nTarvisk может сам найти самую новую версию, которая работает на этом iPhone, или вы выберете версию "
            "из списка.",
        {"Найти подходящую версию", "Выбрать версию…"});
    if (jobs_.closing()) return false;
    if (answer == 0) {
        find_fitting_version(app, /*current_too_new=*/true);
    } else if (answer == 1 && install_.choose_version) {
        install_.choose_version(app);
    } else {
        activity_.say(QString("«%1» не скачано.").arg(name));
    }
    return false;
}

void Library::look_up_then_download(Job job) {
    jobs_.run([store = store_, app_id = *job.app_id, stop = begin_lookup()] { return store->find_app_listing_by_id(app_id, stop); },
              [this, job](std::optional<std::optional<store::AppListing>> found, std::exception_ptr error) mutable {
                  if (download_ended_by_cancel(error)) return;
                  // The lookup failing is no reason not to try: the download says what is true.
                  const auto listing = found.value_or(std::nullopt);
                  if (!current_version_fits(job, listing)) return;
                  if (listing) {
                      job.listed_bytes = listing->size_bytes;
                      job.listing = store::Listing::Listed;
                      job.listed_in = listing->country;
                  }
                  activity_.say(job.bundle_id.isEmpty()
                                               ? QString("Скачиваю %1 из вашей медиатеки App Store…").arg(job.name)
                                               : QString("Скачиваю «%1» из App Store…").arg(job.name));
                  download_stage(job);
              });
}

void Library::find_fitting_version(const store::FoundApp& app, bool current_too_new) {
    std::optional<QString> udid;
    if (fitting_.active() || !action_allowed("Сначала подключите iPhone и выберите его в списке.", udid)) return;
    const auto details = devices_.details_of(*udid);
    const QString ios = details ? details->second : QString();
    const QString name = app.name.isEmpty() ? QString("App ID %1").arg(app.app_id) : app.name;
    if (!ipa_utils::OsVersion::parse(ios.toStdString())) {
        dialogs_.warning(dialogs::MAIN_WINDOW, "Версия iOS неизвестна",
                         "Версию iOS этого iPhone прочитать пока не удалось. Нажмите «Обновить» и повторите.");
        return;
    }
    Job job{*udid, name, app.bundle_id, app.app_id, downloads_folder(), std::nullopt, std::nullopt, false, false, app.price};
    activity_.set_progress(0);
    activity_.set_busy(true, QString("Ищу версию «%1» для iOS %2…").arg(name, ios));
    download_meter_.start(TransferMeter::Clock::now());
    download_checking_ = false;
    downloading_var.set(true);
    store::FoundApp named = app;
    named.name = name;
    fitting_.start(named, ios, current_too_new,
                   [this, job](std::optional<FoundVersion> found, std::exception_ptr error) mutable {
                       end_download();
                       if (download_was_cancelled(error)) {
                           activity_.set_progress(0);
                           activity_.set_busy(false, QString("Поиск подходящей версии отменён."));
                           return;
                       }
                       if (!found) {
                           activity_.set_progress(0);
                           activity_.set_busy(false, QString("Подходящая версия «%1» не найдена.").arg(job.name));
                           dialogs_.error(dialogs::MAIN_WINDOW, "Подходящая версия", error);
                           return;
                       }
                       job.version = found->version.external_id;
                       activity_.say(
                           QString("Подходит версия %1 — устанавливаю на устройство…").arg(found->version.display_version));
                       jobs_.run(
                           [package = text_paths::from_qstring(found->package)] {
                               return ipa_utils::read_package_identity(package);
                           },
                           [this, job, package = found->package](
                               std::optional<std::optional<ipa_utils::PackageIdentity>> identity, std::exception_ptr) {
                               install_downloaded(job, package, identity ? *identity : std::nullopt);
                           });
                   });
}

}  // namespace workflow
