// The library controller at work, without a window: download from the App
// Store and install in one action, withdrawn apps included, and saving a
// package to the computer, with the fake device library, a scripted App Store
// tool and lookup, and scripted dialogs.
#include <gtest/gtest.h>

#include "device/device.h"
#include "fakes/fake_device_backend.h"
#include "fakes/scripted_dialogs.h"
#include "fakes/scripted_runner.h"
#include "fakes/zip_builder.h"
#include "ipa/ipa_utils.h"
#include "test_support.h"
#include "features/controller.h"
#include "phone_lists.h"
#include "signed_in.h"

namespace {

using plist_value::Dict;
using plist_value::Value;
using test_support::TempDir;
using test_support::wait_until;

const std::string DOWNLOADED = R"({"level":"info","output":"x","purchased":false,"success":true})";
const std::string NOT_FOUND = R"({"level":"error","error":"app not found","success":false})";

// The working layer, with the rows the test selects in the library.
struct LibraryWork final : workflow::Controller {
    LibraryWork(std::shared_ptr<dialogs::Dialogs> dialogs, Parts parts)
        : workflow::Controller(std::move(dialogs), std::move(parts)) {
        following_bar = activity().progress_var.subscribe([this](double percent) { bar.push_back(percent); });
    }
    std::vector<device::AppRow> chosen;
    std::vector<double> bar;  // every position the progress bar was given
    observable::Subscription following_bar;
};

class LibraryTest : public ::testing::Test {
protected:
    TempDir tmp;
    std::shared_ptr<fakes::FakeDeviceBackend> fake = std::make_shared<fakes::FakeDeviceBackend>();
    std::shared_ptr<fakes::ScriptedRunner> runner = std::make_shared<fakes::ScriptedRunner>();
    std::shared_ptr<fakes::ScriptedLookup> lookup = std::make_shared<fakes::ScriptedLookup>();
    std::shared_ptr<store::Store> store = fakes::scripted_store(tmp.path(), runner, lookup);
    std::shared_ptr<fakes::ScriptedDialogs> dialogs = std::make_shared<fakes::ScriptedDialogs>();
    std::unique_ptr<LibraryWork> app;
    std::vector<QString> statuses;
    observable::Subscription following_statuses;
    Dict phone_records;  // what the phone answers when asked for App Store numbers
    std::string tool_wrote;  // the bytes of the last package the tool wrote
    // What opens a saved package's folder: nothing, unless a test says.
    std::function<bool(const QUrl&)> opener;

    void SetUp() override {
        fakes::FakePhone phone;
        phone.serial = "UDID-A";
        // Its two offloaded records in its lists; asked for App Store numbers, `phone_records`.
        test_support::phone_lists(phone, {}, {{"Notion", "com.notion.id", ""}, {"Weather", "com.example.weather", ""}});
        phone.browse = [this, lists = phone.browse](const device_backend::BrowseOptions& o) {
            const auto& asked = o.return_attributes;
            const bool numbers = asked && std::find(asked->begin(), asked->end(), "StoreItemIdentifier") != asked->end();
            return numbers ? Value(phone_records) : lists(o);
        };
        fake->phones.push_back(phone);
        // The tool writes a real package where it is told to.
        runner->effect("download", [this](const std::vector<std::string>& argv) {
            fakes::write_zip(fakes::argument_after(argv, "-o"), fakes::minimal_app());
            tool_wrote = test_support::read_file(fakes::argument_after(argv, "-o"));
        });
        workflow::Controller::Parts parts;
        parts.store = store;
        parts.devices = std::make_shared<device::Service>(fake);
        parts.open_url = [this](const QUrl& url) { return opener && opener(url); };
        app = std::make_unique<LibraryWork>(dialogs, std::move(parts));
        following_statuses = app->activity().status_var.subscribe([this](const QString& s) { statuses.push_back(s); });
        app->devices().adopt({{"UDID-A", QString("iPhone")}});
        test_support::keep_session(*runner);
        ASSERT_TRUE(test_support::sign_in_from_session(app->apple_id()));
        app->library().refresh();
        ASSERT_TRUE(wait_until([&] { return !app->activity().busy() && app->devices().cloud_apps_var.get().size() == 2; }));
    }
    ~LibraryTest() override { app.reset(); }
    void select(int row) { app->chosen = {app->devices().cloud_apps_var.get().at(static_cast<std::size_t>(row))}; }
    bool seen(const QString& status) const { return std::find(statuses.begin(), statuses.end(), status) != statuses.end(); }
    std::vector<std::vector<std::string>> downloads() {
        std::vector<std::vector<std::string>> out;
        for (const auto& call : runner->calls())
            if (fakes::ScriptedRunner::command_of(call) == "download") out.push_back(call);
        return out;
    }
    void finished() { ASSERT_TRUE(wait_until([&] { return !app->activity().busy() && !dialogs->shown.empty(); })); }
};

TEST_F(LibraryTest, AppOnSaleIsLookedUpDownloadedAndInstalledOnce) {
    lookup->known["com.example.weather"] = 555;
    runner->script("download", {DOWNLOADED});
    select(1);
    app->library().download_install_selected(app->chosen);
    finished();
    ASSERT_EQ(downloads().size(), 1u);
    EXPECT_EQ(fakes::argument_after(downloads()[0], "-i"), "555");
    EXPECT_EQ(fake->record.installed_paths.size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(store->config().downloads_dir() / "com.example.weather.ipa"));
    EXPECT_TRUE(seen("Ищу в App Store…"));
    EXPECT_TRUE(seen("Скачиваю IPA…"));
    EXPECT_TRUE(seen("Устанавливаю на устройство…"));
    EXPECT_EQ(dialogs->shown[0].title, "Готово");
    EXPECT_EQ(dialogs->shown[0].text, "Приложение «Weather» успешно скачано и установлено на iPhone.");
    ASSERT_TRUE(wait_until([&] { return !app->activity().busy() && app->activity().status_var.get() == "Списки приложений обновлены."; }));
}

// Cancel pressed while the tool was already writing its last byte: the
// tool ends well, and still nothing is installed after the user said no.
TEST_F(LibraryTest, CancelPressedAsTheToolFinishesStopsTheInstall) {
    lookup->known["com.example.weather"] = 555;
    runner->script("download", {DOWNLOADED});
    runner->hold("download");
    select(1);
    app->library().download_install_selected(app->chosen);
    ASSERT_TRUE(wait_until([&] { return downloads().size() == 1; }));
    app->library().cancel_download();
    EXPECT_EQ(app->library().download_text_var.get(), "Отменяю загрузку…");
    runner->release("download");  // the scripted tool answers success whatever its stop says
    ASSERT_TRUE(wait_until([&] { return !app->activity().busy(); }));
    EXPECT_EQ(app->activity().status_var.get(), "Загрузка отменена.");
    EXPECT_EQ(app->library().download_text_var.get(), "");
    EXPECT_TRUE(fake->record.installed_paths.empty());
    EXPECT_TRUE(dialogs->shown.empty());
}

TEST_F(LibraryTest, WithdrawnAppTakesItsNumberFromTheIphone) {
    phone_records = Dict{{"com.notion.id", Dict{{"StoreItemIdentifier", std::int64_t{1232780281}}}}};
    runner->script("download", {DOWNLOADED});
    select(0);
    app->library().download_install_selected(app->chosen);
    finished();
    EXPECT_TRUE(seen("«Notion» снято с продажи — беру номер с iPhone…"));
    EXPECT_TRUE(seen("Номер найден на iPhone (1232780281) — скачиваю…"));
    ASSERT_EQ(downloads().size(), 1u);
    EXPECT_EQ(fakes::argument_after(downloads()[0], "-i"), "1232780281");
    EXPECT_EQ(dialogs->shown.size(), 1u);  // only "Готово"
}

TEST_F(LibraryTest, NoNumberAnywhereAsksForItAndCancelEnds) {
    runner->script("download", {NOT_FOUND});
    dialogs->integer_answers = {std::nullopt};
    select(0);
    app->library().download_install_selected(app->chosen);
    finished();
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->shown[0].kind, "integer");
    EXPECT_EQ(dialogs->shown[0].title, "Нужен числовой App ID");
    EXPECT_TRUE(dialogs->shown[0].text.startsWith("«Notion» снято с продажи, и по bundle id скачать не удалось:\n"
                                                  "Приложение не найдено в App Store (возможно, снято с продажи).\n\n"));
    EXPECT_EQ(fakes::argument_after(downloads()[0], "-b"), "com.notion.id");
    EXPECT_EQ(app->activity().status_var.get(), "Операция отменена.");
    EXPECT_FALSE(app->activity().busy());  // the library's buttons are free again
    EXPECT_TRUE(fake->record.installed_paths.empty());
}

// A session that serves no download refuses any number as well: a withdrawn
// record is not asked for one then, one row or several; one row says the
// download failed, the queue stops for the user to sign in again.
TEST_F(LibraryTest, ALostSessionOnTheBundleDownloadAsksForNoNumber) {
    const std::string EXPIRED = R"({"level":"error","error":"password token is expired","success":false})";
    const QString said = "Сессия Apple ID истекла — выйдите и войдите в аккаунт заново.";
    for (const std::size_t rows : {1u, 2u}) {
        SCOPED_TRACE(rows == 1 ? "one row" : "the queue");
        dialogs->shown.clear();
        dialogs->integer_answers = {std::int64_t{42}};
        runner->script("download", {EXPIRED, EXPIRED});
        const std::vector<device::AppRow> records{{"Gone", "com.gone.app", ""}, {"Gone Too", "com.gone.too", ""}};
        app->chosen = {records.begin(), records.begin() + static_cast<std::ptrdiff_t>(rows)};
        app->library().download_install_selected(app->chosen);
        if (rows == 1) {
            finished();
            ASSERT_EQ(dialogs->shown.size(), 1u);
            EXPECT_EQ(dialogs->shown[0].title, "Ошибка скачивания IPA");
            EXPECT_EQ(dialogs->shown[0].text, said);
            EXPECT_EQ(app->activity().status_var.get(), "Не удалось скачать IPA.");
        } else {
            ASSERT_TRUE(wait_until([&] { return app->restore().halted(); }, std::chrono::seconds(20)));
            EXPECT_EQ(app->restore().halt_reason_var.get(), said);
            EXPECT_TRUE(dialogs->shown.empty());
        }
        EXPECT_TRUE(fake->record.installed_paths.empty());
    }
}

TEST_F(LibraryTest, NumberEnteredAfterARefusedBundleDownloadIsUsed) {
    runner->script("download", {NOT_FOUND, DOWNLOADED});
    dialogs->integer_answers = {std::int64_t{42}};
    select(0);
    app->library().download_install_selected(app->chosen);
    ASSERT_TRUE(wait_until([&] { return !app->activity().busy() && dialogs->shown.size() == 2; }));
    ASSERT_EQ(downloads().size(), 2u);
    EXPECT_EQ(fakes::argument_after(downloads()[1], "-i"), "42");
    EXPECT_EQ(dialogs->shown[1].title, "Готово");
}

TEST_F(LibraryTest, AnAppAskedForByNumberIsNamedAsItsPackageNamesIt) {
    runner->effect("download", [](const std::vector<std::string>& argv) {
        fakes::write_app_package(fakes::argument_after(argv, "-o"), "com.duolingo.DuolingoMobile", "Duolingo", "7.44", 10);
    });
    runner->script("download", {DOWNLOADED});
    dialogs->text_answers = {QString("570060128")};
    app->library().download_install_by_app_id();
    ASSERT_TRUE(wait_until([&] { return !app->activity().busy() && dialogs->shown.size() == 2; }));
    EXPECT_EQ(dialogs->shown[1].text, "Приложение «Duolingo» успешно скачано и установлено на iPhone.");
    EXPECT_EQ(fake->record.installed_paths.size(), 1u);
}

// A typed number can belong to any app: the package says which one it is.
TEST_F(LibraryTest, ATypedNumberForAnotherAppIsInstalledOnlyIfTheUserAgrees) {
    for (const bool agree : {false, true}) {
        SCOPED_TRACE(agree);
        dialogs->shown.clear();
        fake->record.installed_paths.clear();
        runner->effect("download", [](const std::vector<std::string>& argv) {
            fakes::write_app_package(fakes::argument_after(argv, "-o"), "com.other.app", "Other", "1.0", 10);
        });
        runner->script("download", {NOT_FOUND, DOWNLOADED});
        dialogs->integer_answers = {std::int64_t{42}};
        dialogs->yes_no_answers = {agree};
        select(0);
        app->library().download_install_selected(app->chosen);
        ASSERT_TRUE(wait_until([&] { return !app->activity().busy() && dialogs->shown.size() == (agree ? 3u : 2u); }));
        EXPECT_EQ(dialogs->shown[1].kind, "yes_no");
        EXPECT_EQ(dialogs->shown[1].text, "По App ID 42 скачано приложение «Other» (com.other.app), а выбрано «Notion» "
                                          "(com.notion.id).\n\nУстановить «Other» на iPhone?");
        if (agree) {
            EXPECT_EQ(fake->record.installed_paths.size(), 1u);
            EXPECT_EQ(dialogs->shown[2].text, "Приложение «Other» успешно скачано и установлено на iPhone.");
        } else {
            EXPECT_TRUE(fake->record.installed_paths.empty());
            EXPECT_EQ(app->activity().status_var.get(), "Установка отменена: скачано другое приложение.");
        }
    }
}

// A record the signed-in account does not hold yet (another Apple ID put it
// on the phone) is obtained without a question, one row or several: the tool
// runs once more with --purchase, as the real tool needs it to.
TEST_F(LibraryTest, ARecordTheAccountDoesNotHoldYetIsObtainedWithoutAskingOneRowOrSeveral) {
    const std::string LICENSE_REQUIRED = R"({"level":"error","error":"license is required","success":false})";
    lookup->known = {{"com.notion.id", 501}, {"com.example.weather", 555}};
    runner->effect("download", [](const std::vector<std::string>& argv) {
        fakes::write_app_package(fakes::argument_after(argv, "-o"), fakes::asked_bundle(argv), "Any", "1.0", 10);
    });
    for (const std::size_t rows : {1u, 2u}) {
        SCOPED_TRACE(rows == 1 ? "one row" : "the queue");
        dialogs->shown.clear();
        fake->record.installed_paths.clear();
        const auto before = downloads().size();
        runner->script("download", {LICENSE_REQUIRED, DOWNLOADED, DOWNLOADED});
        const std::vector<device::AppRow> records{{"Notion", "com.notion.id", ""}, {"Weather", "com.example.weather", ""}};
        app->chosen = {records.begin(), records.begin() + static_cast<std::ptrdiff_t>(rows)};
        app->library().download_install_selected(app->chosen);
        finished();
        ASSERT_EQ(dialogs->shown.size(), 1u);
        EXPECT_EQ(dialogs->shown[0].title, rows == 1 ? "Готово" : "Восстановление приложений");
        EXPECT_EQ(dialogs->shown[0].text, rows == 1 ? "Приложение «Notion» успешно скачано и установлено на iPhone."
                                                    : "Установлено 2 из 2.");
        const auto runs = downloads();
        ASSERT_EQ(runs.size(), before + rows + 1);
        const auto purchase = [](const std::vector<std::string>& argv) {
            return std::find(argv.begin(), argv.end(), "--purchase") != argv.end();
        };
        EXPECT_FALSE(purchase(runs[before]));
        EXPECT_TRUE(purchase(runs[before + 1]));
        EXPECT_EQ(fakes::argument_after(runs[before + 1], "-i"), "501");
        EXPECT_EQ(fake->record.installed_paths.size(), rows);
        // The lists are read again after either; the next action waits for that.
        ASSERT_TRUE(wait_until([&] {
            return !app->activity().busy() && app->activity().status_var.get() == "Списки приложений обновлены.";
        }));
    }
}

TEST_F(LibraryTest, APackageOfTheChosenAppIsInstalledWithoutAsking) {
    runner->effect("download", [](const std::vector<std::string>& argv) {
        fakes::write_app_package(fakes::argument_after(argv, "-o"), "com.notion.id", "Notion", "1.0", 10);
    });
    runner->script("download", {NOT_FOUND, DOWNLOADED});
    dialogs->integer_answers = {std::int64_t{42}};
    select(0);
    app->library().download_install_selected(app->chosen);
    ASSERT_TRUE(wait_until([&] { return !app->activity().busy() && dialogs->shown.size() == 2; }));
    EXPECT_EQ(dialogs->shown[1].title, "Готово");
    EXPECT_EQ(fake->record.installed_paths.size(), 1u);
}

TEST_F(LibraryTest, LinkAndBareNumberStartTheSameDownload) {
    runner->script("download", {DOWNLOADED});
    dialogs->text_answers = {QString("https://apps.apple.com/ru/app/notion/id1232780281"), QString("1232780281"),
                             QString("no number here")};
    for (int i = 0; i < 2; ++i) {
        app->library().download_install_by_app_id();
        ASSERT_TRUE(wait_until([&] { return !app->activity().busy() && dialogs->shown.size() == static_cast<std::size_t>(2 * i + 2); }));
        EXPECT_EQ(dialogs->shown.back().text, "Приложение «App ID 1232780281» успешно скачано и установлено на iPhone.");
    }
    ASSERT_EQ(downloads().size(), 2u);
    for (const auto& call : downloads()) {
        EXPECT_EQ(fakes::argument_after(call, "-i"), "1232780281");
        EXPECT_TRUE(fakes::argument_after(call, "-o").ends_with("app_1232780281.part.ipa"));
    }
    EXPECT_TRUE(seen("Скачиваю App ID 1232780281 из вашей медиатеки App Store…"));
    app->library().download_install_by_app_id();
    EXPECT_EQ(dialogs->shown.back().title, "Некорректный App ID");
    EXPECT_EQ(downloads().size(), 2u);
}

TEST_F(LibraryTest, PreconditionsWarnAndStartNothing) {
    app->library().download_install_selected(app->chosen);  // nothing selected
    EXPECT_EQ(dialogs->shown.back().title, "Ничего не выбрано");
    EXPECT_EQ(dialogs->shown.back().text, "Выберите приложение в списке облачных приложений.");
    select(0);
    runner->script("auth revoke", {R"({"level":"info","success":true})"});
    dialogs->yes_no_answers = {true};  // the user agrees to sign out
    app->apple_id().logout();
    ASSERT_TRUE(wait_until([&] { return !app->apple_id().signed_in() && !app->activity().busy(); }));
    const auto asked = runner->calls().size();  // the session's check and its end
    app->library().download_install_selected(app->chosen);
    EXPECT_EQ(dialogs->shown.back().title, "Нет входа в Apple ID");
    app->devices().adopt({});  // the phone has gone
    app->library().download_install_by_app_id();
    EXPECT_EQ(dialogs->shown.back().text, "Сначала подключите iPhone и выберите его в списке.");
    EXPECT_EQ(runner->calls().size(), asked);
    EXPECT_TRUE(lookup->urls.empty());
}

}  // namespace

namespace {

using ExportTest = LibraryTest;

TEST_F(ExportTest, NothingSelectedAsksForAnAppId) {
    dialogs->text_answers = {std::nullopt};
    app->library().export_selected(app->chosen);
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->shown[0].title, "Скачать IPA на компьютер");
    dialogs->text_answers = {QString("no number")};
    app->library().export_selected(app->chosen);
    EXPECT_EQ(dialogs->shown.back().title, "Некорректный App ID");
    EXPECT_EQ(dialogs->shown.back().text, "Вставьте числовой App ID или ссылку App Store с /id<номер>.");
}

TEST_F(ExportTest, ANameWithAnotherExtensionDownloadsNothing) {
    select(1);
    dialogs->file_answers = {QString::fromStdString((tmp / "weather.zip").string())};
    app->library().export_selected(app->chosen);
    ASSERT_EQ(dialogs->shown.size(), 2u);
    EXPECT_EQ(dialogs->shown[0].kind, "save");
    EXPECT_EQ(dialogs->shown[0].title, "Сохранить IPA на компьютер");
    EXPECT_TRUE(dialogs->shown[0].text.endsWith("/com.example.weather.ipa"));  // by its bundle ID, as on every road
    EXPECT_EQ(dialogs->shown[0].filters, (QStringList{"Приложение iPhone (*.ipa)", "Все файлы (*.*)"}));
    EXPECT_EQ(dialogs->shown[1].title, "Нужно расширение IPA");
    EXPECT_FALSE(app->activity().busy());
    EXPECT_TRUE(lookup->urls.empty());
}

// The suggested file name is the bundle ID, whatever the app's name holds
// (a Cyrillic name would become "application.ipa"), on every road alike.
TEST_F(ExportTest, TheSuggestedNameSaysWhichAppTheFileHolds) {
    const struct {
        const char* name;
        const char* bundle;
        const char* suggested;
    } cases[] = {
        {"Google Maps", "com.google.Maps", "/com.google.Maps.ipa"},
        {"Старая игра", "com.example.retired", "/com.example.retired.ipa"},
        {"Заметки Pro", "com.example.notes", "/com.example.notes.ipa"},
        {"Café", "com.example.cafe", "/com.example.cafe.ipa"},
    };
    for (const auto& c : cases) {
        app->chosen = {{QString::fromUtf8(c.name), c.bundle, "1.0"}};
        dialogs->file_answers = {std::nullopt};  // the user cancels the dialog
        app->library().export_selected(app->chosen);
        ASSERT_FALSE(dialogs->shown.empty());
        EXPECT_EQ(dialogs->shown.back().kind, "save");
        EXPECT_TRUE(dialogs->shown.back().text.endsWith(c.suggested)) << dialogs->shown.back().text.toStdString();
    }
    EXPECT_FALSE(app->activity().busy());
    EXPECT_TRUE(lookup->urls.empty());
}

TEST_F(ExportTest, ExportCopiesTheCheckedPackageAndRemovesTheWorkingCopy) {
    lookup->known["com.example.weather"] = 555;
    runner->script("download", {DOWNLOADED});
    std::vector<int> bar;
    select(1);
    const auto target = tmp / "Weather";  // typed without an extension
    dialogs->file_answers = {QString::fromStdString(target.string())};
    dialogs->offer_answers = {true};
    std::vector<QUrl> opened;
    opener = [&](const QUrl& url) {
        opened.push_back(url);
        return true;
    };
    app->library().export_selected(app->chosen);
    ASSERT_TRUE(wait_until([&] { return !app->activity().busy() && dialogs->shown.size() == 2; }));
    EXPECT_EQ(dialogs->shown[1].title, "IPA сохранён") << dialogs->shown[1].text.toStdString();
    EXPECT_EQ(dialogs->shown[1].filters, QStringList{"Показать в папке"});
    // The folder the file was saved in, opened only because the user asked.
    EXPECT_EQ(opened, std::vector<QUrl>{QUrl::fromLocalFile(QString::fromStdString(tmp.path().string()))});
    EXPECT_EQ(dialogs->shown[1].text, QString("Файл «Weather» сохранён:\n\n%1.ipa").arg(QString::fromStdString(target.string())));
    EXPECT_EQ(test_support::read_file(target.string() + ".ipa"), tool_wrote);  // byte for byte
    EXPECT_FALSE(std::filesystem::exists(store->config().downloads_dir() / "com.example.weather.ipa"));
    EXPECT_TRUE(seen("Ищу «Weather» в App Store…"));
    EXPECT_TRUE(seen("Скачиваю «Weather» и проверяю IPA…"));
    EXPECT_TRUE(seen("Сохраняю проверенный IPA «Weather» в выбранную папку…"));
    EXPECT_EQ(app->activity().status_var.get(), "IPA «Weather» сохранён на компьютере.");
    EXPECT_EQ(app->bar.back(), 100.0);
}

TEST_F(ExportTest, AFolderTheSystemCannotOpenIsReported) {
    lookup->known["com.example.weather"] = 555;
    runner->script("download", {DOWNLOADED});
    select(1);
    dialogs->file_answers = {QString::fromStdString((tmp / "Weather.ipa").string())};
    dialogs->offer_answers = {true};
    opener = [](const QUrl&) { return false; };
    app->library().export_selected(app->chosen);
    ASSERT_TRUE(wait_until([&] { return !app->activity().busy() && dialogs->shown.size() == 2; }));
    EXPECT_EQ(app->activity().status_var.get(), QString("Не удалось открыть папку «%1».").arg(QString::fromStdString(tmp.path().string())));
}

TEST_F(ExportTest, SavingOntoTheWorkingCopyKeepsIt) {
    runner->script("download", {DOWNLOADED});
    select(0);  // Notion: the lookup knows no number, so it is asked for
    dialogs->integer_answers = {std::int64_t{1232780281}};
    const auto working = store->config().downloads_dir() / "com.notion.id.ipa";
    dialogs->file_answers = {QString::fromStdString(working.string())};
    app->library().export_selected(app->chosen);
    ASSERT_TRUE(wait_until([&] { return !app->activity().busy() && dialogs->shown.size() == 3; }));
    EXPECT_EQ(dialogs->shown[1].title, "App ID не найден");
    EXPECT_EQ(dialogs->shown[2].title, "IPA сохранён");
    EXPECT_TRUE(std::filesystem::exists(working));
    EXPECT_EQ(fakes::argument_after(downloads().at(0), "-i"), "1232780281");
}

TEST_F(ExportTest, AFailedCopyLeavesTheWorkingCopyAndTheDestinationUntouched) {
    lookup->known["com.example.weather"] = 555;
    runner->script("download", {DOWNLOADED});
    test_support::write_file(tmp / "precious", "keep");
    TARVISK_LINK_OR_SKIP(std::filesystem::create_symlink(tmp / "precious", tmp / "linked.ipa"));
    select(1);
    dialogs->file_answers = {QString::fromStdString((tmp / "linked.ipa").string())};
    app->library().export_selected(app->chosen);
    ASSERT_TRUE(wait_until([&] { return !app->activity().busy() && dialogs->shown.size() == 2; }));
    EXPECT_EQ(dialogs->shown[1].title, "Ошибка сохранения IPA");
    EXPECT_EQ(app->activity().status_var.get(), "Не удалось сохранить IPA на компьютер.");
    EXPECT_EQ(test_support::read_file(tmp / "precious"), "keep");
    EXPECT_TRUE(std::filesystem::exists(store->config().downloads_dir() / "com.example.weather.ipa"));
}

TEST_F(ExportTest, AWithdrawnAppTakesItsNumberFromTheIphoneWithoutAsking) {
    phone_records = Dict{{"com.notion.id", Dict{{"StoreItemIdentifier", std::int64_t{1232780281}}}}};
    runner->script("download", {DOWNLOADED});
    select(0);
    dialogs->file_answers = {QString::fromStdString((tmp / "Notion.ipa").string())};
    app->library().export_selected(app->chosen);
    ASSERT_TRUE(wait_until([&] { return !app->activity().busy() && dialogs->shown.size() == 2; }));
    EXPECT_EQ(dialogs->shown[1].title, "IPA сохранён");
    ASSERT_EQ(downloads().size(), 1u);
    EXPECT_EQ(fakes::argument_after(downloads()[0], "-i"), "1232780281");
}

TEST_F(ExportTest, CancelledAppIdDialogEndsTheExport) {
    select(0);
    dialogs->file_answers = {QString::fromStdString((tmp / "n.ipa").string())};
    dialogs->integer_answers = {std::nullopt};
    app->library().export_selected(app->chosen);
    ASSERT_TRUE(wait_until([&] { return !app->activity().busy() && dialogs->shown.size() == 2; }));
    EXPECT_EQ(app->activity().status_var.get(), "Сохранение IPA отменено.");
    EXPECT_TRUE(downloads().empty());
}

}  // namespace
