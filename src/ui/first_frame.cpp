#include "ui/first_frame.h"

#include <QEvent>
#include <QMainWindow>
#include <QTimer>

namespace app {
namespace {

class FirstFrameWatch final : public QObject {
public:
    FirstFrameWatch(QWidget* window, std::function<void()> then, int limit_ms)
        : QObject(window), watched_(window), then_(std::move(then)) {
        watched_->installEventFilter(this);
        QTimer::singleShot(limit_ms, this, [this] { run(); });
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        // Queued: the paint finishes and reaches the screen before `then` starts.
        if (watched == watched_ && event->type() == QEvent::Paint)
            QTimer::singleShot(0, this, [this] { run(); });
        return QObject::eventFilter(watched, event);
    }

private:
    void run() {
        if (!then_) return;
        watched_->removeEventFilter(this);
        auto then = std::move(then_);
        then_ = nullptr;
        deleteLater();
        then();
    }

    QWidget* watched_;
    std::function<void()> then_;
};

}  // namespace

void after_first_frame(QWidget* window, std::function<void()> then, int limit_ms) {
    // The central widget covers the window: its paint is the frame the user sees.
    auto* main_window = qobject_cast<QMainWindow*>(window);
    QWidget* painted = main_window && main_window->centralWidget() ? main_window->centralWidget() : window;
    new FirstFrameWatch(painted, std::move(then), limit_ms);
}

}  // namespace app
