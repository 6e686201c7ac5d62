#pragma once
// Installing a package on the chosen iPhone with live progress, the list of
// its installed apps, and removing one. The install under way is published
// as observable values, shown beside the button that started it.

#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "device/device.h"
#include "core/observable.h"
#include "ipa/package_identity.h"
#include "store/store.h"
#include "features/dialogs.h"
#include "features/transfer_progress.h"
#include "features/work_jobs.h"

namespace workflow {

class Jobs;
class Activity;
class Devices;
class RestoreQueue;
class JobHandle;

// Which button started the install under way, so its progress shows beside it.
enum class InstallOrigin { File, Library };

class Install {
public:
    // Installs onto the iPhone chosen in `devices`, whose installed list it refreshes.
    Install(Jobs& jobs, Activity& activity, dialogs::Dialogs& dialogs, Devices& devices, RestoreQueue& restore)
        : jobs_(jobs), activity_(activity), dialogs_(dialogs), devices_(devices), restore_(restore) {}
    Install(const Install&) = delete;
    Install& operator=(const Install&) = delete;

    // The package chosen on the install page.
    observable::Published<QString, Install> ipa_var;
    // The install under way ("Установка: 40% · пакет 26,0 МБ · ещё 15 с"), ""
    // when none; origin() says which button started it.
    observable::Published<QString, Install> progress_var;
    InstallOrigin origin() const { return origin_; }
    // Opens the choice of an App Store app's versions; the window sets it
    // where the App Store is at hand. An install refused for needing a newer
    // iOS offers it ("Выбрать версию…") when the package came from the App Store.
    std::function<void(const store::FoundApp&)> choose_version;
    // Looks for the newest version of the app the phone can run and installs
    // it ("Найти подходящую версию"), offered beside choose_version.
    std::function<void(const store::FoundApp&)> find_fitting_version;

    void choose_ipa();
    // The field's path as the user types it.
    void type_path(const QString& text) { ipa_var.set(text); }
    // Packages the user chose or dropped: one goes to the field, several to the restore queue.
    void take_packages(const QStringList& paths);
    // Several packages at once: they go to the restore queue, onto the chosen iPhone.
    void install_packages(const QStringList& paths);
    void install();
    void refresh_apps();
    // Removes the first of the rows the user selected (none: says to choose one).
    void uninstall_selected(const std::vector<device::AppRow>& selected);

    // An install begins: its progress shows beside the buttons of `origin`.
    void begin(InstallOrigin origin);
    // Job side, before the install: reads the package's size, said beside the percentages.
    std::function<void(const std::filesystem::path&)> size_reporter();
    // Window side: leaves the busy state, reports; true when it succeeded and
    // the window stays. `store_app`: the App Store app the package is a version of.
    bool finished(std::exception_ptr error, const QString& done_status, const QString& done_text,
                  const std::optional<store::FoundApp>& store_app = std::nullopt);
    // The handle an install's job takes: its percentages reach apply_progress, its texts the status line.
    JobHandle job_handle();
    // A percentage the phone reported, shown in the bar, beside the button and in the status line.
    void apply_progress(int percent);

private:
    // What a file install learnt of its package (read on the job's thread) and how it ended.
    struct FileInstalled {
        std::optional<ipa_utils::PackageIdentity> package;
        std::exception_ptr failure;
    };
    void install_done(const QString& udid, const FileInstalled& outcome);
    void apps_loaded(std::optional<std::vector<device::AppRow>> rows, std::exception_ptr error);
    void uninstall_done(const QString& name, std::exception_ptr error);

    Jobs& jobs_;
    Activity& activity_;
    dialogs::Dialogs& dialogs_;
    Devices& devices_;
    RestoreQueue& restore_;
    InstallOrigin origin_ = InstallOrigin::File;
    TransferMeter meter_;  // the phone's percentages, for the time left
    std::optional<std::uint64_t> package_bytes_;
};

}  // namespace workflow
