// Finding iPhones, their labels, and keeping both app lists fresh.
#include "workflow.h"

#include "errors.h"

namespace workflow {
namespace {

constexpr int SHORT_ID_LENGTH = 6;

}  // namespace

QString Controller::_device_label(const device::DeviceInfo& info) const {
    const bool usable_name = info.name && !info.name->isEmpty() && *info.name != info.udid;
    auto details = _details.find(info.udid);
    if (details != _details.end()) {
        const QString base = usable_name ? *info.name : info.udid;
        const QString short_id = info.udid.size() <= SHORT_ID_LENGTH ? info.udid : info.udid.right(SHORT_ID_LENGTH);
        return QString("%1 — %2 · iOS %3 · %4").arg(base, details->second.first, details->second.second, short_id);
    }
    if (usable_name) return QString("%1 (%2)").arg(*info.name, info.udid);
    return info.udid;
}

void Controller::refresh_devices() {
    if (_busy) return;
    _set_busy(true, QString("Поиск устройств…"));
    _run_bg([] { return device::list_devices(); },
            [this](std::optional<std::vector<device::DeviceInfo>> found, std::exception_ptr error) {
                _devices_loaded(std::move(found), error);
            });
}

void Controller::_devices_loaded(std::optional<std::vector<device::DeviceInfo>> found, std::exception_ptr error) {
    // Must come before the list refresh below, which returns at once while the busy state is on.
    _set_busy(false);
    if (error) {
        // After a failed search nothing stays selectable: devices, label map, labels and choice
        // are emptied together.
        devices.clear();
        _label_to_udid.clear();
        device_labels_var.set({});
        device_var.set(QString());
        status_var.set("Ошибка поиска устройств.");
        dialogs().error(dialogs::MAIN_WINDOW, "Ошибка", error_text(error));
        return;
    }
    devices = std::move(*found);
    _label_to_udid.clear();
    QStringList labels;
    for (const auto& info : devices) {
        // Details survive from earlier searches, so a phone seen before gets its long label
        // straight away.
        const auto label = _device_label(info);
        labels << label;
        _label_to_udid[label] = info.udid;
    }
    device_labels_var.set(labels);
    if (devices.empty()) {
        device_var.set(QString());
        status_var.set("Устройства не найдены. Подключите iPhone по USB и нажмите «Обновить».");
        return;
    }
    device_var.set(labels.front());
    _refresh_all_lists(/*silent=*/true, /*include_metadata=*/true);
    // The first phone's details arrive with its app lists, so only the others need jobs of their
    // own. The list isn't empty here, which keeps begin() + 1 valid.
    _fetch_devices_details(std::vector<device::DeviceInfo>(devices.begin() + 1, devices.end()));
}

// Starts one job per phone, each with its own connection and without the busy state, so a slow
// phone doesn't hold up the controls.
void Controller::_fetch_devices_details(const std::vector<device::DeviceInfo>& others) {
    for (const auto& info : others) {
        const QString udid = info.udid;
        _run_bg(
            [udid] {
                auto connection = device::connect(udid);
                return device::get_device_details(*connection);
            },
            [this, udid](std::optional<std::pair<QString, QString>> details, std::exception_ptr error) {
                _device_details_loaded(udid, std::move(details), error);
            });
    }
}

void Controller::_device_details_loaded(const QString& udid, std::optional<std::pair<QString, QString>> details,
                                 std::exception_ptr error) {
    // A failure here is quiet: the phone just keeps its present label.
    if (error || !details) return;
    _apply_details(udid, *details);
}

void Controller::_apply_details(const QString& udid, const std::pair<QString, QString>& details) {
    const device::DeviceInfo* info = nullptr;
    for (const auto& d : devices)
        if (d.udid == udid) info = &d;
    if (!info) return;  // a newer search replaced the list
    // Taken before the details are stored, because _device_label reads them and would otherwise
    // return the new label twice.
    const QString old_label = _device_label(*info);
    _details[udid] = details;
    const QString new_label = _device_label(*info);
    if (old_label == new_label) return;
    // The label is the key to the UDID, so the map is changed before the visible labels and the
    // choice; a lookup by the new label then already finds its phone.
    _label_to_udid.erase(old_label);
    _label_to_udid[new_label] = udid;
    auto labels = device_labels_var.get();
    if (const auto index = labels.indexOf(old_label); index >= 0) {
        labels[index] = new_label;
        device_labels_var.set(labels);
    }
    if (device_var.get() == old_label) device_var.set(new_label);
    _update_sidebar_device();
}

// Reads both lists, and on request the details and e-mail, over one connection in one job. A
// silent refresh differs only in showing no error box.
void Controller::_refresh_all_lists(bool silent, bool include_metadata) {
    if (_busy) return;
    const auto udid = _selected_udid();
    if (!udid) return;
    _set_busy(true, QString("Обновление списков приложений…"));
    _run_bg(
        [udid = *udid, include_metadata] {
            auto connection = device::connect(udid);
            AllLists lists;
            lists.udid = udid;
            lists.installed = device::list_user_apps(*connection);
            lists.cloud = device::list_cloud_apps(*connection);
            if (include_metadata) {
                // Details are optional: a DeviceError here leaves them out, and the lists are
                // still delivered.
                try {
                    lists.details = device::get_device_details(*connection);
                } catch (const device::DeviceError&) {
                }
                lists.email = device::get_apple_id_email(*connection);
            }
            return lists;
        },
        [this, silent](std::optional<AllLists> lists, std::exception_ptr error) {
            _all_lists_loaded(silent, std::move(lists), error);
        });
}

void Controller::_all_lists_loaded(bool silent, std::optional<AllLists> lists, std::exception_ptr error) {
    _set_busy(false);
    // On failure the lists already shown stay as they were.
    if (error) {
        status_var.set("Не удалось обновить списки приложений.");
        if (!silent) dialogs().error(dialogs::MAIN_WINDOW, "Ошибка", error_text(error));
        return;
    }
    installed_apps_var.set(std::move(lists->installed));
    cloud_apps_var.set(std::move(lists->cloud));
    // The details go to the phone that was read, which may no longer be the chosen one.
    if (lists->details) _apply_details(lists->udid, *lists->details);
    if (lists->email) apple_id_->email_from_device(lists->email, nullptr);
    status_var.set("Списки приложений обновлены.");
}

void Controller::_on_device_selected() { _refresh_all_lists(/*silent=*/true, /*include_metadata=*/true); }

void Controller::_schedule_auto_refresh() {
    // A timer already pending is kept, so repeated calls never start a second chain of refreshes.
    if (_closing || _auto_refresh_after_id) return;
    _auto_refresh_after_id = _after(AUTO_REFRESH_MS, [this] { _auto_refresh_tick(); });
}

void Controller::_auto_refresh_tick() {
    // Cleared first; otherwise _schedule_auto_refresh could take the fired timer for a pending one
    // and end the chain.
    _auto_refresh_after_id = nullptr;
    if (_closing) return;
    // A busy tick is skipped, not queued, and the next one is armed either way. Metadata is left
    // out of these repeated reads.
    if (!_busy && _selected_udid()) _refresh_all_lists(/*silent=*/true, /*include_metadata=*/false);
    _schedule_auto_refresh();
}

}  // namespace workflow
