#include "ui/ui_focus.h"

#include <QScrollArea>
#include <QWidget>

namespace ui_focus {
namespace {

// Tab order is a ring through the whole window; one lap is enough.
constexpr int MAX_STEPS = 4000;

bool inside(const QWidget* area, const QWidget* w) { return w && area && (w == area || area->isAncestorOf(w)); }

}  // namespace

bool usable(const QWidget* w) {
    return w && w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) && w->window() &&
           !w->isWindow();
}

QWidget* first_usable(QWidget* area, const QWidget* skip) {
    if (!area) return nullptr;
    QWidget* w = area;
    for (int i = 0; i < MAX_STEPS; ++i) {
        w = w->nextInFocusChain();
        if (!w || w == area) return nullptr;
        if (inside(area, w) && !inside(skip, w) && usable(w)) return w;
    }
    return nullptr;
}

QWidget* nearest_usable(QWidget* area, QWidget* from) {
    if (!area || !inside(area, from)) return first_usable(area);
    if (usable(from)) return from;
    // A part's controls follow each other in Tab order: look on either side
    // of `from` while still inside the area, then anywhere in it.
    for (auto step : {&QWidget::nextInFocusChain, &QWidget::previousInFocusChain}) {
        QWidget* w = from;
        for (int i = 0; i < MAX_STEPS; ++i) {
            w = (w->*step)();
            if (!inside(area, w) || w == from) break;
            if (usable(w)) return w;
        }
    }
    return first_usable(area);
}

bool holds_focus(const QWidget* part) {
    if (!part || !part->window()) return false;
    return inside(part, part->window()->focusWidget());
}

void park_before_leaving(QWidget* part) {
    if (!holds_focus(part)) return;
    for (QWidget* w = part->parentWidget(); w && !w->isWindow(); w = w->parentWidget()) {
        if (qobject_cast<QScrollArea*>(w)) {
            w->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

}  // namespace ui_focus
