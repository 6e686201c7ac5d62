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
#include "fakes/scripted_runner.h"
#include "fakes/zip_builder.h"
#include "test_support.h"

namespace {

using test_support::TempDir;
using test_support::wait_until;
using workflow::RestoreStep;

const std::string DOWNLOADED = R"({"level":"info","output":"x","purchased":false,"success":true})";

class RestoreQueueTest : public ::testing::Test {
protected:
    TempDir tmp;
    std::shared_ptr<fakes::FakeDeviceBackend> fake = std::make_shared<fakes::FakeDeviceBackend>();
    std::shared_ptr<fakes::ScriptedRunner> runner = std::make_shared<fakes::ScriptedRunner>();
    std::shared_ptr<fakes::ScriptedLookup> lookup = std::make_shared<fakes::ScriptedLookup>();
    std::shared_ptr<store::Store> store = fakes::scripted_store(tmp.path(), runner, lookup);
    workflow::Jobs jobs{[](std::exception_ptr) {}};
    workflow::Activity activity;
    std::unique_ptr<workflow::RestoreQueue> queue;

    void SetUp() override {
        fakes::FakePhone phone;
        phone.serial = "UDID-A";
        phone.install_reports = {plist_value::Value(std::int64_t{50})};
        fake->phones.push_back(phone);
        lookup->known = {{"com.notion.id", 501}, {"com.example.weather", 555}};
        runner->effect("download", [](const std::vector<std::string>& argv) {
            fakes::write_app_package(fakes::argument_after(argv, "-o"), "com.example.any", "Any", "1.0");
        });
        runner->script("download", {DOWNLOADED});
        queue = std::make_unique<workflow::RestoreQueue>(jobs, activity, store, std::make_shared<device::Service>(fake));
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
    EXPECT_EQ(queue->result_var.get(), "Установлено 3 из 3.");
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
    EXPECT_EQ(queue->result_var.get(), "Установлено 2 из 2.");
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
