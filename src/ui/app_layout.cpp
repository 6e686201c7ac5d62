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

void MainWindow::_on_root_configure(QObject* source, QSize size) {
    if (source != root.data() || size == _last_root_size) return;
    _last_root_size = size;
    _schedule_reflow();
}

void MainWindow::_schedule_reflow() {
    clock_->arm(motion_clock::Timer::Relayout, RELAYOUT_DEBOUNCE_MS, [this] { relayout(); });
}

int MainWindow::_pages_width() const {
    const QMargins margins = _pages_container->layout()->contentsMargins();
    return _pages_container->width() - margins.left() - margins.right();
}

void MainWindow::relayout() {
    clock_->cancel(motion_clock::Timer::Relayout);
    if (work_.jobs().closing() || _reflow_running) return;
    _reflow_running = true;
    try {
        if (auto* layout = root->layout()) layout->activate();  // sizes as they will be shown
        _set_compact_layout(_pages_width() < COMPACT_WIDTH);
    } catch (const std::exception&) {
        // A relayout that fails leaves the previous arrangement; the next resize tries again.
    }
    _reflow_running = false;
}

void MainWindow::_set_compact_layout(bool compact) {
    if (compact_layout_ == compact) return;
    compact_layout_ = compact;
    install_page_->arrange(compact);
    if (apple_id_page_) apple_id_page_->arrange(compact);
    if (library_page_) library_page_->arrange(compact);
}

}  // namespace app
