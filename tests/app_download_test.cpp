// An App Store download as the user sees it: its bytes under the buttons
// that started it, and Cancel, with the real store running the stand-in tool.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeView>

#include "ui/app.h"
#include "device/device.h"
#include "ui/apps_table.h"
#include "fakes/fake_device_backend.h"
#include "fakes/scripted_runner.h"
#include "fakes/scripted_dialogs.h"
#include "window_under_test.h"
#include "fakes/standin_store.h"
#include "fakes/zip_builder.h"
#include "core/process_groups.h"
#include "test_support.h"
#include "window_find.h"
#include "signed_in.h"
#include "phone_lists.h"

namespace {

using window_find::child;

using nlohmann::json;
using test_support::TempDir;
using test_support::wait_until;

// The stand-in tool's scenario with one account and one app, in a home of its own.
struct StandInScenario {
    TempDir tmp;
    test_support::ScopedEnv home{"HOME", (tmp / "home").string()};
    test_support::ScopedEnv scenario{"TARVISK_STANDIN_STORE", (tmp / "store.json").string()};
    StandInScenario(json app, json faults) {
        std::filesystem::create_directories(tmp / "home");
        const json store_file{
            {"accounts", {{{"email", "anna@example.com"}, {"password", "secret-pass"}, {"name", "Anna"}}}},
            {"catalogue", json::array({std::move(app)})},
            {"faults", std::move(faults)}};
        test_support::write_file(tmp / "store.json", store_file.dump());
    }
    // The program's store on the stand-in tool, signed in to the account.
    std::shared_ptr<store::Store> signed_in_store() {
        auto store = std::make_shared<store::Store>(fakes::standin_config(tmp.path()));
        store->login("anna@example.com", "secret-pass");
        return store;
    }
};

// A signed-in stand-in store whose one download never ends, as on a slow network.
struct SlowStore : StandInScenario {
    SlowStore()
        : StandInScenario({{"bundle", "com.example.big"}, {"id", 111}, {"name", "Big"}, {"on_sale", true}},
                          {{{"command", "download"}, {"kind", "trickle"}, {"times", 1}}}) {}
};

std::shared_ptr<fakes::FakeDeviceBackend> one_phone() {
    auto fake = std::make_shared<fakes::FakeDeviceBackend>();
    fakes::FakePhone phone;
    phone.serial = "UDID-A";
    fake->phones.push_back(phone);
    return fake;
}

TEST(LibraryDownload, ShowsItsBytesAndCancelEndsTheToolLeavingNothing) {
    SlowStore slow;
    auto store = slow.signed_in_store();
    auto fake = one_phone();
    test_window::WindowUnderTest shown;
    auto& dialogs = shown.dialogs;
    dialogs->text_answers = {QString("111")};
    auto& window = shown.window;
    {
        app::Options options;
        options.store = store;
        options.devices = std::make_shared<device::Service>(fake);
        shown.build_app(options);
        auto& app = *shown.app;
        window->show();
        QApplication::setActiveWindow(window);
        app.show_page(app::Page::Library);
        app.work().devices().adopt({{"UDID-A", QString("iPhone")}});
        ASSERT_TRUE(test_support::sign_in_from_session(app.work().apple_id()));
        auto* row = window->findChild<QWidget*>("cloud_download_row");
        auto* label = window->findChild<QLabel*>("download_progress_label");
        ASSERT_TRUE(row && label && child<QPushButton>(app, "cancel_download_btn"));
        EXPECT_TRUE(row->isHidden());

        // From the keyboard: the button that starts it is disabled while it
        // runs, and after Cancel the keyboard is back on it, not on whatever
        // Qt found next (the navigation).
        auto* start = child<QPushButton>(app, "cloud_manual_btn");
        start->setFocus();
        ASSERT_TRUE(wait_until([&] { return start->hasFocus(); }));
        start->click();
        // The partial file grows by 64 KiB every 100 ms: the line follows it.
        auto shown_mib = [&] {
            const QString text = label->text();
            if (!text.startsWith("Скачано ")) return 0.0;
            return text.section(' ', 1, 1).replace(',', '.').toDouble();
        };
        ASSERT_TRUE(wait_until([&] { return shown_mib() >= 0.2; }));
        EXPECT_TRUE(label->text().endsWith(" МБ") || label->text().contains(" МБ/с")) << label->text().toStdString();
        EXPECT_FALSE(row->isHidden());
        auto* cancel = child<QPushButton>(app, "cancel_download_btn");
        EXPECT_TRUE(cancel->isEnabled());  // the only control a busy window keeps
        cancel->setFocus();  // the user Tabs to it
        ASSERT_TRUE(cancel->hasFocus());
        cancel->click();
        ASSERT_TRUE(wait_until([&] { return !app.work().activity().busy(); }));
        EXPECT_EQ(app.work().activity().status_var.get(), "Загрузка отменена.");
        EXPECT_TRUE(row->isHidden());
        EXPECT_EQ(window->focusWidget(), start);
        EXPECT_EQ(dialogs->shown.size(), 1u);  // the number asked, and no error box after
        EXPECT_EQ(process_groups::count(), 0u);
        for (const auto& entry : std::filesystem::directory_iterator(store->config().downloads_dir()))
            ADD_FAILURE() << "left behind: " << entry.path();
        EXPECT_TRUE(fake->record.installed_paths.empty());
    }
}

// The slow store signed in, its lookup listing the app at `size_field` bytes.
std::shared_ptr<store::Store> listed_store(SlowStore& slow, const char* size_field) {
    auto config = fakes::standin_config(slow.tmp.path());
    auto lookup = std::make_shared<fakes::ScriptedLookup>();
    lookup->known["com.example.big"] = 111;
    lookup->size_fields["com.example.big"] = size_field;
    config.http = lookup;
    auto store = std::make_shared<store::Store>(config);
    store->login("anna@example.com", "secret-pass");
    return store;
}

// The phone chosen, signed in, and the library's one row "Big" selected.
void big_row_selected(app::MainWindow& app, fakes::FakeDeviceBackend& fake) {
    app.work().devices().adopt({{"UDID-A", QString("iPhone")}});
    ASSERT_TRUE(test_support::sign_in_from_session(app.work().apple_id()));
    ASSERT_TRUE(test_support::lists_read(app.work(), fake.phones.front(), {}, {{"Big", "com.example.big", ""}}));
    auto* tree = child<QTreeView>(app, "cloud_tree");
    tree->selectionModel()->select(apps_table::model_of(tree)->index(0, 0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// The status line, once it tells a transfer's time left, starts with the
// step's `words` and tells the bytes of `total`; the bar stands at a value.
void expect_the_status_line_to_follow(QLabel* status, QProgressBar* bar, const QString& words, const QString& total) {
    ASSERT_TRUE(wait_until([&] { return status->text().contains(" · ещё "); })) << status->text().toStdString();
    const QString text = status->text();
    EXPECT_TRUE(text.startsWith(words + " · ")) << text.toStdString();
    EXPECT_TRUE(text.contains(" из " + total + " · ")) << text.toStdString();
    EXPECT_TRUE(text.contains(" МБ/с · ") || text.contains(" КБ/с · ")) << text.toStdString();
    EXPECT_NE(bar->maximum(), 0) << "the bar ran to and fro with a percentage known";
    EXPECT_TRUE(wait_until([&] { return bar->value() > 0; }));
}

// The size the App Store lists, as the window says it: the download's line
// and the status line (which keeps its words) add the bytes of it, the speed
// and the time left, and the bar stands at how far it is instead of
// running to and fro.
TEST(LibraryDownload, ShowsTheSizeTheAppStoreListsForTheChosenRow) {
    SlowStore slow;
    auto store = listed_store(slow, "\"104857600\"");
    auto fake = one_phone();
    test_window::WindowUnderTest shown;
    auto& window = shown.window;
    {
        app::Options options;
        options.store = store;
        options.devices = std::make_shared<device::Service>(fake);
        shown.build_app(options);
        auto& app = *shown.app;
        big_row_selected(app, *fake);
        auto* status = child<QLabel>(app, "status_label");
        auto* bar = child<QProgressBar>(app, "progress");
        auto* label = window->findChild<QLabel*>("download_progress_label");
        ASSERT_TRUE(label);
        child<QPushButton>(app, "cloud_install_btn")->click();
        // "Скачиваю IPA… · 1,2 из 100,0 МБ · 0,6 МБ/с · ещё 2 мин 40 с"
        expect_the_status_line_to_follow(status, bar, "Скачиваю IPA…", "100,0 МБ");
        EXPECT_EQ(app.work().activity().status_var.get(), "Скачиваю IPA…");
        EXPECT_TRUE(label->text().startsWith("Скачано ")) << label->text().toStdString();
        EXPECT_TRUE(label->text().contains(" из 100,0 МБ · ")) << label->text().toStdString();
        EXPECT_TRUE(label->text().contains(" · ещё ")) << label->text().toStdString();
        child<QPushButton>(app, "cancel_download_btn")->click();
        ASSERT_TRUE(wait_until([&] { return !app.work().activity().busy(); }));
        EXPECT_EQ(app.work().activity().status_var.get(), "Загрузка отменена.");
        EXPECT_EQ(status->text(), "Загрузка отменена.");
    }
}

// A queue's download says as much as a single one: its row and the status
// line carry the bytes, the speed and the time left, the status line's words
// ("0 из 2 · Скачивание «Big»") change only with the step, and the bar
// stands at the row's percentage.
TEST(LibraryDownload, AQueuedDownloadShowsItsBytesInItsRowAndTheStatusLine) {
    SlowStore slow;
    auto store = listed_store(slow, "\"10485760\"");
    auto fake = one_phone();
    test_window::WindowUnderTest shown;
    {
        app::Options options;
        options.store = store;
        options.devices = std::make_shared<device::Service>(fake);
        shown.build_app(options);
        auto& app = *shown.app;
        app.show_page(app::Page::Library);
        big_row_selected(app, *fake);
        ASSERT_TRUE(test_support::lists_read(app.work(), fake->phones.front(), {},
                                             {{"Big", "com.example.big", ""}, {"Small", "com.example.small", ""}}));
        child<QPushButton>(app, "cloud_select_all_btn")->click();
        auto* status = child<QLabel>(app, "status_label");
        auto* bar = child<QProgressBar>(app, "progress");
        auto* tree = child<QTreeView>(app, "cloud_tree");
        std::vector<QString> said;
        const auto following = app.work().activity().status_var.subscribe([&](const QString& s) { said.push_back(s); });
        child<QPushButton>(app, "cloud_install_btn")->click();
        expect_the_status_line_to_follow(status, bar, "0 из 2 · Скачивание «Big»", "10,0 МБ");
        const QString row = tree->model()->index(0, 0).data().toString();
        EXPECT_TRUE(row.startsWith("Big  ·  Скачивание ") && row.contains(" % · ") && row.contains(" из 10,0 МБ · ") &&
                    row.contains(" · ещё "))
            << row.toStdString();
        EXPECT_EQ(std::count(said.begin(), said.end(), QString("0 из 2 · Скачивание «Big»")), 1)
            << "the status line was said again with every report";
        child<QPushButton>(app, "cloud_queue_cancel")->click();
        ASSERT_TRUE(wait_until([&] { return !app.work().activity().busy(); }));
        EXPECT_EQ(status->text(), "Очередь отменена.");
    }
}

// Looking a row up in the App Store can take a minute: it shows on the
// download's line, and Cancel ends it there too.
TEST(LibraryDownload, ALookupThatTakesLongCanBeCancelled) {
    SlowStore slow;
    auto config = fakes::standin_config(slow.tmp.path());
    auto lookup = std::make_shared<fakes::SilentLookup>();
    config.http = lookup;
    auto store = std::make_shared<store::Store>(config);
    store->login("anna@example.com", "secret-pass");

    auto fake = one_phone();
    test_window::WindowUnderTest shown;
    auto& dialogs = shown.dialogs;
    auto& window = shown.window;
    {
        app::Options options;
        options.store = store;
        options.devices = std::make_shared<device::Service>(fake);
        shown.build_app(options);
        auto& app = *shown.app;
        app.work().devices().adopt({{"UDID-A", QString("iPhone")}});
        ASSERT_TRUE(test_support::sign_in_from_session(app.work().apple_id()));
        ASSERT_TRUE(test_support::lists_read(app.work(), fake->phones.front(), {}, {{"Big", "com.example.big", ""}}));
        child<QTreeView>(app, "cloud_tree")->selectionModel()->select(apps_table::model_of(child<QTreeView>(app, "cloud_tree"))->index(0, 0),
                                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        auto* row = window->findChild<QWidget*>("cloud_download_row");
        auto* label = window->findChild<QLabel*>("download_progress_label");
        ASSERT_TRUE(row && label);
        child<QPushButton>(app, "cloud_install_btn")->click();
        ASSERT_TRUE(wait_until([&] { return lookup->asked > 0; }));
        EXPECT_EQ(label->text(), "Ищу в App Store…");
        EXPECT_FALSE(row->isHidden());
        child<QPushButton>(app, "cancel_download_btn")->click();
        ASSERT_TRUE(wait_until([&] { return !app.work().activity().busy(); }));
        EXPECT_EQ(app.work().activity().status_var.get(), "Загрузка отменена.");
        EXPECT_EQ(lookup->asked, 1) << "the lookup went on to the next country after the Cancel";
        EXPECT_TRUE(dialogs->shown.empty());
    }
}

// What the download's line said, in order, while the package of `app`
// (number 111, typed by the user) came and was installed; the label's text
// once the check began, and whether it was installed.
struct DownloadLines {
    std::vector<QString> shown;
    QString label_when_checking;
    std::size_t installed = 0;
};

DownloadLines lines_of_a_download(const json& app_entry) {
    StandInScenario scenario(app_entry, json::array());
    auto store = scenario.signed_in_store();
    auto fake = one_phone();
    test_window::WindowUnderTest shown;
    auto& dialogs = shown.dialogs;
    dialogs->text_answers = {QString("111")};
    DownloadLines out;
    auto& window = shown.window;
    {
        app::Options options;
        options.store = store;
        options.devices = std::make_shared<device::Service>(fake);
        shown.build_app(options);
        auto& app = *shown.app;
        app.work().devices().adopt({{"UDID-A", QString("iPhone")}});
        EXPECT_TRUE(test_support::sign_in_from_session(app.work().apple_id()));
        auto* label = window->findChild<QLabel*>("download_progress_label");
        EXPECT_TRUE(label);
        const auto following = app.work().library().download_text_var.subscribe([&](const QString& text) {
            out.shown.push_back(text);
            if (text == "Проверяю пакет…" && label) out.label_when_checking = label->text();
        });
        child<QPushButton>(app, "cloud_manual_btn")->click();
        EXPECT_TRUE(wait_until([&] { return !app.work().activity().busy(); }, std::chrono::seconds(30)));
        out.installed = fake->record.installed_paths.size();
    }
    return out;
}

double shown_mib(QString text) { return text.section(' ', 1, 1).replace(',', '.').toDouble(); }

// ipatool fetches into a scratch file, then writes the package and the
// scratch name once more: the line follows the fetch alone, never going
// back, and then says the package is being checked until it is installed.
TEST(LibraryDownload, BytesNeverGoBackAndTheToolsRewritesShowAsChecking) {
    const auto lines = lines_of_a_download({{"bundle", "com.example.big"}, {"id", 111}, {"name", "Big"},
                                            {"on_sale", true}, {"package_kb", 3072}, {"download_ms", 1000},
                                            {"rewrite_ms", 1000}});
    EXPECT_EQ(lines.label_when_checking, "Проверяю пакет…");
    EXPECT_EQ(lines.installed, 1u);
    double last = 0;
    bool checking = false;
    int byte_lines = 0;
    for (const auto& text : lines.shown) {
        if (text == "Проверяю пакет…") checking = true;
        if (!text.startsWith("Скачано ")) continue;
        EXPECT_FALSE(checking) << "bytes after the check began: " << text.toStdString();
        const double mib = shown_mib(text);
        EXPECT_GE(mib, last) << text.toStdString();
        last = mib;
        ++byte_lines;
    }
    EXPECT_TRUE(checking);
    EXPECT_GE(byte_lines, 2) << "the fetch was not followed";
    EXPECT_GE(last, 2.9);  // the whole package came
}

// A package that comes in one go, the rewrites after it slow: the watcher's
// samples never see the scratch file grow, and the line still ends at the
// whole package before it says it is checked.
TEST(LibraryDownload, APackageThatComesAtOnceEndsAtItsWholeSizeBeforeTheCheck) {
    const auto lines = lines_of_a_download({{"bundle", "com.example.big"}, {"id", 111}, {"name", "Big"},
                                            {"on_sale", true}, {"package_kb", 3072}, {"download_ms", 0},
                                            {"rewrite_ms", 1000}});
    EXPECT_EQ(lines.installed, 1u);
    const auto checking = std::find(lines.shown.begin(), lines.shown.end(), "Проверяю пакет…");
    ASSERT_NE(checking, lines.shown.end());
    const auto last_bytes = std::find_if(std::make_reverse_iterator(checking), lines.shown.rend(),
                                         [](const QString& text) { return text.startsWith("Скачано "); });
    ASSERT_NE(last_bytes, lines.shown.rend()) << "no bytes before the check";
    EXPECT_GE(shown_mib(*last_bytes), 3.0) << last_bytes->toStdString();
}

// Saving a package to the computer downloads it the same way: its bytes
// show under the buttons and Cancel ends it, with nothing left anywhere.
TEST(LibraryDownload, AnExportShowsItsBytesAndCanBeCancelled) {
    SlowStore slow;
    TempDir& tmp = slow.tmp;
    auto store = std::make_shared<store::Store>(fakes::standin_config(tmp.path()));
    store->login("anna@example.com", "secret-pass");
    test_window::WindowUnderTest shown;
    auto& dialogs = shown.dialogs;
    const auto destination = tmp / "Big.ipa";
    dialogs->text_answers = {QString("111")};
    dialogs->file_answers = {QString::fromStdString(destination.string())};
    auto& window = shown.window;
    {
        app::Options options;
        options.store = store;
        shown.build_app(options);
        auto& app = *shown.app;
        ASSERT_TRUE(test_support::sign_in_from_session(app.work().apple_id()));
        auto* label = window->findChild<QLabel*>("download_progress_label");
        ASSERT_TRUE(label);
        child<QPushButton>(app, "cloud_download_btn")->click();
        ASSERT_TRUE(wait_until([&] { return label->text().startsWith("Скачано "); })) << label->text().toStdString();
        child<QPushButton>(app, "cancel_download_btn")->click();
        ASSERT_TRUE(wait_until([&] { return !app.work().activity().busy(); }));
        EXPECT_EQ(app.work().activity().status_var.get(), "Загрузка отменена.");
        EXPECT_EQ(dialogs->shown.size(), 2u);  // the number and the place asked, and no error box after
        EXPECT_FALSE(std::filesystem::exists(destination));
        for (const auto& entry : std::filesystem::directory_iterator(store->config().downloads_dir()))
            ADD_FAILURE() << "left behind: " << entry.path();
        EXPECT_EQ(process_groups::count(), 0u);
    }
}

}  // namespace

namespace {

// A phone on an older iOS than the one its App Store package needs: the box
// offers that app's versions, and choosing them opens the version dialog on
// the library's page; for a package from a file the numbers come from the package.
struct NeedsNewerIosCase {
    const char* label;
    bool from_library;  // downloaded by the library, else chosen as a file
    bool choose;        // the user takes "Выбрать версию…", else "Отмена"
};

class NeedsNewerIos : public ::testing::TestWithParam<NeedsNewerIosCase> {};

TEST_P(NeedsNewerIos, OffersTheVersionsOfItsApp) {
    const auto& c = GetParam();
    StandInScenario scenario({{"bundle", "com.example.new"}, {"id", 222}, {"name", "New"}, {"on_sale", true}},
                             json::array());
    auto store = scenario.signed_in_store();
    auto fake = one_phone();
    fake->phones[0].preflight = plist_value::Dict{{"ProductType", "iPhone12,8"}, {"ProductVersion", "14.5.1"}};
    // The stand-in's package says nothing of its iOS; the phone knows better.
    fake->phones[0].install_failure = fakes::BackendError(
        fakes::FailureKind::InstallFailed, "DeviceOSVersionTooLow: The system version is lower than the minimum OS "
                                           "version specified for bundle at /var/x/Payload/New.app. Have 14.5.1; need 15.0");
    const auto file = scenario.tmp / "New.ipa";
    fakes::write_zip(file, {{"Payload/New.app/Info.plist",
                             "<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>com.example.new</string>"
                             "<key>MinimumOSVersion</key><string>15.0</string></dict></plist>"},
                            {"iTunesMetadata.plist",
                             "<plist version=\"1.0\"><dict><key>itemId</key><integer>222</integer></dict></plist>"}});
    test_window::WindowUnderTest shown;
    auto& dialogs = shown.dialogs;
    dialogs->text_answers = {QString("222")};
    dialogs->choice_answers = {c.choose ? std::optional<int>(1) : std::nullopt};
    auto& window = shown.window;
    {
        app::Options options;
        options.store = store;
        options.devices = std::make_shared<device::Service>(fake);
        shown.build_app(options);
        auto& app = *shown.app;
        window->show();
        app.work().devices().adopt({{"UDID-A", QString("iPhone")}});
        ASSERT_TRUE(test_support::sign_in_from_session(app.work().apple_id()));
        if (c.from_library) {
            app.show_page(app::Page::Library);
            child<QPushButton>(app, "cloud_manual_btn")->click();
        } else {
            app.work().installs().type_path(QString::fromStdString(file.string()));
            app.work().installs().install();
        }
        ASSERT_TRUE(wait_until([&] { return !dialogs->shown.empty() && dialogs->shown.back().kind == "choice"; },
                               std::chrono::seconds(30)));
        const auto& box = dialogs->shown.back();
        EXPECT_EQ(box.title, "Ошибка установки");
        EXPECT_EQ(box.text, "Эта версия приложения требует iOS 15.0 или новее, а на iPhone установлена iOS 14.5.1.\n"
                            "Обновите iOS на iPhone или установите более раннюю версию приложения.");
        EXPECT_EQ(box.filters, (QStringList{"Найти подходящую версию", "Выбрать версию…"}));
        // The phone's own words, or what the check before the upload compared.
        EXPECT_TRUE(box.details.contains(c.from_library ? "DeviceOSVersionTooLow" : "MinimumOSVersion пакета: 15.0"))
            << box.details.toStdString();
        auto* versions = window->findChild<QDialog*>("versions_dialog");
        EXPECT_EQ(versions != nullptr, c.choose);
        if (c.choose) {
            EXPECT_EQ(app.work().versions().app_id(), 222);
            EXPECT_TRUE(wait_until([&] { return versions->isVisible(); }));
        }
        // Only the library's download reached the phone; the file was refused before it was sent.
        EXPECT_EQ(fake->record.installed_paths.size(), c.from_library ? 1u : 0u);
        ASSERT_TRUE(wait_until([&] { return !app.work().activity().busy(); }));
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, NeedsNewerIos,
                         ::testing::Values(NeedsNewerIosCase{"library_chosen", true, true},
                                           NeedsNewerIosCase{"library_declined", true, false},
                                           NeedsNewerIosCase{"file_chosen", false, true}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
