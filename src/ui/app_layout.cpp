// The responsive layout: below a page-area width the pages stack what stands
// side by side. Qt's layouts and word wrap already re-wrap labels to their
// containers; what is left here is choosing the arrangement, once per drag.
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLayout>

#include "app.h"
#include "app_widgets.h"

namespace app {
namespace {

constexpr int GUIDE_WIDTH = 270;
constexpr int MIN_WRAP_WIDTH = 120;

QGridLayout* grid_of(QWidget* widget) { return static_cast<QGridLayout*>(widget->layout()); }

void set_width_fixed(QWidget* widget, int width) {
    if (width > 0) {
        widget->setFixedWidth(width);
    } else {
        widget->setMinimumWidth(0);
        widget->setMaximumWidth(QWIDGETSIZE_MAX);
    }
}

}  // namespace

void App::_register_wrap(QLabel* label) {
    label->setWordWrap(true);
    // A wrap narrower than this reads as a column of single words.
    label->setMinimumWidth(MIN_WRAP_WIDTH);
}

void App::_on_root_configure(QObject* source, QSize size) {
    if (source != root.data() || size == _last_root_size) return;
    _last_root_size = size;
    _schedule_reflow();
}

void App::_schedule_reflow() {
    _cancel_motion_after(_reflow_after_id);
    _reflow_after_id = _after(_reflow_debounce_ms, [this] { _reflow(); });
}

int App::_pages_width() const {
    const QMargins margins = _pages_container->layout()->contentsMargins();
    return _pages_container->width() - margins.left() - margins.right();
}

void App::_reflow() {
    _reflow_after_id = nullptr;
    if (closing() || _reflow_running) return;
    _reflow_running = true;
    try {
        if (auto* layout = root->layout()) layout->activate();  // sizes as they will be shown
        _set_compact_layout(_pages_width() < _COMPACT_WIDTH);
    } catch (const std::exception&) {
        // A relayout that fails leaves the previous arrangement; the next resize tries again.
    }
    _reflow_running = false;
}

void App::_set_compact_layout(bool compact) {
    if (_compact_layout == compact) return;
    _compact_layout = compact;
    _arrange_install_workspace(compact);
    _arrange_apple_columns(compact);
    _arrange_cloud_actions(compact);
}

void App::_arrange_install_workspace(bool compact) {
    QGridLayout* grid = grid_of(_install_workspace);
    grid->removeWidget(_install_guide);
    grid->setColumnStretch(1, 0);
    grid->setColumnMinimumWidth(1, compact ? 0 : GUIDE_WIDTH);
    grid->setRowStretch(0, compact ? 0 : 1);
    grid->setAlignment(_install_left, compact ? Qt::AlignTop : Qt::Alignment());
    grid->setVerticalSpacing(compact ? 4 : 0);
    grid->setContentsMargins(0, 0, 0, compact ? 16 : 0);
    set_width_fixed(_install_guide, compact ? 0 : GUIDE_WIDTH);
    if (compact) grid->addWidget(_install_guide, 1, 0, Qt::AlignTop);
    else grid->addWidget(_install_guide, 0, 1);
}

void App::_arrange_apple_columns(bool compact) {
    QGridLayout* grid = grid_of(_apple_columns);
    grid->removeWidget(_apple_login_card);
    grid->removeWidget(_apple_trust);
    grid->setColumnStretch(0, 3);
    grid->setColumnStretch(1, compact ? 0 : 2);
    grid->setRowStretch(0, compact ? 0 : 1);
    grid->setHorizontalSpacing(compact ? 0 : 16);
    grid->setVerticalSpacing(compact ? 12 : 0);
    grid->setContentsMargins(0, 0, 0, compact ? 4 : 0);
    if (compact) {
        grid->addWidget(_apple_login_card, 0, 0, Qt::AlignTop);
        grid->addWidget(_apple_trust, 1, 0, Qt::AlignTop);
    } else {
        grid->addWidget(_apple_login_card, 0, 0);
        grid->addWidget(_apple_trust, 0, 1);
    }
}

void App::_arrange_cloud_actions(bool compact) {
    // Deleting a layout leaves its widgets alone: they are re-placed in the new one.
    delete _cloud_actions->layout();
    QPushButton* const buttons[] = {cloud_refresh_btn, cloud_manual_btn, cloud_download_btn, cloud_install_btn};
    for (QPushButton* button : buttons)
        set_width_fixed(button, compact ? 0 : button->property(FIXED_WIDTH_PROPERTY).toInt());
    if (compact) {
        auto* grid = new QGridLayout(_cloud_actions);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setSpacing(8);
        grid->setColumnStretch(0, 1);
        grid->setColumnStretch(1, 1);
        grid->addWidget(cloud_refresh_btn, 0, 0);
        grid->addWidget(cloud_manual_btn, 0, 1);
        grid->addWidget(cloud_download_btn, 1, 0);
        grid->addWidget(cloud_install_btn, 1, 1);
        return;
    }
    auto* row = new QHBoxLayout(_cloud_actions);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(cloud_refresh_btn);
    row->addWidget(cloud_manual_btn);
    row->addStretch(1);
    row->addWidget(cloud_download_btn);
    row->addWidget(cloud_install_btn);
}

}  // namespace app
