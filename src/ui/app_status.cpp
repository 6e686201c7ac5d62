// The pill beside every page title: what the program is doing, or why it cannot.
#include "app.h"

namespace app {

SystemState App::system_state() const {
    if (_busy) return SystemState::Busy;
    if (_last_operation_failed) return SystemState::Failed;
    if (!_selected_udid()) return SystemState::NoDevice;
    return SystemState::Ready;
}

void App::_sync_status_pills() {
    const auto [text, colour] = [&]() -> std::pair<const char*, const char*> {
        switch (system_state()) {
            case SystemState::Busy: return {"●  Идёт операция…", ACCENT_TEXT};
            case SystemState::Failed: return {"●  Последняя операция не удалась", DELETE};
            case SystemState::NoDevice: return {"●  iPhone не подключён", TEXT2};
            case SystemState::Ready: break;
        }
        return {"●  Система готова", SUCCESS};
    }();
    for (const auto& pill : _status_pills) {
        if (!pill || pill->text() == QString::fromUtf8(text)) continue;
        pill->setText(QString::fromUtf8(text));
        pill->setStyleSheet(QString("color: %1; background: transparent; border: none;").arg(colour));
    }
}

void App::_operation_failed() {
    _last_operation_failed = true;
    _sync_status_pills();
}

}  // namespace app
