#pragma once
// The status bar: a dot that breathes while the program works, the status
// line (with the transfer under way after it) that flashes in the accent
// when it changes, and the progress bar
// that glides to each new value, a marquee while nothing is known yet.

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>

namespace workflow {
class Jobs;
class Activity;
}

namespace app {

// The status-bar dot: a circle we paint, since Qt has no such widget.
class StatusDot final : public QWidget {
    Q_OBJECT

public:
    explicit StatusDot(QWidget* parent);
    void set_color(const QString& color);
    QString color() const { return color_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString color_;
};

class StatusBar final : public QFrame {
    Q_OBJECT

public:
    // Shows the working layer's status line; moves only while `animated`.
    StatusBar(QWidget* parent, workflow::Jobs& jobs, workflow::Activity& activity, bool animated);

    // Off: every motion comes to rest at once. On: a wait without a value shows the marquee again.
    void set_animated(bool animated);
    // Busy: the marquee, or the waiting sliver without motion. Idle: the value reached.
    void set_busy(bool busy);
    void set_progress(double percent);
    void set_dot_color(const QString& color);
    // Every motion at rest: the dot, the text and the bar where they end.
    void settle();
    // A flash or a glide is under way.
    bool moving() const { return flash_after_id_ || glide_after_id_; }

private:
    // The status line, and after it the transfer under way.
    void show_text();
    void status_changed();
    void flash_step(int step);
    void glide(double start, double target, int step);
    void show_fraction(double fraction);
    void start_marquee();
    void set_text_color(const QString& color);
    bool may_move() const;

    workflow::Jobs& jobs_;
    workflow::Activity& activity_;
    bool animated_;
    StatusDot* dot_ = nullptr;
    QLabel* text_ = nullptr;
    QProgressBar* bar_ = nullptr;
    double value_ = 0.0;
    double target_ = 0.0;  // where a glide ends
    bool has_value_ = false;
    QPointer<QTimer> flash_after_id_, glide_after_id_;
};

}  // namespace app
