// Many apps restored in one queue, without a window: cloud records through
// a scripted App Store tool and lookup, packages from the computer, onto a
// fake phone.
#include <gtest/gtest.h>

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
    queue->add_packages("UDID-A", {QString::fromStdString(own.string())});
    ASSERT_EQ(queue->items_var.get().size(), 3u);
    ASSERT_TRUE(wait_until([&] { return !queue->result_var.get().isEmpty(); }, std::chrono::seconds(20)));
    EXPECT_EQ(steps(), (std::vector<RestoreStep>{RestoreStep::Installed, RestoreStep::Installed, RestoreStep::Installed}));
    EXPECT_EQ(queue->result_var.get(), "Установлено 3 из 3.");
    EXPECT_EQ(workflow::step_text(queue->items_var.get()[0]), "Установлено");
    // The queue's own downloads are gone once installed; the user's file stays.
    EXPECT_TRUE(std::filesystem::is_empty(downloads()));
    EXPECT_TRUE(std::filesystem::exists(own));
    EXPECT_EQ(fake->record.installed_paths.size(), 3u);

    // A package that cannot be installed fails its row only.
    fake->phones[0].install_failure = device_backend::BackendError(device_backend::FailureKind::InstallFailed,
                                                                   "ApplicationVerificationFailed");
    queue->add_packages("UDID-A", {QString::fromStdString((tmp / "gone.ipa").string())});
    ASSERT_TRUE(wait_until([&] { return queue->result_var.get().startsWith("Установлено 3 из 4."); }));
    const auto& failed = queue->items_var.get().back();
    EXPECT_EQ(failed.step, RestoreStep::Failed);
    EXPECT_TRUE(workflow::step_text(failed).startsWith("Ошибка: ")) << workflow::step_text(failed).toStdString();
    EXPECT_TRUE(queue->result_var.get().contains("«gone.ipa»: "));
}

TEST_F(RestoreQueueTest, ALostSessionStopsTheQueueAndTheRestWaitToBeResumed) {
    runner->script("download", {R"({"level":"error","error":"password token is expired","success":false})", DOWNLOADED});
    queue->add_records("UDID-A", {{"Notion", "com.notion.id", ""}, {"Weather", "com.example.weather", ""}});
    ASSERT_TRUE(wait_until([&] { return queue->halted(); }, std::chrono::seconds(20)));
    EXPECT_EQ(steps(), (std::vector<RestoreStep>{RestoreStep::Failed, RestoreStep::Waiting}));
    EXPECT_EQ(queue->items_var.get()[0].failure, "Сессия Apple ID истекла — выйдите и войдите в аккаунт заново.");
    EXPECT_TRUE(queue->summary_var.get().endsWith("· остановлено")) << queue->summary_var.get().toStdString();
    queue->resume();
    ASSERT_TRUE(wait_until([&] { return !queue->result_var.get().isEmpty(); }, std::chrono::seconds(20)));
    EXPECT_EQ(steps(), (std::vector<RestoreStep>{RestoreStep::Failed, RestoreStep::Installed}));
}

TEST_F(RestoreQueueTest, CancelEndsTheStepAndEmptiesWhatWaits) {
    runner->hold("download");
    queue->add_records("UDID-A", {{"Notion", "com.notion.id", ""}, {"Weather", "com.example.weather", ""}});
    ASSERT_TRUE(wait_until([&] { return queue->summary_var.get().startsWith("0 из 2 · Скачивание «Notion»"); }));
    queue->cancel();
    EXPECT_TRUE(queue->items_var.get().empty());
    EXPECT_EQ(queue->summary_var.get(), "Очередь остановлена.");
    runner->release("download");
    jobs.lifecycle().jobs().stop_and_join(std::chrono::seconds(10));
    EXPECT_TRUE(queue->items_var.get().empty());  // the late answer changes nothing
}

}  // namespace
