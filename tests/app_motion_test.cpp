// The animations preference in the window: the switch, saving it, stopping
// and restarting the motion; the status flash and the progress glide.
#include <gtest/gtest.h>

#include <algorithm>

#include <QAbstractAnimation>
#include <QMainWindow>
#include <QProgressBar>
#include <QTimer>

#include "ui/ui_motion.h"

#include "ui/app.h"
#include "ui/status_bar.h"
#include "fakes/scripted_dialogs.h"
#include "test_support.h"
#include "window_under_test.h"
#include "window_find.h"
#include "ui/ui_preferences.h"

namespace {

using window_find::child;

using test_support::TempDir;
using test_support::wait_until;

class MotionTest : public ::testing::Test, protected test_window::WindowUnderTest {
protected:
    // The window goes before what the fixture made for it (its folder, its store).
    ~MotionTest() override { tear_down(); }
    TempDir tmp;

    void build() {
        app::Options options;
        options.preferences_file = tmp / "ui_preferences.json";
        build_app(options);
    }
    void build_shown() {
        build();
        window->show();
        test_support::drain_events();
    }
    // Every slot an animation keeps its next step in.
    std::vector<QPointer<QTimer>> motion_slots() const {
        return {app->_window_fade_after_id, app->_ambient_after_id, app->_page_after_id};
    }
    bool still() const { return !app->moving(); }
    // Runs the pending step of a slot now, as its timer would.
    static void fire(QPointer<QTimer>& slot) {
        ASSERT_TRUE(slot);
        QPointer<QTimer> pending = slot;
        pending->start(0);
        ASSERT_TRUE(wait_until([&] { return !pending; }));
    }
    QString status_color() const { return child<QLabel>(*app, "status_label")->styleSheet().section("color: ", 1).section(';', 0, 0); }
};

TEST_F(MotionTest, TheStoredChoiceIsReadAtStartAndTheSwitchSavesIt) {
    ui_preferences::save_animations_enabled(false, tmp / "ui_preferences.json");
    build();
    EXPECT_FALSE(app->animations_enabled);
    EXPECT_FALSE(child<QAbstractButton>(*app, "animations_switch")->isChecked());
    app->work().activity().set_busy(true);
    EXPECT_EQ(child<QProgressBar>(*app, "progress")->maximum(), 1000);  // no marquee with animations off: the sliver
    EXPECT_EQ(child<QProgressBar>(*app, "progress")->value(), 140);
    app->work().activity().set_progress(-5);
    EXPECT_EQ(child<QProgressBar>(*app, "progress")->value(), 0);
    app->work().activity().set_progress(0);
    EXPECT_EQ(child<QProgressBar>(*app, "progress")->maximum(), 1000);  // still no marquee
    app->work().activity().set_busy(true);
    EXPECT_EQ(child<QProgressBar>(*app, "progress")->value(), 140);
    child<QAbstractButton>(*app, "animations_switch")->setChecked(true);
    EXPECT_TRUE(app->animations_enabled);
    EXPECT_TRUE(ui_preferences::load_animations_enabled(tmp / "ui_preferences.json"));
    EXPECT_EQ(child<QProgressBar>(*app, "progress")->maximum(), 0);  // the marquee runs again
    child<QAbstractButton>(*app, "animations_switch")->setChecked(false);
    EXPECT_EQ(child<QProgressBar>(*app, "progress")->value(), 140);
    EXPECT_FALSE(ui_preferences::load_animations_enabled(tmp / "ui_preferences.json"));
    app->work().activity().set_busy(false);
    child<QAbstractButton>(*app, "animations_switch")->setChecked(true);
    EXPECT_EQ(app->work().activity().status_var.get(), "Плавные анимации включены.");
}

TEST_F(MotionTest, AFailedSaveKeepsThePreviousState) {
    build();
    std::filesystem::create_directories(tmp / "ui_preferences.json");  // a folder where the file should be
    child<QAbstractButton>(*app, "animations_switch")->setChecked(false);
    EXPECT_TRUE(app->animations_enabled);
    EXPECT_TRUE(child<QAbstractButton>(*app, "animations_switch")->isChecked());
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->shown[0].title, "Не удалось сохранить настройку");
}

TEST_F(MotionTest, StatusFlashesInTheAccentThenSettles) {
    build();
    app->work().activity().status_var.set("Работаем…");
    EXPECT_EQ(status_color(), app::ACCENT);
    EXPECT_TRUE(wait_until([&] { return status_color() == app::TEXT2; }));
    child<QAbstractButton>(*app, "animations_switch")->setChecked(false);
    app->work().activity().status_var.set("Тихо.");
    EXPECT_EQ(status_color(), app::TEXT2);  // no flash with animations off
}

TEST_F(MotionTest, PagesSlideInFromTheRightAndASecondSwitchWins) {
    build_shown();
    app->_cancel_motion_after(app->_page_after_id);  // the first page's own slide
    std::vector<int> offsets;
    for (int step = 0; step <= 14; ++step) {
        app->_slide_page_step(app::Page::Install, step);
        offsets.push_back(app->_page_offset(app::Page::Install));
        app->_cancel_motion_after(app->_page_after_id);
    }
    EXPECT_EQ(offsets, (std::vector<int>{24, 19, 15, 12, 9, 6, 4, 3, 2, 1, 1, 0, 0, 0, 0}));

    app->show_page(app::Page::Library);
    EXPECT_EQ(app->_page_offset(app::Page::Library), 24);
    ASSERT_TRUE(app->_page_after_id);
    EXPECT_EQ(app->_page_after_id->interval(), 16);
    app->show_page(app::Page::AppleId);
    EXPECT_TRUE(wait_until([&] { return !app->_page_after_id; }));
    EXPECT_EQ(app->_page_offset(app::Page::AppleId), 0);
    EXPECT_TRUE(child<ui_scroll::VerticalScrollFrame>(*app, "page_apple")->isVisible());
    EXPECT_FALSE(child<ui_scroll::VerticalScrollFrame>(*app, "page_cloud")->isVisible());

    // Switched off mid-slide: the page stands where it belongs at once.
    app->show_page(app::Page::Install);
    child<QAbstractButton>(*app, "animations_switch")->setChecked(false);
    EXPECT_EQ(app->_page_offset(app::Page::Install), 0);
    EXPECT_TRUE(still());
}

TEST_F(MotionTest, TheDotBreathesOnlyWhileBusy) {
    build_shown();
    ASSERT_TRUE(app->_ambient_after_id);
    EXPECT_EQ(app->_ambient_after_id->interval(), 400);
    EXPECT_EQ(child<app::StatusDot>(*app, "status_dot")->color(), app::DOT_IDLE);
    app->work().activity().set_busy(true);
    fire(app->_ambient_after_id);
    EXPECT_EQ(child<app::StatusDot>(*app, "status_dot")->color(), ui_motion::blend_hex(app::DOT_BUSY, app::ACCENT, ui_motion::pulse_amount(0.49)));
    ASSERT_TRUE(app->_ambient_after_id);
    EXPECT_EQ(app->_ambient_after_id->interval(), 130);
    fire(app->_ambient_after_id);
    EXPECT_EQ(child<app::StatusDot>(*app, "status_dot")->color(), ui_motion::blend_hex(app::DOT_BUSY, app::ACCENT, ui_motion::pulse_amount(0.98)));
    app->work().activity().set_busy(false);
    fire(app->_ambient_after_id);
    EXPECT_EQ(child<app::StatusDot>(*app, "status_dot")->color(), app::DOT_IDLE);
    EXPECT_EQ(app->_motion_phase, 0.0);
}

// The marquee's timer belongs to Qt's style; once the bar is idle and empty
// again it must end, or an idle window repaints the bar 30 times a second.
TEST_F(MotionTest, TheMarqueeStopsWhenTheBarGoesIdle) {
    build_shown();
    auto* bar = child<QProgressBar>(*app, "progress");
    auto marquee_running = [bar] {
        const auto timers = bar->findChildren<QAbstractAnimation*>();
        return std::any_of(timers.begin(), timers.end(),
                           [](QAbstractAnimation* a) { return a->state() == QAbstractAnimation::Running; });
    };
    app->work().activity().set_busy(true);
    ASSERT_EQ(bar->maximum(), 0);
    bar->repaint();  // the style starts the marquee's timer when it paints it
    ASSERT_TRUE(marquee_running());
    app->work().activity().set_busy(false);
    bar->repaint();
    EXPECT_EQ(bar->value(), 0);
    EXPECT_TRUE(wait_until([&] { return !marquee_running(); }));
}

TEST_F(MotionTest, WithAnimationsOffNothingWakesUp) {
    ui_preferences::save_animations_enabled(false, tmp / "ui_preferences.json");
    build_shown();
    EXPECT_TRUE(still());
    EXPECT_EQ(window->windowOpacity(), 1.0);
    app->work().activity().set_busy(true);
    app->work().activity().status_var.set("Работаем…");
    app->work().activity().set_progress(40);
    app->show_page(app::Page::Library);
    EXPECT_TRUE(still());
    EXPECT_EQ(child<app::StatusDot>(*app, "status_dot")->color(), app::ACCENT);
    EXPECT_EQ(child<QProgressBar>(*app, "progress")->value(), 400);
    EXPECT_EQ(app->_page_offset(app::Page::Library), 0);

    // On again: the ambient motion starts, without a fade.
    child<QAbstractButton>(*app, "animations_switch")->setChecked(true);
    EXPECT_TRUE(app->_ambient_after_id);
    EXPECT_FALSE(app->_window_fade_after_id);
}

TEST_F(MotionTest, TheWindowFadesInWhereTheWindowCanFade) {
    build_shown();
    app->_window_alpha_supported = true;  // the test platform has no opacity of its own
    app->_animate_window_in();
    ASSERT_TRUE(app->_window_fade_after_id || !app->_window_alpha_supported);
    if (app->_window_alpha_supported) {
        EXPECT_EQ(window->windowOpacity(), 0.0);
        EXPECT_EQ(app->_window_fade_after_id->interval(), 10);
        EXPECT_TRUE(wait_until([&] { return !app->_window_fade_after_id; }));
    }
    // Faded in, or found unable to fade and shown at once: never left see-through.
    EXPECT_EQ(window->windowOpacity(), 1.0);
    app->_window_alpha_supported = true;
    app->_animate_window_in();
    child<QAbstractButton>(*app, "animations_switch")->setChecked(false);
    EXPECT_EQ(window->windowOpacity(), 1.0);
    EXPECT_FALSE(app->_window_fade_after_id);
}

TEST_F(MotionTest, TheLockupImageKeepsItsLookWhateverTheMotion) {
    build_shown();
    if (child<QLabel>(*app, "brand_logo")->pixmap().isNull()) GTEST_SKIP() << "no lock-up image on this platform";
    const QString look = child<QLabel>(*app, "brand_logo")->styleSheet();
    app->work().activity().set_busy(true);
    fire(app->_ambient_after_id);
    child<QAbstractButton>(*app, "animations_switch")->setChecked(false);
    EXPECT_EQ(child<QLabel>(*app, "brand_logo")->styleSheet(), look);
}

}  // namespace
