// The responsive layout: below a page-area width the pages stack what stands
// side by side. Qt's layouts and word wrap already re-wrap labels to their
// containers; what is left here is choosing the arrangement, once per drag.
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLayout>

#include "ui/app.h"
#include "ui/pages/apple_id_page.h"
#include "ui/pages/install_page.h"
#include "ui/pages/library_page.h"

namespace app {

void MainWindow::on_root_configure(QObject* source, QSize size) {
    if (source != root_.data() || size == last_root_size_) return;
    last_root_size_ = size;
    schedule_reflow();
}

void MainWindow::schedule_reflow() {
    clock_->arm(motion_clock::Timer::Relayout, RELAYOUT_DEBOUNCE_MS, [this] { relayout(); });
}

int MainWindow::pages_width() const {
    const QMargins margins = pages_container_->layout()->contentsMargins();
    return pages_container_->width() - margins.left() - margins.right();
}

void MainWindow::relayout() {
    clock_->cancel(motion_clock::Timer::Relayout);
    if (work_.jobs().closing() || reflow_running_) return;
    reflow_running_ = true;
    try {
        if (auto* layout = root_->layout()) layout->activate();  // sizes as they will be shown
        set_compact_layout(pages_width() < COMPACT_WIDTH);
    } catch (const std::exception&) {
        // A relayout that fails leaves the previous arrangement; the next resize tries again.
    }
    reflow_running_ = false;
}

void MainWindow::set_compact_layout(bool compact) {
    if (compact_layout_ == compact) return;
    compact_layout_ = compact;
    install_page_->arrange(compact);
    if (apple_id_page_) apple_id_page_->arrange(compact);
}

}  // namespace app
