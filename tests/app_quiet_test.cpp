// The keyboard stays where the user put it while work runs: a control the
// busy state turns off keeps the focus, inert, instead of Qt walking the
// focus through the window and back (each step a screen reader announces);
// a click on the navigation leaves no control with a ring.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QMainWindow>
#include <QPushButton>

#include <atomic>
#include <future>
#include <mutex>

#include "device/device.h"
#include "fakes/fake_device_backend.h"
#include "test_support.h"
#include "ui/app.h"
#include "ui/ui_scroll.h"
#include "ui/ui_focus.h"
#include "window_find.h"
#include "window_under_test.h"

namespace {

using plist_value::Dict;
using plist_value::Value;
using test_support::wait_until;
using window_find::child;

class QuietTest : public ::testing::Test, protected test_window::WindowUnderTest {
protected:
    std::shared_ptr<fakes::FakeDeviceBackend> fake = std::make_shared<fakes::FakeDeviceBackend>();
    // While set, the phone's app list waits for the test to let it answer.
    // The device thread takes its own copy of the future under the lock,
    // since the test replaces it while that thread may be reading it.
    std::shared_ptr<std::promise<void>> gate;
    std::mutex gate_mutex;
    std::shared_future<void> opened;
    std::atomic<int> browses{0};

    void SetUp() override {
        fake->phones.push_back(fakes::FakePhone{});
        auto& phone = fake->phones.back();
        phone.serial = "UDID-QUIET-000001";
        phone.preflight = Dict{{"DeviceName", "Анна"}, {"ProductType", "iPhone16,2"}, {"ProductVersion", "18.1"}};
        phone.browse = [this](const device_backend::BrowseOptions&) {
            ++browses;
            std::shared_future<void> wait_for;
            {
                std::lock_guard lock(gate_mutex);
                wait_for = opened;
            }
            if (wait_for.valid()) wait_for.wait();
            return Value(Dict{{"com.a", Dict{{"CFBundleName", "Alpha"}, {"CFBundleShortVersionString", "1.0"}}}});
        };
        app::Options options;
        options.devices = std::make_shared<device::Service>(fake);
        build_app(options);
        show_active();
        app->work().devices().refresh();
        idle();
    }
    ~QuietTest() override {
        if (gate) gate->set_value();
        tear_down();
    }
    void idle() { ASSERT_TRUE(wait_until([&] { return !app->work().activity().busy(); })); }
    void hold_the_phone() {
        gate = std::make_shared<std::promise<void>>();
        std::lock_guard lock(gate_mutex);
        opened = gate->get_future().share();
    }
    void let_the_phone_answer() {
        std::exchange(gate, nullptr)->set_value();
        std::lock_guard lock(gate_mutex);
        opened = {};
    }
    void key(QWidget* target, int code) {
        QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier);
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, code, Qt::NoModifier);
        QApplication::sendEvent(target, &release);
        test_support::drain_events();
    }
    void focus(QWidget* w) {
        w->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(wait_until([&] { return w->hasFocus(); }));
    }
};

// The button the user pressed keeps the keyboard through its work: it looks
// off and takes no presses, and no focus moves at all, there or back.
TEST_F(QuietTest, TheButtonThatStartedTheWorkKeepsTheKeyboardInertUntilItEnds) {
    auto* refresh = child<QPushButton>(*app, "apps_refresh_btn");
    focus(refresh);
    int moves = 0;
    const auto watch = QObject::connect(qApp, &QApplication::focusChanged, [&] { ++moves; });
    hold_the_phone();
    const int before = browses;
    key(refresh, Qt::Key_Space);
    ASSERT_TRUE(wait_until([&] { return app->work().activity().busy() && browses > before; }));
    EXPECT_TRUE(refresh->hasFocus());
    EXPECT_TRUE(ui_focus::held(refresh));
    EXPECT_FALSE(child<QPushButton>(*app, "delete_btn")->isEnabled());  // the others are really off
    int presses = 0;
    const auto count = QObject::connect(refresh, &QPushButton::clicked, [&] { ++presses; });
    key(refresh, Qt::Key_Space);
    key(refresh, Qt::Key_Return);
    refresh->setFocus();  // a click's press is swallowed too: nothing to press
    EXPECT_EQ(presses, 0);
    let_the_phone_answer();
    idle();
    QObject::disconnect(count);
    QObject::disconnect(watch);
    EXPECT_EQ(moves, 0);
    EXPECT_TRUE(refresh->hasFocus());
    EXPECT_TRUE(refresh->isEnabled());
    EXPECT_FALSE(ui_focus::held(refresh));
}

// A refresh the user did not start (the periodic one) moves nothing either,
// whichever control waits with the keyboard, the device list included.
TEST_F(QuietTest, APeriodicRefreshMovesNoFocus) {
    for (const char* name : {"apps_refresh_btn", "device_combo", "install_btn"}) {
        SCOPED_TRACE(name);
        auto* w = child<QWidget>(*app, name);
        focus(w);
        int moves = 0;
        const auto watch = QObject::connect(qApp, &QApplication::focusChanged, [&] { ++moves; });
        hold_the_phone();
        app->work().devices().auto_refresh_tick();
        ASSERT_TRUE(wait_until([&] { return app->work().activity().busy(); }));
        EXPECT_TRUE(ui_focus::held(w));
        let_the_phone_answer();
        idle();
        QObject::disconnect(watch);
        EXPECT_EQ(moves, 0);
        EXPECT_TRUE(w->hasFocus() && w->isEnabled());
    }
}

// Leaving a held control with Tab turns it really off; the work's end turns
// it on again where the keyboard now is.
TEST_F(QuietTest, TabbingAwayFromAHeldControlTurnsItOff) {
    auto* refresh = child<QPushButton>(*app, "apps_refresh_btn");
    focus(refresh);
    hold_the_phone();
    key(refresh, Qt::Key_Space);
    ASSERT_TRUE(wait_until([&] { return app->work().activity().busy(); }));
    key(refresh, Qt::Key_Backtab);
    EXPECT_FALSE(refresh->hasFocus());
    EXPECT_FALSE(refresh->isEnabled());
    EXPECT_FALSE(ui_focus::held(refresh));
    QWidget* now = window->focusWidget();
    let_the_phone_answer();
    idle();
    EXPECT_TRUE(refresh->isEnabled());
    EXPECT_EQ(window->focusWidget(), now);
}

// A click on the navigation shows the page with no control ringed; the
// keyboard then starts from the page. Pressed from the keyboard, the entry
// keeps it.
TEST_F(QuietTest, ThePageAClickChoseTakesTheKeyboardWithoutARing) {
    auto* combo = child<QComboBox>(*app, "device_combo");
    focus(combo);
    child<QPushButton>(*app, "nav_cloud")->click();  // a click: the entry does not take the keyboard
    test_support::drain_events();
    EXPECT_EQ(window->focusWidget(), child<ui_scroll::VerticalScrollFrame>(*app, "page_cloud"));

    app->show_page(app::Page::Install);
    focus(child<QPushButton>(*app, "nav_apple"));
    child<QPushButton>(*app, "nav_cloud")->click();  // clicked while another entry had the keyboard
    test_support::drain_events();
    EXPECT_EQ(window->focusWidget(), child<ui_scroll::VerticalScrollFrame>(*app, "page_cloud"));

    auto* install_entry = child<QPushButton>(*app, "nav_install");

    focus(install_entry);
    key(install_entry, Qt::Key_Space);
    EXPECT_EQ(app->current_page(), app::Page::Install);
    EXPECT_TRUE(install_entry->hasFocus());
}

}  // namespace
