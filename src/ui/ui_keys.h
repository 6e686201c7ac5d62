#pragma once
// A key on a widget that runs an action instead of its default handling.

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QObject>
#include <QWidget>

#include <functional>

namespace ui_keys {

class KeyAction final : public QObject {
public:
    KeyAction(QObject* owner, int key, std::function<void()> action, bool on_release = false)
        : QObject(owner), key_(key), action_(std::move(action)), on_release_(on_release) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto wanted = on_release_ ? QEvent::KeyRelease : QEvent::KeyPress;
        if (event->type() == wanted && (key_ == 0 || static_cast<QKeyEvent*>(event)->key() == key_)) {
            action_();
            return !on_release_;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    int key_;  // 0: any key
    std::function<void()> action_;
    bool on_release_;
};

// Enter on a focused button presses it, as users expect of a desktop window
// (Qt leaves Enter to dialogs' default buttons). Installed on a window, it
// sees the keys its buttons pass on.
class EnterPressesButtons final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
            auto* button = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
            if (enter && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier && button && button->isEnabled() &&
                button->isVisible() && button->window() == watched) {
                button->animateClick();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace ui_keys
