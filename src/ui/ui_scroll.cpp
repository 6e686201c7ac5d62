#include "ui/ui_scroll.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextEdit>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <set>

namespace ui_scroll {
namespace {

// The item view a widget belongs to: itself, its viewport, or a scrollbar
// of its own.
QAbstractItemView* owning_view(QWidget* widget) {
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        // A table's heading is an item view of its own that cannot scroll:
        // the wheel over it belongs to the table beneath.
        if (qobject_cast<QHeaderView*>(w)) continue;
        if (auto* view = qobject_cast<QAbstractItemView*>(w)) return view;
        if (qobject_cast<QAbstractScrollArea*>(w)) return nullptr;  // some other scroll area
    }
    return nullptr;
}

QAbstractScrollArea* self_scrolling(QWidget* widget) {
    if (auto* view = owning_view(widget)) return view;
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        if (auto* text = qobject_cast<QTextEdit*>(w)) return text;
        if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) return plain;
        if (qobject_cast<QAbstractScrollArea*>(w)) return nullptr;
    }
    return nullptr;
}

}  // namespace

VerticalScrollFrame::VerticalScrollFrame(QWidget* parent, Options options)
    : QScrollArea(parent), options_(std::move(options)), scroll_step_(std::max(1, options_.scroll_step)) {
    if (options_.max_content_width && *options_.max_content_width <= 0) options_.max_content_width.reset();
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    const QString background = _resolve_color(options_.page_color);

    holder_ = new QWidget;
    holder_->setObjectName("scroll_holder");
    auto* row = new QHBoxLayout(holder_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    content_ = new QWidget(holder_);
    content_->setObjectName("scroll_content");
    if (options_.max_content_width) {
        // Centred in a wider area: the content takes all width up to its
        // maximum, the two equal spacers what is left.
        content_->setMaximumWidth(*options_.max_content_width);
        row->addStretch(1);
        row->addWidget(content_, 1000000);
        row->addStretch(1);
    } else {
        row->addWidget(content_, 1);
    }
    setWidget(holder_);

    QString sheet = QString("QScrollArea { background: %1; border: none; border-radius: %2px; }"
                            " QWidget#scroll_holder, QWidget#scroll_content { background: %1; }")
                        .arg(background)
                        .arg(options_.corner_radius);
    if (!options_.scrollbar_handle_color.isEmpty()) {
        // Named, so the page's scrollbar style does not reach the tables' own.
        verticalScrollBar()->setObjectName("page_scrollbar");
        sheet += QString(" QScrollBar#page_scrollbar:vertical { background: %1; width: 10px; margin: 0; border: none; }"
                         " QScrollBar#page_scrollbar::handle:vertical { background: %2; border-radius: 5px; min-height: 30px; }"
                         " QScrollBar#page_scrollbar::handle:vertical:hover { background: %3; }"
                         " QScrollBar#page_scrollbar::add-line:vertical, QScrollBar#page_scrollbar::sub-line:vertical { height: 0; }"
                         " QScrollBar#page_scrollbar::add-page:vertical, QScrollBar#page_scrollbar::sub-page:vertical { background: none; }")
                     .arg(options_.scrollbar_track_color.isEmpty() ? background : options_.scrollbar_track_color,
                          options_.scrollbar_handle_color,
                          options_.scrollbar_handle_hover_color.isEmpty() ? options_.scrollbar_handle_color
                                                                          : options_.scrollbar_handle_hover_color);
    }
    // Always with a selector: a bare declaration would reach every widget of the page.
    viewport()->setObjectName("scroll_viewport");
    viewport()->setStyleSheet(QString("QWidget#scroll_viewport { background: %1; }").arg(background));
    setStyleSheet(sheet);
}

QString VerticalScrollFrame::_resolve_color(const QString& color) const {
    if (color.isEmpty() || color == "transparent") return options_.backdrop_color;
    return color;
}

QAbstractItemView* VerticalScrollFrame::_find_sibling_tree(QWidget* scrollbar) {
    if (!scrollbar || !scrollbar->parentWidget()) return nullptr;
    for (QObject* sibling : scrollbar->parentWidget()->children())
        if (auto* view = qobject_cast<QAbstractItemView*>(sibling)) return view;
    return nullptr;
}

int VerticalScrollFrame::notches_of(int delta) {
    int count = static_cast<int>(std::trunc(-static_cast<double>(delta) / WHEEL_DELTA_PER_NOTCH));
    if (count == 0) count = delta > 0 ? -1 : 1;
    return count;
}

void VerticalScrollFrame::set_scroll_active(bool active) {
    if (active == scroll_active_) return;
    scroll_active_ = active;
    if (!active) {
        for (auto& widget : wheel_bindings_)
            if (widget) widget->removeEventFilter(this);
        wheel_bindings_.clear();
        return;
    }
    // Every widget of the page as it is now, each once; the page's own
    // scrollbar is not part of it.
    std::set<QObject*> seen;
    auto bind = [&](QWidget* w) {
        if (!seen.insert(w).second) return;
        w->installEventFilter(this);
        wheel_bindings_.emplace_back(w);
    };
    bind(viewport());
    bind(holder_);
    bind(content_);
    for (QWidget* w : content_->findChildren<QWidget*>()) bind(w);
}

std::vector<QObject*> VerticalScrollFrame::wheel_bound() const {
    std::vector<QObject*> out;
    for (const auto& w : wheel_bindings_)
        if (w) out.push_back(w.data());
    return out;
}

bool VerticalScrollFrame::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Wheel && scroll_active_) {
        if (auto* widget = qobject_cast<QWidget*>(watched))
            return handle_wheel(widget, static_cast<QWheelEvent*>(event));
    }
    return QScrollArea::eventFilter(watched, event);
}

bool VerticalScrollFrame::handle_wheel(QWidget* watched, QWheelEvent* wheel) {
    const int notches = notches_of(wheel->angleDelta().y());
    QAbstractScrollArea* table = self_scrolling(watched);
    if (!table) {
        if (auto* bar = qobject_cast<QScrollBar*>(watched)) table = _find_sibling_tree(bar);
    }
    if (table) {
        // Item views scroll per row; text widgets per line step.
        auto* view = qobject_cast<QAbstractItemView*>(table);
        const bool per_item = view && view->verticalScrollMode() == QAbstractItemView::ScrollPerItem;
        auto* bar = table->verticalScrollBar();
        bar->setValue(bar->value() + notches * TABLE_ROWS_PER_NOTCH * (per_item ? 1 : bar->singleStep()));
    } else {
        auto* bar = verticalScrollBar();
        if (bar->maximum() > bar->minimum()) bar->setValue(bar->value() + notches * scroll_step_);
    }
    wheel->accept();
    return true;  // one handler per wheel event: nothing else scrolls
}

}  // namespace ui_scroll
