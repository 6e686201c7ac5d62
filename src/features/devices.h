#pragma once
// Finding iPhones, naming them in the device list, the one the user chose,
// and keeping its two app lists fresh (on choosing it and every 15 s).

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "core/platform.h"
#include "core/system_look.h"
#include "device/device.h"
#include "device/service_check.h"
#include "core/observable.h"
#include "features/dialogs.h"

namespace workflow {

class Jobs;
class Activity;
class AppleId;

// The two app lists of the selected iPhone.
enum class AppList { Installed, Cloud };

inline constexpr int AUTO_REFRESH_MS = 15000;

// What one refresh of both lists brings back over one connection.
struct AllLists {
    QString udid;
    std::vector<device::AppRow> installed;
    std::vector<device::AppRow> cloud;
    std::optional<std::pair<QString, QString>> details;
    std::optional<QString> email;
};

class Devices {
public:
    // Phones are reached through `service`; what a phone says of its Apple
    // ID goes to `apple_id`'s field. The service's trouble is looked into on
    // the system `p` through `look` (none: this system's).
    Devices(Jobs& jobs, Activity& activity, dialogs::Dialogs& dialogs, AppleId& apple_id,
            std::shared_ptr<const device::Service> service, platform::Platform p = platform::host(),
            std::shared_ptr<system_look::SystemLook> look = nullptr);
    // The device library's service, for the features that work on the chosen phone.
    const std::shared_ptr<const device::Service>& service() const { return service_; }
    Devices(const Devices&) = delete;
    Devices& operator=(const Devices&) = delete;

    // The chosen iPhone's apps and its offloaded ("cloud") records, as last read.
    observable::Published<std::vector<device::AppRow>, Devices> installed_apps_var;
    observable::Published<std::vector<device::AppRow>, Devices> cloud_apps_var;
    // Whether cloud records were delivered at all (an empty list is a list).
    bool cloud_list_read() const { return cloud_list_read_; }

    // The iPhones found, as the device list names them, and the one chosen.
    observable::Published<QStringList, Devices> labels_var;
    observable::Published<QString, Devices> chosen_var;
    // The iPhones whose model and iOS version the last try could not read
    // (the sidebar says so, rather than that they are still being read).
    observable::Published<QStringList, Devices> details_unread_var;
    // The device service does not answer: the install page's card says so
    // (and what to do), so no box repeats it.
    observable::Published<bool, Devices> service_missing_var{false};
    // Why, as far as the system tells: set before the card shows.
    observable::Published<service_check::Diagnosis, Devices> service_diagnosis_var;

    // Asks, off the window thread, whether the device service answers, and why not.
    void check_service();
    // Asks Windows to start the stopped device service (the card's button);
    // the phones are looked for again once it runs.
    void start_service();

    const std::vector<device::DeviceInfo>& found() const { return found_; }
    // Model and iOS version of an iPhone, once read.
    std::optional<std::pair<QString, QString>> details_of(const QString& udid) const;
    // The UDID behind the chosen label, if any.
    std::optional<QString> selected_udid() const;
    QString label(const device::DeviceInfo& info) const;

    void refresh();
    // The user picked `label` in the list: its lists are read.
    void choose(const QString& label);
    // Takes `found` as the iPhones present and chooses the first, as a search
    // does before it reads the first one's lists.
    void adopt(std::vector<device::DeviceInfo> found);
    void refresh_lists(bool silent = false, bool include_metadata = false);
    void details_loaded(const QString& udid, std::optional<std::pair<QString, QString>> details,
                        std::exception_ptr error);

    // At most one pending refresh; none once the window closes.
    void schedule_auto_refresh();
    void auto_refresh_tick();
    // The timer of the pending refresh, if one is armed.
    QTimer* pending_auto_refresh() const { return auto_refresh_after_id_.data(); }
    void stop_auto_refresh();

    // The chosen UDID; without one, the "Нет устройства" warning and nothing.
    std::optional<QString> selected_udid_or_warn();
    // Reading one app list of the chosen iPhone as a user's action.
    using ListReader = std::vector<device::AppRow> (*)(device::DeviceConnection&);
    using ListDone = std::function<void(std::optional<std::vector<device::AppRow>>, std::exception_ptr)>;
    void read_list(const QString& busy_status, ListReader reader, ListDone done);
    // The chosen phone has installed these apps from its cloud records: their rows leave the cloud list.
    void installed_from_cloud(const std::set<QString>& bundle_ids);
    // Leaves the busy state and publishes the list; on failure the status and the error box instead.
    bool list_arrived(AppList list, const std::optional<std::vector<device::AppRow>>& rows,
                      std::exception_ptr error, const QString& failure_status);

private:
    // A search's outcome: the phones, or why the service did not answer.
    struct Search {
        std::vector<device::DeviceInfo> found;
        std::optional<service_check::Diagnosis> trouble;
    };
    void devices_loaded(std::optional<Search> search, std::exception_ptr error);
    void service_checked(std::optional<service_check::Diagnosis> trouble);
    void service_start_done(std::optional<system_look::StartOutcome> outcome);
    void fetch_details(const std::vector<device::DeviceInfo>& others);
    // Both lists over one connection; `background` for the timer's refresh.
    void read_lists(bool silent, bool include_metadata, bool background);
    void all_lists_loaded(const QString& udid, bool silent, bool include_metadata, bool background,
                          std::optional<AllLists> lists, std::exception_ptr error);
    void apply_details(const QString& udid, const std::pair<QString, QString>& details);
    void details_unread(const QString& udid, bool unread);

    Jobs& jobs_;
    Activity& activity_;
    dialogs::Dialogs& dialogs_;
    AppleId& apple_id_;
    std::shared_ptr<const device::Service> service_;
    platform::Platform platform_;
    std::shared_ptr<system_look::SystemLook> look_;
    std::vector<device::DeviceInfo> found_;
    std::map<QString, std::pair<QString, QString>> details_;
    std::map<QString, QString> label_to_udid_;
    QPointer<QTimer> auto_refresh_after_id_;
    bool cloud_list_read_ = false;
    // What it follows of the others; declared last, so it ends first.
    observable::Subscriptions subscriptions_;
};

}  // namespace workflow
