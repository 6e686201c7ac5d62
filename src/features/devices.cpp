// Finding iPhones, their labels, and keeping both app lists fresh.
#include "features/devices.h"

#include <algorithm>
#include <iterator>

#include "core/errors.h"
#include "core/startup_trace.h"
#include "features/activity.h"
#include "features/apple_id.h"
#include "features/work_jobs.h"

namespace workflow {
namespace {

constexpr int SHORT_ID_LENGTH = 6;

}  // namespace

Devices::Devices(Jobs& jobs, Activity& activity, dialogs::Dialogs& dialogs, AppleId& apple_id,
                 std::shared_ptr<const device::Service> service, platform::Platform p,
                 std::shared_ptr<system_look::SystemLook> look)
    : jobs_(jobs), activity_(activity), dialogs_(dialogs), apple_id_(apple_id), service_(std::move(service)),
      platform_(p), look_(look ? std::move(look) : system_look::host()) {
    subscriptions_ += jobs_.closing_var.subscribe([this](bool closing) {
        if (closing) stop_auto_refresh();
    });
    subscriptions_ += cloud_apps_var.subscribe([this](const std::vector<device::AppRow>&) { cloud_list_read_ = true; });
}

std::optional<QString> Devices::selected_udid_or_warn() {
    auto udid = selected_udid();
    if (!udid)
        dialogs_.warning(dialogs::MAIN_WINDOW, "Нет устройства",
                         "Сначала подключите iPhone и выберите его в списке (кнопка «Обновить»).");
    return udid;
}

void Devices::read_list(const QString& busy_status, ListReader reader, ListDone done) {
    if (activity_.busy()) return;
    const auto udid = selected_udid_or_warn();
    if (!udid) return;
    activity_.set_busy(true, busy_status);
    jobs_.run(
        [service = service_, udid = *udid, reader] {
            auto connection = service->connect(udid);
            return reader(*connection);
        },
        [done](std::optional<std::vector<device::AppRow>> rows, std::exception_ptr error) {
            done(std::move(rows), error);
        });
}

bool Devices::list_arrived(AppList list, const std::optional<std::vector<device::AppRow>>& rows,
                           std::exception_ptr error, const QString& failure_status) {
    activity_.set_busy(false);
    if (error) {
        activity_.say(failure_status);
        dialogs_.error(dialogs::MAIN_WINDOW, "Ошибка", error);
        return false;
    }
    (list == AppList::Installed ? installed_apps_var : cloud_apps_var).set(*rows);
    return true;
}

void Devices::installed_from_cloud(const std::set<QString>& bundle_ids) {
    const auto& rows = cloud_apps_var.get();
    const auto installed = [&](const device::AppRow& row) { return bundle_ids.count(row.bundle_id) > 0; };
    if (std::none_of(rows.begin(), rows.end(), installed)) return;
    std::vector<device::AppRow> kept;
    kept.reserve(rows.size());
    std::copy_if(rows.begin(), rows.end(), std::back_inserter(kept), [&](const device::AppRow& row) { return !installed(row); });
    cloud_apps_var.set(std::move(kept));
}

QString Devices::label(const device::DeviceInfo& info) const {
    const bool usable_name = info.name && !info.name->isEmpty() && *info.name != info.udid;
    auto details = details_.find(info.udid);
    if (details != details_.end()) {
        const QString base = usable_name ? *info.name : info.udid;
        const QString short_id = info.udid.size() <= SHORT_ID_LENGTH ? info.udid : info.udid.right(SHORT_ID_LENGTH);
        return QString("%1 — %2 · iOS %3 · %4").arg(base, details->second.first, details->second.second, short_id);
    }
    if (usable_name) return QString("%1 (%2)").arg(*info.name, info.udid);
    return info.udid;
}

void Devices::refresh() {
    if (activity_.busy()) return;
    activity_.set_busy(true, QString("Поиск устройств…"));
    jobs_.run(
        [service = service_, p = platform_, look = look_] {
            Search search;
            try {
                search.found = service->list_devices();
            } catch (const device::DeviceError&) {
                if (!device::service_unreachable(std::current_exception())) throw;
                search.trouble = service_check::diagnose(p, *look);
            }
            return search;
        },
        [this](std::optional<Search> search, std::exception_ptr error) { devices_loaded(std::move(search), error); });
}

void Devices::devices_loaded(std::optional<Search> search, std::exception_ptr error) {
    startup_trace::mark_first("first device list");
    activity_.set_busy(false);
    if (error || search->trouble) {
        adopt({});
        activity_.say("Ошибка поиска устройств.");
        if (!error) {
            service_checked(search->trouble);
            return;
        }
        dialogs_.error(dialogs::MAIN_WINDOW, "Ошибка", error);
        return;
    }
    service_checked(std::nullopt);
    adopt(std::move(search->found));
    if (found_.empty()) {
        activity_.say("Устройства не найдены. Подключите iPhone по USB и нажмите «Обновить».");
        return;
    }
    refresh_lists(/*silent=*/true, /*include_metadata=*/true);
    fetch_details(std::vector<device::DeviceInfo>(found_.begin() + 1, found_.end()));
}

void Devices::check_service() {
    jobs_.run_named(
        "tarvisk-apple-service",
        [service = service_, p = platform_, look = look_]() -> std::optional<service_check::Diagnosis> {
            try {
                if (service->apple_service_available()) return std::nullopt;
                return service_check::diagnose(p, *look);
            } catch (...) {
                return std::nullopt;  // a failing check must not raise a false alarm
            }
        },
        [this](std::optional<std::optional<service_check::Diagnosis>> trouble, std::exception_ptr) {
            service_checked(trouble ? *trouble : std::nullopt);
        });
}

void Devices::service_checked(std::optional<service_check::Diagnosis> trouble) {
    if (trouble) service_diagnosis_var.set(*trouble);
    service_missing_var.set(trouble.has_value());
}

void Devices::start_service() {
    const auto diagnosis = service_diagnosis_var.get();
    if (activity_.busy() || !service_check::startable(diagnosis)) return;
    activity_.set_busy(true, QString("Запуск службы %1…").arg(QString::fromStdString(diagnosis.service_name)));
    jobs_.run([look = look_, name = diagnosis.service_name] { return look->start_service(name); },
              [this](std::optional<system_look::StartOutcome> outcome, std::exception_ptr) {
                  service_start_done(outcome);
              });
}

void Devices::service_start_done(std::optional<system_look::StartOutcome> outcome) {
    activity_.set_busy(false);
    const QString name = QString::fromStdString(service_diagnosis_var.get().service_name);
    switch (outcome.value_or(system_look::StartOutcome::Failed)) {
        case system_look::StartOutcome::Started:
            activity_.say(QString("Служба «%1» запущена.").arg(name));
            refresh();
            return;
        case system_look::StartOutcome::Declined:
            activity_.say("Служба не запущена: Windows не получила разрешения администратора.");
            return;
        case system_look::StartOutcome::Failed:
            activity_.say("Не удалось запустить службу.");
            dialogs_.error(dialogs::MAIN_WINDOW, "Служба Apple",
                           QString("Windows не запустила службу «%1».\nОткройте «Службы» (services.msc), найдите её в "
                                   "списке и запустите вручную, либо перезагрузите компьютер.")
                               .arg(name));
            return;
    }
}

void Devices::adopt(std::vector<device::DeviceInfo> found) {
    found_ = std::move(found);
    label_to_udid_.clear();
    QStringList labels;
    for (const auto& info : found_) {
        const auto name = label(info);
        labels << name;
        label_to_udid_[name] = info.udid;
    }
    labels_var.set(labels);
    chosen_var.set(labels.isEmpty() ? QString() : labels.front());
}

void Devices::fetch_details(const std::vector<device::DeviceInfo>& others) {
    for (const auto& info : others) {
        const QString udid = info.udid;
        jobs_.run(
            [service = service_, udid] {
                auto connection = service->connect(udid);
                return device::get_device_details(*connection);
            },
            [this, udid](std::optional<std::pair<QString, QString>> details, std::exception_ptr error) {
                details_loaded(udid, std::move(details), error);
            });
    }
}

void Devices::details_loaded(const QString& udid, std::optional<std::pair<QString, QString>> details,
                             std::exception_ptr error) {
    if (error || !details) {
        details_unread(udid, true);
        return;
    }
    apply_details(udid, *details);
}

void Devices::details_unread(const QString& udid, bool unread) {
    auto phones = details_unread_var.get();
    if (unread == phones.contains(udid)) return;
    if (unread) phones.append(udid);
    else phones.removeAll(udid);
    details_unread_var.set(phones);
}

void Devices::apply_details(const QString& udid, const std::pair<QString, QString>& details) {
    const device::DeviceInfo* info = nullptr;
    for (const auto& d : found_)
        if (d.udid == udid) info = &d;
    if (!info) return;  // a newer search replaced the list
    const QString old_label = label(*info);
    details_[udid] = details;
    details_unread(udid, false);
    const QString new_label = label(*info);
    if (old_label == new_label) return;
    label_to_udid_.erase(old_label);
    label_to_udid_[new_label] = udid;
    auto labels = labels_var.get();
    if (const auto index = labels.indexOf(old_label); index >= 0) {
        labels[index] = new_label;
        labels_var.set(labels);
    }
    if (chosen_var.get() == old_label) chosen_var.set(new_label);
}

void Devices::refresh_lists(bool silent, bool include_metadata) { read_lists(silent, include_metadata, false); }

void Devices::read_lists(bool silent, bool include_metadata, bool background) {
    if (activity_.busy()) return;
    const auto udid = selected_udid();
    if (!udid) return;
    // The refresh every 15 s is nobody's operation: it says nothing on the
    // status line, so what the user's last operation said stays there.
    if (background) activity_.set_busy(true);
    else activity_.set_busy(true, QString("Обновление списков приложений…"));
    jobs_.run(
        [service = service_, udid = *udid, include_metadata] {
            auto connection = service->connect(udid);
            AllLists lists;
            lists.udid = udid;
            lists.installed = device::list_user_apps(*connection);
            lists.cloud = device::list_cloud_apps(*connection);
            if (include_metadata) {
                try {
                    lists.details = device::get_device_details(*connection);
                } catch (const device::DeviceError&) {
                }
                lists.email = device::get_apple_id_email(*connection);
            }
            return lists;
        },
        [this, udid = *udid, silent, include_metadata, background](std::optional<AllLists> lists,
                                                                   std::exception_ptr error) {
            all_lists_loaded(udid, silent, include_metadata, background, std::move(lists), error);
        });
}

void Devices::all_lists_loaded(const QString& udid, bool silent, bool include_metadata, bool background,
                               std::optional<AllLists> lists, std::exception_ptr error) {
    activity_.set_busy(false);
    if (include_metadata && (error || !lists->details)) details_unread(udid, true);
    if (error) {
        activity_.say("Не удалось обновить списки приложений.");
        if (!silent) dialogs_.error(dialogs::MAIN_WINDOW, "Ошибка", error);
        return;
    }
    installed_apps_var.set(std::move(lists->installed));
    cloud_apps_var.set(std::move(lists->cloud));
    if (lists->details) apply_details(lists->udid, *lists->details);
    if (lists->email) apple_id_.email_from_device(lists->email, nullptr);
    if (!background) activity_.say("Списки приложений обновлены.");
}

void Devices::choose(const QString& label) {
    chosen_var.set(label);
    refresh_lists(/*silent=*/true, /*include_metadata=*/true);
}

void Devices::schedule_auto_refresh() {
    if (jobs_.closing() || auto_refresh_after_id_) return;
    auto_refresh_after_id_ = jobs_.after(AUTO_REFRESH_MS, [this] { auto_refresh_tick(); });
}

void Devices::auto_refresh_tick() {
    auto_refresh_after_id_ = nullptr;
    if (jobs_.closing()) return;
    if (!activity_.busy() && selected_udid()) read_lists(/*silent=*/true, /*include_metadata=*/false, /*background=*/true);
    schedule_auto_refresh();
}

std::optional<std::pair<QString, QString>> Devices::details_of(const QString& udid) const {
    const auto it = details_.find(udid);
    if (it == details_.end()) return std::nullopt;
    return it->second;
}

std::optional<QString> Devices::selected_udid() const {
    const auto it = label_to_udid_.find(chosen_var.get());
    if (it == label_to_udid_.end()) return std::nullopt;
    return it->second;
}

void Devices::stop_auto_refresh() { Jobs::cancel(auto_refresh_after_id_); }

}  // namespace workflow
