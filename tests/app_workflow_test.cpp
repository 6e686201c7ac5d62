// The device and install workflows on the real window, with the fake
// device library and scripted dialogs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>

#include <future>

#include "ui/app.h"
#include "ui/apps_table.h"
#include "device/device.h"
#include "fakes/fake_device_backend.h"
#include "fakes/scripted_dialogs.h"
#include "fakes/zip_builder.h"
#include "features/transfer_progress.h"
#include "test_support.h"
#include "window_under_test.h"
#include "window_find.h"

namespace {

using window_find::child;

using fakes::FakePhone;
using plist_value::Dict;
using plist_value::Value;
using test_support::wait_until;

Dict app_attrs(const char* name, const char* version = "1.0") {
    return Dict{{"CFBundleName", name}, {"CFBundleShortVersionString", version}};
}

class WorkflowTest : public ::testing::Test, protected test_window::WindowUnderTest {
protected:
    std::shared_ptr<fakes::FakeDeviceBackend> fake = std::make_shared<fakes::FakeDeviceBackend>();
    std::vector<QString> statuses;
    observable::Subscription following_statuses;
    // The phone's installed apps, shared with its browse answers.
    std::shared_ptr<std::mutex> apps_mutex = std::make_shared<std::mutex>();
    std::shared_ptr<Dict> installed = std::make_shared<Dict>();

    void SetUp() override {
        // The window is given its device service, as the program gives it the loaded one.
        build_app(with_phones());
        following_statuses = app->work().activity().status_var.subscribe([this](const QString& s) { statuses.push_back(s); });
        window->show();
    }
    ~WorkflowTest() override { tear_down(); }
    app::Options with_phones() const {
        app::Options options;
        options.devices = std::make_shared<device::Service>(fake);
        return options;
    }
    FakePhone& add_phone(const std::string& udid, const char* name = nullptr) {
        fake->phones.push_back(FakePhone{});
        auto& p = fake->phones.back();
        p.serial = udid;
        if (name) p.preflight = Dict{{"DeviceName", name}, {"ProductType", "iPhone16,2"}, {"ProductVersion", "18.1"}};
        else p.values[{"", ""}] = Dict{{"ProductType", "iPhone16,2"}, {"ProductVersion", "18.1"}};
        p.browse = [m = apps_mutex, list = installed](const device_backend::BrowseOptions&) {
            std::lock_guard lock(*m);
            return Value(*list);
        };
        return p;
    }
    void idle() { ASSERT_TRUE(wait_until([&] { return !app->work().activity().busy(); })); }
    void search() {
        app->work().devices().refresh();
        idle();
    }
    QStringList combo_entries() const {
        QStringList out;
        for (int i = 0; i < child<QComboBox>(*app, "device_combo")->count(); ++i) out << child<QComboBox>(*app, "device_combo")->itemText(i);
        return out;
    }
    std::vector<QString> shown_bundles(QTreeView* t) {
        std::vector<QString> out;
        for (const auto& r : apps_table::model_of(t)->rows()) out.push_back(r.bundle_id);
        return out;
    }
    void select_row(QTreeView* t, int row) {
        t->selectionModel()->select(apps_table::model_of(t)->index(row, 0),
                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
};

TEST_F(WorkflowTest, UnnamedIphoneGetsItsLongLabelFromTheListRefresh) {
    add_phone("00008130-00ABCDEF");
    fake->phones[0].values[{"com.apple.mobile.iTunes", "AppleID"}] = "owner@icloud.com";
    *installed = {{"com.a", app_attrs("Alpha")}};
    // Before its details arrive the bare UDID stands for it.
    EXPECT_EQ(app->work().devices().label({"00008130-00ABCDEF", std::nullopt}), "00008130-00ABCDEF");
    search();
    const QString long_label = "00008130-00ABCDEF — iPhone 15 Pro Max · iOS 18.1 · ABCDEF";
    EXPECT_EQ(combo_entries(), QStringList{long_label});
    EXPECT_EQ(app->work().devices().chosen_var.get(), long_label);
    EXPECT_EQ(app->work().devices().selected_udid(), "00008130-00ABCDEF");
    EXPECT_EQ(shown_bundles(child<QTreeView>(*app, "tree")), std::vector<QString>{"com.a"});
    EXPECT_EQ(app->work().activity().status_var.get(), "Списки приложений обновлены.");
    EXPECT_EQ(child<QLabel>(*app, "sidebar_dev_detail")->toolTip(), "● Подключён · iPhone 15 Pro Max · iOS 18.1");
    EXPECT_EQ(app->work().apple_id().email_var.get(), "owner@icloud.com");  // from the iPhone, nothing typed
    EXPECT_EQ(app->work().apple_id().email_source_var.get(), workflow::EmailSource::Device);
}

// The program builds the Apple ID page on its first visit, after the lists
// were read: the page shows where the e-mail came from, not a guess of its own.
TEST_F(WorkflowTest, AnAppleIdPageBuiltAfterThePhoneWasReadKeepsThePhonesHint) {
    app::Options options = with_phones();
    options.build_pages_on_first_visit = true;
    build_app(options);
    window->show();
    add_phone("00008130-00ABCDEF");
    fake->phones[0].values[{"com.apple.mobile.iTunes", "AppleID"}] = "owner@icloud.com";
    search();
    ASSERT_EQ(window->findChild<QLabel*>("apple_id_hint"), nullptr);  // not built yet
    app->show_page(app::Page::AppleId);
    EXPECT_EQ(child<QLineEdit>(*app, "email_entry")->text(), "owner@icloud.com");
    EXPECT_EQ(child<QLabel>(*app, "apple_id_hint")->text(), "Логин Apple ID подставлен с подключённого iPhone.");
}

TEST_F(WorkflowTest, TwoIphonesFirstSelectedSecondLabelledBySilentRead) {
    add_phone("UDID-FIRST-111111", "Анна");
    add_phone("UDID-SECOND-22222", "Борис");
    search();
    ASSERT_TRUE(wait_until([&] { return combo_entries().size() == 2 && combo_entries()[1].contains("—"); }));
    EXPECT_EQ(combo_entries(), (QStringList{"Анна — iPhone 15 Pro Max · iOS 18.1 · 111111",
                                             "Борис — iPhone 15 Pro Max · iOS 18.1 · -22222"}));
    EXPECT_EQ(app->work().devices().selected_udid(), "UDID-FIRST-111111");
    EXPECT_EQ(child<QLabel>(*app, "sidebar_dev_name")->toolTip(), "Анна");
    // Lists and details of the first over one connection; one more for the second.
    EXPECT_EQ(fake->record.paired_opens["UDID-FIRST-111111"], 1);
    EXPECT_EQ(fake->record.paired_opens["UDID-SECOND-22222"], 1);
}

TEST_F(WorkflowTest, NamedIphoneKeepsItsSelectionAndLateDetailsAreDropped) {
    add_phone("UDID-A-000001", "Анна");
    add_phone("UDID-B-000002", "Борис");
    search();
    ASSERT_TRUE(wait_until([&] { return combo_entries().size() == 2 && combo_entries()[1].contains("—"); }));
    app->work().devices().choose(combo_entries()[1]);
    idle();
    // Another search now lists only the first; details of the second arriving late change nothing.
    fake->phones.pop_back();
    search();
    const auto before = combo_entries();
    app->work().devices().details_loaded("UDID-B-000002", std::make_pair(QString("X"), QString("1")), nullptr);
    EXPECT_EQ(combo_entries(), before);
    EXPECT_EQ(app->work().devices().selected_udid(), "UDID-A-000001");  // a search selects the first
}

TEST_F(WorkflowTest, NamedLabelBeforeDetailsThenItsLongForm) {
    add_phone("UDID-NAMED-9", "Анна");
    fake->phones[0].preflight = Dict{{"DeviceName", "Анна"}};
    app->work().devices().adopt({{"UDID-NAMED-9", QString("Анна")}});
    EXPECT_EQ(app->work().devices().chosen_var.get(), "Анна (UDID-NAMED-9)");
    EXPECT_EQ(combo_entries(), QStringList{"Анна (UDID-NAMED-9)"});
    app->work().devices().details_loaded("UDID-NAMED-9", std::make_pair(QString("iPhone 15"), QString("17.5")), nullptr);
    EXPECT_EQ(app->work().devices().chosen_var.get(), "Анна — iPhone 15 · iOS 17.5 · AMED-9");
    EXPECT_EQ(app->work().devices().selected_udid(), "UDID-NAMED-9");
}

TEST_F(WorkflowTest, SearchFailureAndEmptySearchKeepTheRows) {
    add_phone("UDID-A");
    *installed = {{"com.a", app_attrs("Alpha")}};
    search();
    ASSERT_EQ(shown_bundles(child<QTreeView>(*app, "tree")).size(), 1u);
    fake->phones.clear();
    search();
    EXPECT_EQ(app->work().activity().status_var.get(), "Устройства не найдены. Подключите iPhone по USB и нажмите «Обновить».");
    EXPECT_EQ(app->work().devices().chosen_var.get(), "");
    EXPECT_EQ(shown_bundles(child<QTreeView>(*app, "tree")).size(), 1u);
    fake->list_failure = fakes::BackendError(fakes::FailureKind::UsbmuxUnreachable, "refused");
    search();
    EXPECT_EQ(app->work().activity().status_var.get(), "Ошибка поиска устройств.");
    EXPECT_EQ(shown_bundles(child<QTreeView>(*app, "tree")).size(), 1u);
    EXPECT_EQ(child<QComboBox>(*app, "device_combo")->count(), 0);
    // The service not answering is the card's to say, with what to do; no box over it.
    EXPECT_TRUE(dialogs->shown.empty());
    EXPECT_FALSE(child<QFrame>(*app, "apple_warning")->isHidden());
    fake->list_failure.reset();
    fake->phones.clear();
    add_phone("UDID-A");
    search();
    EXPECT_TRUE(child<QFrame>(*app, "apple_warning")->isHidden());  // found again: the card goes
    fake->list_failure = fakes::BackendError(fakes::FailureKind::Other, "odd");
    search();
    ASSERT_EQ(dialogs->shown.size(), 1u);  // any other failure still has its box
    EXPECT_EQ(dialogs->shown.back().title, "Ошибка");
}

TEST_F(WorkflowTest, TicksWithoutAnIphoneStartNoJobAndRearm) {
    app->work().devices().auto_refresh_tick();
    EXPECT_FALSE(app->work().activity().busy());
    auto* pending = app->work().devices().pending_auto_refresh();
    EXPECT_TRUE(pending);
    app->work().devices().schedule_auto_refresh();  // one pending tick at most
    EXPECT_EQ(app->work().devices().pending_auto_refresh(), pending);
    EXPECT_EQ(fake->record.lockdowns_opened, 0);
}

class InstallFlow : public WorkflowTest {
protected:
    test_support::TempDir tmp;
    std::filesystem::path package = tmp / "Game.ipa";
    void SetUp() override {
        WorkflowTest::SetUp();
        fakes::write_zip(package, fakes::minimal_app());
        add_phone("UDID-A", "Анна");
        search();
    }
};

// The phone refuses the package; the lists' quiet refresh every 15 s that
// follows is nobody's operation: the failure stays said, in the status line
// and in the pill beside the page title.
TEST_F(InstallFlow, ARefusedInstallStaysSaidThroughTheQuietRefresh) {
    fake->phones[0].install_failure = fakes::BackendError(fakes::FailureKind::Other, "ApplicationVerificationFailed");
    app->work().installs().type_path(QString::fromStdString(package.string()));
    app->work().installs().install();
    idle();
    ASSERT_EQ(app->work().activity().status_var.get(), "Установка не удалась.");
    auto* pill = child<QLabel>(*app, "status_pill");
    EXPECT_EQ(pill->text(), "●  Последняя операция не удалась");
    const int lists_before = fake->record.browses.size();
    app->work().devices().auto_refresh_tick();
    idle();
    EXPECT_GT(fake->record.browses.size(), std::size_t(lists_before));  // the lists were read again
    EXPECT_EQ(app->work().activity().status_var.get(), "Установка не удалась.");
    EXPECT_EQ(pill->text(), "●  Последняя операция не удалась");
    app->work().devices().refresh_lists();  // the user's own refresh is a new operation
    idle();
    EXPECT_EQ(app->work().activity().status_var.get(), "Списки приложений обновлены.");
    EXPECT_EQ(pill->text(), "●  Система готова");
}

TEST_F(InstallFlow, ProgressStatusesInOrderThenSuccess) {
    fake->phones[0].install_reports = {Value(0), Value(40), Value(100)};
    dialogs->file_answers.push_back(QString::fromStdString(package.string()));
    app->work().installs().choose_ipa();
    EXPECT_EQ(dialogs->shown.back().filters, (QStringList{"IPA-пакеты (*.ipa)", "Все файлы (*.*)"}));
    statuses.clear();
    // Beside the install button, and not on the library page, the install's own line.
    auto* beside = window->findChild<QLabel*>("install_progress_label");
    auto* library = window->findChild<QLabel*>("cloud_install_progress_label");
    ASSERT_TRUE(beside && library);
    std::vector<QString> beside_texts;
    auto* status_line = child<QLabel>(*app, "status_label");
    const QString size = workflow::size_text(std::filesystem::file_size(package));
    auto watching = app->work().activity().status_var.subscribe([&](const QString& s) {
        if (!s.startsWith("Установка")) return;
        // The percentage, then the package's size, beside the button and in the status line.
        beside_texts.push_back(beside->isHidden() ? QString("hidden") : beside->text().section(" · ", 0, 0));
        EXPECT_EQ(beside->text().section(" · ", 1, 1), "пакет " + size) << beside->text().toStdString();
        EXPECT_EQ(status_line->text(), s + " · пакет " + size);
        EXPECT_TRUE(library->isHidden());
    });
    app->work().installs().install();
    idle();
    ASSERT_TRUE(wait_until([&] { return app->work().activity().status_var.get().startsWith("Пользовательских"); }));
    EXPECT_EQ(beside_texts, (std::vector<QString>{"Установка: 0%", "Установка: 40%", "Установка: 100%"}));
    EXPECT_TRUE(beside->isHidden());  // gone once the install has ended
    watching.reset();
    std::vector<QString> installing;
    for (const auto& s : statuses)
        if (s.startsWith("Установка") || s == "Приложение установлено.") installing.push_back(s);
    EXPECT_EQ(installing, (std::vector<QString>{"Установка: 0%", "Установка: 40%", "Установка: 100%",
                                                "Приложение установлено."}));
    EXPECT_EQ(dialogs->shown.back().title, "Готово");
    EXPECT_TRUE(dialogs->shown.back().text.startsWith("Приложение успешно установлено на iPhone."));
    EXPECT_EQ(app->work().installs().ipa_var.get(), QString::fromStdString(package.string()));
}

struct DeveloperModeCase {
    const char* label;
    bool from_app_store;  // the package carries the App Store's metadata
    const char* ios;
    bool hinted;
};

class DeveloperModeHint : public InstallFlow, public ::testing::WithParamInterface<DeveloperModeCase> {};

// iOS asks for Developer Mode when a development-signed app is first opened:
// the success box says so for a package not from the App Store, on iOS 16 and later.
TEST_P(DeveloperModeHint, FollowsASuccessfulInstallWhereItIsTrue) {
    const auto& c = GetParam();
    fake->phones[0].preflight = Dict{{"DeviceName", "Анна"}, {"ProductType", "iPhone16,2"}, {"ProductVersion", c.ios}};
    search();
    std::vector<fakes::ZipEntry> entries{{"Payload/Game.app/Info.plist",
                                          "<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
                                          "<string>com.example.game</string></dict></plist>"}};
    if (c.from_app_store) entries.push_back({"iTunesMetadata.plist", "<plist version=\"1.0\"><dict/></plist>"});
    fakes::write_zip(package, entries);
    app->work().installs().type_path(QString::fromStdString(package.string()));
    app->work().installs().install();
    ASSERT_TRUE(wait_until([&] { return !dialogs->shown.empty() && dialogs->shown.back().title == "Готово"; }));
    const QString hint = "\n\nЕсли при первом запуске iPhone попросит включить Режим разработчика: Настройки → "
                         "Конфиденциальность и безопасность → Режим разработчика, затем перезагрузите iPhone.";
    EXPECT_EQ(dialogs->shown.back().text, "Приложение успешно установлено на iPhone." + (c.hinted ? hint : QString()));
    idle();
}

INSTANTIATE_TEST_SUITE_P(Packages, DeveloperModeHint,
                         ::testing::Values(DeveloperModeCase{"signed_elsewhere", false, "18.1", true},
                                           DeveloperModeCase{"from_app_store", true, "18.1", false},
                                           DeveloperModeCase{"before_ios_16", false, "15.8.3", false}),
                         [](const auto& info) { return std::string(info.param.label); });

// The button the user pressed is off while its work runs, and the keyboard
// waits on it (held, taking no presses), not on the navigation or the page.
TEST_F(InstallFlow, TheKeyboardComesBackToTheButtonThatStartedTheWork) {
    fake->phones[0].install_reports = {Value(50)};
    app->work().installs().type_path(QString::fromStdString(package.string()));
    QApplication::setActiveWindow(window);
    child<QPushButton>(*app, "install_btn")->setFocus();
    ASSERT_TRUE(wait_until([&] { return child<QPushButton>(*app, "install_btn")->hasFocus(); }));
    std::vector<QWidget*> focus_while_busy;
    auto watching = app->work().activity().status_var.subscribe([&](const QString& s) {
        if (s.startsWith("Установка:")) focus_while_busy.push_back(QApplication::focusWidget());
    });
    app->work().installs().install();
    ASSERT_TRUE(wait_until([&] { return app->work().activity().status_var.get().startsWith("Пользовательских"); }));
    watching.reset();
    ASSERT_FALSE(focus_while_busy.empty());
    EXPECT_EQ(focus_while_busy.front(), child<QPushButton>(*app, "install_btn"));
    EXPECT_TRUE(child<QPushButton>(*app, "install_btn")->hasFocus());
}

// Right after a question box closes, the window may not be active again yet
// when the work starts: the keyboard still waits on the button, not on the
// navigation, and is on it when the window is active again.
TEST_F(InstallFlow, TheKeyboardComesBackToTheButtonWhileTheWindowWasInactive) {
    fake->phones[0].install_reports = {Value(50)};
    app->work().installs().type_path(QString::fromStdString(package.string()));
    QApplication::setActiveWindow(window);
    child<QPushButton>(*app, "install_btn")->setFocus();
    ASSERT_TRUE(wait_until([&] { return child<QPushButton>(*app, "install_btn")->hasFocus(); }));
    QWidget other;
    other.show();
    QApplication::setActiveWindow(&other);
    ASSERT_TRUE(wait_until([&] { return QApplication::activeWindow() == &other; }));
    std::vector<QWidget*> focus_while_busy;
    auto watching = app->work().activity().status_var.subscribe([&](const QString& s) {
        if (s.startsWith("Установка:")) focus_while_busy.push_back(window->focusWidget());
    });
    app->work().installs().install();
    ASSERT_TRUE(wait_until([&] { return app->work().activity().status_var.get().startsWith("Пользовательских"); }));
    watching.reset();
    ASSERT_FALSE(focus_while_busy.empty());
    EXPECT_EQ(focus_while_busy.front(), child<QPushButton>(*app, "install_btn"));
    EXPECT_EQ(window->focusWidget(), child<QPushButton>(*app, "install_btn"));
    QApplication::setActiveWindow(window);
    EXPECT_TRUE(wait_until([&] { return child<QPushButton>(*app, "install_btn")->hasFocus(); }));
}

TEST_F(InstallFlow, RefusedPackageShowsThePackageCheckMessage) {
    test_support::write_file(tmp / "notes.txt", "not a package");
    app->work().installs().type_path(QString::fromStdString((tmp / "notes.txt").string()));
    app->work().installs().install();
    idle();
    EXPECT_EQ(app->work().activity().status_var.get(), "Установка не удалась.");
    EXPECT_EQ(dialogs->shown.back().title, "Ошибка установки");
    EXPECT_EQ(dialogs->shown.back().text, "Файл должен иметь расширение .ipa.");
    EXPECT_TRUE(fake->record.installed_paths.empty());
}

TEST_F(InstallFlow, PreconditionsAndACancelledDialog) {
    app->work().installs().type_path("/earlier/choice.ipa");
    app->work().installs().choose_ipa();  // cancelled
    EXPECT_EQ(app->work().installs().ipa_var.get(), "/earlier/choice.ipa");
    app->work().installs().type_path("");
    app->work().installs().install();
    EXPECT_EQ(dialogs->shown.back().title, "IPA не выбран");
    app->work().devices().adopt({});  // the phone has gone
    app->work().installs().install();
    EXPECT_EQ(dialogs->shown.back().title, "Нет устройства");
    EXPECT_EQ(dialogs->shown.back().text, "Сначала подключите iPhone и выберите его в списке (кнопка «Обновить»).");
    EXPECT_FALSE(app->work().activity().busy());
}

TEST_F(InstallFlow, RefreshDuringAnInstallDoesNothing) {
    fake->phones[0].install_delay = std::chrono::milliseconds(300);
    app->work().installs().type_path(QString::fromStdString(package.string()));
    app->work().installs().install();
    ASSERT_TRUE(app->work().activity().busy());
    const int lists = fake->record.device_lists;
    app->work().devices().refresh();
    app->work().installs().refresh_apps();
    app->work().installs().install();
    EXPECT_EQ(fake->record.device_lists, lists);
    idle();
}

TEST_F(InstallFlow, RemovalAsksAndRefreshes) {
    *installed = {{"com.a", app_attrs("Alpha")}, {"com.b", app_attrs("Beta")}, {"com.c", app_attrs("Gamma")}};
    app->work().installs().refresh_apps();
    idle();
    ASSERT_EQ(shown_bundles(child<QTreeView>(*app, "tree")).size(), 3u);
    child<QPushButton>(*app, "delete_btn")->click();
    EXPECT_EQ(dialogs->shown.back().title, "Ничего не выбрано");

    select_row(child<QTreeView>(*app, "tree"), 1);
    dialogs->yes_no_answers.push_back(false);
    child<QPushButton>(*app, "delete_btn")->click();
    EXPECT_EQ(dialogs->shown.back().text, "Удалить приложение «Beta» (com.b) с iPhone?");
    EXPECT_FALSE(app->work().activity().busy());
    EXPECT_TRUE(fake->record.uninstalled.empty());

    // A refresh keeps another app selected.
    select_row(child<QTreeView>(*app, "tree"), 2);
    app->work().installs().refresh_apps();
    idle();
    EXPECT_EQ(apps_table::selected_rows(child<QTreeView>(*app, "tree")).at(0).bundle_id, "com.c");

    fake->phones[0].uninstall_failure.reset();
    select_row(child<QTreeView>(*app, "tree"), 1);
    dialogs->yes_no_answers.push_back(true);
    installed->erase(installed->begin() + 1);  // what the phone lists after the removal
    child<QPushButton>(*app, "delete_btn")->click();
    idle();
    ASSERT_TRUE(wait_until([&] { return app->work().activity().status_var.get().startsWith("Пользовательских"); }));
    EXPECT_EQ(fake->record.uninstalled, std::vector<std::string>{"com.b"});
    EXPECT_EQ(shown_bundles(child<QTreeView>(*app, "tree")), (std::vector<QString>{"com.a", "com.c"}));
    EXPECT_TRUE(apps_table::selected_rows(child<QTreeView>(*app, "tree")).empty());
}

TEST_F(WorkflowTest, KeyReleaseInTheEmailFieldMarksItManual) {
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Shift, Qt::NoModifier);
    QCoreApplication::sendEvent(child<QLineEdit>(*app, "email_entry"), &release);
    EXPECT_EQ(app->work().apple_id().email_source_var.get(), workflow::EmailSource::Manual);
}

// A real run's ending: the window closes mid-install, no box, prompt exit.
void close_during_install() {
    auto fake = std::make_shared<fakes::FakeDeviceBackend>();
    FakePhone phone;
    phone.serial = "UDID-A";
    phone.install_delay = std::chrono::milliseconds(300);  // ends after the close below
    fake->phones.push_back(phone);
    test_support::TempDir tmp;
    fakes::write_zip(tmp / "A.ipa", fakes::minimal_app());
    test_window::WindowUnderTest shown;
    QObject::connect(shown.window, &QObject::destroyed, QCoreApplication::instance(), &QCoreApplication::quit);
    const auto& dialogs = shown.dialogs;
    app::Options options;
    options.devices = std::make_shared<device::Service>(fake);
    shown.build_app(options);
    auto& app = *shown.app;
    app.work().devices().adopt({{"UDID-A", std::nullopt}});
    app.work().installs().type_path(QString::fromStdString((tmp / "A.ipa").string()));
    app.work().installs().install();
    app.work().jobs().after(50, [&app] { app.work().jobs().close(); });
    QCoreApplication::exec();
    // The install's result arrives after the close and must be dropped.
    if (!test_support::wait_until([&] { return app.work().jobs().poster().dropped() >= 1; })) app::exit_process(6);
    test_support::drain_events();
    app::exit_process(dialogs->shown.empty() ? 0 : 7);
    }

TEST(WorkflowProcess, ClosingDuringAnInstallShowsNoBoxAndExits) {
    EXPECT_EXIT(close_during_install(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
