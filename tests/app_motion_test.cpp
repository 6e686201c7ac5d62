// The animations preference in the window: the switch, saving it, stopping
// and restarting the motion; the status flash and the progress glide.
#include <gtest/gtest.h>

#include <QMainWindow>
#include <QProgressBar>

#include "app.h"
#include "fakes/scripted_dialogs.h"
#include "test_support.h"
#include "ui_preferences.h"

namespace {

using test_support::TempDir;
using test_support::wait_until;

class MotionTest : public ::testing::Test {
protected:
    TempDir tmp;
    std::shared_ptr<fakes::ScriptedDialogs> dialogs = std::make_shared<fakes::ScriptedDialogs>();
    QPointer<QMainWindow> window = new QMainWindow;
    std::unique_ptr<app::App> app;

    void build() {
        app::Options options;
        options.preferences_file = tmp / "ui_preferences.json";
        app = std::make_unique<app::App>(window, dialogs, options);
    }
    ~MotionTest() override {
        app.reset();
        delete window.data();
    }
    QString status_color() const { return app->status_label->styleSheet().section("color: ", 1).section(';', 0, 0); }
};

TEST_F(MotionTest, TheStoredChoiceIsReadAtStartAndTheSwitchSavesIt) {
    ui_preferences::save_animations_enabled(false, tmp / "ui_preferences.json");
    build();
    EXPECT_FALSE(app->animations_enabled);
    EXPECT_FALSE(app->animations_switch->isChecked());
    app->_set_busy(true);
    EXPECT_EQ(app->progress->maximum(), 1000);  // no marquee with animations off: the sliver
    EXPECT_EQ(app->progress->value(), 140);
    app->animations_switch->setChecked(true);
    EXPECT_TRUE(app->animations_enabled);
    EXPECT_TRUE(ui_preferences::load_animations_enabled(tmp / "ui_preferences.json"));
    EXPECT_EQ(app->progress->maximum(), 0);  // the marquee runs again
    app->animations_switch->setChecked(false);
    EXPECT_EQ(app->progress->value(), 140);
    EXPECT_FALSE(ui_preferences::load_animations_enabled(tmp / "ui_preferences.json"));
    app->_set_busy(false);
    app->animations_switch->setChecked(true);
    EXPECT_EQ(app->status_var.get(), "Плавные анимации включены.");
}

TEST_F(MotionTest, AFailedSaveKeepsThePreviousState) {
    build();
    std::filesystem::create_directories(tmp / "ui_preferences.json");  // a folder where the file should be
    app->animations_switch->setChecked(false);
    EXPECT_TRUE(app->animations_enabled);
    EXPECT_TRUE(app->animations_switch->isChecked());
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->shown[0].title, "Не удалось сохранить настройку");
}

TEST_F(MotionTest, StatusFlashesInTheAccentThenSettles) {
    build();
    app->status_var.set("Работаем…");
    EXPECT_EQ(status_color(), app::ACCENT);
    EXPECT_TRUE(wait_until([&] { return status_color() == app::TEXT2; }));
    app->animations_switch->setChecked(false);
    app->status_var.set("Тихо.");
    EXPECT_EQ(status_color(), app::TEXT2);  // no flash with animations off
}

}  // namespace
