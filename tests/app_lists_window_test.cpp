// The phone's two lists in the window, as the lists' refresh reads them from
// a phone: the library's count and search over them, what an empty table
// says, and the selection kept across a new delivery.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QTreeView>

#include "device/device.h"
#include "fakes/fake_device_backend.h"
#include "fakes/scripted_dialogs.h"
#include "phone_lists.h"
#include "test_support.h"
#include "ui/app.h"
#include "ui/apps_table.h"
#include "window_find.h"
#include "window_under_test.h"

namespace {

using window_find::child;

class ListsInWindow : public ::testing::Test, protected test_window::WindowUnderTest {
protected:
    test_support::TempDir tmp;
    std::shared_ptr<fakes::FakeDeviceBackend> fake = std::make_shared<fakes::FakeDeviceBackend>();

    void SetUp() override {
        fakes::FakePhone phone;
        phone.serial = "UDID-1";
        fake->phones.push_back(phone);
        app::Options options;
        options.devices = std::make_shared<device::Service>(fake);
        options.preferences_file = tmp / "ui_preferences.json";
        build_app(options);
        show_active();
    }
    // The window goes before the folder it keeps its preferences in.
    ~ListsInWindow() override { tear_down(); }
    // The phone's lists become these, and the window reads them as the user's refresh does.
    void lists(std::vector<test_support::ListedApp> installed, std::vector<test_support::ListedApp> cloud) {
        ASSERT_TRUE(test_support::lists_read(app->work(), fake->phones.front(), std::move(installed), std::move(cloud)));
    }
    static QString selected_bundle(QTreeView* t) {
        auto rows = apps_table::selected_rows(t);
        return rows.empty() ? QString() : rows.front().bundle_id;
    }
};

// An empty library table says why: no iPhone, no records on it, or nothing
// the search matches.
TEST_F(ListsInWindow, AnEmptyLibrarySaysWhy) {
    app->show_page(app::Page::Library);
    auto* empty = child<QLabel>(*app, "cloud_tree_empty");
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(empty->text(), "iPhone не подключён — подключите его и нажмите «Обновить медиатеку».");
    app->work().devices().adopt({{"UDID-1", QString("iPhone")}});
    EXPECT_EQ(empty->text(), "На этом iPhone нет облачных записей. Приложение можно установить по App ID.");
    lists({}, {{"Notes", "com.n", "2"}});
    EXPECT_FALSE(empty->isVisible());
    auto* search = child<QLineEdit>(*app, "cloud_search_entry");
    search->setText("погода");
    emit search->textEdited("погода");
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(empty->text(), "Ничего не найдено по запросу «погода».");
}

TEST_F(ListsInWindow, LibrarySearchCounterAndEscape) {
    EXPECT_EQ(child<QLabel>(*app, "cloud_count_label")->text(), "Показано: 0");
    app->work().devices().adopt({{"UDID-1", QString("iPhone")}});
    lists({}, {});
    EXPECT_EQ(child<QLabel>(*app, "cloud_count_label")->text(), "Показано: 0 из 0");
    lists({}, {{"Weather", "com.w", "1"}, {"Notes", "com.n", "2"}, {"Wallet", "com.wa", ""}});
    EXPECT_EQ(child<QLabel>(*app, "cloud_count_label")->text(), "Показано: 3 из 3");
    app->show_page(app::Page::Library);
    child<QTreeView>(*app, "cloud_tree")->selectionModel()->select(apps_table::model_of(child<QTreeView>(*app, "cloud_tree"))->index(1, 0),
                                              QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    child<QLineEdit>(*app, "cloud_search_entry")->setFocus();
    child<QLineEdit>(*app, "cloud_search_entry")->setText("WEA ther");
    emit child<QLineEdit>(*app, "cloud_search_entry")->textEdited("WEA ther");
    EXPECT_EQ(child<QLabel>(*app, "cloud_count_label")->text(), "Показано: 1 из 3");
    // The search hid the selected row: no library action may take it.
    EXPECT_TRUE(apps_table::selected_rows(child<QTreeView>(*app, "cloud_tree")).empty());
    child<QTreeView>(*app, "cloud_tree")->selectionModel()->select(apps_table::model_of(child<QTreeView>(*app, "cloud_tree"))->index(0, 0),
                                              QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // A fresh delivery while the query stands: only matches, selection kept.
    lists({}, {{"Notes", "com.n", "2"}, {"Weather", "com.w", "1.1"}});
    EXPECT_EQ(child<QLabel>(*app, "cloud_count_label")->text(), "Показано: 1 из 2");
    EXPECT_EQ(selected_bundle(child<QTreeView>(*app, "cloud_tree")), "com.w");
    // Deliveries of both lists keep the keyboard in the search box.
    lists({{"B", "com.b", "2"}}, {{"Notes", "com.n", "2"}, {"Weather", "com.w", "1.1"}});
    child<QTreeView>(*app, "tree")->selectionModel()->select(apps_table::model_of(child<QTreeView>(*app, "tree"))->index(0, 0),
                                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    lists({{"B", "com.b", "2"}, {"A", "com.a", "1"}}, {{"Notes", "com.n", "2"}, {"Weather", "com.w", "1.1"}});
    EXPECT_TRUE(child<QLineEdit>(*app, "cloud_search_entry")->hasFocus());
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(child<QLineEdit>(*app, "cloud_search_entry"), &escape);
    EXPECT_EQ(child<QLineEdit>(*app, "cloud_search_entry")->text(), "");
    EXPECT_EQ(child<QLabel>(*app, "cloud_count_label")->text(), "Показано: 2 из 2");
    EXPECT_TRUE(child<QLineEdit>(*app, "cloud_search_entry")->hasFocus());
}

TEST_F(ListsInWindow, RowReplacementKeepsTheSelectionAndThePlaceholder) {
    EXPECT_TRUE(child<QLabel>(*app, "tree_empty")->isVisibleTo(app->window()));
    app->work().devices().adopt({{"UDID-1", QString("iPhone")}});
    lists({{"A", "com.a", "1"}, {"B", "com.b", "2"}, {"C", "com.c", "3"}}, {});
    EXPECT_FALSE(child<QLabel>(*app, "tree_empty")->isVisibleTo(app->window()));
    child<QTreeView>(*app, "tree")->selectionModel()->select(apps_table::model_of(child<QTreeView>(*app, "tree"))->index(1, 0),
                                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // Named so that the phone's order by name is the order written.
    lists({{"C", "com.c", "3"}, {"D", "com.x", "1"}, {"E", "com.b", "2"}}, {});
    EXPECT_EQ(selected_bundle(child<QTreeView>(*app, "tree")), "com.b");
    EXPECT_EQ(child<QTreeView>(*app, "tree")->currentIndex().row(), 2);
    lists({{"F", "com.b", "1"}, {"G", "com.y", "1"}, {"H", "com.b", "2"}}, {});
    EXPECT_EQ(child<QTreeView>(*app, "tree")->currentIndex().row(), 2);  // the later duplicate
    lists({{"Z", "com.z", "1"}}, {});
    EXPECT_EQ(selected_bundle(child<QTreeView>(*app, "tree")), "");
    lists({}, {});
    EXPECT_TRUE(child<QLabel>(*app, "tree_empty")->isVisibleTo(app->window()));
    lists({}, {{"Q", "com.q", ""}});
    EXPECT_TRUE(child<QLabel>(*app, "tree_empty")->isVisibleTo(app->window()));
}

}  // namespace
