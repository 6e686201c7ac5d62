// The status bar and its two motions: the status flash and the progress glide.
#include "ui/status_bar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>

#include <algorithm>

#include "ui/style.h"
#include "features/activity.h"
#include "features/work_jobs.h"
#include "ui/widgets.h"
#include "ui/pages/page_kit.h"
#include "ui/palette.h"
#include "ui/ui_motion.h"

namespace app {
namespace {

constexpr int FLASH_STEPS = 14, FLASH_STEP_MS = 16;
constexpr int GLIDE_STEPS = 8, GLIDE_STEP_MS = 18;
constexpr int BAR_RANGE = 1000;

// The style sheet's marquee runs on a timer of Qt's style at 30 frames a
// second, and Qt stops it only once it draws a filled part: a bar that went
// back from the marquee to empty was repainted 30 times a second for as long
// as the program stayed idle. A timer update that reaches a bar showing a
// value is left unaccepted, which tells the style to stop the timer.
class ProgressBar final : public QProgressBar {
public:
    using QProgressBar::QProgressBar;

protected:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::StyleAnimationUpdate && maximum() != minimum()) return false;
        return QProgressBar::event(event);
    }
};

}  // namespace

StatusDot::StatusDot(QWidget* parent) : QWidget(parent), color_(ACCENT) { setFixedSize(20, 20); }

void StatusDot::set_color(const QString& color) {
    if (color == color_) return;  // the idle pulse repeats the same colour
    color_ = color;
    update();
}

void StatusDot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(color_));
    const qreal d = 9;
    p.drawEllipse(QRectF((width() - d) / 2, (height() - d) / 2, d, d));
}

StatusBar::StatusBar(QWidget* parent, workflow::Jobs& jobs, workflow::Activity& activity, bool animated)
    : QFrame(parent), jobs_(jobs), activity_(activity), animated_(animated) {
    setObjectName("status_bar");
    setFixedHeight(36);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(0);
    dot_ = new StatusDot(this);
    dot_->setObjectName("status_dot");
    row->addWidget(dot_);
    text_ = make_label(this, {}, TEXT2, ui_fonts::font(10), "status_label");
    text_->setMinimumWidth(1);
    row->addWidget(text_, 1);
    bar_ = new ProgressBar(this);
    bar_->setObjectName("progress");
    bar_->setAccessibleName("Ход операции");
    bar_->setFixedSize(150, 5);
    bar_->setTextVisible(false);
    bar_->setRange(0, BAR_RANGE);
    bar_->setValue(0);
    row->addWidget(bar_);
    show_text();
    activity_.status_var.subscribe(this, [this](const QString&) {
        show_text();
        status_changed();
    });
    // A transfer's reports come four times a second: they change the words, not the colour.
    activity_.transfer_var.subscribe(this, [this](const QString&) { show_text(); });
}

void StatusBar::show_text() {
    const QString& transfer = activity_.transfer_var.get();
    text_->setText(transfer.isEmpty() ? activity_.status_var.get() : activity_.status_var.get() + " · " + transfer);
}

bool StatusBar::may_move() const { return animated_ && !jobs_.closing(); }

void StatusBar::set_animated(bool animated) {
    animated_ = animated;
    if (!animated) settle();
    else if (activity_.busy() && !has_value_) start_marquee();
}

void StatusBar::set_dot_color(const QString& color) { dot_->set_color(color); }

void StatusBar::set_text_color(const QString& color) {
    text_->setStyleSheet(QString("color: %1; background: transparent; border: none;").arg(color));
}

void StatusBar::start_marquee() {
    bar_->setRange(0, 0);  // Qt's busy indicator: a moving marquee
    value_ = 0.0;
}

void StatusBar::show_fraction(double fraction) {
    bar_->setRange(0, BAR_RANGE);
    bar_->setValue(static_cast<int>(fraction * BAR_RANGE + 0.5));
    value_ = fraction;
}

void StatusBar::set_busy(bool busy) {
    jobs_.cancel(glide_after_id_);
    if (busy) {
        has_value_ = false;
        if (animated_) start_marquee();
        else show_fraction(PROGRESS_WAITING_SLIVER);
        return;
    }
    bar_->setRange(0, BAR_RANGE);
    // A glide under way ends at once.
    show_fraction(has_value_ ? target_ : 0.0);
}

void StatusBar::set_progress(double percent) {
    const double target = std::clamp(percent, 0.0, 100.0) / 100.0;
    jobs_.cancel(glide_after_id_);
    if (target <= 0.0) {
        has_value_ = false;
        if (activity_.busy() && animated_) start_marquee();
        else show_fraction(0.0);
        return;
    }
    has_value_ = true;
    target_ = target;
    if (!may_move()) {
        show_fraction(target);
        return;
    }
    // Glides from where the bar stands (the marquee counts as 0).
    glide(bar_->maximum() == 0 ? 0.0 : value_, target, 0);
}

void StatusBar::glide(double start, double target, int step) {
    glide_after_id_ = nullptr;
    if (!may_move()) return;
    if (step > GLIDE_STEPS) {
        show_fraction(target);
        return;
    }
    show_fraction(start + (target - start) * ui_motion::ease_out_cubic(double(step) / GLIDE_STEPS));
    glide_after_id_ = jobs_.after(GLIDE_STEP_MS, [this, start, target, step] { glide(start, target, step + 1); });
}

void StatusBar::status_changed() {
    jobs_.cancel(flash_after_id_);
    if (!may_move()) {
        set_text_color(TEXT2);
        return;
    }
    flash_step(0);
}

void StatusBar::flash_step(int step) {
    flash_after_id_ = nullptr;
    if (!may_move()) return;
    if (step > FLASH_STEPS) {
        set_text_color(TEXT2);
        return;
    }
    set_text_color(ui_motion::blend_hex(ACCENT, TEXT2, ui_motion::ease_out_cubic(double(step) / FLASH_STEPS)));
    flash_after_id_ = jobs_.after(FLASH_STEP_MS, [this, step] { flash_step(step + 1); });
}

void StatusBar::settle() {
    jobs_.cancel(flash_after_id_);
    jobs_.cancel(glide_after_id_);
    dot_->set_color(ACCENT);
    set_text_color(TEXT2);
    bar_->setRange(0, BAR_RANGE);
    if (activity_.busy() && !has_value_) show_fraction(PROGRESS_WAITING_SLIVER);
    else show_fraction(has_value_ ? target_ : 0.0);
}

}  // namespace app
