// What a table shows as the user sees it, through the real window over a
// fake phone and a scripted App Store tool: each table ends on a whole row,
// within the page's view, and keeps its rows when a queue starts; what a
// queue shows has a place of its own, and a list of it is there only while
// it has something to list.
#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QPushButton>
#include <QTreeView>

#include <atomic>
#include <iostream>
#include <thread>

#include "device/device.h"
#include "fakes/fake_device_backend.h"
#include "fakes/manual_clock.h"
#include "fakes/scripted_dialogs.h"
#include "fakes/scripted_runner.h"
#include "fakes/zip_builder.h"
#include "test_support.h"
#include "ui/app.h"
#include "ui/apps_table.h"
#include "window_find.h"
#include "window_under_test.h"
#include "signed_in.h"

namespace {

using plist_value::Dict;
using plist_value::Value;
using test_support::drain_events;
using test_support::wait_until;
using window_find::child;
using Timer = motion_clock::Timer;

struct WindowSize {
    int width, height;
};

// How much of a table's rows the user sees: the rows wholly in view, and
// the pixels of rows only partly in view (cut by the table's end or the page's).
struct RowsSeen {
    int whole = 0;
    int cut_px = 0;
};

class WholeRows : public ::testing::TestWithParam<WindowSize>, protected test_window::WindowUnderTest {
protected:
    test_support::TempDir tmp;
    std::shared_ptr<fakes::FakeDeviceBackend> fake = std::make_shared<fakes::FakeDeviceBackend>();
    std::shared_ptr<fakes::ScriptedRunner> runner = std::make_shared<fakes::ScriptedRunner>();
    std::shared_ptr<fakes::ScriptedLookup> lookup = std::make_shared<fakes::ScriptedLookup>();
    std::shared_ptr<fakes::ManualClock> clock = std::make_shared<fakes::ManualClock>();

    // A phone with more apps, installed and in the cloud, than any table shows at once.
    void SetUp() override {
        fakes::FakePhone phone;
        phone.serial = "UDID-ROWS";
        phone.preflight = Dict{{"DeviceName", "Анна"}, {"ProductType", "iPhone16,2"}, {"ProductVersion", "18.1"}};
        phone.browse = [](const device_backend::BrowseOptions& options) {
            Dict apps;
            for (int i = 10; i < 40; ++i) {
                const std::string n = std::to_string(i);
                apps.emplace_back("com.installed.app" + n, Dict{{"CFBundleName", "Installed " + n}, {"CFBundleShortVersionString", "1.0"}});
                if (options.show_placeholders)
                    apps.emplace_back("com.cloud.app" + n,
                                 Dict{{"CFBundleName", "Cloud " + n}, {"CFBundleShortVersionString", "2.0"}, {"IsPlaceholder", true}});
            }
            return Value(std::move(apps));
        };
        fake->phones.push_back(phone);
        for (int i = 10; i < 40; ++i) lookup->known.emplace("com.cloud.app" + std::to_string(i), 1000 + i);
        runner->script("download", {R"({"level":"info","output":"x","purchased":false,"success":true})"});
        runner->effect("download", [](const std::vector<std::string>& argv) {
            fakes::write_app_package(fakes::argument_after(argv, "-o"), "com.example.any", "Any", "1.0");
        });
        app::Options options;
        options.store = fakes::scripted_store(tmp.path(), runner, lookup);
        options.devices = std::make_shared<device::Service>(fake);
        options.preferences_file = tmp / "ui_preferences.json";
        options.motion_clock = clock;
        build_app(options);
        show_active();
        window->resize(GetParam().width, GetParam().height);
        drain_events();
        if (clock->pending(Timer::Relayout)) clock->fire(Timer::Relayout);
        app->work().devices().refresh();
        ASSERT_TRUE(wait_until([&] {
            return !app->work().activity().busy() && app->work().devices().installed_apps_var.get().size() == 30 &&
                   app->work().devices().cloud_apps_var.get().size() == 30;
        }));
        test_support::keep_session(*runner);
        ASSERT_TRUE(test_support::sign_in_from_session(app->work().apple_id()));
    }
    ~WholeRows() override {
        runner->release("download");
        tear_down();
    }

    void show(app::Page page) {
        app->show_page(page);
        clock->finish(Timer::PageSlide);
        settle();
    }
    void settle() {
        drain_events();
        window->layout()->activate();
        drain_events();
    }
    // The page's view: what of the page the window shows without scrolling it.
    static QRect page_view(QWidget* inside) {
        for (QWidget* w = inside->parentWidget(); w; w = w->parentWidget())
            if (auto* area = qobject_cast<QAbstractScrollArea*>(w); area && !qobject_cast<QAbstractItemView*>(w))
                return QRect(area->viewport()->mapTo(area->window(), QPoint(0, 0)), area->viewport()->size());
        return {};
    }
    static QRect on_window(QWidget* w) { return QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size()); }
    static RowsSeen seen(QTreeView* tree) {
        const QRect shown = on_window(tree->viewport()) & page_view(tree);
        RowsSeen out;
        for (int row = 0; row < tree->model()->rowCount(); ++row) {
            QRect r = tree->visualRect(tree->model()->index(row, 0));
            r.moveTop(r.top() + tree->viewport()->mapTo(tree->window(), QPoint(0, 0)).y());
            const int top = std::max(r.top(), shown.top()), bottom = std::min(r.bottom(), shown.bottom());
            if (bottom < top) continue;
            if (top == r.top() && bottom == r.bottom()) ++out.whole;
            else out.cut_px += bottom - top + 1;
        }
        return out;
    }
    static bool in_view(QWidget* w) { return w->isVisible() && page_view(w).contains(on_window(w)); }
    static std::string where(const char* table) {
        return std::string(table) + " at " + std::to_string(GetParam().width) + "x" + std::to_string(GetParam().height);
    }
    void report(const char* table, const char* when, RowsSeen rows) {
        std::cout << where(table) << ", " << when << ": " << rows.whole << " whole rows, " << rows.cut_px << " px cut\n";
    }
};

TEST_P(WholeRows, TablesEndOnAWholeRowAndKeepTheirRowsWhileAQueueRuns) {
    auto* cloud = child<QTreeView>(*app, "cloud_tree");
    auto* installed = child<QTreeView>(*app, "tree");
    show(app::Page::Install);
    // A window just come up has nothing chosen for the user: no row selected, none current.
    for (auto* tree : {installed, cloud}) {
        EXPECT_FALSE(tree->currentIndex().isValid()) << tree->objectName().toStdString();
        EXPECT_TRUE(tree->selectionModel()->selectedRows().empty()) << tree->objectName().toStdString();
    }
    const RowsSeen installed_before = seen(installed);
    report("tree", "no queue", installed_before);
    EXPECT_TRUE(in_view(child<QPushButton>(*app, "delete_btn"))) << where("tree");
    show(app::Page::Library);
    const RowsSeen cloud_before = seen(cloud);
    report("cloud_tree", "no queue", cloud_before);
    for (const auto& [name, rows] : {std::pair{"tree", installed_before}, std::pair{"cloud_tree", cloud_before}}) {
        EXPECT_GE(rows.whole, 4) << where(name);
        EXPECT_EQ(rows.cut_px, 0) << where(name);
    }
    EXPECT_TRUE(in_view(child<QPushButton>(*app, "cloud_install_btn"))) << where("cloud_tree");

    // A queue of three cloud records from the end of the list, out of view, its first download held.
    runner->hold("download");
    const int last = cloud->model()->rowCount() - 1;
    for (int row = last - 2; row <= last; ++row)
        cloud->selectionModel()->select(cloud->model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    ASSERT_FALSE(cloud->viewport()->rect().contains(cloud->visualRect(cloud->model()->index(last - 2, 0))));
    child<QPushButton>(*app, "cloud_install_btn")->click();
    ASSERT_TRUE(wait_until([&] { return app->work().restore().running(); }));
    settle();
    // The row under way comes into view once its turn has come (the queue
    // may still be looking it up when it starts running).
    EXPECT_TRUE(wait_until([&] { return cloud->viewport()->rect().contains(cloud->visualRect(cloud->model()->index(last - 2, 0))); }))
        << where("cloud_tree");
    settle();
    const RowsSeen cloud_during = seen(cloud);
    report("cloud_tree", "queue running", cloud_during);
    EXPECT_EQ(cloud_during.whole, cloud_before.whole) << where("cloud_tree");
    EXPECT_EQ(cloud_during.cut_px, 0) << where("cloud_tree");
    EXPECT_TRUE(in_view(child<QPushButton>(*app, "cloud_queue_cancel"))) << where("cloud_tree");
    EXPECT_TRUE(in_view(child<QPushButton>(*app, "cloud_install_btn"))) << where("cloud_tree");
    show(app::Page::Install);
    const RowsSeen installed_during = seen(installed);
    report("tree", "library queue running", installed_during);
    EXPECT_EQ(installed_during.whole, installed_before.whole) << where("tree");
    EXPECT_EQ(installed_during.cut_px, 0) << where("tree");
    EXPECT_TRUE(in_view(child<QPushButton>(*app, "delete_btn"))) << where("tree");

    // Over: the install page lists nothing of the library's queue, and its table has its rows back.
    runner->release("download");
    ASSERT_TRUE(wait_until([&] { return !dialogs->shown.empty() && !app->work().activity().busy(); }, std::chrono::seconds(20)));
    settle();
    auto* list = window->findChild<QTreeView*>("install_queue_list");
    EXPECT_TRUE(!list || !list->isVisible());
    const RowsSeen installed_after = seen(installed);
    EXPECT_EQ(installed_after.whole, installed_before.whole) << where("tree");
    EXPECT_EQ(installed_after.cut_px, 0) << where("tree");
}

// Packages chosen together are listed beside the installed apps, in the
// guide's place, while they wait and install: the table keeps its rows.
TEST_P(WholeRows, APackageQueueIsListedInTheGuidesPlaceAndTheTableKeepsItsRows) {
    std::vector<QString> files;
    for (const char* name : {"One", "Two"}) {
        const auto path = tmp / (std::string(name) + ".ipa");
        fakes::write_app_package(path, std::string("com.") + name, name, "1.0");
        files.push_back(QString::fromStdString(path.string()));
    }
    dialogs->files_answers.push_back(QStringList(files.begin(), files.end()));
    std::atomic<bool> let_go = false, inside = false;
    fake->phones[0].during_install = [&] {
        inside = true;
        while (!let_go) std::this_thread::yield();
    };
    auto* installed = child<QTreeView>(*app, "tree");
    show(app::Page::Install);
    const RowsSeen before = seen(installed);
    auto* guide = child<QWidget>(*app, "install_guide");
    EXPECT_TRUE(guide->isVisible());
    child<QPushButton>(*app, "choose_btn")->click();
    ASSERT_TRUE(wait_until([&] { return inside.load(); }));
    settle();
    const RowsSeen during = seen(installed);
    report("tree", "package queue running", during);
    EXPECT_EQ(during.whole, before.whole) << where("tree");
    EXPECT_EQ(during.cut_px, 0) << where("tree");
    auto* list = child<QTreeView>(*app, "install_queue_list");
    EXPECT_TRUE(list->isVisible());
    EXPECT_EQ(list->model()->rowCount(), 2);
    EXPECT_FALSE(guide->isVisible());
    EXPECT_TRUE(in_view(child<QPushButton>(*app, "install_queue_cancel"))) << where("tree");
    let_go = true;
    ASSERT_TRUE(wait_until([&] { return !dialogs->shown.empty() && !app->work().activity().busy(); }, std::chrono::seconds(20)));
    settle();
    // All installed: the guide is back, the table as it was.
    EXPECT_FALSE(list->isVisible());
    EXPECT_TRUE(guide->isVisible());
    EXPECT_EQ(seen(installed).whole, before.whole) << where("tree");
}

// The sizes a user meets: the smallest window, the first one, a full HD screen.
INSTANTIATE_TEST_SUITE_P(Sizes, WholeRows,
                         ::testing::Values(WindowSize{1100, 700}, WindowSize{1260, 820}, WindowSize{1920, 1080}),
                         [](const auto& info) {
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

}  // namespace
