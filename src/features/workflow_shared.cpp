// What the features share: the job handle, the chosen iPhone, reading one of
// its app lists as a user's action.
#include "core/errors.h"
#include "features/workflow.h"

namespace workflow {

std::optional<QString> Controller::_selected_udid_or_warn() {
    auto udid = _selected_udid();
    if (!udid)
        dialogs().warning(dialogs::MAIN_WINDOW, "Нет устройства",
                          "Сначала подключите iPhone и выберите его в списке (кнопка «Обновить»).");
    return udid;
}

JobHandle Controller::_job_handle() {
    // The two reports run on the window thread, only while the poster is open.
    return JobHandle(
        poster_, [this](int percent) { install_->apply_progress(percent); },
        [this](QString text) { status_var.set(text); });
}

void Controller::_read_list(const QString& busy_status, ListReader reader, ListDone done) {
    if (busy()) return;
    const auto udid = _selected_udid_or_warn();
    if (!udid) return;
    _set_busy(true, busy_status);
    _run_bg(
        [udid = *udid, reader] {
            auto connection = device::connect(udid);
            return reader(*connection);
        },
        [done](std::optional<std::vector<device::AppRow>> rows, std::exception_ptr error) {
            done(std::move(rows), error);
        });
}

bool Controller::_list_arrived(AppList list, const std::optional<std::vector<device::AppRow>>& rows,
                               std::exception_ptr error, const QString& failure_status) {
    _set_busy(false);
    if (error) {
        status_var.set(failure_status);
        dialogs().error(dialogs::MAIN_WINDOW, "Ошибка", error);
        return false;
    }
    (list == AppList::Installed ? installed_apps_var : cloud_apps_var).set(*rows);
    return true;
}

}  // namespace workflow
