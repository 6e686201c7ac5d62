// The busy state and what shows it: the controls it disables, where the
// keyboard waits meanwhile, the progress lines, and the pill beside every
// page title (what the program is doing, or why it cannot).
#include <QApplication>

#include <utility>

#include "ui/app.h"
#include "ui/pages/apple_id_page.h"
#include "ui/pages/install_page.h"
#include "ui/pages/library_page.h"
#include "ui/status_bar.h"
#include "ui/ui_focus.h"

namespace app {

SystemState MainWindow::system_state() const {
    if (work_.activity().busy()) return SystemState::Busy;
    if (work_.activity().failed_var.get()) return SystemState::Failed;
    if (!work_.devices().selected_udid()) return SystemState::NoDevice;
    return SystemState::Ready;
}

std::pair<const char*, const char*> pill_text(SystemState state) {
    switch (state) {
        case SystemState::Busy: return {"●  Идёт операция…", ACCENT_TEXT};
        case SystemState::Failed: return {"●  Последняя операция не удалась", DELETE};
        case SystemState::NoDevice: return {"●  iPhone не подключён", TEXT2};
        case SystemState::Ready: break;
    }
    return {"●  Система готова", SUCCESS};
}

void MainWindow::sync_status_pills() {
    const auto [text, colour] = pill_text(system_state());
    for (const auto& pill : status_pills_) {
        if (!pill || pill->text() == QString::fromUtf8(text)) continue;
        pill->setText(QString::fromUtf8(text));
        pill->setStyleSheet(QString("color: %1; background: transparent; border: none;").arg(colour));
    }
}

void MainWindow::show_busy(bool busy) {
    sync_status_pills();
    // The window's own focus, not the application's: right after a question
    // box closes the window may not be active again yet, and it still is
    // where the keyboard will be when it is.
    QWidget* focused = root_ ? root_->focusWidget() : nullptr;
    if (install_page_) install_page_->set_busy(busy);
    if (library_page_) library_page_->set_busy(busy);
    if (apple_id_page_) apple_id_page_->set_busy(busy);
    keep_focus_through_busy(busy, focused);
    status_bar_->set_busy(busy);
}

void MainWindow::keep_focus_through_busy(bool busy, QWidget* focused) {
    // Qt hands the focus of a control it disables to the next one in the
    // chain, often the navigation. The pages hold such a control instead
    // (ui_focus::set_enabled_in_place); one turned off some other way leaves
    // the keyboard on the page, and the control gets it back when the work
    // ends unless the user has moved on.
    ui_scroll::VerticalScrollFrame* page = current_page_ && pages_.count(*current_page_) ? pages_[*current_page_] : nullptr;
    if (busy) {
        if (!focused || !page || !page->isAncestorOf(focused)) return;
        // A held control keeps the keyboard; remembered all the same, since a
        // part of the page that goes away meanwhile may park it on the page.
        if (ui_focus::held(focused)) {
            focus_before_busy_ = focused;
        } else if (!focused->isEnabled()) {
            focus_before_busy_ = focused;
            page->setFocus(Qt::OtherFocusReason);
        }
        return;
    }
    QPointer<QWidget> back = std::exchange(focus_before_busy_, nullptr);
    if (!page || !root_ || root_->focusWidget() != page) return;  // the user has moved on
    // Back to the control that started the work; where it is gone (signed
    // out, say) to the nearest one beside it, never left on the page itself.
    QWidget* landing = back ? ui_focus::nearest_usable(page, back)
                            : ui_focus::first_usable(page->content(), page_headers_[*current_page_]);
    if (landing) landing->setFocus(Qt::OtherFocusReason);
}

}  // namespace app
