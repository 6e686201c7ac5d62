#include <gtest/gtest.h>

#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QDropEvent>
#include <QApplication>
#include <QLayout>
#include <QGridLayout>
#include <QMainWindow>

#include <cstring>
#include <future>

#if defined(_WIN32)
#define NOGDI
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#undef DELETE  // a name of the window's palette
#else
#include <link.h>
#endif

#include "ui/app.h"
#include "ui/apps_table.h"
#include "device/device.h"
#include "fakes/fake_device_backend.h"
#include "fakes/fake_system_look.h"
#include "fakes/scripted_dialogs.h"
#include "fakes/scripted_runner.h"
#include "signed_in.h"
#include "phone_lists.h"
#include "test_support.h"
#include "ui/pages/page_kit.h"
#include "window_under_test.h"
#include "window_find.h"

namespace {

using window_find::child;

using device::AppRow;
using test_support::wait_until;

// Counts the image plug-ins present in this process without loading one: by known module names on
// Windows, elsewhere by walking the loaded libraries and looking for the plug-in folder in their
// paths.
int loaded_image_plugins() {
    int found = 0;
#if defined(_WIN32)
    // GetModuleHandleW finds a module that is already loaded and does not load it, so asking
    // leaves the count unchanged.
    for (const wchar_t* name : {L"qjpeg.dll", L"qgif.dll", L"qico.dll", L"qsvg.dll", L"qwebp.dll"})
        if (::GetModuleHandleW(name)) ++found;
#else
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* count) {
            // The counter travels through the untyped pointer; returning 0 tells dl_iterate_phdr
            // to go on to the next library.
            if (info->dlpi_name && std::strstr(info->dlpi_name, "/imageformats/")) ++*static_cast<int*>(count);
            return 0;
        },
        &found);
#endif
    return found;
}

class WindowTest : public ::testing::TestWithParam<bool>, protected test_window::WindowUnderTest {
protected:
    // Before the window: an earlier test in the same process may have loaded some.
    const int image_plugins_before = loaded_image_plugins();
    // The App Store tool's folder and its scripted answers, for the window built on it.
    test_support::TempDir tmp;
    std::shared_ptr<fakes::ScriptedRunner> runner = std::make_shared<fakes::ScriptedRunner>();

    // A device library whose service answers or not, and the system its trouble is looked into on.
    std::shared_ptr<fakes::FakeDeviceBackend> library = std::make_shared<fakes::FakeDeviceBackend>();
    std::shared_ptr<fakes::FakeSystemLook> look = std::make_shared<fakes::FakeSystemLook>();
    int service_answers = 0;
    observable::Subscription following_answers;

    // The window goes before the tool's folder.
    ~WindowTest() override { tear_down(); }
    // The window on that device library.
    void build_on_library() {
        build(true, std::make_shared<device::Service>(library));
        following_answers = app->work().devices().service_missing_var.subscribe([this](bool) { ++service_answers; });
    }
    // The service check has found the device service missing, or answering.
    void service_check_finds(bool missing) {
        library->list_failure = missing ? std::optional(fakes::BackendError(fakes::FailureKind::UsbmuxUnreachable, "refused"))
                                        : std::nullopt;
        const int before = service_answers;
        app->check_apple_service();
        ASSERT_TRUE(wait_until([&] { return service_answers > before; }));
    }
    void SetUp() override { build(true); }
    // The window on Windows with an App Store whose tool answers from `runner`.
    void build_on_tool() {
        app::Options options;
        options.store = fakes::scripted_store(tmp.path(), runner);
        options.platform = platform::Platform::Windows;
        build_app(options);
        show_active();
    }
    // The window on Windows, reaching its phones through `devices` (none:
    // no device library) and opening addresses through `open_url`.
    void build(bool store_available, std::shared_ptr<device::Service> devices = nullptr,
               std::function<bool(const QUrl&)> open_url = {}) {
        app::Options options;
        options.store_available = store_available;
        options.platform = platform::Platform::Windows;
        options.devices = std::move(devices);
        options.open_url = std::move(open_url);
        options.system_look = look;
        build_app(options);
        show_active();
    }
    int progress_value() const { return child<QProgressBar>(*app, "progress")->value(); }
    bool marquee() const { return child<QProgressBar>(*app, "progress")->maximum() == 0; }
    QString selected_bundle(QTreeView* t) const {
        auto rows = apps_table::selected_rows(t);
        return rows.empty() ? QString() : rows.front().bundle_id;
    }
};

TEST_P(WindowTest, BusyStateSetsTheControlsOfItsTable) {
    const bool store = GetParam();
    build(store);
    // Found by name in the window, so a control left out of the busy state shows up here.
    auto named = [&](std::initializer_list<const char*> names) {
        QList<QWidget*> out;
        for (const char* name : names) {
            auto* w = window->findChild<QWidget*>(name);
            EXPECT_NE(w, nullptr) << name;
            if (w) out << w;
        }
        return out;
    };
    QList<QWidget*> always = named({"refresh_btn", "choose_btn", "apps_refresh_btn", "cloud_refresh_btn", "device_combo"});
    // Installing and removing need a phone as well.
    QList<QWidget*> with_a_phone = named({"install_btn", "delete_btn"});
    QList<QWidget*> store_controls =
        named({"login_btn", "logout_btn", "cloud_install_btn", "cloud_manual_btn", "cloud_download_btn"});
    QList<QWidget*> untouched = named({"ipa_entry", "cloud_search_entry", "nav_cloud"});
    app->work().activity().set_busy(true, QString("Работаем…"));
    EXPECT_TRUE(app->work().activity().busy());
    EXPECT_EQ(app->work().activity().status_var.get(), "Работаем…");
    for (auto* w : always + store_controls + with_a_phone) EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    for (auto* w : untouched) EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
    app->work().activity().set_busy(false);
    EXPECT_EQ(app->work().activity().status_var.get(), "Работаем…");
    for (auto* w : always) EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
    for (auto* w : with_a_phone) EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString() << " with no phone";
    // The empty list says what to do.
    EXPECT_EQ(child<QComboBox>(*app, "device_combo")->currentIndex(), -1);
    EXPECT_EQ(child<QComboBox>(*app, "device_combo")->placeholderText(), "Подключите iPhone по USB");
    app->work().devices().adopt({{"UDID-A", QString("iPhone")}});
    for (auto* w : with_a_phone) EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString() << " with a phone";
    // Signed out, there is nothing to sign out of.
    for (auto* w : store_controls)
        EXPECT_EQ(w->isEnabled(), store && w->objectName() != "logout_btn") << w->objectName().toStdString();
    EXPECT_FALSE(child<QComboBox>(*app, "device_combo")->isEditable());
    if (!store) {
        EXPECT_EQ(child<QLabel>(*app, "login_badge")->text(), "Apple ID: модуль App Store недоступен");
        EXPECT_EQ(child<QLabel>(*app, "login_badge_side")->text(), "Apple ID: модуль App Store недоступен");
        EXPECT_FALSE(child<QLineEdit>(*app, "email_entry")->isEnabled());
        EXPECT_FALSE(child<QLineEdit>(*app, "password_entry")->isEnabled());
    }
}

// Runs the busy test with and without the module; the names make a failure say which.
INSTANTIATE_TEST_SUITE_P(StoreModule, WindowTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "present" : "absent"; });

using Window = WindowTest;

// Built on first visit, the library and Apple ID pages come up in the state
// the window is in: busy, without the App Store, narrow.
TEST_F(Window, PagesBuiltOnFirstVisitTakeTheWindowsState) {
    app::Options options;
    options.store_available = false;
    options.build_pages_on_first_visit = true;
    library->phones.push_back({});
    library->phones.front().serial = "UDID-A";
    options.devices = std::make_shared<device::Service>(library);
    build_app(options);
    window->resize(app::WINDOW_MIN_WIDTH, app::WINDOW_MIN_HEIGHT);
    window->show();
    for (const char* name : {"cloud_tree", "cloud_install_btn", "email_entry", "login_badge"})
        EXPECT_EQ(window->findChild<QWidget*>(name), nullptr) << name;
    app->relayout();
    const bool compact = app->compact_layout().value_or(false);
    app->work().devices().adopt({{"UDID-A", QString("iPhone")}});
    ASSERT_TRUE(test_support::lists_read(app->work(), library->phones.front(), {},
                                         {{"Notes", "com.n", "2"}, {"Weather", "com.w", "1.1"}}));
    app->work().activity().set_busy(true);

    child<QPushButton>(*app, "nav_cloud")->click();
    EXPECT_EQ(app->current_page(), app::Page::Library);
    EXPECT_TRUE(child<ui_scroll::VerticalScrollFrame>(*app, "page_cloud")->isVisible());
    for (const char* name : {"cloud_refresh_btn", "cloud_install_btn", "cloud_download_btn", "login_btn"})
        EXPECT_FALSE(child<QPushButton>(*app, name)->isEnabled()) << name;
    EXPECT_EQ(child<QLabel>(*app, "login_badge")->text(), "Apple ID: модуль App Store недоступен");
    EXPECT_EQ(apps_table::model_of(child<QTreeView>(*app, "cloud_tree"))->rowCount(), 2);
    EXPECT_EQ(child<QLabel>(*app, "cloud_count_label")->text(), "Показано: 2 из 2");
    EXPECT_EQ(apps_table::model_of(child<QTreeView>(*app, "cloud_tree"))->rowCount(), 2);
    EXPECT_EQ(child<QLabel>(*app, "cloud_count_label")->text(), "Показано: 2 из 2");
    // The Apple ID page's cards stand one under the other when narrow.
    auto* apple_grid = qobject_cast<QGridLayout*>(child<QWidget>(*app, "apple_login_card")->parentWidget()->layout());
    ASSERT_TRUE(apple_grid);
    int row = 0, column = 0, rows = 0, columns = 0;
    apple_grid->getItemPosition(apple_grid->indexOf(child<QWidget>(*app, "apple_trust")), &row, &column, &rows, &columns);
    EXPECT_EQ(row, compact ? 1 : 0);
    app->work().activity().set_busy(false);
    EXPECT_TRUE(child<QPushButton>(*app, "cloud_refresh_btn")->isEnabled());
    EXPECT_FALSE(child<QPushButton>(*app, "cloud_install_btn")->isEnabled());  // still no App Store
}

TEST_F(Window, ProgressClampsAndTheWaitingLooks) {
    app->work().activity().set_progress(150);
    EXPECT_LT(progress_value(), 1000);  // it glides there
    EXPECT_TRUE(wait_until([&] { return progress_value() == 1000; }));
    app->work().activity().set_progress(-5);
    EXPECT_FALSE(marquee());
    EXPECT_EQ(progress_value(), 0);

    app->work().activity().set_busy(true);
    EXPECT_TRUE(marquee());
    app->work().activity().set_progress(40);
    EXPECT_TRUE(wait_until([&] { return progress_value() == 400; }));
    app->work().activity().set_progress(0);
    EXPECT_TRUE(marquee());
    app->work().activity().set_progress(73.5);
    app->work().activity().set_busy(false);
    EXPECT_EQ(progress_value(), 735);  // the last percentage stays

    app->work().activity().set_busy(true);
    app->work().activity().set_busy(false);
    EXPECT_FALSE(marquee());
    EXPECT_EQ(progress_value(), 0);  // no percentage this time: empty
}

TEST_F(Window, LoginBadgesForEachState) {
    build_on_tool();
    EXPECT_EQ(child<QLabel>(*app, "login_badge")->text(), "не выполнен вход");
    EXPECT_EQ(child<QLabel>(*app, "login_badge_side")->text(), "Apple ID: не выполнен вход");
    // The session check at start: pending while the tool is asked.
    test_support::keep_session(*runner, "me@icloud.com");
    runner->hold("auth info");
    app->work().apple_id().check_login();
    EXPECT_TRUE(child<QLabel>(*app, "login_badge_side")->styleSheet().contains(app::WARNING_BG));
    runner->release("auth info");
    ASSERT_TRUE(wait_until([&] { return app->work().apple_id().signed_in(); }));
    EXPECT_EQ(child<QLabel>(*app, "login_badge")->text(), "Выполнен вход: me@icloud.com");
    EXPECT_EQ(child<QLabel>(*app, "login_badge_side")->text(), "Apple ID: me@icloud.com");  // the account, nothing else
    EXPECT_TRUE(child<QLabel>(*app, "login_badge")->styleSheet().contains(app::ACCENT_DARK));
    // Pending with no words of its own (every pending state the Apple ID
    // publishes has some): the badge's own.
    EXPECT_EQ(app::badge_look({workflow::SignIn::Pending, std::nullopt}).text, "Проверяем Apple ID…");
    EXPECT_STREQ(app::badge_look({workflow::SignIn::Pending, std::nullopt}).background, app::WARNING_BG);
    build(false);
    EXPECT_EQ(child<QLabel>(*app, "login_badge_side")->text(), "Apple ID: модуль App Store недоступен");
}

TEST_F(Window, LayoutLeavesNoHolesAndNothingSpillsOut) {
    build_on_library();
    window->resize(1920, 1080);
    app->show_page(app::Page::Install);
    // A 50-character phone name stays on one line inside the 62-pixel box.
    const QString long_name(50, QChar(u'Ш'));
    app->work().devices().adopt({{"UDID-1", long_name}});
    test_support::drain_events();
    auto* name = window->findChild<QLabel*>("sidebar_dev_name");
    ASSERT_NE(name, nullptr);
    EXPECT_TRUE(name->text().endsWith(QString::fromUtf8("…"))) << name->text().toStdString();
    EXPECT_EQ(name->toolTip(), long_name);
    EXPECT_LE(name->geometry().bottom(), name->parentWidget()->height());
    // With the warning card hidden, the first card takes its place.
    service_check_finds(true);
    test_support::drain_events();
    const int warning_top = child<QFrame>(*app, "apple_warning")->geometry().top();
    service_check_finds(false);
    test_support::drain_events();
    auto* first_card = child<QComboBox>(*app, "device_combo")->parentWidget()->parentWidget();
    EXPECT_EQ(first_card->geometry().top(), warning_top);
    // The Apple ID cards fill the page's spare height.
    app->show_page(app::Page::AppleId);
    test_support::drain_events();
    EXPECT_GT(child<QFrame>(*app, "apple_login_card")->height(), child<QFrame>(*app, "apple_login_card")->sizeHint().height() + 50);
}

// Texts from phones, tools and servers are shown as they are, never as markup.
TEST_F(Window, HostileTextsAreShownAsPlainText) {
    const QString hostile = "<font color=red>Злой</font><img src='/etc/x.png'><b>18</b>";
    build_on_tool();
    app->work().devices().adopt({{"UDID-1", hostile}});
    app->work().devices().details_loaded("UDID-1", std::make_pair(hostile, hostile), nullptr);
    app->work().activity().say(hostile);
    // An account named so by the tool's session.
    test_support::keep_session(*runner, hostile.toStdString());
    ASSERT_TRUE(test_support::sign_in_from_session(app->work().apple_id()));
    test_support::drain_events();
    for (auto* label : window->findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
    auto box = dialogs::make_message_box(window, QMessageBox::Critical, "Ошибка", hostile, QMessageBox::Ok);
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->text(), hostile);
}

// A screen reader finds a name for every field, list and table.
TEST_F(Window, EveryFieldAndTableHasAnAccessibleName) {
    // Collected first and reported one by one, so a single run names all the widgets that lack a
    // name. Widgets directly inside a tree view are left out.
    QList<QWidget*> unnamed;
    for (auto* w : window->findChildren<QWidget*>())
        if ((qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w) || qobject_cast<QTreeView*>(w)) &&
            w->accessibleName().isEmpty() && !qobject_cast<QTreeView*>(w->parentWidget()))
            unnamed << w;
    for (auto* w : unnamed) ADD_FAILURE() << w->metaObject()->className() << " " << w->objectName().toStdString();
    EXPECT_EQ(child<QPushButton>(*app, "nav_cloud")->accessibleName(), "Медиатека");
}

TEST_F(Window, SidebarDeviceBoxFollowsTheChoice) {
    EXPECT_EQ(child<QLabel>(*app, "sidebar_dev_name")->toolTip(), "iPhone не подключён");
    // Never cut: the whole line, or under a wide font its short form.
    test_support::drain_events();
    const QString shown_name = child<QLabel>(*app, "sidebar_dev_name")->text();
    EXPECT_TRUE(shown_name == "iPhone не подключён" || shown_name == "Нет iPhone") << shown_name.toStdString();
    app->work().devices().adopt({{"UDID-1", QString("UDID-1")}, {"UDID-2", QString("Анна")}});
    EXPECT_EQ(child<QLabel>(*app, "sidebar_dev_name")->toolTip(), "iPhone подключён");
    EXPECT_EQ(child<QLabel>(*app, "sidebar_dev_detail")->toolTip(), "● Подключён · модель уточняется");
    app->work().devices().details_loaded("UDID-2", std::make_pair(QString("iPhone 15 Pro"), QString("18.1")), nullptr);
    app->work().devices().choose(app->work().devices().labels_var.get().at(1));
    EXPECT_EQ(child<QLabel>(*app, "sidebar_dev_name")->toolTip(), "Анна");
    EXPECT_EQ(child<QLabel>(*app, "sidebar_dev_detail")->toolTip(), "● Подключён · iPhone 15 Pro · iOS 18.1");
    // Too narrow for all of it: the state word goes before the model is cut.
    auto* detail = window->findChild<QLabel*>("sidebar_dev_detail");
    ASSERT_TRUE(detail);
    detail->resize(detail->fontMetrics().horizontalAdvance("● iPhone 15 Pro · iOS 18.1") + 2, detail->height());
    EXPECT_EQ(detail->text(), "● iPhone 15 Pro · iOS 18.1");
    EXPECT_EQ(detail->toolTip(), "● Подключён · iPhone 15 Pro · iOS 18.1");
    app->work().devices().adopt({});  // the phones have gone
    EXPECT_EQ(child<QLabel>(*app, "sidebar_dev_detail")->toolTip(), "Подключите по USB");
}

TEST_F(Window, TheStatusPillFollowsTheProgramsState) {
    const auto pills = window->findChildren<QLabel*>("status_pill");
    ASSERT_EQ(pills.size(), 3);  // one beside every page title
    auto shown = [&] {
        for (auto* pill : pills) EXPECT_EQ(pill->text(), pills[0]->text());
        return pills[0]->text();
    };
    EXPECT_EQ(shown(), "●  iPhone не подключён");
    app->work().devices().adopt({{"UDID-1", QString("iPhone")}});
    EXPECT_EQ(shown(), "●  Система готова");
    app->work().activity().set_busy(true);
    EXPECT_EQ(shown(), "●  Идёт операция…");
    app->work().activity().set_busy(false);
    app->work().dialogs().error(window, "Ошибка установки", "Не удалось.");
    EXPECT_EQ(shown(), "●  Последняя операция не удалась");
    EXPECT_TRUE(pills[0]->styleSheet().contains(app::DELETE));
    app->work().activity().set_busy(true);  // quiet work (the lists' refresh) leaves it said
    app->work().activity().set_busy(false);
    EXPECT_EQ(shown(), "●  Последняя операция не удалась");
    app->work().activity().set_busy(true, QString("Поиск устройств…"));  // the next operation puts the failure behind
    app->work().activity().set_busy(false);
    EXPECT_EQ(shown(), "●  Система готова");
    EXPECT_TRUE(pills[0]->styleSheet().contains(app::SUCCESS));
}

TEST_F(Window, ShowPageIgnoresTheCurrentPage) {
    EXPECT_EQ(app->current_page(), app::Page::Install);
    child<QPushButton>(*app, "nav_install")->setProperty("active", false);  // a mark that a repaint would undo
    app->show_page(app::Page::Install);
    EXPECT_EQ(app->current_page(), app::Page::Install);
    EXPECT_FALSE(child<QPushButton>(*app, "nav_install")->property("active").toBool());
    app->show_page(app::Page::Library);
    EXPECT_TRUE(child<ui_scroll::VerticalScrollFrame>(*app, "page_cloud")->isVisible());
    EXPECT_FALSE(child<ui_scroll::VerticalScrollFrame>(*app, "page_install")->isVisible());
    // Scrolling is handed over with visibility, so the hidden page no longer reacts to it.
    EXPECT_TRUE(child<ui_scroll::VerticalScrollFrame>(*app, "page_cloud")->scroll_active());
    EXPECT_FALSE(child<ui_scroll::VerticalScrollFrame>(*app, "page_install")->scroll_active());
    EXPECT_TRUE(child<QPushButton>(*app, "nav_cloud")->property("active").toBool());
}

// A page's own button that leads to another page hands the keyboard to that
// page; a page change the user did not make from inside a page moves nothing.
TEST_F(Window, TheKeyboardFollowsToThePageAPageButtonOpens) {
    app->show_page(app::Page::Library);
    auto* open_apple = child<QPushButton>(*app, "open_apple_btn");
    open_apple->setFocus();
    ASSERT_EQ(window->focusWidget(), open_apple);
    open_apple->click();
    EXPECT_EQ(app->current_page(), app::Page::AppleId);
    // The page's first control below its header, where the keyboard shows.
    EXPECT_EQ(window->focusWidget(), child<QLineEdit>(*app, "email_entry"));

    auto* nav = child<QPushButton>(*app, "nav_install");
    nav->setFocus();
    nav->click();
    EXPECT_EQ(window->focusWidget(), nav);  // the navigation keeps it
}

// A library page built after the phone's list came (an empty one) counts it
// as a list: "из 0", not the "Показано: 0" of before any list.
TEST_F(Window, ALibraryPageBuiltAfterAnEmptyListCountsIt) {
    auto fake = std::make_shared<fakes::FakeDeviceBackend>();
    fakes::FakePhone phone;
    phone.serial = "UDID-E";
    phone.browse = [](const auto&) { return plist_value::Value(plist_value::Dict{}); };
    fake->phones.push_back(phone);
    for (const bool listed : {false, true}) {
        app::Options options;
        options.build_pages_on_first_visit = true;
        options.devices = std::make_shared<device::Service>(fake);
        build_app(options);
        if (listed) {
            app->work().devices().adopt({{"UDID-E", QString("iPhone")}});
            app->work().library().refresh();
            ASSERT_TRUE(wait_until([&] { return !app->work().activity().busy(); }));
        }
        child<QPushButton>(*app, "nav_cloud")->click();
        EXPECT_EQ(child<QLabel>(*app, "cloud_count_label")->text(), listed ? "Показано: 0 из 0" : "Показано: 0");
    }
}

// A drag onto the package field: accepted only for local .ipa files.
bool drop_on(QWidget* target, const QList<QUrl>& urls) {
    QMimeData data;
    data.setUrls(urls);
    // There is no real drag in a test, so the two events are made by hand. Both have to be
    // accepted, since a widget that refuses the entry would get no drop.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    return enter.isAccepted() && drop.isAccepted();
}

TEST_F(Window, DroppedPackageIsTakenAsIfChosen) {
    test_support::TempDir tmp;
    test_support::write_file(tmp / "Game.IPA", "zip");
    test_support::write_file(tmp / "notes.txt", "text");
    const auto url = [&](const char* name) { return QUrl::fromLocalFile(QString::fromStdString((tmp / name).string())); };
    EXPECT_FALSE(drop_on(child<QLineEdit>(*app, "ipa_entry"), {url("notes.txt")}));
    EXPECT_FALSE(drop_on(child<QLineEdit>(*app, "ipa_entry"), {url("Game.IPA"), url("notes.txt")}));
    EXPECT_FALSE(drop_on(child<QLineEdit>(*app, "ipa_entry"), {QUrl("https://example.com/Game.ipa")}));
    EXPECT_FALSE(drop_on(child<QLineEdit>(*app, "ipa_entry"), {url("missing.ipa")}));
    EXPECT_EQ(app->work().installs().ipa_var.get(), "");
    EXPECT_TRUE(drop_on(child<QLineEdit>(*app, "ipa_entry"), {url("Game.IPA")}));
    EXPECT_EQ(app->work().installs().ipa_var.get(), url("Game.IPA").toLocalFile());
    EXPECT_EQ(child<QLineEdit>(*app, "ipa_entry")->text(), url("Game.IPA").toLocalFile());
    app->work().installs().type_path(QString());
    EXPECT_TRUE(drop_on(child<ui_scroll::VerticalScrollFrame>(*app, "page_install")->content(), {url("Game.IPA")}));  // anywhere on the page
    EXPECT_EQ(app->work().installs().ipa_var.get(), url("Game.IPA").toLocalFile());
    app->work().installs().type_path(QString());
    app->work().activity().set_busy(true);
    drop_on(child<QLineEdit>(*app, "ipa_entry"), {url("Game.IPA")});
    EXPECT_EQ(app->work().installs().ipa_var.get(), "");
}

TEST_F(Window, DeviceServiceAnswerShowsOrHidesTheWarning) {
    build_on_library();
    auto* column = child<QWidget>(*app, "install_left")->layout();
    EXPECT_TRUE(child<QFrame>(*app, "apple_warning")->isHidden());  // no warning before the answer
    service_check_finds(true);
    EXPECT_FALSE(child<QFrame>(*app, "apple_warning")->isHidden());
    EXPECT_EQ(column->indexOf(child<QFrame>(*app, "apple_warning")), 0);
    service_check_finds(true);  // already shown: nothing changes
    EXPECT_FALSE(child<QFrame>(*app, "apple_warning")->isHidden());
    service_check_finds(false);
    EXPECT_TRUE(child<QFrame>(*app, "apple_warning")->isHidden());
    service_check_finds(true);
    EXPECT_FALSE(child<QFrame>(*app, "apple_warning")->isHidden());
    EXPECT_EQ(column->indexOf(child<QFrame>(*app, "apple_warning")), 0);
}

TEST_F(Window, ServiceCheckRunsOffTheWindowThread) {
    auto fake = std::make_shared<fakes::FakeDeviceBackend>();
    fake->list_failure = fakes::BackendError(fakes::FailureKind::UsbmuxUnreachable, "refused");
    build(true, std::make_shared<device::Service>(fake));
    app->check_apple_service();
    ASSERT_TRUE(wait_until([&] { return !child<QFrame>(*app, "apple_warning")->isHidden(); }));
    fake->list_failure = fakes::BackendError(fakes::FailureKind::Other, "odd");
    app->check_apple_service();
    ASSERT_TRUE(wait_until([&] { return child<QFrame>(*app, "apple_warning")->isHidden(); }));
}

// The check's thread outlives a closed window and holds nothing of it.
TEST_F(Window, ServiceCheckFinishingAfterTheWindowClosedTouchesNothing) {
    auto fake = std::make_shared<fakes::FakeDeviceBackend>();
    std::promise<void> release;
    auto released = release.get_future().share();
    fake->on_list = [released] { released.wait(); };
    build(true, std::make_shared<device::Service>(fake));
    app->check_apple_service();
    auto poster = app->work().jobs().shared_poster();
    app->work().jobs().close();
    release.set_value();
    EXPECT_TRUE(wait_until([&] { return poster->dropped() == 1; }));
    app.reset();  // joins what is left of the job
}

TEST_F(Window, AppleDevicesStoreAddresses) {
    std::function<bool(const QUrl&)> opener;
    build(true, std::make_shared<device::Service>(library), [&](const QUrl& url) { return opener(url); });
    following_answers = app->work().devices().service_missing_var.subscribe([this](bool) { ++service_answers; });
    // The card offers the store where no Apple software was found (the system has none).
    service_check_finds(true);
    ASSERT_EQ(app->work().devices().service_diagnosis_var.get().trouble, service_check::Trouble::NoAppleSoftware);
    std::vector<QUrl> tried;
    opener = [&](const QUrl& url) {
        tried.push_back(url);
        return true;
    };
    child<QPushButton>(*app, "apple_warning_btn")->click();
    ASSERT_EQ(tried.size(), 1u);
    EXPECT_TRUE(tried[0].toString().contains("9NP83LWLPZ9K"));
    EXPECT_TRUE(dialogs->shown.empty());
    tried.clear();
    opener = [&](const QUrl& url) -> bool {
        tried.push_back(url);
        if (tried.size() == 1) throw std::runtime_error("no launcher");
        return false;
    };
    child<QPushButton>(*app, "apple_warning_btn")->click();
    EXPECT_EQ(tried.size(), 2u);
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->shown[0].kind, "info");
    EXPECT_EQ(dialogs->shown[0].title, "Apple Devices");
    EXPECT_TRUE(dialogs->shown[0].text.startsWith(
        "Откройте Microsoft Store и найдите приложение «Apple Devices» — или установите iTunes с сайта https://"));
    EXPECT_TRUE(dialogs->shown[0].text.endsWith("."));
}

TEST_F(Window, AppleIdFormStartsEmptyAndMasked) {
    EXPECT_EQ(child<QLineEdit>(*app, "email_entry")->text(), "");
    EXPECT_EQ(app->work().apple_id().hint_var.get(), "Логин подставится из активной сессии или подключённого iPhone.");
    EXPECT_EQ(child<QLineEdit>(*app, "password_entry")->echoMode(), QLineEdit::Password);
}

// Our artwork is PNG, which Qt reads itself: painting the whole first page,
// brand and drop-down included, needs none of Qt's image plug-ins.
TEST_F(Window, TheFirstPageIsPaintedWithoutImagePlugins) {
    // grab() renders the window with its children into a pixmap, so the images of the first page
    // are really drawn.
    ASSERT_FALSE(window->grab().isNull());
    // Compared with the count taken before the window was built and not with zero, because another
    // test may have loaded plug-ins earlier.
    EXPECT_EQ(loaded_image_plugins(), image_plugins_before);
}

TEST(Brand, LockupOf300By100IsShownAt102By34) {
    // The height is the tighter limit: 34/100 scales 300 to 102, within the 150 permitted.
    EXPECT_EQ(app::lockup_size(QSize(300, 100), 150, 34), QSize(102, 34));
    // Here the width decides. The factor 0.15 would leave a height of 0.15 pixels, so it is raised
    // to 1 and the image does not vanish.
    EXPECT_EQ(app::lockup_size(QSize(1000, 1), 150, 34), QSize(150, 1));
    // On macOS no lock-up is given, and callers have to cope with an empty result.
    EXPECT_FALSE(app::_load_brand_lockup(150, 34, platform::Platform::MacOS));
    auto lockup = app::_load_brand_lockup(150, 34, platform::Platform::Other);
    ASSERT_TRUE(lockup);
    EXPECT_EQ(lockup->size(), app::lockup_size(QSize(300, 100), 150, 34));
    // Made for a 2× screen (off the window's thread), it keeps its logical size and the finer pixels.
    auto sharp = app::_brand_lockup_pixmap(app::_brand_lockup_image(150, 34, 2.0, platform::Platform::Other));
    ASSERT_TRUE(sharp);
    EXPECT_EQ(sharp->devicePixelRatio(), 2.0);
    // The logical size is the pixel size divided by the ratio: 204 by 68 pixels at 2.0 give 102 by
    // 34.
    EXPECT_EQ(sharp->deviceIndependentSize().toSize(), QSize(102, 34));
    EXPECT_EQ(app::_load_icloud_icon(64, platform::Platform::Windows)->size(), QSize(64, 64));
}

}  // namespace
