#pragma once
// The library: the iPhone's offloaded ("cloud") records, downloading an app
// from the App Store and installing it in one action (withdrawn apps
// included), and saving a package to the computer. The download under way is
// published as observable values; it can be cancelled.

#include <QString>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "device/device.h"
#include "core/observable.h"
#include "features/dialogs.h"
#include "features/restore_steps.h"
#include "features/transfer_progress.h"
#include "ipa/package_identity.h"
#include "store/store.h"

namespace workflow {

class Jobs;
class Activity;
class Devices;
class Install;
class AppleId;
class RestoreQueue;
struct RestoreItem;
class FittingVersion;

// How an app is on a phone: installed, or only as the cloud record of an offloaded app.
enum class OnPhone { Installed, Cloud };
struct PhoneCopy {
    OnPhone how = OnPhone::Installed;
    QString version;
    bool operator==(const PhoneCopy&) const = default;
};

class Library {
public:
    // Downloads through `store` (absent: the App Store could not be set up)
    // with `apple_id`'s session, onto the iPhone chosen in `devices`,
    // installing through `install`.
    // Several rows at once go to `restore`; how it ended is its owner's to say.
    // The newest version a phone can run is found by `fitting`. A saved
    // package's folder is shown through `open_url`.
    Library(Jobs& jobs, Activity& activity, dialogs::Dialogs& dialogs, std::shared_ptr<store::Store> store,
            Devices& devices, Install& install, AppleId& apple_id, RestoreQueue& restore, FittingVersion& fitting,
            std::function<bool(const QUrl&)> open_url);
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // An App Store download under way: whether there is one, and what it has done so far.
    observable::Published<bool, Library> downloading_var{false};
    observable::Published<QString, Library> download_text_var;

    void refresh();
    void download_install_selected(const std::vector<device::AppRow>& selected);
    void download_install_by_app_id();
    // An app found in the App Store (library_found.cpp): downloaded (one
    // version of it, when given) and installed as a cloud row is; an app the
    // account does not hold yet is obtained only after the user agrees, and
    // a paid one not at all.
    // Installing an older version than the phone has is asked first.
    void download_install_app(const store::FoundApp& app, const std::optional<store::AppVersion>& version = std::nullopt);
    // The version of `bundle_id` installed on the chosen phone, as last read.
    std::optional<QString> installed_version(const QString& bundle_id) const;
    // What the chosen phone has of `bundle_id`, as its lists last said: the
    // app installed, else its cloud record (the app offloaded), else nothing.
    std::optional<PhoneCopy> phone_copy(const QString& bundle_id) const;
    // The Apple ID the downloads go through, for the dialogs that say whether one is signed in.
    AppleId& apple_id() const { return apple_id_; }
    // The same app saved as an .ipa file on the computer.
    void export_app(const store::FoundApp& app);
    // A cloud row as an app of the App Store (its number looked up), handed to `found`.
    void app_of_row(const device::AppRow& row, std::function<void(const store::FoundApp&)> found);
    // Stops the download under way (or the search for a fitting version): the
    // tool is ended and its partial file removed.
    void cancel_download();
    // "Найти подходящую версию" (library_fit.cpp): the newest version of `app`
    // the chosen iPhone's iOS runs, found by itself, then installed.
    // `current_too_new`: the lookup already said the current version does not fit.
    void find_fitting_version(const store::FoundApp& app, bool current_too_new = false);
    FittingVersion& fitting() { return fitting_; }
    // The chosen iPhone's iOS as last read; empty while it is not known.
    QString phone_ios() const;
    // Saves the selected app (or one named by its App ID) as an .ipa file on the computer.
    void export_selected(const std::vector<device::AppRow>& selected);

private:
    // What one library action carries from stage to stage, captured on the window thread.
    struct Job {
        QString udid;
        QString name;  // the row's name, or "App ID {number}"
        QString bundle_id;
        std::optional<std::int64_t> app_id;
        std::filesystem::path downloads;
        std::optional<std::uint64_t> listed_bytes;  // the package size the App Store gave
        std::optional<QString> version;              // one version of it; none: the newest
        // Found in the App Store rather than on the phone: the account may not hold it yet.
        bool ask_before_purchase = false;
        bool purchase = false;
        double price = 0;
        // What the lookup said of the app, for the words when Apple gives nothing.
        store::Listing listing = store::Listing::NotAsked;
        QString listed_in{};
        QString version_shown{};  // that version as the boxes name it ("1.0")
    };
    // The account does not hold a found app: a free one is obtained if the user agrees.
    void purchase_question(Job job);
    // A chosen version whose number is not known yet: asked of the App Store before anything else.
    void describe_then_install(const QString& udid, const store::FoundApp& app, const store::AppVersion& version);
    // The app is installed already: it goes over the installed one only if the user agrees.
    bool reinstall_agreed(const store::FoundApp& app, const QString& installed);
    // Over a newer one on the phone, an older version (or one of unknown number), or over
    // the same one, goes only if the user agrees.
    bool version_agreed(const store::FoundApp& app, const store::AppVersion& version);
    void install_version(const QString& udid, const store::FoundApp& app, const std::optional<store::AppVersion>& version);

    void cloud_apps_loaded(std::optional<std::vector<device::AppRow>> rows, std::exception_ptr error);
    void drop_restored_rows(const std::vector<RestoreItem>& items);
    // The common checks: not busy, App Store present, an iPhone selected (warning `no_device_text`), signed in.
    bool action_allowed(const char* no_device_text, std::optional<QString>& udid, bool joins_queue = false);
    std::filesystem::path downloads_folder();
    void store_id_found(Job job, std::optional<store::AppListing> listing, std::exception_ptr error);
    // Before an app is downloaded for a phone: whether its current version
    // runs there, as the lookup says. When it does not, the user is asked
    // what to do instead (a fitting version, one from the list, or nothing)
    // and false comes back: the download does not go on.
    bool current_version_fits(const Job& job, const std::optional<store::AppListing>& listing);
    // The lookup by number that comes before downloading an app found or typed, then the download.
    void look_up_then_download(Job job);
    void download_stage(const Job& job);
    void download_by_bundle(Job job);
    void download_done(const Job& job, const std::optional<QString>& path, std::exception_ptr error);
    // Installs a downloaded package; a package that holds another app than the
    // chosen row (a typed number can name any app) is installed only if the user
    // agrees, and so is one known only by its number whose app the phone has installed.
    void install_downloaded(const Job& job, const QString& package,
                            const std::optional<ipa_utils::PackageIdentity>& identity);
    // The App Store app a downloaded package is a version of, when its number is known.
    static std::optional<store::FoundApp> store_app_of(const Job& job,
                                                       const std::optional<ipa_utils::PackageIdentity>& identity,
                                                       const QString& name);
    void cloud_install_done(const QString& name, const QString& version_shown, const std::optional<store::FoundApp>& app,
                            std::exception_ptr error);

    // A fresh way to stop the next download, and its byte reports sent here.
    store::DownloadControl begin_download(std::optional<std::uint64_t> listed_bytes = std::nullopt,
                                          const std::optional<Job>& job = std::nullopt);
    // The same line and Cancel for a lookup in the App Store; its stop.
    std::stop_token begin_lookup();
    void end_download();
    void show_download_bytes(std::uint64_t bytes);
    void show_download_checking();
    // How a step that Cancel can end is judged when it is over.
    enum class CancelAfterFinish {
        // Cancel pressed as the step finished anyway still stops what comes
        // next (nothing is installed after the user said no).
        StopsWhatFollows,
        // The step's result is already the user's (a saved file): it stands.
        ResultStands,
    };
    // Ends the download's line; after a Cancel also the busy state, saying so. True then.
    bool download_ended_by_cancel(std::exception_ptr error,
                                  CancelAfterFinish after_finish = CancelAfterFinish::StopsWhatFollows);

    // Saving to the computer.
    void export_by_app_id();
    // Several rows: one folder question, each app saved into it, one box at the end.
    void export_several(const std::vector<device::AppRow>& rows);
    void several_exported(const QString& folder, std::size_t asked,
                          const std::vector<std::pair<QString, QString>>& failures, std::exception_ptr error);
    // The folder a saved file is in, in the system's file manager, because the user asked.
    void open_folder(const QString& folder);
    std::optional<QString> choose_export_path(const QString& identifier);
    void export_id_found(const QString& name, const QString& bundle, const QString& destination,
                         std::optional<std::int64_t> app_id, std::exception_ptr error);
    void ask_export_app_id(const QString& name, const QString& bundle, const QString& destination);
    void start_export(const QString& name, const std::optional<QString>& bundle, std::int64_t app_id,
                      const QString& destination);
    void export_done(const QString& name, const std::optional<QString>& exported, std::exception_ptr error);

    Jobs& jobs_;
    Activity& activity_;
    dialogs::Dialogs& dialogs_;
    std::shared_ptr<store::Store> store_;
    Devices& devices_;
    Install& install_;
    AppleId& apple_id_;
    RestoreQueue& restore_;
    FittingVersion& fitting_;
    std::function<bool(const QUrl&)> open_url_;
    std::stop_source download_stop_;
    TransferMeter download_meter_;
    // The package has come whole: bytes on disk no longer tell the download.
    bool download_checking_ = false;
    // What it follows of the others; declared last, so it ends first.
    observable::Subscriptions subscriptions_;
};

// The name a saved package is given, on every road: its bundle ID, else
// "app_" and its App Store number (made safe by safe_ipa_filename).
QString export_identifier(const QString& bundle, std::optional<std::int64_t> app_id);

// The account does not hold the app the download was for.
bool purchase_needed(std::exception_ptr error);
// The download's outcome was the user's Cancel: said in the status line, not in a box.
bool download_was_cancelled(std::exception_ptr error);

}  // namespace workflow
