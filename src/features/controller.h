#pragma once
// The working layer under the window: devices, installs, the library, the
// Apple ID and updates, with the parts they share. It knows no widget: the
// window binds to its observable values, and it asks the user only through Dialogs.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "features/activity.h"
#include "features/app_finder.h"
#include "features/app_versions.h"
#include "features/apple_id.h"
#include "features/work_jobs.h"
#include "device/device.h"
#include "features/devices.h"
#include "features/fitting_version.h"
#include "features/install.h"
#include "features/library.h"
#include "features/app_icons.h"
#include "features/restore_queue.h"
#include "features/support_conversation.h"
#include "features/updates.h"
#include "features/dialogs.h"
#include "core/error_log.h"
#include "core/jobs.h"
#include "core/lifecycle.h"
#include "core/observable.h"
#include "core/platform.h"
#include "core/system_look.h"
#include "ipa/package_identity.h"
#include "store/store.h"
#include "core/ui_poster.h"

namespace workflow {

// The working layer's composition: it owns the shared parts (the jobs and
// their way out, what is under way, the dialogs, the App Store component) and
// the features, each given in its constructor only the parts it uses. The
// window owns one and binds to what the features and the activity publish.
class Controller {
public:
    // Everything the features are built with besides the dialogs; nothing is
    // handed to them after they are made.
    struct Parts {
        // The App Store component; none: it could not be set up.
        std::shared_ptr<store::Store> store;
        // The one way to the phones: the device library's service, which the
        // loader fills after the first frame. None: no library, so every phone
        // operation fails with its sentence.
        std::shared_ptr<const device::Service> devices;
        // The server the support conversation speaks to.
        support_chat::Endpoint support{support_chat::PRODUCTION_API_BASE, {}};
        // Where apps' pictures are kept between runs; empty: only while running.
        std::filesystem::path icons_folder;
        // Where updates come from and go.
        Updates::Settings updates;
        // The system the device service's trouble is looked into on, and how; none: this one.
        platform::Platform platform = platform::host();
        std::shared_ptr<system_look::SystemLook> system_look;
        // Opens an address or a folder in the system's browser or file manager.
        std::function<bool(const QUrl&)> open_url;
    };

    Controller(std::shared_ptr<dialogs::Dialogs> dialogs, Parts parts);
    // Without the App Store and without phones.
    explicit Controller(std::shared_ptr<dialogs::Dialogs> dialogs);
    ~Controller();
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    Jobs& jobs() { return *jobs_; }
    Activity& activity() { return activity_; }
    const Activity& activity() const { return activity_; }
    dialogs::Dialogs& dialogs() { return *dialogs_; }
    std::shared_ptr<dialogs::Dialogs> shared_dialogs() const { return dialogs_; }
    const std::shared_ptr<store::Store>& store() const { return store_; }

    // The iPhones found, the chosen one and its two app lists.
    Devices& devices() { return *devices_; }
    const Devices& devices() const { return *devices_; }
    // The pictures of the chosen phone's apps.
    AppIcons& icons() { return *icons_; }
    // Installing packages, the installed apps, removal.
    Install& installs() { return *install_; }
    // The Apple ID feature: the session, the sign-in and the e-mail field.
    AppleId& apple_id() { return *apple_id_; }
    const AppleId& apple_id() const { return *apple_id_; }
    // The library: the cloud records, App Store downloads, saving packages.
    Library& library() { return *library_; }
    // Any app of the App Store, found by its name.
    AppFinder& finder() { return *finder_; }
    // Many apps restored in one queue.
    RestoreQueue& restore() { return *restore_; }
    // One app's versions, for choosing which to install.
    AppVersions& versions() { return *versions_; }
    // The newest version the chosen phone can run, found by itself.
    FittingVersion& fitting() { return *fitting_; }
    // The quiet update after start-up.
    Updates& updates() { return *updates_; }
    // The support conversation, kept while its window comes and goes.
    support_chat::Conversation& support() { return *support_; }
    // Opens an address in the browser (Parts::open_url); false when it could not.
    bool open_url(const QUrl& url) const { return open_url_ && open_url_(url); }

private:
    // Shown to the user, with where the log is, once per failure of a guarded slot, timer or callback.
    void report_unexpected(std::exception_ptr error);

    Activity activity_;
    std::shared_ptr<dialogs::Dialogs> dialogs_;
    std::shared_ptr<store::Store> store_;
    std::function<bool(const QUrl&)> open_url_;
    std::unique_ptr<AppleId> apple_id_;
    std::unique_ptr<Devices> devices_;
    std::unique_ptr<AppIcons> icons_;
    std::unique_ptr<RestoreQueue> restore_;
    // What is known of apps' versions; absent without the App Store.
    std::shared_ptr<store::VersionFacts> facts_;
    std::unique_ptr<FittingVersion> fitting_;
    std::unique_ptr<Install> install_;
    std::unique_ptr<Library> library_;
    std::unique_ptr<AppFinder> finder_;
    std::unique_ptr<AppVersions> versions_;
    std::unique_ptr<Updates> updates_;
    std::unique_ptr<support_chat::Conversation> support_;
    // What it follows of the features; ends before they do.
    observable::Subscriptions subscriptions_;
    // Declared last: destroyed first, joining the jobs before any feature goes.
    std::unique_ptr<Jobs> jobs_;
};

}  // namespace workflow
