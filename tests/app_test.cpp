#include "ui/app.h"
#include "ui/desktop.h"

#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QIcon>
#include <QMainWindow>

#include <QApplication>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <future>
#include <thread>

#include "fakes/scripted_dialogs.h"
#include "ui/first_frame.h"
#include "ui/font_warmup.h"
#include "ui/ui_fonts.h"
#include "fakes/standin_store.h"
#include "core/process_groups.h"
#include "test_support.h"
#include "window_under_test.h"

namespace {

using test_support::wait_until;

TEST(AppWindow, TitleSizeAndIcon) {
    test_window::WindowUnderTest shown;
    auto& window = shown.window;
    app::_apply_window_icon(window);
    {
        shown.build_app();
        EXPECT_EQ(window->windowTitle(), QString("Tarvisk %1 — iPhone App Installer").arg(updater::APP_VERSION));
        EXPECT_EQ(window->size(), QSize(1260, 820));
        EXPECT_EQ(window->minimumSize(), QSize(1100, 700));
        EXPECT_FALSE(window->windowIcon().isNull());
        EXPECT_TRUE(window->windowIcon().availableSizes().contains(QSize(256, 256)));
    }
}

// The bundle's icon is macOS's own: the window sets none over it.
TEST(AppWindow, OnMacOSTheBundleKeepsItsIcon) {
    QApplication::setWindowIcon(QIcon());
    QMainWindow window;
    app::_apply_window_icon(&window, platform::Platform::MacOS);
    EXPECT_TRUE(window.windowIcon().isNull());
    EXPECT_TRUE(QApplication::windowIcon().isNull());
    app::_apply_window_icon(&window, platform::Platform::Other);
    EXPECT_FALSE(window.windowIcon().isNull());
}

// What start-up puts after the first frame runs once the window has painted,
// not before it is shown; at the limit when no frame comes; never once the
// window is gone.
TEST(FirstFrame, WorkWaitsForThePaintOrTheLimit) {
    QMainWindow painted;
    painted.setCentralWidget(new QWidget);
    int after_paint = 0;
    // The limit of a minute is far away, so a run seen below comes from the paint and not from the
    // timeout.
    app::after_first_frame(&painted, [&] { ++after_paint; }, 60000);
    QCoreApplication::processEvents();
    EXPECT_EQ(after_paint, 0);
    painted.show();
    EXPECT_TRUE(wait_until([&] { return after_paint == 1; }));

    QMainWindow hidden;
    bool at_limit = false;
    // This window is never shown and so never paints: the 20 ms limit alone can start the work.
    app::after_first_frame(&hidden, [&] { at_limit = true; }, 20);
    EXPECT_TRUE(wait_until([&] { return at_limit; }));

    auto* gone = new QMainWindow;
    bool ran = false;
    app::after_first_frame(gone, [&] { ran = true; }, 20);
    delete gone;
    // The wait is ten times the 20 ms limit, long enough for work that had survived the window to
    // show itself.
    EXPECT_FALSE(wait_until([&] { return ran; }, std::chrono::milliseconds(200)));
    painted.update();
    QCoreApplication::processEvents();
    EXPECT_EQ(after_paint, 1);  // once, however often it paints again
}

// The fonts' Qt part runs once Qt's platform is up (at once where the
// application already exists), on a thread of its own: the window's thread
// goes on meanwhile; wait() returns only after it. Only where Qt reads
// fontconfig: elsewhere there is nothing to warm.
TEST(FontWarmup, TheQtPartRunsOnAThreadOfItsOwnOnceQtIsUp) {
    std::atomic<bool> ran{false};
    std::thread::id ran_on;
    font_warmup::FontWarmup warmup([&] {
        ran_on = std::this_thread::get_id();
        ui_fonts::warm_up();
        ran = true;
    });
    warmup.wait();
#if defined(__linux__)
    EXPECT_TRUE(ran);
    EXPECT_NE(ran_on, std::this_thread::get_id());
#else
    EXPECT_FALSE(ran);
#endif
    warmup.wait();  // a second wait has nothing left to wait for
}

TEST(AppWindow, TwoCloseRequestsCloseOnce) {
    test_window::WindowUnderTest shown;
    auto& window = shown.window;
    QPointer<QMainWindow> watched(window);
    const auto& dialogs = shown.dialogs;
    shown.build_app();
    auto& app = *shown.app;
    window->show();
    QCloseEvent first, second;
    QCoreApplication::sendEvent(window, &first);
    QCoreApplication::sendEvent(window, &second);
    EXPECT_TRUE(app.work().jobs().closing());
    ASSERT_TRUE(wait_until([&] { return watched.isNull(); }));
    EXPECT_TRUE(dialogs->shown.empty());
}

// The whole road of a real run: a job that ends just after the window
// closed does not keep the process alive, and its late result is dropped.
TEST(AppProcess, ClosingDuringASlowJobEndsTheProcessPromptly) {
    EXPECT_EXIT(
        {
            test_window::WindowUnderTest shown;
            auto& window = shown.window;
            QObject::connect(window, &QObject::destroyed, QCoreApplication::instance(), &QCoreApplication::quit);
            const auto& dialogs = shown.dialogs;
            shown.build_app();
            auto& app = *shown.app;
            window->show();
            auto release = std::make_shared<std::promise<void>>();
            auto released = release->get_future().share();
            app.work().jobs().run([released] { released.wait(); },
                        [&dialogs](auto, auto) { dialogs->error(nullptr, "Ошибка установки", "поздно"); });
            app.work().jobs().after(10, [&app, release] {
                app.work().jobs().close();
                release->set_value();
            });
            QCoreApplication::exec();
            if (!wait_until([&] { return app.work().jobs().poster().dropped() == 1; })) app::exit_process(6);
            test_support::drain_events();
            app::exit_process(dialogs->shown.empty() ? 0 : 5);
        },
        ::testing::ExitedWithCode(0), "");
}

// Closing the window while ipatool downloads ends the tool (and whatever it
// started) before the window goes: nothing keeps writing into downloads/.
TEST(AppEnding, ClosingDuringADownloadLeavesNoToolRunning) {
    test_support::TempDir tmp;
    std::filesystem::create_directories(tmp / "home");
    test_support::ScopedEnv home("HOME", (tmp / "home").string());
    test_support::write_file(tmp / "store.json",
                             nlohmann::json{{"accounts", nlohmann::json::array()},
                                            {"catalogue", nlohmann::json::array()},
                                            {"faults", {{{"command", "download"}, {"kind", "hang"}}}}}
                                 .dump());
    test_support::ScopedEnv scenario("TARVISK_STANDIN_STORE", (tmp / "store.json").string());
    auto store = std::make_shared<store::Store>(fakes::standin_config(tmp.path()));
    // The version, asked at the start's session check: the one child below is the download.
    store->tool_profile();
    test_window::WindowUnderTest shown;
    auto& window = shown.window;
    QPointer<QMainWindow> watched(window);
    app::Options options;
    options.store = store;
    shown.build_app(options);
    auto& app = *shown.app;
    const auto target = store->config().downloads_dir() / "hang.ipa";
    app.work().jobs().run([store, target] { return store->download_ipa(target, std::nullopt, 111); }, [](auto, auto) {});
    ASSERT_TRUE(wait_until([] { return process_groups::count() == 1; }));
    const auto started = std::chrono::steady_clock::now();
    app.work().jobs().close();
    ASSERT_TRUE(wait_until([&] { return watched.isNull(); }));
    EXPECT_TRUE(app.work().jobs().lifecycle().finished());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(process_groups::count(), 0u);
    EXPECT_TRUE(process_groups::processes_with_marker(process_groups::process_marker_prefix()).empty());
}

// Every ending takes the same road: a termination request while a modal
// dialog runs dismisses it as cancelled, and the process ends with status 0.
enum class OpenDialog { Message, Question, Text, File };

// Runs the same ending once for each kind of modal dialog, because they return their cancelled
// state in different ways.
class TerminationWithADialogOpen : public ::testing::TestWithParam<OpenDialog> {};

TEST_P(TerminationWithADialogOpen, EndsCleanly) {
    const OpenDialog kind = GetParam();
    EXPECT_EXIT(
        {
            test_window::WindowUnderTest shown;
            auto& window = shown.window;
            QObject::connect(window, &QObject::destroyed, QCoreApplication::instance(), &QCoreApplication::quit);
            app::close_on_termination(window);
            auto dialogs = std::make_shared<dialogs::QtDialogs>();
            shown.build_app(dialogs);
            auto& app = *shown.app;
            window->show();
            bool cancelled = false;
            QTimer watch;
            QObject::connect(&watch, &QTimer::timeout, &watch, [&watch] {
                if (!QApplication::activeModalWidget()) return;
                watch.stop();
                ::raise(SIGTERM);
            });
            app.work().jobs().after(0, [&] {
                watch.start(5);
                switch (kind) {
                    case OpenDialog::Message:
                        dialogs->info(window, "Готово", "Приложение установлено.");
                        cancelled = true;
                        break;
                    case OpenDialog::Question:
                        cancelled = !dialogs->ask_yes_no(window, "Удалить", "Удалить приложение?");
                        break;
                    case OpenDialog::Text:
                        cancelled = !dialogs->ask_text(window, "Код", "Введите код", false).has_value();
                        break;
                    case OpenDialog::File:
                        cancelled = !dialogs->open_file(window, "Выберите .ipa-файл", {"IPA-пакеты (*.ipa)"}).has_value();
                        break;
                }
                // Nothing is shown any more on the way out.
                dialogs->error(window, "Ошибка", "не должно появиться");
            });
            QCoreApplication::exec();
            app::exit_process(cancelled && app.work().jobs().lifecycle().finished() && dialogs->open_count() == 0 ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Kinds, TerminationWithADialogOpen,
                         ::testing::Values(OpenDialog::Message, OpenDialog::Question, OpenDialog::Text, OpenDialog::File));

}  // namespace
