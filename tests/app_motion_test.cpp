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
#include "fakes/manual_clock.h"
#include "fakes/scripted_dialogs.h"
#include "test_support.h"
#include "window_under_test.h"
#include "window_find.h"
#include "ui/ui_preferences.h"

namespace {

using window_find::child;
using Timer = motion_clock::Timer;

using test_support::TempDir;
using test_support::wait_until;

class MotionTest : public ::testing::Test, protected test_window::WindowUnderTest {
protected:
    // The window goes before what the fixture made for it (its folder, its store).
    ~MotionTest() override { tear_down(); }
    TempDir tmp;
    // The test decides when the window's motion steps.
    std::shared_ptr<fakes::ManualClock> clock = std::make_shared<fakes::ManualClock>();

    void build() {
        app::Options options;
        options.preferences_file = tmp / "ui_preferences.json";
        options.motion_clock = clock;
        build_app(options);
    }
    void build_shown() {
        build();
        window->show();
        test_support::drain_events();
    }
    bool still() const { return !app->moving(); }
    QString status_color() const { return child<QLabel>(*app, "status_label")->styleSheet().section("color: ", 1).section(';', 0, 0); }
};

TEST_F(MotionTest, TheStoredChoiceIsReadAtStartAndTheSwitchSavesIt) {
    ui_preferences::save_animations_enabled(false, tmp / "ui_preferences.json");
    build();
    EXPECT_FALSE(app->animations_enabled());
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
    EXPECT_TRUE(app->animations_enabled());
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
    EXPECT_TRUE(app->animations_enabled());
    EXPECT_TRUE(child<QAbstractButton>(*app, "animations_switch")->isChecked());
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->shown[0].title, "Не удалось сохранить настройку");
}

TEST_F(MotionTest, StatusFlashesInTheAccentThenSettles) {
    build();
    app->work().activity().say("Работаем…");
    EXPECT_EQ(status_color(), app::ACCENT);
    EXPECT_TRUE(wait_until([&] { return status_color() == app::TEXT2; }));
    child<QAbstractButton>(*app, "animations_switch")->setChecked(false);
    app->work().activity().say("Тихо.");
    EXPECT_EQ(status_color(), app::TEXT2);  // no flash with animations off
}

TEST_F(MotionTest, PagesSlideInFromTheRightAndASecondSwitchWins) {
    build_shown();
    // A page's slide, step by step, on a page already laid out once.
    app->show_page(app::Page::Library);
    clock->finish(Timer::PageSlide);
    app->show_page(app::Page::Install);
    std::vector<int> offsets{app->page_offset(app::Page::Install)};
    while (clock->pending(Timer::PageSlide)) {
        clock->fire(Timer::PageSlide);
        offsets.push_back(app->page_offset(app::Page::Install));
    }
    EXPECT_EQ(offsets, (std::vector<int>{24, 19, 15, 12, 9, 6, 4, 3, 2, 1, 1, 0, 0, 0, 0}));

    app->show_page(app::Page::Library);
    EXPECT_EQ(app->page_offset(app::Page::Library), 24);
    ASSERT_TRUE(clock->pending(Timer::PageSlide));
    EXPECT_EQ(clock->delay(Timer::PageSlide), 16);
    app->show_page(app::Page::AppleId);
    clock->finish(Timer::PageSlide);
    EXPECT_EQ(app->page_offset(app::Page::AppleId), 0);
    EXPECT_TRUE(child<ui_scroll::VerticalScrollFrame>(*app, "page_apple")->isVisible());
    EXPECT_FALSE(child<ui_scroll::VerticalScrollFrame>(*app, "page_cloud")->isVisible());

    // Switched off mid-slide: the page stands where it belongs at once.
    app->show_page(app::Page::Install);
    child<QAbstractButton>(*app, "animations_switch")->setChecked(false);
    EXPECT_EQ(app->page_offset(app::Page::Install), 0);
    EXPECT_TRUE(still());
}

TEST_F(MotionTest, TheDotBreathesOnlyWhileBusy) {
    build_shown();
    ASSERT_TRUE(clock->pending(Timer::Ambient));
    EXPECT_EQ(clock->delay(Timer::Ambient), 400);
    EXPECT_EQ(child<app::StatusDot>(*app, "status_dot")->color(), app::DOT_IDLE);
    const QString first_breath = ui_motion::blend_hex(app::DOT_BUSY, app::ACCENT, ui_motion::pulse_amount(0.49));
    app->work().activity().set_busy(true);
    clock->fire(Timer::Ambient);
    EXPECT_EQ(child<app::StatusDot>(*app, "status_dot")->color(), first_breath);
    ASSERT_TRUE(clock->pending(Timer::Ambient));
    EXPECT_EQ(clock->delay(Timer::Ambient), 130);
    clock->fire(Timer::Ambient);
    EXPECT_EQ(child<app::StatusDot>(*app, "status_dot")->color(), ui_motion::blend_hex(app::DOT_BUSY, app::ACCENT, ui_motion::pulse_amount(0.98)));
    app->work().activity().set_busy(false);
    clock->fire(Timer::Ambient);
    EXPECT_EQ(child<app::StatusDot>(*app, "status_dot")->color(), app::DOT_IDLE);
    // The next busy spell breathes from the start again.
    app->work().activity().set_busy(true);
    clock->fire(Timer::Ambient);
    EXPECT_EQ(child<app::StatusDot>(*app, "status_dot")->color(), first_breath);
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
    app->work().activity().say("Работаем…");
    app->work().activity().set_progress(40);
    app->show_page(app::Page::Library);
    EXPECT_TRUE(still());
    EXPECT_EQ(child<app::StatusDot>(*app, "status_dot")->color(), app::ACCENT);
    EXPECT_EQ(child<QProgressBar>(*app, "progress")->value(), 400);
    EXPECT_EQ(app->page_offset(app::Page::Library), 0);

    // On again: the ambient motion starts, without a fade.
    child<QAbstractButton>(*app, "animations_switch")->setChecked(true);
    EXPECT_TRUE(clock->pending(Timer::Ambient));
    EXPECT_FALSE(clock->pending(Timer::WindowFade));
}

TEST_F(MotionTest, TheWindowFadesInWhereTheWindowCanFade) {
    build_shown();
    // The test platform may have no opacity of its own: the first step finds out.
    app->animate_window_in();
    ASSERT_TRUE(clock->pending(Timer::WindowFade) || !app->window_fades());
    if (app->window_fades()) {
        EXPECT_EQ(window->windowOpacity(), 0.0);
        EXPECT_EQ(clock->delay(Timer::WindowFade), 10);
        clock->finish(Timer::WindowFade);
    }
    // Faded in, or found unable to fade and shown at once: never left see-through.
    EXPECT_EQ(window->windowOpacity(), 1.0);
    app->animate_window_in();
    child<QAbstractButton>(*app, "animations_switch")->setChecked(false);
    EXPECT_EQ(window->windowOpacity(), 1.0);
    EXPECT_FALSE(clock->pending(Timer::WindowFade));
}

TEST_F(MotionTest, TheLockupImageKeepsItsLookWhateverTheMotion) {
    build_shown();
    if (child<QLabel>(*app, "brand_logo")->pixmap().isNull()) GTEST_SKIP() << "no lock-up image on this platform";
    const QString look = child<QLabel>(*app, "brand_logo")->styleSheet();
    app->work().activity().set_busy(true);
    clock->fire(Timer::Ambient);
    child<QAbstractButton>(*app, "animations_switch")->setChecked(false);
    EXPECT_EQ(child<QLabel>(*app, "brand_logo")->styleSheet(), look);
}

}  // namespace

namespace {

// The program's clock: arming a timer again replaces its step, and a
// cancelled or replaced step never runs; none runs once closing began.
TEST(WindowClock, OnlyTheLastArmedStepRunsAndNoneOnceClosing) {
    workflow::Jobs jobs{[](std::exception_ptr) {}};
    auto clock = motion_clock::event_loop_clock(jobs);
    std::vector<std::string> ran;
    clock->arm(motion_clock::Timer::Relayout, 0, [&] { ran.push_back("first"); });
    clock->arm(motion_clock::Timer::Relayout, 0, [&] { ran.push_back("second"); });
    clock->arm(motion_clock::Timer::PageSlide, 0, [&] { ran.push_back("cancelled"); });
    clock->cancel(motion_clock::Timer::PageSlide);
    EXPECT_FALSE(clock->pending(motion_clock::Timer::PageSlide));
    ASSERT_TRUE(wait_until([&] { return !clock->pending(motion_clock::Timer::Relayout); }));
    test_support::drain_events();
    EXPECT_EQ(ran, std::vector<std::string>{"second"});
    // A step may arm its timer again.
    clock->arm(motion_clock::Timer::Ambient, 0, [&] {
        ran.push_back("tick");
        if (ran.size() < 4) clock->arm(motion_clock::Timer::Ambient, 0, [&] { ran.push_back("tock"); });
    });
    ASSERT_TRUE(wait_until([&] { return ran.size() == 3; }));
    clock->arm(motion_clock::Timer::Ambient, 0, [&] { ran.push_back("late"); });
    jobs.begin_closing();
    test_support::drain_events();
    EXPECT_EQ(ran.back(), "tock");
}

}  // namespace
