// Restoring several cloud records at once from the library, as the user
// meets it: the button's count, each row's state beside its name, and one
// box at the end; a scripted App Store tool and lookup, a fake phone.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QMainWindow>
#include <QPushButton>
#include <QTreeView>

#include "ui/app.h"
#include "ui/app_table.h"
#include "device/device.h"
#include "fakes/fake_device_backend.h"
#include "fakes/scripted_dialogs.h"
#include "fakes/scripted_runner.h"
#include "fakes/zip_builder.h"
#include "test_support.h"
#include "window_find.h"

namespace {

using test_support::wait_until;
using window_find::child;

// A device library with one phone on it.
std::shared_ptr<fakes::FakeDeviceBackend> one_phone() {
    auto fake = std::make_shared<fakes::FakeDeviceBackend>();
    fakes::FakePhone phone;
    phone.serial = "UDID-A";
    fake->phones.push_back(phone);
    return fake;
}

TEST(RestoreInWindow, SeveralRowsGoThroughOneQueueAndEndInOneBox) {
    test_support::TempDir tmp;
    auto runner = std::make_shared<fakes::ScriptedRunner>();
    auto lookup = std::make_shared<fakes::ScriptedLookup>();
    lookup->known = {{"com.notion.id", 501}, {"com.example.weather", 555}};
    runner->effect("download", [](const std::vector<std::string>& argv) {
        fakes::write_app_package(fakes::argument_after(argv, "-o"), "com.example.any", "Any", "1.0");
    });
    runner->script("download", {R"({"level":"info","output":"x","purchased":false,"success":true})"});
    auto fake = one_phone();
    auto dialogs = std::make_shared<fakes::ScriptedDialogs>();
    QPointer<QMainWindow> window = new QMainWindow;
    {
        app::Options options;
        options.store = fakes::scripted_store(tmp.path(), runner, lookup);
        options.devices = std::make_shared<device::Service>(fake);
        options.preferences_file = tmp / "ui_preferences.json";
        app::MainWindow app(window, dialogs, options);
        window->show();
        app.show_page(app::Page::Library);
        app.work().devices().adopt({{"UDID-A", QString("iPhone")}});
        app.work().apple_id().signed_in_var.set(true);
        app.work().devices().cloud_apps_var.set({{"Notion", "com.notion.id", "1.0"}, {"Weather", "com.example.weather", "2.0"}});
        auto* tree = child<QTreeView>(app, "cloud_tree");
        auto* button = child<QPushButton>(app, "cloud_install_btn");
        child<QPushButton>(app, "cloud_select_all_btn")->click();
        EXPECT_EQ(button->text(), "Скачать и установить (2)");
        // The lists' refresh every 15 s keeps every selected row selected.
        app.work().devices().cloud_apps_var.set({{"Notion", "com.notion.id", "1.0"}, {"Weather", "com.example.weather", "2.0"}});
        EXPECT_EQ(app_table::selected_rows(tree).size(), 2u);
        EXPECT_EQ(button->text(), "Скачать и установить (2)");
        runner->hold("download");
        button->click();
        // Each row says where it is, and is read out with it; the queue takes more while it runs.
        auto row_text = [&](int row) { return tree->model()->index(row, 0).data().toString(); };
        ASSERT_TRUE(wait_until([&] { return row_text(0).startsWith("Notion  ·  Скачивание"); }));
        EXPECT_EQ(row_text(1), "Weather  ·  В очереди");
        EXPECT_TRUE(app.work().activity().busy());
        EXPECT_TRUE(button->isEnabled());
        EXPECT_TRUE(app.work().activity().status_var.get().startsWith("0 из 2 · Скачивание «Notion»"));
        runner->release("download");
        ASSERT_TRUE(wait_until([&] { return !dialogs->shown.empty(); }, std::chrono::seconds(20)));
        EXPECT_EQ(dialogs->shown[0].title, "Восстановление приложений");
        EXPECT_EQ(dialogs->shown[0].text, "Установлено 2 из 2.");
        EXPECT_EQ(fake->record.installed_paths.size(), 2u);
        // The lists are read again after the queue; then nothing is busy.
        EXPECT_TRUE(wait_until([&] { return !app.work().activity().busy(); }));
        app.work().jobs().close();
        ASSERT_TRUE(wait_until([&] { return app.work().jobs().lifecycle().finished(); }));
    }
    delete window.data();
}

// Several packages dropped on the install page go through the same queue;
// the same file twice counts once, and a single file is taken as if chosen.
TEST(RestoreInWindow, SeveralDroppedPackagesAreInstalledInOneQueue) {
    test_support::TempDir tmp;
    fakes::write_app_package(tmp / "One.ipa", "com.one", "One", "1.0");
    fakes::write_app_package(tmp / "Two.ipa", "com.two", "Two", "1.0");
    const auto url = [&](const char* name) { return QUrl::fromLocalFile(QString::fromStdString((tmp / name).string())); };
    auto fake = one_phone();
    auto dialogs = std::make_shared<fakes::ScriptedDialogs>();
    QPointer<QMainWindow> window = new QMainWindow;
    {
        app::Options options;
        options.devices = std::make_shared<device::Service>(fake);
        options.preferences_file = tmp / "ui_preferences.json";
        app::MainWindow app(window, dialogs, options);
        window->show();
        app.work().devices().adopt({{"UDID-A", QString("iPhone")}});
        auto drop_on_field = [&](const QList<QUrl>& urls) {
            QMimeData data;
            data.setUrls(urls);
            auto* field = window->findChild<QWidget*>("ipa_entry");
            QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(field, &enter);
            QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(field, &drop);
            return enter.isAccepted() && drop.isAccepted();
        };
        EXPECT_TRUE(drop_on_field({url("One.ipa"), url("One.ipa")}));
        EXPECT_EQ(app.work().installs().ipa_var.get(), url("One.ipa").toLocalFile());  // one file: as if chosen
        EXPECT_TRUE(drop_on_field({url("One.ipa"), url("Two.ipa"), url("One.ipa")}));
        ASSERT_TRUE(wait_until([&] { return !dialogs->shown.empty(); }, std::chrono::seconds(20)));
        EXPECT_EQ(dialogs->shown[0].text, "Установлено 2 из 2.");
        EXPECT_EQ(fake->record.installed_paths.size(), 2u);
        EXPECT_TRUE(std::filesystem::exists(tmp / "One.ipa"));  // the user's files stay
        EXPECT_TRUE(wait_until([&] { return !app.work().activity().busy(); }));
        app.work().jobs().close();
        ASSERT_TRUE(wait_until([&] { return app.work().jobs().lifecycle().finished(); }));
    }
    delete window.data();
}

}  // namespace
