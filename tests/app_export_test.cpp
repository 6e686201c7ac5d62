// Saving packages to the computer from the window: a library row and a
// search result propose one file name, and several selected rows go into
// one folder, each app saved and one box at the end.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeView>
#include <QTreeWidget>

#include <vector>

#include <nlohmann/json.hpp>

#include "device/device.h"
#include "fakes/fake_device_backend.h"
#include "fakes/scripted_dialogs.h"
#include "fakes/scripted_runner.h"
#include "fakes/zip_builder.h"
#include "test_support.h"
#include "ui/app.h"
#include "ui/apps_table.h"
#include "window_find.h"
#include "window_under_test.h"
#include "phone_lists.h"
#include "signed_in.h"

namespace {

using nlohmann::json;
using test_support::wait_until;
using window_find::child;

class ExportInWindow : public ::testing::Test, protected test_window::WindowUnderTest {
protected:
    test_support::TempDir tmp;
    std::shared_ptr<fakes::FakeDeviceBackend> fake = std::make_shared<fakes::FakeDeviceBackend>();
    std::shared_ptr<fakes::ScriptedRunner> runner = std::make_shared<fakes::ScriptedRunner>();
    std::shared_ptr<fakes::ScriptedLookup> lookup = std::make_shared<fakes::ScriptedLookup>();

    void SetUp() override {
        fakes::FakePhone phone;
        phone.serial = "UDID-A";
        fake->phones.push_back(phone);
        runner->effect("download", [](const std::vector<std::string>& argv) {
            fakes::write_app_package(fakes::argument_after(argv, "-o"), "com.example.any", "Any", "1.0");
        });
        runner->script("download", {R"({"level":"info","output":"x","purchased":false,"success":true})"});
        app::Options options;
        options.store = fakes::scripted_store(tmp.path(), runner, lookup);
        options.devices = std::make_shared<device::Service>(fake);
        options.preferences_file = tmp / "ui_preferences.json";
        build_app(options);
        show_active();
        app->show_page(app::Page::Library);
        app->work().devices().adopt({{"UDID-A", QString("iPhone")}});
        test_support::keep_session(*runner);
        ASSERT_TRUE(test_support::sign_in_from_session(app->work().apple_id()));
    }
    // The phone's offloaded records, read as the library's refresh reads them.
    void phone_keeps_in_cloud(std::vector<test_support::ListedApp> records) {
        test_support::phone_lists(fake->phones.front(), {}, records);
        app->work().library().refresh();
        ASSERT_TRUE(wait_until([&] {
            return !app->work().activity().busy() && app->work().devices().cloud_apps_var.get().size() == records.size();
        }));
    }
    void select_all_rows() { child<QPushButton>(*app, "cloud_select_all_btn")->click(); }
    const fakes::ShownDialog* last_of(const char* kind) const {
        for (auto it = dialogs->shown.rbegin(); it != dialogs->shown.rend(); ++it)
            if (it->kind == kind) return &*it;
        return nullptr;
    }
};

// The file is named by the app's bundle ID, whichever road it was saved from.
TEST_F(ExportInWindow, ARowAndASearchResultProposeOneName) {
    phone_keeps_in_cloud({{"Telegram", "ph.telegra.Telegraph", "10.0"}});
    select_all_rows();
    dialogs->file_answers = {std::nullopt, std::nullopt};  // the user cancels both save dialogs
    child<QPushButton>(*app, "cloud_download_btn")->click();
    ASSERT_TRUE(last_of("save"));
    const QString from_the_library = last_of("save")->text;
    runner->script("search", {json{{"level", "info"},
                                   {"count", 1},
                                   {"apps", json::array({{{"id", 686449807}, {"bundleID", "ph.telegra.Telegraph"},
                                                          {"name", "Telegram Messenger"}, {"version", "10.0"}, {"price", 0}}})}}
                                  .dump()});
    child<QPushButton>(*app, "find_in_store_btn")->click();
    auto* search = window->findChild<QDialog*>("store_search_dialog");
    ASSERT_TRUE(search);
    auto* field = search->findChild<QLineEdit*>("store_search_entry");
    field->setText("telegram");
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(field, &enter);
    ASSERT_TRUE(wait_until([&] { return search->findChild<QTreeWidget*>("store_search_results")->topLevelItemCount() == 1; }));
    search->findChild<QPushButton*>("store_search_download")->click();
    const QString from_the_search = last_of("save")->text;
    EXPECT_TRUE(from_the_library.endsWith("/ph.telegra.Telegraph.ipa")) << from_the_library.toStdString();
    EXPECT_EQ(from_the_search, from_the_library);
    EXPECT_FALSE(app->work().activity().busy());
}

// Several rows selected: one folder question, every app saved into it under
// its own name, one box that says how many and why not the rest.
TEST_F(ExportInWindow, SeveralRowsAreEachSavedIntoOneFolder) {
    lookup->known = {{"com.notion.id", 501}, {"com.example.weather", 555}};
    phone_keeps_in_cloud(
        {{"Notion", "com.notion.id", "1.0"}, {"Weather", "com.example.weather", "2.0"}, {"Gone", "com.example.gone", "1.0"}});
    select_all_rows();
    const auto folder = tmp / "chosen";
    std::filesystem::create_directories(folder);
    dialogs->folder_answers = {QString::fromStdString(folder.string())};
    child<QPushButton>(*app, "cloud_download_btn")->click();
    ASSERT_TRUE(wait_until([&] { return !app->work().activity().busy() && last_of("warning"); }, std::chrono::seconds(20)));
    EXPECT_EQ(last_of("save"), nullptr);
    ASSERT_TRUE(last_of("folder"));
    EXPECT_EQ(last_of("folder")->title, "Сохранить 3 IPA в папку");
    EXPECT_EQ(last_of("warning")->title, "IPA сохранены");
    EXPECT_EQ(last_of("warning")->text,
              QString("Сохранено 2 из 3 в папку:\n\n%1\n\n«Gone»: App ID не найден: приложение могло быть удалено из App Store.")
                  .arg(QString::fromStdString(folder.string())));
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / "com.notion.id.ipa"));
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / "com.example.weather.ipa"));
    EXPECT_FALSE(std::filesystem::exists(folder / "com.example.gone.ipa"));
    // The working copies go, as after one save.
    EXPECT_TRUE(std::filesystem::is_empty(app->work().store()->config().downloads_dir()));
    EXPECT_EQ(app->work().activity().status_var.get(), "Сохранено IPA на компьютере: 2 из 3.");
}

}  // namespace
