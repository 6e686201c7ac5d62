#pragma once
// Turns a window's close request into a call of ours: the window is not
// closed by Qt; the callee decides what closing means.

#include <QEvent>
#include <QObject>

#include <functional>

namespace ui_close {

class CloseRedirect final : public QObject {
public:
    explicit CloseRedirect(std::function<void()> on_close) : on_close_(std::move(on_close)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close) {
            event->ignore();
            on_close_();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> on_close_;
};

}  // namespace ui_close
