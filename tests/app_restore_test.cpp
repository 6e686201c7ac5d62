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
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QTimer>
#include <QPushButton>
#include <QHeaderView>
#include <QTreeView>

#include "ui/app.h"
#include "ui/apps_table.h"
#include "ui/failure_line.h"
#include "ui/palette.h"
#include "device/device.h"
#include "fakes/fake_device_backend.h"
#include "fakes/scripted_dialogs.h"
#include "fakes/scripted_runner.h"
#include "fakes/zip_builder.h"
#include "features/transfer_progress.h"
#include "phone_lists.h"
#include "test_support.h"
#include "window_find.h"
#include "window_under_test.h"
#include "ui/ui_focus.h"
#include "signed_in.h"

#include <atomic>
#include <thread>

namespace {

using test_support::wait_until;
using window_find::child;

// The window over a device library with one phone on it, chosen.
class RestoreInWindow : public ::testing::Test, protected test_window::WindowUnderTest {
protected:
    test_support::TempDir tmp;
    std::shared_ptr<fakes::FakeDeviceBackend> fake = std::make_shared<fakes::FakeDeviceBackend>();

    RestoreInWindow() {
        fakes::FakePhone phone;
        phone.serial = "UDID-A";
        fake->phones.push_back(phone);
    }
    ~RestoreInWindow() override { tear_down(); }
    void open(std::shared_ptr<store::Store> store = nullptr) {
        app::Options options;
        options.store = std::move(store);
        options.devices = std::make_shared<device::Service>(fake);
        options.preferences_file = tmp / "ui_preferences.json";
        build_app(options);
        show_active();
        app->work().devices().adopt({{"UDID-A", QString("iPhone")}});
    }
    // The library page, signed in, over a scripted tool whose downloads succeed.
    void open_library(const std::shared_ptr<fakes::ScriptedRunner>& runner,
                      const std::shared_ptr<fakes::ScriptedLookup>& lookup) {
        runner->script("download", {R"({"level":"info","output":"x","purchased":false,"success":true})"});
        open(fakes::scripted_store(tmp.path(), runner, lookup));
        app->show_page(app::Page::Library);
        test_support::keep_session(*runner);
        ASSERT_TRUE(test_support::sign_in_from_session(app->work().apple_id()));
    }
    // The phone's offloaded records, read as the lists' refresh reads them.
    void phone_keeps_in_cloud(std::vector<test_support::ListedApp> records) {
        ASSERT_TRUE(test_support::lists_read(app->work(), fake->phones.front(), {}, std::move(records)));
    }
    // What the tool writes where it is told to: a package of the app it was asked for.
    static void write_asked_package(const std::vector<std::string>& argv) {
        fakes::write_app_package(fakes::argument_after(argv, "-o"), fakes::asked_bundle(argv), "Any", "1.0");
    }
};

TEST_F(RestoreInWindow, SeveralRowsGoThroughOneQueueAndEndInOneBox) {
    auto runner = std::make_shared<fakes::ScriptedRunner>();
    auto lookup = std::make_shared<fakes::ScriptedLookup>();
    lookup->known = {{"com.notion.id", 501}, {"com.example.weather", 555}};
    runner->effect("download", write_asked_package);
    open_library(runner, lookup);
    {
        auto& app = *this->app;
        phone_keeps_in_cloud({{"Notion", "com.notion.id", "1.0"}, {"Weather", "com.example.weather", "2.0"}});
        auto* tree = child<QTreeView>(app, "cloud_tree");
        auto* button = child<QPushButton>(app, "cloud_install_btn");
        child<QPushButton>(app, "cloud_select_all_btn")->click();
        EXPECT_EQ(button->text(), "Скачать и установить (2)");
        // The lists' refresh every 15 s keeps every selected row selected.
        app.work().devices().auto_refresh_tick();
        ASSERT_TRUE(wait_until([&] { return !app.work().activity().busy(); }));
        EXPECT_EQ(apps_table::selected_rows(tree).size(), 2u);
        EXPECT_EQ(button->text(), "Скачать и установить (2)");
        runner->hold("download");
        button->setFocus();
        button->click();
        // Each row says where it is, and is read out with it; the queue takes more while it runs.
        auto row_text = [&](int row) { return tree->model()->index(row, 0).data().toString(); };
        ASSERT_TRUE(wait_until([&] { return row_text(0).startsWith("Notion  ·  Скачивание"); }));
        EXPECT_EQ(row_text(1), "Weather  ·  В очереди");
        EXPECT_TRUE(app.work().activity().busy());
        EXPECT_TRUE(button->isEnabled());
        EXPECT_TRUE(app.work().activity().status_var.get().startsWith("0 из 2 · Скачивание «Notion»"));
        // Under the box, the page already says how the queue ended.
        QString said_under_the_box;
        dialogs->on_show = [&](const fakes::ShownDialog&) {
            said_under_the_box = child<QLabel>(app, "cloud_queue_summary")->text();
        };
        runner->release("download");
        ASSERT_TRUE(wait_until([&] { return !dialogs->shown.empty(); }, std::chrono::seconds(20)));
        EXPECT_EQ(said_under_the_box, "Очередь: Установлено 2 из 2.");
        EXPECT_EQ(dialogs->shown[0].title, "Восстановление приложений");
        EXPECT_EQ(dialogs->shown[0].text, "Установлено 2 из 2.");
        EXPECT_EQ(fake->record.installed_paths.size(), 2u);
        // The lists are read again after the queue; then nothing is busy, and the keyboard is where it was.
        EXPECT_TRUE(wait_until([&] { return !app.work().activity().busy(); }));
        EXPECT_EQ(QApplication::focusWidget(), button);
    }
}

// What failed is tried again from its row's own menu, or all at once with
// "Повторить неудачные" at the queue's end, in their own places.
TEST_F(RestoreInWindow, FailedRowsAreTriedAgainFromTheirMenuOrAllAtTheEnd) {
    auto runner = std::make_shared<fakes::ScriptedRunner>();
    auto lookup = std::make_shared<fakes::ScriptedLookup>();
    lookup->known = {{"com.notion.id", 501}, {"com.example.weather", 555}};
    runner->effect("download", write_asked_package);
    open_library(runner, lookup);
    const std::string refused = R"({"level":"error","error":"failed to download file: failed to write package","success":false})";
    const std::string downloaded = R"({"level":"info","output":"x","purchased":false,"success":true})";
    runner->script("download", std::vector<std::string>(8, refused));
    auto& app = *this->app;
    phone_keeps_in_cloud({{"Notion", "com.notion.id", "1.0"}, {"Weather", "com.example.weather", "2.0"}});
    auto* tree = child<QTreeView>(app, "cloud_tree");
    child<QPushButton>(app, "cloud_select_all_btn")->click();
    child<QPushButton>(app, "cloud_install_btn")->click();
    ASSERT_TRUE(wait_until([&] { return dialogs->shown.size() == 1; }, std::chrono::seconds(20)));
    auto* retry = child<QPushButton>(app, "cloud_queue_retry");
    EXPECT_TRUE(retry->isVisible());
    // The lists read again after the queue still hold the two records; now the App Store gives them.
    ASSERT_TRUE(wait_until([&] { return !app.work().activity().busy(); }));
    runner->script("download", std::vector<std::string>(8, downloaded));
    ASSERT_EQ(app.work().devices().cloud_apps_var.get().size(), 2u);
    // The second row's menu, as the right button or the menu key opens it: "Повторить".
    tree->selectionModel()->select(tree->model()->index(1, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QStringList offered;
    QTimer::singleShot(0, [&] {
        auto* menu = window->findChild<QMenu*>("queue_row_menu");
        if (!menu) return;
        for (QAction* action : menu->actions()) offered << action->text();
        // Chosen as a user does, with the keyboard.
        menu->setActiveAction(menu->actions().back());
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(menu, &enter);
    });
    emit tree->customContextMenuRequested(tree->visualRect(tree->model()->index(1, 0)).center());
    EXPECT_EQ(offered, QStringList{"Повторить"});
    ASSERT_TRUE(wait_until([&] { return dialogs->shown.size() == 2; }, std::chrono::seconds(20)));
    EXPECT_TRUE(dialogs->shown[1].text.startsWith("Установлено 1 из 2.\n«Notion»: ")) << dialogs->shown[1].text.toStdString();
    ASSERT_TRUE(wait_until([&] { return retry->isVisible(); }));
    retry->click();
    ASSERT_TRUE(wait_until([&] { return dialogs->shown.size() == 3; }, std::chrono::seconds(20)));
    EXPECT_EQ(dialogs->shown[2].text, "Установлено 2 из 2.");
    EXPECT_EQ(fake->record.installed_paths.size(), 2u);
    EXPECT_TRUE(wait_until([&] { return !retry->isVisible(); }));
}

// The queue's row under way is scrolled into view as it starts, far down a
// long list, and the keyboard stays on the button the user pressed.
TEST_F(RestoreInWindow, TheRowUnderWayIsKeptInViewWithoutTakingTheKeyboard) {
    auto runner = std::make_shared<fakes::ScriptedRunner>();
    auto lookup = std::make_shared<fakes::ScriptedLookup>();
    runner->effect("download", write_asked_package);
    open_library(runner, lookup);
    auto& app = *this->app;
    std::vector<device::AppRow> rows;
    for (int i = 0; i < 40; ++i) {
        const QString bundle = QString("com.example.app%1").arg(i, 2, 10, QChar('0'));
        rows.push_back({QString("App %1").arg(i, 2, 10, QChar('0')), bundle, "1.0"});
        lookup->known[bundle.toStdString()] = 600 + i;
    }
    phone_keeps_in_cloud(test_support::listed(rows));
    auto* tree = child<QTreeView>(app, "cloud_tree");
    for (int row : {38, 39})
        tree->selectionModel()->select(tree->model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    tree->scrollToTop();
    const auto in_view = [&](int row) {
        return tree->viewport()->rect().contains(tree->visualRect(tree->model()->index(row, 0)));
    };
    ASSERT_FALSE(in_view(38));
    runner->hold("download");
    auto* button = child<QPushButton>(app, "cloud_install_btn");
    button->setFocus();
    button->click();
    ASSERT_TRUE(wait_until([&] { return tree->model()->index(38, 0).data().toString().contains("Скачивание"); }));
    EXPECT_TRUE(in_view(38));
    EXPECT_EQ(QApplication::focusWidget(), button);
    EXPECT_NE(tree->currentIndex().row(), 38);  // scrolled to, not made current
    child<QPushButton>(app, "cloud_queue_cancel")->click();
    runner->release("download");
    ASSERT_TRUE(wait_until([&] { return !app.work().activity().busy(); }));
}

// Several packages dropped on the install page go through the same queue;
// the same file twice counts once, and a single file is taken as if chosen.
TEST_F(RestoreInWindow, SeveralDroppedPackagesAreInstalledInOneQueue) {
    fakes::write_app_package(tmp / "One.ipa", "com.one", "One", "1.0");
    fakes::write_app_package(tmp / "Two.ipa", "com.two", "Two", "1.0");
    const auto url = [&](const char* name) { return QUrl::fromLocalFile(QString::fromStdString((tmp / name).string())); };
    open();
    {
        auto& app = *this->app;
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
        // As after one file's install: packages not from the App Store, onto a phone whose iOS is not read yet.
        EXPECT_EQ(dialogs->shown[0].text, "Установлено 2 из 2.\n\nЕсли при первом запуске iPhone попросит включить "
                                          "Режим разработчика: Настройки → Конфиденциальность и безопасность → Режим "
                                          "разработчика, затем перезагрузите iPhone.");
        EXPECT_EQ(fake->record.installed_paths.size(), 2u);
        EXPECT_TRUE(std::filesystem::exists(tmp / "One.ipa"));  // the user's files stay
        EXPECT_TRUE(wait_until([&] { return !app.work().activity().busy(); }));
    }
}

// Packages chosen together are listed on the install page with their
// states; a phone that cannot be reached stops the queue with the way on,
// and Cancel empties what waits while the install on the phone ends.
TEST_F(RestoreInWindow, ChosenPackagesAreListedWithTheirStatesStopForTheUserAndCancel) {
    std::vector<QString> files;
    for (const char* name : {"One", "Two", "Three"}) {
        fakes::write_app_package(tmp / (std::string(name) + ".ipa"), std::string("com.") + name, name, "1.0");
        files.push_back(QString::fromStdString((tmp / (std::string(name) + ".ipa")).string()));
    }
    fake->phones[0].open_failure = device_backend::BackendError(device_backend::FailureKind::NoDevice, "gone");
    dialogs->files_answers = {{files[0], files[1]}, {files[2]}};
    open();
    {
        auto& app = *this->app;
        auto* choose = child<QPushButton>(app, "choose_btn");
        // No queue, no panel: it is built when the queue first has items.
        EXPECT_FALSE(window->findChild<QWidget*>("install_queue"));
        choose->setFocus();
        choose->click();
        ASSERT_TRUE(window->findChild<QWidget*>("install_queue"));
        auto* panel = child<QWidget>(app, "install_queue");
        auto* list = child<QTreeView>(app, "install_queue_list");
        auto* resume = child<QPushButton>(app, "install_queue_resume");
        auto* cancel = child<QPushButton>(app, "install_queue_cancel");
        auto* summary = child<QLabel>(app, "install_queue_summary");
        // The phone is gone: both wait, and the panel says why and how to go on.
        ASSERT_TRUE(wait_until([&] { return resume->isVisible(); }));
        EXPECT_TRUE(panel->isVisible());
        ASSERT_EQ(list->model()->rowCount(), 2);
        auto read_out = [&](int row) { return list->model()->index(row, 0).data(Qt::AccessibleTextRole).toString(); };
        EXPECT_EQ(read_out(0), "One.ipa — В очереди");
        EXPECT_EQ(read_out(1), "Two.ipa — В очереди");
        EXPECT_TRUE(child<QLabel>(app, "install_queue_halt_note")->text().startsWith("Очередь остановлена: iPhone не найден."));
        EXPECT_TRUE(summary->accessibleName().endsWith("· остановлено")) << summary->accessibleName().toStdString();
        EXPECT_FALSE(app.work().activity().busy());
        EXPECT_TRUE(ui_focus::usable(resume) && ui_focus::usable(cancel));

        // Plugged back; the first install is held on the phone while a third file joins and Cancel is pressed.
        std::atomic<bool> let_go = false, inside = false;
        fake->phones[0].open_failure.reset();
        fake->phones[0].during_install = [&] {
            inside = true;
            while (!let_go) std::this_thread::yield();
        };
        resume->click();
        ASSERT_TRUE(wait_until([&] { return inside.load(); }));
        // Its row and the status line say it as a single install does, and
        // the row, once it is read, the package's size.
        const QString size = workflow::size_text(std::filesystem::file_size(tmp / "One.ipa"));
        EXPECT_TRUE(wait_until([&] { return read_out(0) == "One.ipa — Установка: 0% · пакет " + size; }))
            << read_out(0).toStdString();
        EXPECT_TRUE(app.work().activity().status_var.get().endsWith("Установка «One.ipa»: 0%"))
            << app.work().activity().status_var.get().toStdString();
        EXPECT_TRUE(choose->isEnabled());  // the running queue takes more
        choose->click();
        ASSERT_EQ(list->model()->rowCount(), 3);
        EXPECT_EQ(read_out(2), "Three.ipa — В очереди");
        EXPECT_FALSE(resume->isVisible());
        cancel->click();
        ASSERT_EQ(list->model()->rowCount(), 1);
        EXPECT_TRUE(app.work().activity().busy());  // until the phone has finished
        let_go = true;
        ASSERT_TRUE(wait_until([&] { return !app.work().activity().busy(); }));
        EXPECT_EQ(read_out(0), "One.ipa — Установлено");
        EXPECT_EQ(summary->text(), "Очередь: Очередь отменена.");
        EXPECT_FALSE(cancel->isVisible());
        EXPECT_EQ(fake->record.installed_paths.size(), 1u);
        EXPECT_TRUE(std::none_of(dialogs->shown.begin(), dialogs->shown.end(),
                                 [](const fakes::ShownDialog& d) { return d.title == "Восстановление приложений"; }));
        // The keyboard stayed where the user was.
        EXPECT_EQ(QApplication::focusWidget(), choose);
    }
}

}  // namespace

namespace {

// A row whose app failed says so at a glance (a sign, the failure colour),
// selected or not, and keeps its whole sentence on a second line across
// the row, not inside the name's column.
TEST_F(RestoreInWindow, AFailedRowIsMarkedAndKeepsItsWholeSentence) {
    auto runner = std::make_shared<fakes::ScriptedRunner>();
    auto lookup = std::make_shared<fakes::ScriptedLookup>();
    lookup->known = {{"com.notion.id", 501}, {"com.example.weather", 555}};
    runner->script("download", {R"({"level":"error","error":"failed to download file: failed to write package","success":false})"});
    open(fakes::scripted_store(tmp.path(), runner, lookup));
    auto& app = *this->app;
    window->resize(1260, 820);
    app.show_page(app::Page::Library);
    test_support::keep_session(*runner);
    ASSERT_TRUE(test_support::sign_in_from_session(app.work().apple_id()));
    phone_keeps_in_cloud({{"Notion", "com.notion.id", "1.0"}, {"Weather", "com.example.weather", "2.0"}});
    child<QPushButton>(app, "cloud_select_all_btn")->click();
    // As the rows read and look when the queue's end is said (the lists are read again after).
    auto* tree = child<QTreeView>(app, "cloud_tree");
    QString failure, sentence, read_out, tip, shown;
    QImage selected;
    dialogs->on_show = [&](const fakes::ShownDialog&) {
        const auto items = app.work().restore().items_var.get();
        if (!items.empty()) failure = items.front().failure;
        const auto first = tree->model()->index(0, 0);
        shown = first.data().toString();
        sentence = first.data(failure_line::ROLE).toString();
        read_out = first.data(Qt::AccessibleTextRole).toString();
        tip = first.data(Qt::ToolTipRole).toString();
        tree->selectionModel()->select(first, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        selected = tree->viewport()->grab().toImage();
    };
    child<QPushButton>(app, "cloud_install_btn")->click();
    ASSERT_TRUE(wait_until([&] { return !dialogs->shown.empty(); }, std::chrono::seconds(20)));
    ASSERT_GT(failure.size(), 40);
    EXPECT_EQ(sentence, failure);
    EXPECT_EQ(shown.section('\n', 0, 0), "Notion");
    EXPECT_EQ(read_out, "Notion — Ошибка: " + failure);
    EXPECT_EQ(tip, "Notion: " + failure);
    // The selected row's second line is in the failure colour, and runs on past the name's column.
    ASSERT_FALSE(selected.isNull());
    const qreal ratio = selected.devicePixelRatio();
    const int row_height = apps_table::ROW_HEIGHT_PX;
    const int name_column_end = tree->header()->sectionSize(0);
    int marked_under_name = 0, marked_beyond = 0;
    for (int y = row_height / 2; y < row_height; ++y)
        for (int x = 0; x < tree->viewport()->width(); ++x) {
            const QColor c = selected.pixelColor(QPoint(int(x * ratio), int(y * ratio)));
            const QColor mark(app::DELETE_HOVER);
            if (std::abs(c.red() - mark.red()) + std::abs(c.green() - mark.green()) + std::abs(c.blue() - mark.blue()) > 60)
                continue;
            (x < name_column_end ? marked_under_name : marked_beyond)++;
        }
    EXPECT_GT(marked_under_name, 20);
    EXPECT_GT(marked_beyond, 20);
}

// Pressing the button again while the queue runs adds nothing it already
// holds: an app waiting, under way or installed goes once; and an app's row
// leaves the library as soon as it is installed, not when the queue ends.
TEST_F(RestoreInWindow, AQueueTakesEachAppOnceAndAnInstalledRowLeavesAtOnce) {
    auto runner = std::make_shared<fakes::ScriptedRunner>();
    auto lookup = std::make_shared<fakes::ScriptedLookup>();
    lookup->known = {{"com.notion.id", 501}, {"com.example.weather", 555}, {"com.example.maps", 556}};
    std::atomic<int> downloads = 0;
    std::atomic<bool> let_go = false;
    runner->effect("download", [&](const std::vector<std::string>& argv) {
        // The second download waits, so the queue is still running when the first app is on the phone.
        if (++downloads == 2)
            while (!let_go) std::this_thread::yield();
        write_asked_package(argv);
    });
    open_library(runner, lookup);
    auto& app = *this->app;
    // Named so that the phone's order by name is the order they are downloaded in.
    const std::vector<device::AppRow> records{
        {"Notion", "com.notion.id", "1.0"}, {"Weather", "com.example.weather", "2.0"}, {"World Maps", "com.example.maps", "3.0"}};
    phone_keeps_in_cloud(test_support::listed(records));
    auto* tree = child<QTreeView>(app, "cloud_tree");
    auto* button = child<QPushButton>(app, "cloud_install_btn");
    child<QPushButton>(app, "cloud_select_all_btn")->click();
    button->click();
    auto& queue = app.work().restore();
    const auto step_of = [&](const QString& bundle) {
        for (const auto& item : queue.items_var.get())
            if (item.bundle_id == bundle) return std::optional(item.step);
        return std::optional<workflow::RestoreStep>();
    };
    ASSERT_TRUE(wait_until([&] { return step_of("com.notion.id") == workflow::RestoreStep::Installed; }));
    const auto& left = app.work().devices().cloud_apps_var.get();
    EXPECT_TRUE(std::none_of(left.begin(), left.end(), [](const device::AppRow& r) { return r.bundle_id == "com.notion.id"; }));
    EXPECT_EQ(tree->model()->rowCount(), 2);
    // Pressed again on every row left, and once more with the installed
    // record among them (as rows read before its install would still hold
    // it): nothing the queue holds goes in again.
    child<QPushButton>(app, "cloud_select_all_btn")->click();
    EXPECT_EQ(button->text(), "Скачать и установить (2)");
    button->click();
    app.work().library().download_install_selected(records);
    EXPECT_EQ(queue.items_var.get().size(), 3u);
    EXPECT_TRUE(queue.summary_var.get().startsWith("1 из 3")) << queue.summary_var.get().toStdString();
    let_go = true;
    ASSERT_TRUE(wait_until([&] { return !dialogs->shown.empty(); }, std::chrono::seconds(20)));
    EXPECT_EQ(dialogs->shown[0].text, "Установлено 3 из 3.");
    EXPECT_EQ(fake->record.installed_paths.size(), 3u);
    EXPECT_EQ(downloads.load(), 3);
    EXPECT_TRUE(wait_until([&] { return !app.work().activity().busy(); }));
}

}  // namespace
