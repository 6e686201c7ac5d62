// The window's motion that follows the animations preference: the fade-in,
// the breathing while busy, the page slide, stopping everything, and the switch.
#include <QLayout>

#include <cmath>

#include "ui/app.h"
#include "ui/sidebar.h"
#include "ui/status_bar.h"
#include "ui/ui_motion.h"
#include "ui/ui_preferences.h"

namespace app {
namespace {

using motion_clock::Timer;

constexpr int FADE_STEPS = 22, FADE_STEP_MS = 10;
constexpr int SLIDE_STEPS = 14, SLIDE_STEP_MS = 16, SLIDE_FROM_PX = 24;
constexpr int AMBIENT_IDLE_MS = 400, AMBIENT_BUSY_MS = 130;
constexpr double AMBIENT_PHASE_STEP = 0.49;  // about 12.8 steps, 1.7 s, per breath

}  // namespace

// ---- motion -------------------------------------------------------------------------

void MainWindow::start_motion(bool initial) {
    if (!animations_enabled_ || work_.jobs().closing()) return;
    if (!clock_->pending(Timer::Ambient)) ambient_motion_tick();
    if (initial && window_alpha_supported_) animate_window_in();
}

void MainWindow::animate_window_in() {
    clock_->cancel(Timer::WindowFade);
    window_alpha_supported_ = true;
    fade_step(0);
}

void MainWindow::fade_step(int step) {
    if (work_.jobs().closing() || !animations_enabled_ || !window()) return;
    const double opacity = step >= FADE_STEPS ? 1.0 : ui_motion::ease_out_cubic(double(step) / FADE_STEPS);
    window()->setWindowOpacity(opacity);
    // Qt keeps opacity in 1/255 steps; anything further off means the platform refused it.
    if (std::abs(window()->windowOpacity() - opacity) > 0.01) {
        window_alpha_supported_ = false;
        window()->setWindowOpacity(1.0);
        return;
    }
    if (step < FADE_STEPS) clock_->arm(Timer::WindowFade, FADE_STEP_MS, [this, step] { fade_step(step + 1); });
}

void MainWindow::ambient_motion_tick() {
    if (work_.jobs().closing() || !animations_enabled_) return;
    try {
        if (!work_.activity().busy()) {
            motion_phase_ = 0.0;
            sidebar_->paint_letter_tile(ACCENT);
            status_bar_->set_dot_color(DOT_IDLE);
            clock_->arm(Timer::Ambient, AMBIENT_IDLE_MS, [this] { ambient_motion_tick(); });
            return;
        }
        motion_phase_ += AMBIENT_PHASE_STEP;
        const double amount = ui_motion::pulse_amount(motion_phase_);
        sidebar_->paint_letter_tile(ui_motion::blend_hex(ACCENT_HOVER, LOGO_PULSE, 0.1 + 0.22 * amount));
        status_bar_->set_dot_color(ui_motion::blend_hex(DOT_BUSY, ACCENT, amount));
        clock_->arm(Timer::Ambient, AMBIENT_BUSY_MS, [this] { ambient_motion_tick(); });
    } catch (const std::exception&) {
        // A painting failure is not worth a message: the window simply stays still.
        clock_->cancel(Timer::Ambient);
    }
}

int MainWindow::page_offset(Page name) const {
    const auto it = pages_.find(name);
    if (it == pages_.end()) return 0;
    return it->second->x() - pages_container_->layout()->contentsMargins().left();
}

void MainWindow::slide_page_step(Page name, int step) {
    if (name != current_page_ || work_.jobs().closing() || !animations_enabled_) return;
    auto* page = pages_.at(name);
    const int left = pages_container_->layout()->contentsMargins().left();
    const int offset =
        step >= SLIDE_STEPS
            ? 0
            : int(std::nearbyint(SLIDE_FROM_PX * (1.0 - ui_motion::ease_out_cubic(double(step) / SLIDE_STEPS))));
    page->move(left + offset, page->y());
    if (step < SLIDE_STEPS) clock_->arm(Timer::PageSlide, SLIDE_STEP_MS, [this, name, step] { slide_page_step(name, step + 1); });
}

void MainWindow::stop_motion() {
    for (const auto timer : {Timer::WindowFade, Timer::Ambient, Timer::PageSlide}) clock_->cancel(timer);
    if (window() && window()->windowOpacity() != 1.0) window()->setWindowOpacity(1.0);
    sidebar_->paint_letter_tile(ACCENT);
    status_bar_->settle();
    if (current_page_) {
        auto* page = pages_.at(*current_page_);
        page->move(pages_container_->layout()->contentsMargins().left(), page->y());
        sidebar_->set_active(*current_page_);
    }
}

bool MainWindow::moving() const {
    return clock_->pending(Timer::WindowFade) || clock_->pending(Timer::Ambient) || clock_->pending(Timer::PageSlide) ||
           (status_bar_ && status_bar_->moving());
}

void MainWindow::toggle_animations() {
    const bool requested = sidebar_->animations_checked();
    const bool previous = animations_enabled_;
    try {
        ui_preferences::save_animations_enabled(requested, preferences_file());
    } catch (const std::exception& e) {
        sidebar_->restore_animations_switch(previous);
        work_.dialogs().error(root_, "Не удалось сохранить настройку", QString::fromUtf8(e.what()));
        return;
    }
    animations_enabled_ = requested;
    status_bar_->set_animated(requested);
    if (requested) start_motion();
    else stop_motion();
    if (!work_.activity().busy()) work_.activity().say(requested ? "Плавные анимации включены." : "Плавные анимации отключены.");
}

std::filesystem::path MainWindow::preferences_file() const {
    return options_.preferences_file.empty() ? ui_preferences::preferences_path() : options_.preferences_file;
}

}  // namespace app
