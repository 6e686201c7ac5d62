// "Найти в App Store" as the user meets it: typing into the dialog, the
// results, and the roads from a chosen result, with the real store running
// the stand-in tool and the library's road onto a fake phone.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QScrollBar>
#include <QTreeWidget>

#include <algorithm>

#include "ui/app.h"
#include "ui/apps_table.h"
#include "device/device.h"
#include "fakes/fake_device_backend.h"
#include "fakes/scripted_dialogs.h"
#include "fakes/scripted_runner.h"
#include "fakes/standin_store.h"
#include "phone_lists.h"
#include "test_support.h"
#include "window_find.h"
#include "window_under_test.h"
#include "signed_in.h"

namespace {

using nlohmann::json;
using test_support::wait_until;
using window_find::child;

class StoreSearch : public ::testing::Test, protected test_window::WindowUnderTest {
protected:
    test_support::TempDir tmp;
    test_support::ScopedEnv home{"HOME", (tmp / "home").string()};
    test_support::ScopedEnv scenario{"TARVISK_STANDIN_STORE", (tmp / "store.json").string()};
    std::shared_ptr<fakes::FakeDeviceBackend> fake = std::make_shared<fakes::FakeDeviceBackend>();
    std::vector<QString> statuses;
    observable::Subscription following_statuses;

    void SetUp() override {
        std::filesystem::create_directories(tmp / "home");
        write_store(json::array());
        auto store = std::make_shared<store::Store>(fakes::standin_config(tmp.path()));
        store->login("anna@example.com", "secret-pass");
        fakes::FakePhone phone;
        phone.serial = "UDID-A";
        fake->phones.push_back(phone);
        app::Options options;
        options.store = store;
        options.preferences_file = tmp / "ui_preferences.json";
        options.devices = std::make_shared<device::Service>(fake);
        build_app(options);
        window->show();
        app->show_page(app::Page::Library);
        app->work().devices().adopt({{"UDID-A", QString("iPhone")}});
        ASSERT_TRUE(test_support::sign_in_from_session(app->work().apple_id()));
        following_statuses = app->work().activity().status_var.subscribe([this](const QString& text) { statuses.push_back(text); });
    }
    // The phone's two lists, read as the user's refresh reads them.
    void phone_lists(std::vector<test_support::ListedApp> installed, std::vector<test_support::ListedApp> cloud = {}) {
        ASSERT_TRUE(test_support::lists_read(app->work(), fake->phones.front(), std::move(installed), std::move(cloud)));
    }
    bool said(const QString& text) const { return std::find(statuses.begin(), statuses.end(), text) != statuses.end(); }
    ~StoreSearch() override {
        tear_down();
    }
    void write_store(const json& faults) {
        const json catalogue = json::array(
            {{{"bundle", "com.notion.id"}, {"id", 101}, {"name", "Notion"}, {"version", "4.8"}, {"license_required", true}},
             {{"bundle", "com.paid.notes"}, {"id", 102}, {"name", "Paid Notes"}, {"version", "2.0"}, {"price", 4.99},
              {"license_required", true}},
             {{"bundle", "com.zebra.stripes"}, {"id", 106},
              {"name", "Zebra\tStripes\nWide\u061C\U000E0041\U000E0042\U000E007F 2"}, {"version", "3.0\u2066\t"}},
             {{"bundle", "com.owned.notes"}, {"id", 103}, {"name", "Notes Owned"}, {"version", "1.1"},
              {"versions", json::array({{{"id", "1001"}, {"display", "1.0"}, {"date", "2023-02-01T10:00:00Z"}},
                                        {{"id", "1002"}, {"display", "1.1"}, {"date", "2024-06-15T10:00:00Z"}}})}}});
        test_support::write_file(tmp / "store.json",
                                 json{{"accounts", json::array({{{"email", "anna@example.com"}, {"password", "secret-pass"}}})},
                                      {"catalogue", catalogue},
                                      {"faults", faults}}
                                     .dump());
    }
    QDialog* open_dialog() {
        child<QPushButton>(*app, "find_in_store_btn")->click();
        auto* dialog = window->findChild<QDialog*>("store_search_dialog");
        EXPECT_TRUE(dialog && dialog->isVisible());
        return dialog;
    }
    // Keystrokes into the focused field, as the user types them.
    static void type(QWidget* field, const QString& text) {
        for (const QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(field, &press);
        }
    }
    static QStringList names(QDialog* dialog) {
        QStringList out;
        auto* tree = dialog->findChild<QTreeWidget*>("store_search_results");
        for (int i = 0; i < tree->topLevelItemCount(); ++i) out << tree->topLevelItem(i)->text(0);
        return out;
    }
    static QString message(QDialog* dialog) { return dialog->findChild<QLabel*>("store_search_message")->text(); }
    void idle() { ASSERT_TRUE(wait_until([&] { return !app->work().activity().busy(); }, std::chrono::seconds(20))); }
};

TEST_F(StoreSearch, ResultsAppearAsTheUserTypesWithTheirPrice) {
    auto* dialog = open_dialog();
    auto* field = dialog->findChild<QLineEdit*>("store_search_entry");
    // Once the dialog is the active window, the keyboard is in its field.
    EXPECT_TRUE(wait_until([&] { return field->hasFocus() || !QApplication::activeWindow(); }));
    type(field, "note");
    ASSERT_TRUE(wait_until([&] { return message(dialog) == "Найдено: 2."; }));
    EXPECT_EQ(names(dialog), (QStringList{"Paid Notes", "Notes Owned"}));
    auto* tree = dialog->findChild<QTreeWidget*>("store_search_results");
    EXPECT_EQ(tree->topLevelItem(0)->text(3), "4,99");
    EXPECT_EQ(tree->topLevelItem(1)->text(3), "Бесплатно");
    // More keystrokes: the newest term is the one shown.
    field->selectAll();
    type(field, "notion");
    ASSERT_TRUE(wait_until([&] { return names(dialog) == QStringList{"Notion"}; }));
    type(field, " zzz");
    ASSERT_TRUE(wait_until([&] { return message(dialog) == "Ничего не найдено."; }));
    EXPECT_FALSE(dialog->findChild<QPushButton*>("store_search_install")->isEnabled());
    dialog->reject();
}

// The tool's names are the App Store's, shown in one line: a tab and a line
// feed become spaces, the Arabic letter mark and tag characters (which can
// spell out words no one sees) are gone.
TEST_F(StoreSearch, NamesFromTheToolLoseWhatBreaksOrHidesThem) {
    auto* dialog = open_dialog();
    type(dialog->findChild<QLineEdit*>("store_search_entry"), "zebra");
    ASSERT_TRUE(wait_until([&] { return message(dialog) == "Найдено: 1."; }));
    EXPECT_EQ(names(dialog), QStringList{"Zebra Stripes Wide 2"});
    EXPECT_EQ(dialog->findChild<QTreeWidget*>("store_search_results")->topLevelItem(0)->text(1), "3.0");
    dialog->reject();
}

TEST_F(StoreSearch, ALinkGoesStraightToItsApp) {
    auto* dialog = open_dialog();
    auto* field = dialog->findChild<QLineEdit*>("store_search_entry");
    type(field, "https://apps.apple.com/ru/app/notes/id103");
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(field, &enter);
    EXPECT_EQ(names(dialog), QStringList{"App ID 103"});
    dialog->findChild<QPushButton*>("store_search_install")->click();
    idle();
    // The package names the app the number stands for.
    EXPECT_TRUE(said("Готово: «Notes Owned» установлено на устройство.")) << testing::PrintToString(statuses);
}

// A link names its app only once its package is in: the phone's installed
// copy is asked about then, before anything goes onto the phone.
TEST_F(StoreSearch, ALinkToAnAppOnThePhoneAsksOnceItsPackageNamesIt) {
    phone_lists({{"Notes Owned", "com.owned.notes", "1.0"}});
    auto* dialog = open_dialog();
    auto* field = dialog->findChild<QLineEdit*>("store_search_entry");
    type(field, "https://apps.apple.com/ru/app/notes/id103");
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(field, &enter);
    dialog->findChild<QPushButton*>("store_search_install")->click();
    idle();
    ASSERT_FALSE(dialogs->shown.empty());
    EXPECT_EQ(dialogs->shown.front().title, "Приложение уже на iPhone");
    EXPECT_TRUE(dialogs->shown.front().text.startsWith(
        "На этом iPhone установлено «Notes Owned» версии 1.0, а в App Store есть версия 1.1. Обновить приложение?"))
        << dialogs->shown.front().text.toStdString();
    EXPECT_TRUE(said("«Notes Owned» не установлено: на iPhone остаётся версия 1.0.")) << testing::PrintToString(statuses);
    EXPECT_TRUE(fake->record.installed_paths.empty());
    EXPECT_FALSE(app->work().activity().busy());
}

TEST_F(StoreSearch, AFreeAppNotYetHeldIsObtainedOnlyAfterTheUserAgrees) {
    for (const bool agree : {false, true}) {
        dialogs->yes_no_answers = {agree};
        auto* dialog = open_dialog();
        type(dialog->findChild<QLineEdit*>("store_search_entry"), "notion");
        ASSERT_TRUE(wait_until([&] { return names(dialog) == QStringList{"Notion"}; }));
        dialog->findChild<QPushButton*>("store_search_install")->click();
        idle();
        ASSERT_FALSE(dialogs->shown.empty());
        const auto& asked = dialogs->shown.front();
        EXPECT_EQ(asked.kind, "yes_no");
        EXPECT_EQ(asked.text, "Получить бесплатное приложение «Notion» для вашего Apple ID?");
        EXPECT_TRUE(said(agree ? QString("Готово: «Notion» установлено на устройство.")
                               : QString("«Notion» не скачано: приложение не получено.")));
        dialogs->shown.clear();
        statuses.clear();
    }
}

TEST_F(StoreSearch, APaidAppNotHeldIsNotBought) {
    auto* dialog = open_dialog();
    type(dialog->findChild<QLineEdit*>("store_search_entry"), "paid");
    ASSERT_TRUE(wait_until([&] { return names(dialog) == QStringList{"Paid Notes"}; }));
    dialog->findChild<QPushButton*>("store_search_install")->click();
    idle();
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->shown[0].title, "Платное приложение");
    EXPECT_TRUE(dialogs->shown[0].text.startsWith("«Paid Notes» — платное приложение, и на вашем Apple ID его нет."));
}

TEST_F(StoreSearch, AToolThatFailsIsSaidUnderTheField) {
    write_store(json::array({{{"command", "search"}, {"kind", "rate_limited"}}}));
    auto* dialog = open_dialog();
    type(dialog->findChild<QLineEdit*>("store_search_entry"), "notion");
    ASSERT_TRUE(wait_until([&] { return app->work().finder().state_var.get() == workflow::FinderState::Failed; }));
    EXPECT_EQ(message(dialog), "Apple временно ограничила число запросов. Подождите несколько минут и попробуйте снова.");
    dialog->reject();
}

// The dialogs' lists as the window's tables: rows as tall, every column
// named, the window's scroll bar.
TEST_F(StoreSearch, TheDialogsListsAreTheWindowsTables) {
    phone_lists({{"Notes Owned", "com.owned.notes", "1.1"}});
    const int window_bar = child<QTreeView>(*app, "cloud_tree")->verticalScrollBar()->sizeHint().width();
    auto* search = open_dialog();
    type(search->findChild<QLineEdit*>("store_search_entry"), "owned");
    ASSERT_TRUE(wait_until([&] { return names(search) == QStringList{"Notes Owned"}; }));
    auto* results = search->findChild<QTreeWidget*>("store_search_results");
    const QTreeWidgetItem* result = results->topLevelItem(0);
    EXPECT_EQ((QStringList{result->text(1), result->text(2), result->text(3)}), (QStringList{"1.1", "1.1", "Бесплатно"}));
    EXPECT_EQ(result->toolTip(2), "На iPhone установлена версия 1.1.");
    auto check = [&](QTreeWidget* list) {
        SCOPED_TRACE(list->objectName().toStdString());
        for (int i = 0; i < list->columnCount(); ++i) EXPECT_FALSE(list->headerItem()->text(i).isEmpty()) << i;
        EXPECT_EQ(list->visualItemRect(list->topLevelItem(0)).height(), apps_table::ROW_HEIGHT_PX);
        EXPECT_EQ(list->verticalScrollBar()->sizeHint().width(), window_bar);
    };
    check(results);
    search->findChild<QPushButton*>("store_search_versions")->click();
    auto* versions = window->findChild<QDialog*>("versions_dialog");
    ASSERT_TRUE(versions);
    auto* list = versions->findChild<QTreeWidget*>("versions_list");
    ASSERT_TRUE(wait_until([&] { return list->topLevelItemCount() == 2 && !list->topLevelItem(0)->text(1).isEmpty(); }));
    check(list);
    versions->reject();
}

// Enter on a result downloads and installs it; an app the phone has
// installed already is first asked about, naming both versions.
struct AlreadyOnPhoneCase {
    const char* label;
    const char* installed;  // on the phone's installed list; else its cloud record is `cloud`
    const char* cloud;
    const char* shown;      // the result's "НА IPHONE"
    const char* question;   // empty: none is asked
    const char* action;
    std::optional<int> answer;
    const char* status;
};

class AlreadyOnPhone : public StoreSearch, public ::testing::WithParamInterface<AlreadyOnPhoneCase> {};

TEST_P(AlreadyOnPhone, EnterOnTheResultAsksBeforeItGoesOverIt) {
    const auto& c = GetParam();
    if (*c.installed) phone_lists({{"Notes Owned", "com.owned.notes", c.installed}});
    else phone_lists({}, {{"Notes Owned", "com.owned.notes", c.cloud}});
    dialogs->choice_answers = {c.answer};
    auto* search = open_dialog();
    type(search->findChild<QLineEdit*>("store_search_entry"), "owned");
    ASSERT_TRUE(wait_until([&] { return names(search) == QStringList{"Notes Owned"}; }));
    auto* results = search->findChild<QTreeWidget*>("store_search_results");
    EXPECT_EQ(results->topLevelItem(0)->text(2), QString::fromUtf8(c.shown));
    results->setFocus();
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(results, &enter);
    idle();
    ASSERT_FALSE(dialogs->shown.empty());
    const auto& first = dialogs->shown.front();
    if (*c.question) {
        EXPECT_EQ(first.kind, "choice");
        EXPECT_EQ(first.title, "Приложение уже на iPhone");
        EXPECT_EQ(first.text, QString::fromUtf8(c.question) + "\n\nДанные приложения на iPhone сохранятся.");
        EXPECT_EQ(first.filters, QStringList{QString::fromUtf8(c.action)});
    } else {
        EXPECT_EQ(first.title, "Готово");  // nothing asked: the offloaded app is what the road is for
    }
    EXPECT_TRUE(said(QString::fromUtf8(c.status))) << testing::PrintToString(statuses);
    EXPECT_EQ(fake->record.installed_paths.size(), c.answer == 0 || !*c.question ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AlreadyOnPhone,
    ::testing::Values(
        // "1.1.0" is the App Store's "1.1".
        AlreadyOnPhoneCase{"the_same_version_declined", "1.1.0", "", "1.1.0",
                           "«Notes Owned» версии 1.1.0 уже установлено на этом iPhone, и в App Store та же версия. "
                           "Скачать и установить её заново?",
                           "Установить заново", std::nullopt,
                           "«Notes Owned» не установлено: на iPhone остаётся версия 1.1.0."},
        AlreadyOnPhoneCase{"an_older_one_updated", "1.0.0", "", "1.0.0",
                           "На этом iPhone установлено «Notes Owned» версии 1.0.0, а в App Store есть версия 1.1. "
                           "Обновить приложение?",
                           "Обновить до 1.1", 0, "Готово: «Notes Owned» установлено на устройство."},
        AlreadyOnPhoneCase{"offloaded", "", "1.0", "1.0 · в облаке", "", "", std::nullopt,
                           "Готово: «Notes Owned» установлено на устройство."}),
    [](const auto& info) { return std::string(info.param.label); });

// The version the phone has, chosen again from the list, is asked about too.
TEST_F(StoreSearch, TheVersionOnThePhoneChosenAgainIsAskedAbout) {
    phone_lists({{"Notes Owned", "com.owned.notes", "1.1"}});
    auto* search = open_dialog();
    type(search->findChild<QLineEdit*>("store_search_entry"), "owned");
    ASSERT_TRUE(wait_until([&] { return names(search) == QStringList{"Notes Owned"}; }));
    search->findChild<QPushButton*>("store_search_versions")->click();
    auto* versions = window->findChild<QDialog*>("versions_dialog");
    ASSERT_TRUE(versions);
    auto* list = versions->findChild<QTreeWidget*>("versions_list");
    ASSERT_TRUE(wait_until([&] { return list->topLevelItemCount() == 2 && list->topLevelItem(0)->text(0) == "1.1"; }));
    list->setCurrentItem(list->topLevelItem(0));
    versions->findChild<QPushButton*>("versions_install")->click();
    idle();
    ASSERT_FALSE(dialogs->shown.empty());
    EXPECT_EQ(dialogs->shown.front().title, "Приложение уже на iPhone");
    EXPECT_EQ(dialogs->shown.front().text, "Версия 1.1 приложения «Notes Owned» уже установлена на этом iPhone. Скачать и "
                                           "установить её заново?\n\nДанные приложения на iPhone сохранятся.");
    EXPECT_TRUE(said("Установка версии 1.1 отменена.")) << testing::PrintToString(statuses);
    EXPECT_TRUE(fake->record.installed_paths.empty());
}

// Signed out, both dialogs say so and lead to the Apple ID page; signed in, they say nothing of it.
TEST_F(StoreSearch, SignedOutTheDialogsLeadToTheAppleIdPage) {
    auto& apple_id = app->work().apple_id();
    const auto sign_out = [&] {
        dialogs->yes_no_answers = {true};  // the user agrees to sign out
        apple_id.logout();
        return wait_until([&] { return !apple_id.signed_in() && !app->work().activity().busy(); });
    };
    ASSERT_TRUE(sign_out());
    const std::pair<QString, QString> cases[] = {
        {"store_search", "Чтобы искать и скачивать приложения из App Store, войдите в Apple ID."},
        {"versions", "Чтобы получить список версий и скачать нужную, войдите в Apple ID."}};
    for (const auto& [name, words] : cases) {
        SCOPED_TRACE(name.toStdString());
        app->show_page(app::Page::Library);
        QDialog* dialog = open_dialog();
        if (name == "versions") {
            auto* field = dialog->findChild<QLineEdit*>("store_search_entry");
            type(field, "103");  // a number needs no search
            QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QApplication::sendEvent(field, &enter);
            dialog->findChild<QPushButton*>("store_search_versions")->click();
            dialog = window->findChild<QDialog*>("versions_dialog");
            ASSERT_TRUE(dialog);
        }
        auto* note = dialog->findChild<QFrame*>(name + "_sign_in");
        ASSERT_TRUE(note);
        EXPECT_TRUE(note->isVisible());
        EXPECT_EQ(dialog->findChild<QLabel*>(name + "_sign_in_text")->text(), words);
        apple_id.type_email("anna@example.com");
        apple_id.type_password("secret-pass");
        apple_id.login();
        ASSERT_TRUE(wait_until([&] { return apple_id.signed_in(); }));
        EXPECT_FALSE(note->isVisible());
        ASSERT_TRUE(sign_out());
        auto* way = dialog->findChild<QPushButton*>(name + "_sign_in_btn");
        ASSERT_TRUE(way->isVisible());
        EXPECT_EQ(way->text(), "Войти в Apple ID");
        way->click();
        EXPECT_EQ(app->current_page(), app::Page::AppleId);
        EXPECT_TRUE(wait_until([&] { return !window->findChild<QDialog*>(name + "_dialog"); }));
    }
}

// A result's versions, newest first with their dates, the phone's own marked;
// an older one over the phone's newer one is installed only if the user agrees.
TEST_F(StoreSearch, AChosenOlderVersionIsInstalledAfterTheUserAgrees) {
    phone_lists({{"Notes Owned", "com.owned.notes", "1.1"}});
    for (const bool agree : {false, true}) {
        dialogs->yes_no_answers = {agree};
        auto* search = open_dialog();
        type(search->findChild<QLineEdit*>("store_search_entry"), "owned");
        ASSERT_TRUE(wait_until([&] { return names(search) == QStringList{"Notes Owned"}; }));
        search->findChild<QPushButton*>("store_search_versions")->click();
        auto* versions = window->findChild<QDialog*>("versions_dialog");
        ASSERT_TRUE(versions && versions->isVisible());
        auto* list = versions->findChild<QTreeWidget*>("versions_list");
        ASSERT_TRUE(wait_until([&] { return list->topLevelItemCount() == 2 && list->topLevelItem(1)->text(0) == "1.0"; }));
        EXPECT_EQ(list->topLevelItem(0)->text(0), "1.1");
        EXPECT_EQ(list->topLevelItem(0)->text(1), "15 июн. 2024");
        EXPECT_EQ(list->topLevelItem(1)->text(1), "1 февр. 2023");
        EXPECT_EQ(list->topLevelItem(0)->text(2), "установлена");
        EXPECT_EQ(list->topLevelItem(1)->text(2), "");
        list->setCurrentItem(list->topLevelItem(1));
        versions->findChild<QPushButton*>("versions_install")->click();
        idle();
        ASSERT_FALSE(dialogs->shown.empty());
        EXPECT_EQ(dialogs->shown.front().title, "Установить более старую версию");
        EXPECT_TRUE(dialogs->shown.front().text.startsWith(
            "На iPhone установлена версия 1.1 приложения «Notes Owned». Установить более старую версию 1.0?"));
        EXPECT_TRUE(said(agree ? QString("Готово: «Notes Owned» версии 1.0 установлено на устройство.")
                               : QString("Установка версии 1.0 отменена.")));
        if (agree) {
            EXPECT_EQ(dialogs->shown.back().title, "Готово");
            EXPECT_EQ(dialogs->shown.back().text, "Приложение «Notes Owned» версии 1.0 успешно скачано и установлено на iPhone.");
        }
        dialogs->shown.clear();
        statuses.clear();
        test_support::drain_events();  // the closed dialogs go
    }
}

// A row chosen before its description came ("…") is described first: the
// phone is never taken to an older version unasked, and a version whose
// number the App Store will not give counts as possibly older.
struct UndescribedCase {
    const char* label;
    json app;
    int row;                 // the row chosen, newest first
    const char* on_phone;
    const char* title;       // the question's
    const char* question;
    const char* done;        // the status line once it went, or once the user said no
    bool agree;
};

class UndescribedVersion : public StoreSearch, public ::testing::WithParamInterface<UndescribedCase> {};

TEST_P(UndescribedVersion, IsDescribedAndAskedAboutBeforeItGoes) {
    const auto& c = GetParam();
    json store_file = json::parse(test_support::read_file(tmp / "store.json"));
    store_file["catalogue"].push_back(c.app);
    test_support::write_file(tmp / "store.json", store_file.dump());
    const QString bundle = QString::fromStdString(c.app["bundle"].get<std::string>());
    const QString name = QString::fromStdString(c.app["name"].get<std::string>());
    phone_lists({{name.toStdString(), bundle.toStdString(), c.on_phone}});
    dialogs->yes_no_answers = {c.agree};
    auto* search = open_dialog();
    type(search->findChild<QLineEdit*>("store_search_entry"), name.toLower());
    ASSERT_TRUE(wait_until([&] { return names(search) == QStringList{name}; })) << message(search).toStdString();
    search->findChild<QPushButton*>("store_search_versions")->click();
    auto* versions = window->findChild<QDialog*>("versions_dialog");
    ASSERT_TRUE(versions);
    auto* list = versions->findChild<QTreeWidget*>("versions_list");
    ASSERT_TRUE(wait_until([&] { return list->topLevelItemCount() > c.row; }))
        << versions->findChild<QLabel*>("versions_message")->text().toStdString();
    list->setCurrentItem(list->topLevelItem(c.row));
    ASSERT_NE(list->currentItem()->text(0).front(), QChar('1'));  // not described yet: "…" or "описание недоступно"
    versions->findChild<QPushButton*>("versions_install")->click();
    idle();
    ASSERT_FALSE(dialogs->shown.empty());
    EXPECT_EQ(dialogs->shown.front().kind, "yes_no");
    EXPECT_EQ(dialogs->shown.front().title, c.title);
    EXPECT_TRUE(dialogs->shown.front().text.startsWith(QString::fromUtf8(c.question))) << dialogs->shown.front().text.toStdString();
    EXPECT_TRUE(said(QString::fromUtf8(c.done))) << testing::PrintToString(statuses);
    EXPECT_EQ(fake->record.installed_paths.size(), c.agree ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UndescribedVersion,
    ::testing::Values(
        // Sixty versions: the newest twenty are described at first; row 45 is "1.15".
        UndescribedCase{"older_than_the_phone",
                        {{"bundle", "ru.long.history"}, {"id", 104}, {"name", "Long"}, {"generated_versions", 60}},
                        45, "4.0", "Установить более старую версию",
                        "На iPhone установлена версия 4.0 приложения «Long». Установить более старую версию 1.15?",
                        "Готово: «Long» версии 1.15 установлено на устройство.", true},
        UndescribedCase{"number_never_given",
                        {{"bundle", "com.broken.meta"}, {"id", 116}, {"name", "Broken"}, {"metadata_fails", true},
                         {"versions", json::array({{{"id", "9001"}, {"display", "1.0"}, {"date", "2023-01-01T00:00:00Z"}},
                                                   {{"id", "9002"}, {"display", "2.0"}, {"date", "2024-01-01T00:00:00Z"}}})}},
                        1, "2.0", "Установить выбранную версию",
                        "На iPhone установлена версия 2.0 приложения «Broken». App Store не сообщил номер выбранной версии",
                        "Установка выбранной версии отменена.", false}),
    [](const auto& info) { return std::string(info.param.label); });

// The window over a scripted App Store tool: what it answers is the test's.
struct ScriptedStoreWindow : test_window::WindowUnderTest {
    test_support::TempDir tmp;
    std::shared_ptr<fakes::ScriptedRunner> runner = std::make_shared<fakes::ScriptedRunner>();

    void open() {
        app::Options options;
        options.store = fakes::scripted_store(tmp.path(), runner);
        options.preferences_file = tmp / "ui_preferences.json";
        build_app(options);
        show_active();
        app->show_page(app::Page::Library);
    }
    // The search dialog with `term` searched for (Enter pressed), once its results are in.
    QDialog* search_for(const QString& term) {
        child<QPushButton>(*app, "find_in_store_btn")->click();
        auto* dialog = window->findChild<QDialog*>("store_search_dialog");
        if (!dialog) return nullptr;
        auto* field = dialog->findChild<QLineEdit*>("store_search_entry");
        field->setText(term);
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(field, &enter);
        auto* tree = dialog->findChild<QTreeWidget*>("store_search_results");
        return wait_until([&] { return tree->topLevelItemCount() > 0; }) ? dialog : nullptr;
    }
    int calls_of(const std::string& command) {
        int n = 0;
        for (const auto& call : runner->calls()) n += fakes::ScriptedRunner::command_of(call) == command;
        return n;
    }
};

// Closing the versions dialog ends the description under way, and no more
// are asked of the tool.
TEST(VersionsDialogClosed, AsksTheToolForNoMoreDescriptions) {
    ScriptedStoreWindow w;
    w.runner->script("search", {json{{"level", "info"},
                                     {"count", 1},
                                     {"apps", json::array({{{"id", 104}, {"bundleID", "ru.long"}, {"name", "Long"},
                                                            {"version", "4.0"}, {"price", 0}}})}}
                                    .dump()});
    json ids = json::array();
    for (int i = 1; i <= 60; ++i) ids.push_back(std::to_string(5000 + i));
    w.runner->script("list-versions", {json{{"level", "info"}, {"externalVersionIdentifiers", ids}, {"success", true}}.dump()});
    w.runner->script("get-version-metadata", {json{{"level", "info"},
                                                   {"displayVersion", "1.0"},
                                                   {"releaseDate", "2024-01-01T00:00:00Z"},
                                                   {"success", true}}
                                                  .dump()});
    w.runner->hold("get-version-metadata");
    w.runner->stop_ends_hold("get-version-metadata");
    w.open();
    auto* search = w.search_for("long");
    ASSERT_TRUE(search);
    search->findChild<QPushButton*>("store_search_versions")->click();
    auto* versions = w.window->findChild<QDialog*>("versions_dialog");
    ASSERT_TRUE(versions);
    ASSERT_TRUE(wait_until([&] { return w.calls_of("get-version-metadata") == 1; }));
    versions->findChild<QPushButton*>("versions_close")->click();
    EXPECT_TRUE(wait_until([&] { return w.runner->stopped() == 1; }));
    w.runner->release("get-version-metadata");
    ASSERT_TRUE(wait_until([&] { return w.app->work().jobs().lifecycle().jobs().running() == 0; }));
    test_support::drain_events();
    EXPECT_EQ(w.calls_of("get-version-metadata"), 1);
}

// A closed dialog takes its listeners with it: opened and closed again and
// again, the finder's values have as many listeners as before.
TEST_F(StoreSearch, AClosedDialogTakesItsListenersWithIt) {
    auto& finder = app->work().finder();
    const auto results_before = finder.results_var.listener_count();
    const auto message_before = finder.message_var.listener_count();
    for (int i = 0; i < 20; ++i) {
        QDialog* dialog = open_dialog();
        ASSERT_TRUE(dialog);
        dialog->reject();
        ASSERT_TRUE(wait_until([&] { return !window->findChild<QDialog*>("store_search_dialog"); }));
    }
    EXPECT_EQ(finder.message_var.listener_count(), message_before);
    EXPECT_EQ(finder.results_var.listener_count(), results_before);
    finder.search("");  // its values heard by no dialog that has gone
}

// The versions of an app with a long history: the newest twenty described
// first, more as the list is scrolled, one request at a time.
TEST_F(StoreSearch, ALongVersionListIsDescribedAsItIsScrolled) {
    write_store(json::array());
    json store_file = json::parse(test_support::read_file(tmp / "store.json"));
    store_file["catalogue"].push_back({{"bundle", "ru.long.history"}, {"id", 104}, {"name", "Long"}, {"generated_versions", 120}});
    store_file["catalogue"].push_back({{"bundle", "com.gone"}, {"id", 105}, {"name", "Gone"}, {"on_sale", false},
                                       {"versions", json::array()}});
    test_support::write_file(tmp / "store.json", store_file.dump());
    auto& versions = app->work().versions();
    versions.open(104);
    auto described = [&] {
        std::size_t n = 0;
        for (const auto& row : versions.rows_var.get()) n += row.display_version.isEmpty() ? 0 : 1;
        return n;
    };
    ASSERT_TRUE(wait_until([&] { return described() == workflow::AppVersions::PAGE; }, std::chrono::seconds(30)));
    EXPECT_EQ(versions.rows_var.get().size(), 120u);
    EXPECT_EQ(versions.rows_var.get().front().display_version, "7.0");  // the newest first
    versions.want_more();
    ASSERT_TRUE(wait_until([&] { return described() == 2 * workflow::AppVersions::PAGE; }, std::chrono::seconds(30)));
    versions.open(105);
    ASSERT_TRUE(wait_until([&] { return versions.state_var.get() == workflow::VersionsState::NoVersions; }));
    EXPECT_EQ(versions.message_var.get(), "У этого приложения в App Store нет версий для загрузки.");
}

// The dialog asks the tool for as many results as it shows, and shows no
// more than it asked for, however many the tool answers with.
TEST(StoreSearchLimit, TheDialogShowsAsManyAsItAskedFor) {
    ScriptedStoreWindow w;
    json apps = json::array();
    for (int i = 1; i <= 30; ++i)
        apps.push_back({{"id", 1000 + i}, {"bundleID", "com.many." + std::to_string(i)}, {"name", "Many " + std::to_string(i)},
                        {"version", "1.0"}, {"price", 0}});
    w.runner->script("search", {json{{"level", "info"}, {"count", apps.size()}, {"apps", apps}}.dump()});
    w.open();
    auto* dialog = w.search_for("many");
    ASSERT_TRUE(dialog);
    const int asked = workflow::AppFinder::RESULT_LIMIT;
    EXPECT_EQ(dialog->findChild<QTreeWidget*>("store_search_results")->topLevelItemCount(), asked);
    ASSERT_EQ(w.runner->calls().size(), 1u);
    EXPECT_EQ(fakes::argument_after(w.runner->calls()[0], "--limit"), std::to_string(asked));
    EXPECT_EQ(dialog->findChild<QLabel*>("store_search_message")->text(), QString("Найдено: %1.").arg(asked));
    dialog->reject();
}

}  // namespace
