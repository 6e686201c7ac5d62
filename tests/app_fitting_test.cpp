// The newest version a phone can run, as the user meets it in the window:
// the version dialog's marks and its first choice, and the search on the
// library's download line, which the keyboard and a screen reader reach
// and which never holds up the window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTreeWidget>

#include "device/device.h"
#include "fakes/fake_device_backend.h"
#include "fakes/scripted_dialogs.h"
#include "fakes/standin_store.h"
#include "features/fitting_version.h"
#include "store/version_facts.h"
#include "test_support.h"
#include "window_under_test.h"
#include "ui/app.h"
#include "window_find.h"
#include "signed_in.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::wait_until;
using window_find::child;

class FittingInWindow : public ::testing::Test, protected test_window::WindowUnderTest {
protected:
    test_support::TempDir tmp;
    fakes::StandinWorld world{tmp.path()};
    std::shared_ptr<fakes::FakeDeviceBackend> fake = std::make_shared<fakes::FakeDeviceBackend>();
    std::shared_ptr<store::Store> store;

    void open(const json& app_in_store) {
        world.use({{"accounts", json::array({{{"email", "anna@example.com"}, {"password", "secret-pass"}}})},
                   {"catalogue", json::array({app_in_store})}});
        store = std::make_shared<store::Store>(fakes::standin_config(tmp.path()));
        store->login("anna@example.com", "secret-pass");
        fakes::FakePhone phone;
        phone.serial = "UDID-A";
        phone.preflight = plist_value::Dict{{"ProductType", "iPhone12,8"}, {"ProductVersion", "15.8"}};
        fake->phones.push_back(phone);
        app::Options options;
        options.store = store;
        options.preferences_file = tmp / "ui_preferences.json";
        options.devices = std::make_shared<device::Service>(fake);
        build_app(options);
        window->show();
        app->show_page(app::Page::Library);
        app->work().devices().adopt({{"UDID-A", QString("iPhone")}});
        app->work().devices().refresh_lists(/*silent=*/true, /*include_metadata=*/true);
        ASSERT_TRUE(test_support::sign_in_from_session(app->work().apple_id()));
        ASSERT_TRUE(wait_until([&] { return app->work().library().phone_ios() == "15.8" && !app->work().activity().busy(); }));
    }
    ~FittingInWindow() override {
        tear_down();
    }
};

TEST_F(FittingInWindow, TheVersionDialogMarksWhatIsKnownAndChoosesTheNewestThatFits) {
    const json notes = {{"bundle", "com.owned.notes"}, {"id", 103}, {"name", "Notes"}, {"version", "1.2"},
                        {"versions", json::array({{{"id", "1001"}, {"display", "1.0"}, {"date", "2023-02-01T10:00:00Z"}},
                                                  {{"id", "1002"}, {"display", "1.1"}, {"date", "2024-06-15T10:00:00Z"}},
                                                  {{"id", "1003"}, {"display", "1.2"}, {"date", "2025-01-15T10:00:00Z"}}})}};
    {
        store::VersionFacts facts(tmp / "data" / "version_facts.json");
        facts.remember(103, "1002", {"1.1", QString("15.0")});
        facts.remember(103, "1003", {"1.2", QString("17.0")});
    }
    open(notes);
    app->work().installs().choose_version(store::FoundApp{103, "com.owned.notes", "Notes", "1.2", 0});
    auto* versions = window->findChild<QDialog*>("versions_dialog");
    ASSERT_TRUE(versions && versions->isVisible());
    auto* list = versions->findChild<QTreeWidget*>("versions_list");
    ASSERT_TRUE(wait_until([&] { return list->topLevelItemCount() == 3 && list->topLevelItem(2)->text(0) == "1.0"; }));
    EXPECT_EQ(list->topLevelItem(0)->text(2), "нужна iOS 17.0");
    EXPECT_EQ(list->topLevelItem(1)->text(2), "подходит");
    EXPECT_EQ(list->topLevelItem(2)->text(2), "");  // never read: nothing is claimed
    EXPECT_EQ(list->currentItem(), list->topLevelItem(1));
    versions->reject();
}

TEST_F(FittingInWindow, TheSearchRunsOnTheDownloadLineWhichTheKeyboardReaches) {
    // Slow enough to be seen under way: each whole package takes a second.
    open({{"bundle", "com.duolingo.DuolingoMobile"}, {"id", 570060128}, {"name", "Duolingo"}, {"version", "7.44"},
          {"generated_versions", 20}, {"package_kb", 256}, {"bytes_per_second", 256 * 1024}, {"info_plist_late", true},
          {"min_ios_steps", json::array({json::array({0, "12.0"}), json::array({12, "17.0"})})}});
    app->work().library().find_fitting_version({570060128, "com.duolingo.DuolingoMobile", "Duolingo", "7.44", 0});
    auto* line = child<QLabel>(*app, "download_progress_label");
    auto* keep = child<QCheckBox>(*app, "keep_checked_versions");
    auto* cancel = child<QPushButton>(*app, "cancel_download_btn");
    // The window goes on answering while the search runs: this wait turns its event loop.
    ASSERT_TRUE(wait_until([&] { return line->text().startsWith("Проверяю версию "); }, std::chrono::seconds(20)));
    EXPECT_TRUE(line->text().contains(" из ~")) << line->text().toStdString();
    EXPECT_TRUE(keep->isVisible());
    EXPECT_TRUE(cancel->isVisible());
    for (QWidget* control : std::initializer_list<QWidget*>{keep, cancel}) {
        EXPECT_TRUE(control->focusPolicy() & Qt::TabFocus);
        EXPECT_FALSE(control->accessibleName().isEmpty() && qobject_cast<QAbstractButton*>(control)->text().isEmpty());
    }
    EXPECT_FALSE(line->accessibleName().isEmpty());
    // Space on the focused box keeps the packages the search fetches whole.
    keep->setFocus(Qt::TabFocusReason);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, " ");
    QApplication::sendEvent(keep, &press);
    QApplication::sendEvent(keep, &release);
    EXPECT_TRUE(app->work().fitting().keep_packages_var.get());
    ASSERT_TRUE(wait_until([&] { return !app->work().activity().busy() && !app->work().fitting().active(); }, std::chrono::seconds(60)));
    EXPECT_FALSE(keep->isVisible());
    ASSERT_EQ(fake->record.installed_paths.size(), 1u);
    // Kept: more packages than the one installed.
    std::size_t packages = 0;
    for (const auto& e : fs::directory_iterator(store->config().downloads_dir())) packages += e.path().extension() == ".ipa";
    EXPECT_GT(packages, 1u);
}

}  // namespace
