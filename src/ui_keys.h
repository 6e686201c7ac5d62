#pragma once
// A key on a widget that runs an action instead of its default handling.

#include <QEvent>
#include <QKeyEvent>
#include <QObject>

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

}  // namespace ui_keys
