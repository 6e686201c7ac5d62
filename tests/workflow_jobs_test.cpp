#include "features/controller.h"

#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <future>

#include "core/crash_logging.h"
#include "core/error_log.h"
#include "core/errors.h"
#include "fakes/scripted_dialogs.h"
#include "test_support.h"

namespace {

using test_support::drain_events;
using test_support::wait_until;

class WorkflowJobsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static test_support::TempDir log_dir;
        crash_logging::setup(log_dir / "app.log");
    }

    std::shared_ptr<fakes::ScriptedDialogs> dialogs = std::make_shared<fakes::ScriptedDialogs>();
    // No window: the working layer stands on its own.
    std::unique_ptr<workflow::Controller> app = std::make_unique<workflow::Controller>(dialogs);
};

TEST_F(WorkflowJobsTest, JobResultArrivesOnTheWindowThreadWithoutError) {
    std::optional<int> result;
    std::exception_ptr error = std::make_exception_ptr(1);
    QThread* worker_thread = nullptr;
    QThread* done_thread = nullptr;
    bool done = false;
    app->jobs().run(
        [&] {
            worker_thread = QThread::currentThread();
            return 42;
        },
        [&](std::optional<int> r, std::exception_ptr e) {
            result = r;
            error = e;
            done_thread = QThread::currentThread();
            done = true;
        });
    ASSERT_TRUE(wait_until([&] { return done; }));
    EXPECT_EQ(result, 42);
    EXPECT_FALSE(error);
    EXPECT_EQ(done_thread, QCoreApplication::instance()->thread());
    EXPECT_NE(worker_thread, done_thread);
}

// A job that takes its stop is asked to stop by the way out, and is joined
// there: nothing is left running once the lifecycle has finished.
TEST_F(WorkflowJobsTest, TheWayOutAsksAJobThatTakesItsStopToStop) {
    std::atomic<bool> stopped{false};
    app->jobs().run(
        [&](std::stop_token stop) {
            // Looked at, not waited on with a stop callback: MinGW's GCC 12
            // can lose that callback's wake-up (see the store's byte watcher).
            std::mutex mutex;
            std::condition_variable never_notified;
            std::unique_lock lock(mutex);
            while (!stop.stop_requested() && !never_notified.wait_for(lock, std::chrono::milliseconds(5), [&] {
                return stop.stop_requested();
            })) {
            }
            stopped = stop.stop_requested();
        },
        [](std::optional<std::monostate>, std::exception_ptr) {});
    ASSERT_EQ(app->jobs().lifecycle().jobs().running(), 1u);
    app->jobs().lifecycle().request_exit();
    ASSERT_TRUE(wait_until([&] { return app->jobs().lifecycle().finished(); }));
    EXPECT_TRUE(stopped);
    EXPECT_EQ(app->jobs().lifecycle().jobs().running(), 0u);
}

TEST_F(WorkflowJobsTest, JobErrorArrivesWithoutResult) {
    int calls = 0;
    std::optional<std::monostate> result;
    std::exception_ptr error;
    app->jobs().run([] { throw errors::Error("Телефон отключён."); },
                 [&](std::optional<std::monostate> r, std::exception_ptr e) {
                     ++calls;
                     result = r;
                     error = e;
                 });
    ASSERT_TRUE(wait_until([&] { return calls > 0; }));
    drain_events();
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(result);
    EXPECT_EQ(errors::message_of(error), "Телефон отключён.");
}

TEST_F(WorkflowJobsTest, PostedCallbacksRunInOrder) {
    std::vector<int> seen;
    std::thread poster([&] {
        for (int i = 0; i < 200; ++i) app->jobs().post([&seen, i] { seen.push_back(i); });
    });
    poster.join();
    ASSERT_TRUE(wait_until([&] { return seen.size() == 200; }));
    for (int i = 0; i < 200; ++i) ASSERT_EQ(seen[i], i);
}

TEST_F(WorkflowJobsTest, NothingPostedRunsAfterClose) {
    int runs = 0;
    app->jobs().post([&] { ++runs; });  // queued before the close, still dropped
    app->jobs().close();
    std::thread([&] { app->jobs().post([&] { ++runs; }); }).join();
    bool job_done = false;
    app->jobs().run([] { return 1; }, [&](auto, auto) { job_done = true; });
    drain_events();
    QThread::msleep(50);  // give the job's thread time to post; the post must be dropped
    drain_events();
    EXPECT_EQ(runs, 0);
    EXPECT_FALSE(job_done);
    EXPECT_TRUE(app->jobs().closing());
}

TEST_F(WorkflowJobsTest, ExceptionInOnDoneShowsTheBoxAndIsLogged) {
    bool later_ran = false;
    app->jobs().run([] { return 1; }, [](auto, auto) -> void { throw errors::Error("Сломалось в обработчике."); });
    ASSERT_TRUE(wait_until([&] { return !dialogs->shown.empty(); }));
    const auto& box = dialogs->shown.front();
    EXPECT_EQ(box.kind, "error");
    EXPECT_EQ(box.title, "Необработанная ошибка");
    EXPECT_EQ(box.text, QString("Сломалось в обработчике.\n\nОшибка записана в ") +
                            QString::fromStdString(crash_logging::log_file().string()));
    error_log::flush();
    auto log = test_support::read_file(crash_logging::log_file());
    EXPECT_NE(log.find("ERROR Необработанное исключение в UI:\nerrors::Error: Сломалось в обработчике."),
              std::string::npos);
    // The loop goes on.
    app->jobs().post([&] { later_ran = true; });
    EXPECT_TRUE(wait_until([&] { return later_ran; }));
}

TEST_F(WorkflowJobsTest, ExceptionInTimerWhileClosingIsLoggedWithoutBox) {
    app->jobs().begin_closing();
    app->jobs().guarded([] { throw errors::Error("поздний сбой"); })();
    EXPECT_TRUE(dialogs->shown.empty());
    error_log::flush();
    EXPECT_NE(test_support::read_file(crash_logging::log_file()).find("Необработанное исключение в UI:\nerrors::Error: поздний сбой"),
              std::string::npos);
}

TEST_F(WorkflowJobsTest, TimerCallbacksAreGuardedAndCancellable) {
    bool cancelled_ran = false;
    QPointer<QTimer> slot = app->jobs().after(0, [&] { cancelled_ran = true; });
    workflow::Jobs::cancel(slot);
    EXPECT_FALSE(slot);
    app->jobs().after(0, [] { throw std::runtime_error("timer failure"); });
    ASSERT_TRUE(wait_until([&] { return !dialogs->shown.empty(); }));
    EXPECT_TRUE(dialogs->shown.front().text.startsWith("timer failure\n\n"));
    EXPECT_FALSE(cancelled_ran);
}

TEST_F(WorkflowJobsTest, CloseFinishesOnceAndCancelsAutoRefresh) {
    int finished = 0;
    app->jobs().lifecycle().on_finish([&] { ++finished; });
    app->devices().schedule_auto_refresh();
    bool ticked = false;
    app->jobs().after(0, [&] { ticked = true; });
    app->jobs().close();
    app->jobs().close();
    EXPECT_FALSE(app->devices().pending_auto_refresh());
    ASSERT_TRUE(wait_until([&] { return finished > 0; }));
    drain_events();
    EXPECT_FALSE(ticked);
    EXPECT_EQ(finished, 1);
}

// The working layer's published values: a subscription ended while its
// value notifies is not called, not even in that notification, and one that
// outlives its value ends without harm.
TEST(Observable, AnEndedSubscriptionIsNeverCalledAgain) {
    std::vector<std::string> heard;
    auto value = std::make_unique<observable::Value<int>>(0);
    observable::Subscription second;
    auto first = value->subscribe([&](int now) {
        heard.push_back("first " + std::to_string(now));
        second.reset();
    });
    second = value->subscribe([&](int now) { heard.push_back("second " + std::to_string(now)); });
    value->set(1);
    value->set(2);
    EXPECT_EQ(heard, (std::vector<std::string>{"first 1", "first 2"}));
    EXPECT_TRUE(first.active());
    value.reset();
    EXPECT_FALSE(first.active());
    first.reset();
}

}  // namespace
