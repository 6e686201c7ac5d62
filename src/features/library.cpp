// The library page's work: the cloud records of the iPhone, and download
// from the App Store plus install in one action, withdrawn apps included.
#include "features/library.h"


#include <set>

#include "ipa/ipa_utils.h"
#include "core/paths.h"
#include "core/text_paths.h"
#include "features/activity.h"
#include "features/work_jobs.h"
#include "features/devices.h"
#include "features/install.h"
#include "features/restore_queue.h"
#include "features/apple_id.h"
#include "features/fitting_version.h"

namespace workflow {
namespace {

const char* const NO_DEVICE_TEXT = "Сначала подключите iPhone и выберите его в списке (кнопка «Обновить»).";

}  // namespace

Library::Library(Jobs& jobs, Activity& activity, dialogs::Dialogs& dialogs, std::shared_ptr<store::Store> store,
                 Devices& devices, Install& install, AppleId& apple_id, RestoreQueue& restore, FittingVersion& fitting,
                 std::function<bool(const QUrl&)> open_url)
    : jobs_(jobs), activity_(activity), dialogs_(dialogs), store_(std::move(store)), devices_(devices),
      install_(install), apple_id_(apple_id), restore_(restore), fitting_(fitting), open_url_(std::move(open_url)) {
    // The search for a fitting version shows on the download's line, with its Cancel.
    subscriptions_ += fitting_.text_var.subscribe([this](const QString& text) {
        if (fitting_.active()) download_text_var.set(text);
    });
    subscriptions_ += restore_.items_var.subscribe([this](const std::vector<RestoreItem>& items) { drop_restored_rows(items); });
}

void Library::drop_restored_rows(const std::vector<RestoreItem>& items) {
    // An app on the phone is no longer a cloud record: its row goes as it is
    // installed, so it cannot be chosen again while the queue runs on.
    const auto shown = devices_.selected_udid();
    if (!shown) return;
    std::set<QString> installed;
    for (const auto& item : items)
        if (item.step == RestoreStep::Installed && !item.bundle_id.isEmpty() && item.udid == *shown)
            installed.insert(item.bundle_id);
    if (!installed.empty()) devices_.installed_from_cloud(installed);
}

void Library::refresh() {
    devices_.read_list(QString("Получение списка облачных приложений… (при запросе на iPhone нажмите «Доверять»)"),
                     &device::list_cloud_apps,
                     [this](std::optional<std::vector<device::AppRow>> rows, std::exception_ptr error) {
                         cloud_apps_loaded(std::move(rows), error);
                     });
}

void Library::cloud_apps_loaded(std::optional<std::vector<device::AppRow>> rows, std::exception_ptr error) {
    if (devices_.list_arrived(AppList::Cloud, rows, error, "Не удалось получить список облачных приложений."))
        activity_.say(
            QString("Облачных записей на этом iPhone: %1. Если нужной нет — используйте установку по App ID.")
                .arg(rows->size()));
}

bool Library::action_allowed(const char* no_device_text, std::optional<QString>& udid, bool joins_queue) {
    // What joins a queue under way may come while it keeps the window busy.
    if ((activity_.busy() && !joins_queue) || !store_) return false;
    udid = devices_.selected_udid();
    if (!udid) {
        dialogs_.warning(dialogs::MAIN_WINDOW, "Нет устройства", no_device_text);
        return false;
    }
    if (!apple_id_.signed_in()) {
        dialogs_.warning(dialogs::MAIN_WINDOW, "Нет входа в Apple ID",
                                "Сначала войдите в Apple ID на странице «Apple ID».");
        return false;
    }
    return true;
}

void Library::download_install_selected(const std::vector<device::AppRow>& selected) {
    // Several rows, or more for a queue that runs: one queue for all of them.
    std::optional<QString> udid;
    if (selected.size() > 1 || (restore_.active() && !selected.empty())) {
        if (action_allowed(NO_DEVICE_TEXT, udid, restore_.active())) {
            const auto details = devices_.details_of(*udid);
            restore_.add_records(*udid, selected, details ? details->second : QString());
        }
        return;
    }
    if (!action_allowed(NO_DEVICE_TEXT, udid)) return;
    if (selected.empty()) {
        dialogs_.warning(dialogs::MAIN_WINDOW, "Ничего не выбрано",
                                "Выберите приложение в списке облачных приложений.");
        return;
    }
    Job job{*udid, selected.front().name, selected.front().bundle_id, std::nullopt,
            downloads_folder(), std::nullopt, std::nullopt, false, false, 0};
    activity_.set_progress(0);
    activity_.set_busy(true, QString("Ищу в App Store…"));
    jobs_.run([store = store_, bundle = job.bundle_id, stop = begin_lookup()] {
                      return store->find_app_listing(bundle, stop);
                  },
                  [this, job](std::optional<std::optional<store::AppListing>> found, std::exception_ptr error) {
                      if (download_ended_by_cancel(error)) return;
                      store_id_found(job, found.value_or(std::nullopt), error);
                  });
}

std::filesystem::path Library::downloads_folder() {
    std::error_code ec;
    const auto folder = store_->config().downloads_dir();
    std::filesystem::create_directories(folder, ec);
    return folder;
}

void Library::store_id_found(Job job, std::optional<store::AppListing> listing, std::exception_ptr error) {
    if (error) {
        activity_.set_progress(0);
        activity_.set_busy(false, QString("Не удалось найти приложение в App Store."));
        dialogs_.error(dialogs::MAIN_WINDOW, "Ошибка поиска в App Store", error);
        return;
    }
    if (listing) {
        if (!current_version_fits(job, listing)) return;
        activity_.say("Скачиваю IPA…");
        job.app_id = listing->app_id;
        job.listed_bytes = listing->size_bytes;
        job.listing = store::Listing::Listed;
        job.listed_in = listing->country;
        download_stage(job);
        return;
    }
    job.listing = store::Listing::NotListed;
    // No longer listed: the iPhone may still know the number.
    activity_.say(QString("«%1» снято с продажи — беру номер с iPhone…").arg(job.name));
    jobs_.run([service = devices_.service(), udid = job.udid, bundle = job.bundle_id] {
        return device::phone_app_store_id(*service, udid, bundle);
    },
                  [this, job](std::optional<std::optional<std::int64_t>> found, std::exception_ptr) mutable {
                      if (found && *found) {
                          activity_.say(QString("Номер найден на iPhone (%1) — скачиваю…").arg(**found));
                          job.app_id = *found;
                          download_stage(job);
                          return;
                      }
                      download_by_bundle(job);
                  });
}

void Library::download_stage(const Job& job) {
    jobs_.run(
        [store = store_, job, control = begin_download(job.listed_bytes, job)] {
            return download_package(*store, job.downloads, job.bundle_id, job.app_id, {}, control);
        },
        [this, job](std::optional<QString> path, std::exception_ptr error) { download_done(job, path, error); });
}

void Library::download_by_bundle(Job job) {
    jobs_.run(
        [store = store_, job, control = begin_download()] {
            return download_package(*store, job.downloads, job.bundle_id, std::nullopt, {}, control);
        },
        [this, job](std::optional<QString> path, std::exception_ptr error) mutable {
            // A lost session refuses a number too: it is said as any failed download is.
            if (!number_may_help(error)) {
                download_done(job, path, error);
                return;
            }
            end_download();
            activity_.set_progress(0);
            activity_.set_busy(false);
            const auto entered = ask_app_id(dialogs_, job.name, error_text(error));
            if (jobs_.closing()) return;
            if (!entered) {
                activity_.set_busy(false, QString("Операция отменена."));
                return;
            }
            job.app_id = *entered;
            activity_.set_busy(true, QString("Скачиваю IPA…"));
            download_stage(job);
        });
}

void Library::download_install_by_app_id() {
    std::optional<QString> udid;
    if (!action_allowed("Сначала подключите iPhone и выберите его в списке.", udid)) return;
    const auto answer = dialogs_.ask_text(
        dialogs::MAIN_WINDOW, "Установить отсутствующее приложение",
        "Вставьте ссылку App Store или числовой App ID.\n\nПримеры:\nhttps://apps.apple.com/app/id123456789\n"
        "123456789\n\nApple ID должен был ранее получить это приложение, даже если оно уже удалено из App Store.");
    if (!answer) return;
    const auto app_id = store::parse_app_store_id(*answer);
    if (!app_id) {
        dialogs_.warning(dialogs::MAIN_WINDOW, "Некорректный App ID",
                                "Не удалось найти числовой App ID. Вставьте число или ссылку App Store, содержащую "
                                "/id<номер>.");
        return;
    }
    Job job{*udid, QString("App ID %1").arg(*app_id), QString(), app_id,
            downloads_folder(), std::nullopt, std::nullopt, false, false, 0};
    activity_.set_progress(0);
    activity_.set_busy(true, QString("Ищу в App Store…"));
    look_up_then_download(job);
}

store::DownloadControl Library::begin_download(std::optional<std::uint64_t> listed_bytes, const std::optional<Job>& job_asked) {
    download_stop_ = std::stop_source();
    download_meter_.start(TransferMeter::Clock::now(), listed_bytes);
    download_checking_ = false;
    download_text_var.set(QString("Скачиваю…"));
    downloading_var.set(true);
    auto job = install_.job_handle();
    store::DownloadControl control;
    control.stop = download_stop_.get_token();
    control.on_bytes = [this, job](std::uint64_t bytes) { job.post([this, bytes] { show_download_bytes(bytes); }); };
    // The package is whole: what ipatool and the checks do with it now is no download any more.
    control.on_checking = [this, job] { job.post([this] { show_download_checking(); }); };
    if (job_asked) {
        control.version = job_asked->version;
        control.ask_before_purchase = job_asked->ask_before_purchase;
        control.purchase = job_asked->purchase;
        control.listing = job_asked->listing;
        control.listed_in = job_asked->listed_in;
    }
    return control;
}

std::stop_token Library::begin_lookup() {
    // A lookup can take a minute; it shows on the download's line, with its Cancel.
    const auto control = begin_download();
    download_text_var.set(QString("Ищу в App Store…"));
    return control.stop;
}

void Library::show_download_bytes(std::uint64_t bytes) {
    if (!downloading_var.get() || download_checking_) return;
    download_meter_.report(bytes, TransferMeter::Clock::now());
    const auto& reading = download_meter_.reading();
    const QString text = transfer_text(reading);
    download_text_var.set("Скачано " + text);
    activity_.tell_transfer(text);
    // Of a size the App Store gave: the bar says how far; passed or none, it waits.
    const double percent = reading.percent().value_or(0.0);
    if (percent != activity_.progress_var.get()) activity_.set_progress(percent);
}

void Library::show_download_checking() {
    if (!downloading_var.get()) return;
    download_checking_ = true;
    download_text_var.set(QString("Проверяю пакет…"));
    activity_.tell_transfer(QString("Проверяю пакет…"));
    activity_.set_progress(0);
}

void Library::end_download() {
    downloading_var.set(false);
    download_text_var.set(QString());
    activity_.tell_transfer(QString());
}

void Library::cancel_download() {
    if (fitting_.active()) {
        fitting_.cancel();
        return;
    }
    if (!downloading_var.get()) return;
    download_text_var.set(QString("Отменяю загрузку…"));
    download_stop_.request_stop();
}

bool Library::download_ended_by_cancel(std::exception_ptr error, CancelAfterFinish after_finish) {
    const bool cancel_pressed = download_stop_.stop_requested();
    end_download();
    const bool stopped_after_finish = !error && cancel_pressed && after_finish == CancelAfterFinish::StopsWhatFollows;
    if (!download_was_cancelled(error) && !stopped_after_finish) return false;
    activity_.set_progress(0);
    activity_.set_busy(false, QString("Загрузка отменена."));
    return true;
}

bool purchase_needed(std::exception_ptr error) { return failed_with<store::PurchaseNeeded>(error); }

bool download_was_cancelled(std::exception_ptr error) { return failed_with<store::DownloadCancelled>(error); }

void Library::download_done(const Job& job, const std::optional<QString>& path, std::exception_ptr error) {
    if (download_ended_by_cancel(error)) return;
    if (purchase_needed(error)) {
        purchase_question(job);
        return;
    }
    if (error || !path) {
        activity_.set_progress(0);
        activity_.set_busy(false, QString("Не удалось скачать IPA."));
        dialogs_.error(dialogs::MAIN_WINDOW, "Ошибка скачивания IPA", error);
        return;
    }
    jobs_.run(
        [package = text_paths::from_qstring(*path)] { return ipa_utils::read_package_identity(package); },
        [this, job, package = *path](std::optional<std::optional<ipa_utils::PackageIdentity>> identity,
                                     std::exception_ptr) {
            install_downloaded(job, package, identity ? *identity : std::nullopt);
        });
}

void Library::install_downloaded(const Job& job, const QString& package,
                                 const std::optional<ipa_utils::PackageIdentity>& identity) {
    const auto match = package_match(job.name, job.bundle_id, identity);
    const QString name = match.name;
    if (match.another) {
        const bool install = install_another_app(dialogs_, job.app_id, match, job.name, job.bundle_id);
        if (jobs_.closing()) return;
        if (!install) {
            activity_.set_progress(0);
            activity_.set_busy(false, QString(ANOTHER_APP_REFUSED));
            return;
        }
    }
    // An app known only by its number (a link, a typed App ID) is named by its
    // package: the phone may have it installed, and is asked about as a found app's would be.
    if (job.bundle_id.isEmpty() && identity && job.app_id) {
        const QString bundle = QString::fromStdString(identity->bundle_id);
        if (const auto installed = installed_version(bundle)) {
            const store::FoundApp app{*job.app_id, bundle, name, QString::fromStdString(identity->short_version), job.price};
            if (!reinstall_agreed(app, *installed)) {
                if (jobs_.closing()) return;
                activity_.set_progress(0);
                activity_.set_busy(false);
                return;
            }
        }
    }
    activity_.say("Устанавливаю на устройство…");
    install_.begin(InstallOrigin::Library);
    jobs_.run(
        [handle = install_.job_handle(), size = install_.size_reporter(), service = devices_.service(), udid = job.udid,
         package = text_paths::from_qstring(package)] {
            size(package);
            device::install_on_phone(*service, udid, package, [handle](int percent) { handle.progress(percent); });
        },
        [this, name, version = job.version_shown, app = store_app_of(job, identity, name)](
            std::optional<std::monostate>, std::exception_ptr failure) { cloud_install_done(name, version, app, failure); });
}

std::optional<store::FoundApp> Library::store_app_of(const Job& job,
                                                     const std::optional<ipa_utils::PackageIdentity>& identity,
                                                     const QString& name) {
    if (!job.app_id) return std::nullopt;
    const QString bundle = identity ? QString::fromStdString(identity->bundle_id) : job.bundle_id;
    return store::FoundApp{*job.app_id, bundle, name, QString(), job.price};
}

void Library::cloud_install_done(const QString& name, const QString& version_shown,
                                 const std::optional<store::FoundApp>& app, std::exception_ptr error) {
    // A chosen version is named, so the user sees which one went onto the phone.
    const QString what = version_shown.isEmpty() ? QString("«%1»").arg(name)
                                                 : QString("«%1» версии %2").arg(name, version_shown);
    if (install_.finished(error, QString("Готово: %1 установлено на устройство.").arg(what),
                          QString("Приложение %1 успешно скачано и установлено на iPhone.").arg(what), app))
        devices_.refresh_lists(/*silent=*/false, /*include_metadata=*/false);
}

}  // namespace workflow
