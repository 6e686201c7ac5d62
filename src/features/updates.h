#pragma once
// The quiet update: a check after start-up, a silent verified download, the
// hand-over to the installer, and the way out a moment later. Nothing but
// the status line ever speaks of it.

#include <QObject>
#include <QString>

#include <filesystem>
#include <functional>
#include <optional>

#include "core/observable.h"
#include "core/platform.h"
#include "update/updater.h"

namespace workflow {

class Jobs;
class Activity;

class Updates {
public:
    // Where updates come from and go; tests point them at a local host and a scratch folder.
    struct Settings {
        updater::Network network;
        platform::Platform platform = platform::host();
        std::optional<updater::Launcher> launcher;  // none: the system's
        std::filesystem::path folder;               // empty: the data folder's updates/
    };

    // Speaks only on `activity`'s status line; its way out is `jobs`'.
    Updates(Jobs& jobs, Activity& activity, Settings settings)
        : jobs_(jobs), activity_(activity), settings_(std::move(settings)) {}
    Updates(const Updates&) = delete;
    Updates& operator=(const Updates&) = delete;

    // Set once the installer has taken over, just before the way out begins.
    observable::Published<bool, Updates> handed_over_var{false};

    void check();

private:
    void download(const updater::UpdateInfo& info);
    void install(const std::filesystem::path& installer, const QString& version);
    void handed_over(const QString& version);

    Jobs& jobs_;
    Activity& activity_;
    Settings settings_;
    // Owner of the way-out timer: it goes with this controller.
    QObject timers_;
};

}  // namespace workflow
