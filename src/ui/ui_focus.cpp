#include "ui/ui_focus.h"

#include <QEvent>
#include <QKeyEvent>
#include <QScrollArea>
#include <QStyle>
#include <QWidget>

namespace ui_focus {
namespace {

// Tab order is a ring through the whole window; one lap is enough.
constexpr int MAX_STEPS = 4000;

bool inside(const QWidget* area, const QWidget* w) { return w && area && (w == area || area->isAncestorOf(w)); }

bool is_input(QEvent::Type type) {
    switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::Shortcut:
        case QEvent::TouchBegin:
            return true;
        default:
            return false;
    }
}

bool leaves(const QKeyEvent* key) {
    const bool tab = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
    return tab && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
}

void restyle(QWidget* w) {
    w->style()->unpolish(w);
    w->style()->polish(w);
    w->update();
}

// Lives on a held control: swallows what would press it, and turns it
// really off once the keyboard has gone elsewhere in its window.
class Hold final : public QObject {
public:
    explicit Hold(QWidget* w) : QObject(w), w_(w) {
        setObjectName("focus_hold");
        w->installEventFilter(this);
        w->setProperty(HELD_PROPERTY, true);
        restyle(w);
    }
    void release(bool on) {
        setObjectName(QString());  // no longer found as the control's hold, gone with the next turn
        w_->removeEventFilter(this);
        w_->setProperty(HELD_PROPERTY, false);
        w_->setEnabled(on);
        restyle(w_);
        deleteLater();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != w_) return false;
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)
            return !leaves(static_cast<QKeyEvent*>(event));
        if (event->type() == QEvent::ShortcutOverride) {
            event->accept();  // its own shortcuts stay quiet too
            return true;
        }
        // Another window taking the keyboard leaves this one's focus where
        // it is: only a move inside the window lets the control go off.
        if (event->type() == QEvent::FocusOut && w_->window()->focusWidget() != w_) {
            release(false);
            return false;
        }
        return is_input(event->type());
    }

private:
    QWidget* w_;
};

Hold* hold_of(const QWidget* w) { return w ? w->findChild<Hold*>("focus_hold", Qt::FindDirectChildrenOnly) : nullptr; }

}  // namespace

void set_enabled_in_place(QWidget* w, bool on) {
    if (!w) return;
    if (Hold* hold = hold_of(w)) {
        if (on) hold->release(true);
        return;  // off and held: it stays so until the keyboard leaves
    }
    if (!on && w->isEnabled() && w->window() && w->window()->focusWidget() == w) {
        new Hold(w);
        return;
    }
    w->setEnabled(on);
}

bool held(const QWidget* w) { return hold_of(w) != nullptr; }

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
