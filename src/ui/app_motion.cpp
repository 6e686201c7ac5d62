// The window's motion that follows the animations preference: the status
// flash, the progress glide, stopping everything, and the switch.
#include <QLayout>
#include <QPainter>
#include <QPen>

#include <cmath>

#include "app.h"
#include "ui_fonts.h"
#include "ui_motion.h"
#include "ui_preferences.h"

namespace app {
namespace {

constexpr int FLASH_STEPS = 14, FLASH_STEP_MS = 16;
constexpr int GLIDE_STEPS = 8, GLIDE_STEP_MS = 18;
constexpr int FADE_STEPS = 22, FADE_STEP_MS = 10;
constexpr int SLIDE_STEPS = 14, SLIDE_STEP_MS = 16, SLIDE_FROM_PX = 24;
constexpr int AMBIENT_IDLE_MS = 400, AMBIENT_BUSY_MS = 130;
constexpr double AMBIENT_PHASE_STEP = 0.49;  // about 12.8 steps, 1.7 s, per breath

void set_text_color(QLabel* label, const QString& color) {
    label->setStyleSheet(QString("color: %1; background: transparent; border: none;").arg(color));
}

}  // namespace

// ---- the switch -------------------------------------------------------------------

AnimationSwitch::AnimationSwitch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setText("Плавные анимации");
    setFont(ui_fonts::font(10, true));
    setAttribute(Qt::WA_Hover);
}

QSize AnimationSwitch::sizeHint() const {
    return {TRACK_WIDTH + 10 + fontMetrics().horizontalAdvance(text()), std::max(TRACK_HEIGHT, fontMetrics().height()) + 4};
}

void AnimationSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track(0, (height() - TRACK_HEIGHT) / 2.0, TRACK_WIDTH, TRACK_HEIGHT);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(isChecked() ? ACCENT : LINE));
    painter.drawRoundedRect(track, TRACK_HEIGHT / 2.0, TRACK_HEIGHT / 2.0);
    if (hasFocus()) {  // the window's focus ring, around the track
        painter.setPen(QPen(QColor(isChecked() ? ACCENT_BORDER : ACCENT), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(track.adjusted(1, 1, -1, -1), TRACK_HEIGHT / 2.0 - 1, TRACK_HEIGHT / 2.0 - 1);
        painter.setPen(Qt::NoPen);
    }
    const double knob = TRACK_HEIGHT - 6;
    const double x = isChecked() ? track.right() - 3 - knob : track.left() + 3;
    painter.setBrush(QColor(underMouse() ? HOVER_SOFT : TEXT));
    if (isChecked() && !underMouse()) painter.setBrush(QColor(ON_ACCENT));
    painter.drawEllipse(QRectF(x, track.top() + 3, knob, knob));
    painter.setPen(QColor(TEXT));
    painter.drawText(QRect(TRACK_WIDTH + 10, 0, width() - TRACK_WIDTH - 10, height()), Qt::AlignVCenter | Qt::AlignLeft,
                     text());
}

// ---- motion -------------------------------------------------------------------------

void App::_start_motion(bool initial) {
    if (!animations_enabled || closing()) return;
    if (!_ambient_after_id) _ambient_motion_tick();
    if (initial && _window_alpha_supported) _animate_window_in();
}

void App::_animate_window_in() {
    _cancel_motion_after(_window_fade_after_id);
    _fade_step(0);
}

void App::_fade_step(int step) {
    _window_fade_after_id = nullptr;
    if (closing() || !animations_enabled || !window()) return;
    const double opacity = step >= FADE_STEPS ? 1.0 : ui_motion::ease_out_cubic(double(step) / FADE_STEPS);
    window()->setWindowOpacity(opacity);
    // Qt keeps opacity in 1/255 steps; anything further off means the platform refused it.
    if (std::abs(window()->windowOpacity() - opacity) > 0.01) {
        _window_alpha_supported = false;
        window()->setWindowOpacity(1.0);
        return;
    }
    if (step < FADE_STEPS) _window_fade_after_id = _after(FADE_STEP_MS, [this, step] { _fade_step(step + 1); });
}

void App::_ambient_motion_tick() {
    _ambient_after_id = nullptr;
    if (closing() || !animations_enabled) return;
    try {
        if (!busy()) {
            _motion_phase = 0.0;
            _paint_letter_tile(ACCENT);
            if (status_dot) status_dot->set_color(DOT_IDLE);
            _ambient_after_id = _after(AMBIENT_IDLE_MS, [this] { _ambient_motion_tick(); });
            return;
        }
        _motion_phase += AMBIENT_PHASE_STEP;
        const double amount = ui_motion::pulse_amount(_motion_phase);
        _paint_letter_tile(ui_motion::blend_hex(ACCENT_HOVER, LOGO_PULSE, 0.1 + 0.22 * amount));
        if (status_dot) status_dot->set_color(ui_motion::blend_hex(DOT_BUSY, ACCENT, amount));
        _ambient_after_id = _after(AMBIENT_BUSY_MS, [this] { _ambient_motion_tick(); });
    } catch (const std::exception&) {
        // A painting failure is not worth a message: the window simply stays still.
        _cancel_motion_after(_ambient_after_id);
    }
}

void App::_paint_letter_tile(const QString& color) {
    // The lock-up image keeps its own background; restyling an unchanged tile would cost a re-polish.
    if (!brand_logo || _brand_logo_is_image || color == letter_tile_color_) return;
    letter_tile_color_ = color;
    brand_logo->setStyleSheet(QString("background: %1; color: %2; border-radius: 10px;").arg(color, ON_ACCENT));
}

int App::_page_offset(Page name) const {
    const auto it = _pages.find(name);
    if (it == _pages.end()) return 0;
    return it->second->x() - _pages_container->layout()->contentsMargins().left();
}

void App::_slide_page_step(Page name, int step) {
    _page_after_id = nullptr;
    if (name != _current_page || closing() || !animations_enabled) return;
    auto* page = _pages.at(name);
    const int left = _pages_container->layout()->contentsMargins().left();
    const int offset =
        step >= SLIDE_STEPS
            ? 0
            : int(std::nearbyint(SLIDE_FROM_PX * (1.0 - ui_motion::ease_out_cubic(double(step) / SLIDE_STEPS))));
    page->move(left + offset, page->y());
    if (step < SLIDE_STEPS) _page_after_id = _after(SLIDE_STEP_MS, [this, name, step] { _slide_page_step(name, step + 1); });
}

void App::_on_status_text_changed() {
    if (!status_label) return;
    _cancel_motion_after(_status_flash_after_id);
    if (!animations_enabled || closing()) {
        set_text_color(status_label, TEXT2);
        return;
    }
    _flash_step(0);
}

void App::_flash_step(int step) {
    _status_flash_after_id = nullptr;
    if (!status_label || !animations_enabled || closing()) return;
    if (step > FLASH_STEPS) {
        set_text_color(status_label, TEXT2);
        return;
    }
    set_text_color(status_label, ui_motion::blend_hex(ACCENT, TEXT2, ui_motion::ease_out_cubic(double(step) / FLASH_STEPS)));
    _status_flash_after_id = _after(FLASH_STEP_MS, [this, step] { _flash_step(step + 1); });
}

void App::_glide_progress(double start, double target, int step) {
    _progress_after_id = nullptr;
    if (!animations_enabled || closing()) return;
    if (step > GLIDE_STEPS) {
        show_progress(target);
        return;
    }
    show_progress(start + (target - start) * ui_motion::ease_out_cubic(double(step) / GLIDE_STEPS));
    _progress_after_id = _after(GLIDE_STEP_MS, [this, start, target, step] { _glide_progress(start, target, step + 1); });
}

void App::_stop_motion() {
    for (QPointer<QTimer>* slot : {&_window_fade_after_id, &_ambient_after_id, &_page_after_id, &_status_flash_after_id,
                                   &_progress_after_id})
        _cancel_motion_after(*slot);
    if (window() && window()->windowOpacity() != 1.0) window()->setWindowOpacity(1.0);
    _paint_letter_tile(ACCENT);
    if (status_dot) status_dot->set_color(ACCENT);
    if (status_label) set_text_color(status_label, TEXT2);
    if (_current_page) {
        auto* page = _pages.at(*_current_page);
        page->move(_pages_container->layout()->contentsMargins().left(), page->y());
        _apply_nav_state(*_current_page);
    }
    progress->setRange(0, 1000);
    if (busy() && !_progress_has_value) show_progress(PROGRESS_WAITING_SLIVER);
    else show_progress(_progress_has_value ? _progress_target : 0.0);
}

void App::_toggle_animations() {
    const bool requested = animations_switch->isChecked();
    const bool previous = animations_enabled;
    try {
        ui_preferences::save_animations_enabled(requested, _preferences_file());
    } catch (const std::exception& e) {
        const QSignalBlocker quiet(animations_switch);
        animations_switch->setChecked(previous);
        dialogs().error(root, "Не удалось сохранить настройку", QString::fromUtf8(e.what()));
        return;
    }
    animations_enabled = requested;
    if (requested) {
        _start_motion();
        if (busy() && !_progress_has_value) start_marquee();
    } else {
        _stop_motion();
    }
    if (!busy()) status_var.set(requested ? "Плавные анимации включены." : "Плавные анимации отключены.");
}

std::filesystem::path App::_preferences_file() const {
    return options_.preferences_file.empty() ? ui_preferences::preferences_path() : options_.preferences_file;
}

}  // namespace app
