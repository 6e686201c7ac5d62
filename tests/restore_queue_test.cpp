// Many apps restored in one queue, without a window: cloud records through
// a scripted App Store tool and lookup, packages from the computer, onto a
// fake phone.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "device/device.h"
#include "features/activity.h"
#include "features/restore_queue.h"
#include "features/work_jobs.h"
#include "fakes/fake_device_backend.h"
#include "fakes/scripted_dialogs.h"
#include "fakes/scripted_runner.h"
#include "fakes/zip_builder.h"
#include "test_support.h"

namespace {

using test_support::TempDir;
using test_support::wait_until;
using workflow::RestoreStep;

const std::string DOWNLOADED = R"({"level":"info","output":"x","purchased":false,"success":true})";
// Said after the queue when a package from a file may be signed for development.
const QString DEVELOPER_MODE_HINT = "\n\nЕсли при первом запуске iPhone попросит включить Режим разработчика: "
                                    "Настройки → Конфиденциальность и безопасность → Режим разработчика, затем "
                                    "перезагрузите iPhone.";

class RestoreQueueTest : public ::testing::Test {
protected:
    TempDir tmp;
    std::shared_ptr<fakes::FakeDeviceBackend> fake = std::make_shared<fakes::FakeDeviceBackend>();
    std::shared_ptr<fakes::ScriptedRunner> runner = std::make_shared<fakes::ScriptedRunner>();
    std::shared_ptr<fakes::ScriptedLookup> lookup = std::make_shared<fakes::ScriptedLookup>();
    std::shared_ptr<store::Store> store = fakes::scripted_store(tmp.path(), runner, lookup);
    workflow::Jobs jobs{[](std::exception_ptr) {}};
    workflow::Activity activity;
    fakes::ScriptedDialogs dialogs;
    std::unique_ptr<workflow::RestoreQueue> queue;

    void SetUp() override {
        fakes::FakePhone phone;
        phone.serial = "UDID-A";
        phone.install_reports = {plist_value::Value(std::int64_t{50})};
        fake->phones.push_back(phone);
        lookup->known = {{"com.notion.id", 501}, {"com.example.weather", 555}};
        runner->effect("download", [](const std::vector<std::string>& argv) {
            fakes::write_app_package(fakes::argument_after(argv, "-o"), fakes::asked_bundle(argv), "Any", "1.0");
        });
        runner->script("download", {DOWNLOADED});
        queue = std::make_unique<workflow::RestoreQueue>(jobs, activity, dialogs, store,
                                                        std::make_shared<device::Service>(fake));
    }
    std::vector<RestoreStep> steps() const {
        std::vector<RestoreStep> out;
        for (const auto& item : queue->items_var.get()) out.push_back(item.step);
        return out;
    }
    std::filesystem::path downloads() const { return store->config().downloads_dir(); }
};

TEST_F(RestoreQueueTest, RecordsAndPackagesGoThroughOneQueueAndOneFailureDoesNotStopIt) {
    const auto own = tmp / "Own.ipa";
    fakes::write_app_package(own, "com.own.app", "Own", "2.0");
    queue->add_records("UDID-A", {{"Notion", "com.notion.id", ""}, {"Weather", "com.example.weather", ""},
                                  {"Notion", "com.notion.id", ""}});  // the same record twice is queued once
    queue->add_packages("UDID-A", {QString::fromStdString(own.string()), QString::fromStdString(own.string())});
    ASSERT_EQ(queue->items_var.get().size(), 3u);
    ASSERT_TRUE(wait_until([&] { return !queue->result_var.get().isEmpty(); }, std::chrono::seconds(20)));
    EXPECT_EQ(steps(), (std::vector<RestoreStep>{RestoreStep::Installed, RestoreStep::Installed, RestoreStep::Installed}));
    // The user's own package, onto a phone whose iOS is not known: it may need Developer Mode.
    EXPECT_EQ(queue->result_var.get(), "Установлено 3 из 3." + DEVELOPER_MODE_HINT);
    EXPECT_EQ(workflow::step_text(queue->items_var.get()[0]), "Установлено");
    EXPECT_FALSE(activity.busy());
    // As after a single app's install, the downloaded packages stay in the downloads folder; the user's file too.
    EXPECT_TRUE(std::filesystem::exists(downloads() / "com.notion.id.ipa"));
    EXPECT_TRUE(std::filesystem::exists(downloads() / "com.example.weather.ipa"));
    EXPECT_TRUE(std::filesystem::exists(own));
    EXPECT_EQ(fake->record.installed_paths.size(), 3u);

    // A file that went away before its turn, and one the phone refuses: each fails its own row only.
    const auto refused = tmp / "Refused.ipa";
    fakes::write_app_package(refused, "com.refused.app", "Refused", "1.0");
    fake->phones[0].install_failure = device_backend::BackendError(device_backend::FailureKind::InstallFailed,
                                                                   "ApplicationVerificationFailed");
    queue->add_packages("UDID-A", {QString::fromStdString((tmp / "gone.ipa").string()),
                                   QString::fromStdString(refused.string())});
    // A queue that had ended starts afresh.
    ASSERT_EQ(queue->items_var.get().size(), 2u);
    ASSERT_TRUE(wait_until([&] { return !queue->result_var.get().isEmpty(); }));
    EXPECT_EQ(steps(), (std::vector<RestoreStep>{RestoreStep::Failed, RestoreStep::Failed}));
    const auto& gone = queue->items_var.get().front();
    EXPECT_EQ(gone.failure, "IPA-файл не найден или является небезопасной ссылкой.");
    EXPECT_EQ(workflow::step_text(gone), "Ошибка: IPA-файл не найден или является небезопасной ссылкой.");
    EXPECT_TRUE(queue->result_var.get().startsWith("Установлено 0 из 2.\n«gone.ipa»: IPA-файл не найден"))
        << queue->result_var.get().toStdString();
    EXPECT_TRUE(queue->result_var.get().contains("«Refused.ipa»: "));
    // A long reason is shortened in the row and whole in the item.
    const auto& long_one = queue->items_var.get().back();
    EXPECT_LE(workflow::step_text(long_one).size(), QString("Ошибка: ").size() + 60);
    EXPECT_GT(long_one.failure.size(), 60);
}

TEST_F(RestoreQueueTest, ALostSessionStopsTheQueueAndTheRestWaitToBeResumed) {
    runner->script("download", {R"({"level":"error","error":"password token is expired","success":false})", DOWNLOADED});
    queue->add_records("UDID-A", {{"Notion", "com.notion.id", ""}, {"Weather", "com.example.weather", ""}});
    ASSERT_TRUE(wait_until([&] { return queue->halted(); }, std::chrono::seconds(20)));
    // Not the app's fault: both wait, and the reason is the queue's.
    EXPECT_EQ(steps(), (std::vector<RestoreStep>{RestoreStep::Waiting, RestoreStep::Waiting}));
    EXPECT_EQ(queue->halt_reason_var.get(), "Сессия Apple ID истекла — выйдите и войдите в аккаунт заново.");
    EXPECT_TRUE(queue->summary_var.get().endsWith("· остановлено")) << queue->summary_var.get().toStdString();
    EXPECT_FALSE(activity.busy());  // the user can sign in again
    EXPECT_TRUE(queue->result_var.get().isEmpty());
    queue->resume();
    ASSERT_TRUE(wait_until([&] { return !queue->result_var.get().isEmpty(); }, std::chrono::seconds(20)));
    EXPECT_EQ(steps(), (std::vector<RestoreStep>{RestoreStep::Installed, RestoreStep::Installed}));
    EXPECT_TRUE(queue->halt_reason_var.get().isEmpty());
}

TEST_F(RestoreQueueTest, EachItemGoesOntoThePhoneItWasQueuedForAndAnUnpluggedOneStopsTheQueue) {
    fakes::FakePhone second;
    second.serial = "UDID-B";
    fake->phones.push_back(second);
    const auto one = tmp / "One.ipa", two = tmp / "Two.ipa";
    fakes::write_app_package(one, "com.one", "One", "1.0");
    fakes::write_app_package(two, "com.two", "Two", "1.0");
    // The user chose the other phone while the first package waited.
    fake->phones[0].install_delay = std::chrono::milliseconds(50);
    queue->add_packages("UDID-A", {QString::fromStdString(one.string())});
    queue->add_packages("UDID-B", {QString::fromStdString(two.string()), QString::fromStdString(one.string())});
    ASSERT_EQ(queue->items_var.get().size(), 3u);  // the same file for another phone is another item
    ASSERT_TRUE(wait_until([&] { return !queue->result_var.get().isEmpty(); }, std::chrono::seconds(20)));
    EXPECT_EQ(fake->record.installed_on, (std::vector<std::string>{"UDID-A", "UDID-B", "UDID-B"}));

    // A phone that is no longer there stops the queue; what waits for it stays queued.
    queue->add_packages("UDID-GONE", {QString::fromStdString(one.string()), QString::fromStdString(two.string())});
    ASSERT_TRUE(wait_until([&] { return queue->halted(); }));
    EXPECT_EQ(steps(), (std::vector<RestoreStep>{RestoreStep::Waiting, RestoreStep::Waiting}));
    EXPECT_TRUE(queue->halt_reason_var.get().startsWith("iPhone не найден")) << queue->halt_reason_var.get().toStdString();
    fakes::FakePhone back;
    back.serial = "UDID-GONE";
    fake->phones.push_back(back);
    queue->resume();
    ASSERT_TRUE(wait_until([&] { return !queue->result_var.get().isEmpty(); }));
    EXPECT_EQ(queue->result_var.get(), "Установлено 2 из 2." + DEVELOPER_MODE_HINT);
}

TEST_F(RestoreQueueTest, CancelEndsTheDownloadAndEmptiesWhatWaits) {
    runner->hold("download");
    queue->add_records("UDID-A", {{"Notion", "com.notion.id", ""}, {"Weather", "com.example.weather", ""}});
    ASSERT_TRUE(wait_until([&] { return queue->summary_var.get().startsWith("0 из 2 · Скачивание «Notion»"); }));
    queue->cancel();
    EXPECT_TRUE(queue->items_var.get().empty());
    EXPECT_EQ(queue->summary_var.get(), "Очередь отменена.");
    runner->release("download");
    jobs.lifecycle().jobs().stop_and_join(std::chrono::seconds(10));
    EXPECT_TRUE(queue->items_var.get().empty());  // the late answer changes nothing
    EXPECT_TRUE(queue->result_var.get().isEmpty());  // and no summary box for a queue the user ended
}

// A row's own Cancel: a waiting row goes; the row downloading goes with its
// download ended (the tool stopped), and the queue goes on with the rest.
TEST_F(RestoreQueueTest, ARowsCancelTakesItOutEndingItsDownloadAndTheRestGoOn) {
    lookup->known["com.example.extra"] = 556;
    runner->hold("download");
    runner->stop_ends_hold("download");
    queue->add_records("UDID-A", {{"Notion", "com.notion.id", ""}, {"Weather", "com.example.weather", ""},
                                  {"Extra", "com.example.extra", ""}});
    ASSERT_TRUE(wait_until([&] { return queue->summary_var.get().startsWith("0 из 3 · Скачивание «Notion»"); }));
    const auto items = queue->items_var.get();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_TRUE(workflow::RestoreQueue::cancellable(items[0]) && workflow::RestoreQueue::cancellable(items[1]));
    queue->cancel_item(items[1].id);  // waiting
    ASSERT_EQ(queue->items_var.get().size(), 2u);
    EXPECT_EQ(queue->items_var.get()[1].name, "Extra");
    queue->cancel_item(items[0].id);  // downloading
    ASSERT_TRUE(wait_until([&] { return runner->stopped() == 1; }));
    runner->release("download");
    ASSERT_TRUE(wait_until([&] { return !queue->result_var.get().isEmpty(); }, std::chrono::seconds(20)));
    EXPECT_EQ(queue->result_var.get(), "Установлено 1 из 1.");
    EXPECT_EQ(fake->record.installed_paths.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(downloads() / "com.notion.id.ipa"));
    EXPECT_FALSE(activity.busy());
}

// What failed is tried again in its own place: one row, or all of them at the end.
TEST_F(RestoreQueueTest, AFailedRowIsTriedAgainAloneOrWithTheOtherFailures) {
    const std::string refused = R"({"level":"error","error":"failed to download file: failed to write package","success":false})";
    runner->script("download", {refused, refused, DOWNLOADED, DOWNLOADED});
    queue->add_records("UDID-A", {{"Notion", "com.notion.id", ""}, {"Weather", "com.example.weather", ""}});
    ASSERT_TRUE(wait_until([&] { return !queue->result_var.get().isEmpty(); }, std::chrono::seconds(20)));
    EXPECT_EQ(steps(), (std::vector<RestoreStep>{RestoreStep::Failed, RestoreStep::Failed}));
    EXPECT_TRUE(workflow::RestoreQueue::retriable(queue->items_var.get()[0]));
    EXPECT_FALSE(workflow::RestoreQueue::cancellable(queue->items_var.get()[0]));
    queue->retry_item(queue->items_var.get()[1].id);
    // The failed one waits in its own row while the retried one goes.
    ASSERT_TRUE(wait_until([&] { return queue->result_var.get() == "Установлено 1 из 2.\n«Notion»: " +
                                            queue->items_var.get()[0].failure; }, std::chrono::seconds(20)))
        << queue->result_var.get().toStdString();
    EXPECT_EQ(queue->items_var.get()[1].name, "Weather");
    EXPECT_EQ(steps(), (std::vector<RestoreStep>{RestoreStep::Failed, RestoreStep::Installed}));
    queue->retry_failed();
    ASSERT_TRUE(wait_until([&] { return queue->result_var.get() == "Установлено 2 из 2."; }, std::chrono::seconds(20)))
        << queue->result_var.get().toStdString();
    EXPECT_EQ(steps(), (std::vector<RestoreStep>{RestoreStep::Installed, RestoreStep::Installed}));
    EXPECT_EQ(fake->record.installed_paths.size(), 2u);
}

TEST_F(RestoreQueueTest, CancelLetsTheInstallOnThePhoneEndBeforeTheQueueIsOver) {
    std::atomic<bool> let_go = false, inside = false;
    fake->phones[0].during_install = [&] {
        inside = true;
        while (!let_go) std::this_thread::yield();
    };
    const auto one = tmp / "One.ipa", two = tmp / "Two.ipa";
    fakes::write_app_package(one, "com.one", "One", "1.0");
    fakes::write_app_package(two, "com.two", "Two", "1.0");
    queue->add_packages("UDID-A", {QString::fromStdString(one.string()), QString::fromStdString(two.string())});
    ASSERT_TRUE(wait_until([&] { return inside.load(); }));
    queue->cancel();
    ASSERT_EQ(queue->items_var.get().size(), 1u);
    EXPECT_EQ(queue->items_var.get()[0].step, RestoreStep::Installing);
    // Nothing else may go onto the phone meanwhile.
    EXPECT_TRUE(activity.busy());
    let_go = true;
    ASSERT_TRUE(wait_until([&] { return !activity.busy(); }));
    EXPECT_EQ(queue->items_var.get()[0].step, RestoreStep::Installed);
    EXPECT_EQ(activity.status_var.get(), "Очередь отменена.");
    EXPECT_EQ(fake->record.installed_paths.size(), 1u);
}

// A withdrawn record whose number neither the lookup nor the phone has takes
// the single row's road: the bundle ID alone, then the question, asked when
// the queue reaches it, while the rest of the queue waits its turn.
TEST_F(RestoreQueueTest, AWithdrawnRecordWithNoNumberAsksForItWhenTheQueueReachesIt) {
    const std::string NOT_FOUND = R"({"level":"error","error":"app not found","success":false})";
    struct Case {
        std::optional<std::int64_t> answer;
        std::vector<RestoreStep> steps;
        const char* result;
    };
    for (const auto& c : {Case{777, {RestoreStep::Installed, RestoreStep::Installed}, "Установлено 2 из 2."},
                          Case{std::nullopt, {RestoreStep::Failed, RestoreStep::Installed}, "Установлено 1 из 2."}}) {
        SCOPED_TRACE(c.answer ? "answered" : "cancelled");
        runner->script("download", {NOT_FOUND, DOWNLOADED});
        dialogs.shown.clear();
        dialogs.integer_answers = {c.answer};
        // While the question is open its row waits for the answer, and the queue's line does not claim a download.
        QString row_asked, line_asked;
        dialogs.on_show = [&](const fakes::ShownDialog&) {
            row_asked = workflow::step_text(queue->items_var.get().at(0));
            line_asked = queue->summary_var.get();
        };
        const auto before = runner->calls().size();
        queue->add_records("UDID-A", {{"Gone", "com.gone.app", ""}, {"Weather", "com.example.weather", ""}});
        ASSERT_TRUE(wait_until([&] { return !queue->result_var.get().isEmpty(); }, std::chrono::seconds(20)));
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0].kind, "integer");
        EXPECT_EQ(dialogs.shown[0].title, "Нужен числовой App ID");
        EXPECT_EQ(row_asked, "Ждёт вашего ответа");
        EXPECT_EQ(line_asked, "0 из 2");
        const QString refusal = "Приложение не найдено в App Store (возможно, снято с продажи).";
        EXPECT_TRUE(dialogs.shown[0].text.startsWith("«Gone» снято с продажи, и по bundle id скачать не удалось:\n" +
                                                     refusal + "\n\n"))
            << dialogs.shown[0].text.toStdString();
        EXPECT_EQ(steps(), c.steps);
        EXPECT_TRUE(queue->result_var.get().startsWith(c.result)) << queue->result_var.get().toStdString();
        const auto calls = runner->calls();
        std::vector<std::vector<std::string>> downloads;
        for (std::size_t i = before; i < calls.size(); ++i)
            if (fakes::ScriptedRunner::command_of(calls[i]) == "download") downloads.push_back(calls[i]);
        // The bundle ID alone first; an entered number goes before the next app.
        ASSERT_EQ(downloads.size(), c.answer ? 3u : 2u);
        EXPECT_EQ(fakes::argument_after(downloads[0], "-b"), "com.gone.app");
        if (c.answer) {
            EXPECT_EQ(fakes::argument_after(downloads[1], "-i"), "777");
        }
        EXPECT_EQ(fakes::argument_after(downloads.back(), "-i"), "555");
        // Cancelled, the row keeps the refusal the question showed.
        if (!c.answer) {
            EXPECT_EQ(queue->items_var.get()[0].failure, refusal);
        }
    }
}

// A package that holds another app than the row (a number may name any app)
// goes onto the phone only if the user agrees, as for one row.
TEST_F(RestoreQueueTest, ADownloadedPackageOfAnotherAppIsInstalledOnlyIfTheUserAgrees) {
    runner->effect("download", [](const std::vector<std::string>& argv) {
        fakes::write_app_package(fakes::argument_after(argv, "-o"), "com.other.app", "Other", "1.0");
    });
    for (const bool agreed : {true, false}) {
        SCOPED_TRACE(agreed ? "agreed" : "refused");
        dialogs.shown.clear();
        dialogs.yes_no_answers = {agreed};
        QString row_asked;
        dialogs.on_show = [&](const fakes::ShownDialog&) { row_asked = workflow::step_text(queue->items_var.get().at(0)); };
        const auto installed = fake->record.installed_paths.size();
        queue->add_records("UDID-A", {{"Notion", "com.notion.id", ""}});
        ASSERT_TRUE(wait_until([&] { return !queue->result_var.get().isEmpty(); }, std::chrono::seconds(20)));
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0].title, "Скачано другое приложение");
        EXPECT_EQ(row_asked, "Ждёт вашего ответа");
        EXPECT_EQ(dialogs.shown[0].text, "По App ID 501 скачано приложение «Other» (com.other.app), а выбрано «Notion» "
                                         "(com.notion.id).\n\nУстановить «Other» на iPhone?");
        EXPECT_EQ(fake->record.installed_paths.size(), installed + (agreed ? 1 : 0));
        if (!agreed) {
            EXPECT_EQ(queue->result_var.get(),
                      "Установлено 0 из 1.\n«Notion»: Установка отменена: скачано другое приложение.");
        }
    }
}

// Records withdrawn from sale are looked up together with the rest, in one
// request to each storefront, and the phone is read once for all of their
// numbers, in that order; each app then downloads by its own number.
TEST_F(RestoreQueueTest, WithdrawnRecordsTakeTheirNumbersFromOneReadOfThePhone) {
    using plist_value::Dict;
    fake->phones[0].browse = [](const device_backend::BrowseOptions& o) {
        return o.return_attributes ? plist_value::Value(Dict{{"com.old.one", Dict{{"StoreItemIdentifier", std::int64_t{901}}}},
                                                             {"com.old.two", Dict{{"StoreItemIdentifier", std::int64_t{902}}}}})
                                   : plist_value::Value(Dict{});
    };
    queue->add_records("UDID-A", {{"Old One", "com.old.one", ""}, {"Weather", "com.example.weather", ""},
                                  {"Old Two", "com.old.two", ""}});
    ASSERT_TRUE(wait_until([&] { return !queue->result_var.get().isEmpty(); }, std::chrono::seconds(20)));
    EXPECT_EQ(queue->result_var.get(), "Установлено 3 из 3.");
    EXPECT_TRUE(dialogs.shown.empty());
    std::vector<std::string> numbers;
    for (const auto& call : runner->calls())
        if (fakes::ScriptedRunner::command_of(call) == "download") numbers.push_back(fakes::argument_after(call, "-i"));
    EXPECT_EQ(numbers, (std::vector<std::string>{"901", "555", "902"}));
    ASSERT_FALSE(lookup->urls.empty());
    EXPECT_NE(lookup->urls.front().find("?bundleId=com.example.weather,com.old.one,com.old.two&country=ru&"),
              std::string::npos)
        << lookup->urls.front();
    const auto number_reads = std::count_if(fake->record.browses.begin(), fake->record.browses.end(),
                                            [](const device_backend::BrowseOptions& o) { return o.return_attributes.has_value(); });
    EXPECT_EQ(number_reads, 1);
}

// As after one package's install, the box after the queue says where
// Developer Mode is switched on when a file's package may need it: not from
// the App Store, onto iOS 16 or later (or an iOS not known); once for all.
TEST_F(RestoreQueueTest, TheEndSaysWhereDeveloperModeIsWhenAFilesPackageMayNeedIt) {
    struct Case {
        const char* label;
        bool from_app_store;  // the file carries the App Store's metadata
        bool refused;         // the phone refuses it
        const char* ios;
        bool hinted;
    };
    for (const auto& c : {Case{"development package, iOS 17", false, false, "17.0", true},
                          Case{"development package, iOS 15", false, false, "15.8", false},
                          Case{"App Store package, iOS 17", true, false, "17.0", false},
                          Case{"refused by the phone", false, true, "17.0", false}}) {
        SCOPED_TRACE(c.label);
        std::vector<QString> paths;
        for (const char* name : {"One", "Two"}) {
            const auto path = tmp / (std::string(name) + ".ipa");
            std::vector<fakes::ZipEntry> entries{{"Payload/App.app/Info.plist",
                                                  "<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>com." +
                                                      std::string(name) + "</string></dict></plist>"}};
            if (c.from_app_store) entries.push_back({"iTunesMetadata.plist", "<plist version=\"1.0\"><dict/></plist>"});
            fakes::write_zip(path, entries);
            paths.push_back(QString::fromStdString(path.string()));
        }
        fake->phones[0].install_failure.reset();
        if (c.refused)
            fake->phones[0].install_failure = device_backend::BackendError(device_backend::FailureKind::InstallFailed,
                                                                           "ApplicationVerificationFailed");
        queue->add_packages("UDID-A", paths, c.ios);
        ASSERT_TRUE(wait_until([&] { return !queue->result_var.get().isEmpty(); }, std::chrono::seconds(20)));
        EXPECT_EQ(queue->result_var.get().endsWith(DEVELOPER_MODE_HINT), c.hinted) << queue->result_var.get().toStdString();
        EXPECT_EQ(queue->result_var.get().count("Режим разработчика"), c.hinted ? 2 : 0);
    }
    // Records come from the App Store: the hint is for files only.
    fake->phones[0].install_failure.reset();
    queue->add_records("UDID-A", {{"Notion", "com.notion.id", ""}}, "17.0");
    ASSERT_TRUE(wait_until([&] { return !queue->result_var.get().isEmpty(); }, std::chrono::seconds(20)));
    EXPECT_EQ(queue->result_var.get(), "Установлено 1 из 1.");
}

TEST_F(RestoreQueueTest, FiveHundredDroppedFilesAreQueuedOnceEachInOneChange) {
    std::vector<QString> paths;
    for (int i = 0; i < 500; ++i) paths.push_back(QString::fromStdString((tmp / ("p" + std::to_string(i % 250) + ".ipa")).string()));
    int changes = 0;
    const auto following = queue->items_var.subscribe([&](const std::vector<workflow::RestoreItem>&) { ++changes; });
    fake->phones[0].open_failure = device_backend::BackendError(device_backend::FailureKind::PasswordProtected, "locked");
    queue->add_packages("UDID-A", paths);
    EXPECT_EQ(queue->items_var.get().size(), 250u);
    EXPECT_LE(changes, 3);  // the add itself, and the first install starting
    ASSERT_TRUE(wait_until([&] { return !queue->result_var.get().isEmpty(); }, std::chrono::seconds(60)));
    EXPECT_TRUE(queue->result_var.get().startsWith("Установлено 0 из 250.")) << queue->result_var.get().left(80).toStdString();
}

}  // namespace
