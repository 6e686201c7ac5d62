#include "app.h"

#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QMainWindow>

#include <future>

#include "fakes/scripted_dialogs.h"
#include "test_support.h"

namespace {

using test_support::wait_until;

TEST(AppWindow, TitleSizeAndIcon) {
    auto* window = new QMainWindow;
    app::_apply_window_icon(window);
    {
        app::App app(window, std::make_shared<fakes::ScriptedDialogs>());
        EXPECT_EQ(window->windowTitle(), "Tarvisk 2.1.9 — iPhone App Installer");
        EXPECT_EQ(window->size(), QSize(1260, 820));
        EXPECT_EQ(window->minimumSize(), QSize(1100, 700));
        EXPECT_FALSE(window->windowIcon().isNull());
        EXPECT_TRUE(window->windowIcon().availableSizes().contains(QSize(256, 256)));
    }
    delete window;
}

TEST(AppWindow, TwoCloseRequestsCloseOnce) {
    auto* window = new QMainWindow;
    QPointer<QMainWindow> watched(window);
    auto dialogs = std::make_shared<fakes::ScriptedDialogs>();
    app::App app(window, dialogs);
    window->show();
    QCloseEvent first, second;
    QCoreApplication::sendEvent(window, &first);
    QCoreApplication::sendEvent(window, &second);
    EXPECT_TRUE(app._closing);
    ASSERT_TRUE(wait_until([&] { return watched.isNull(); }));
    EXPECT_TRUE(dialogs->shown.empty());
}

// The whole road of a real run: a job that never ends does not keep the
// process alive once the window is closed, and no box appears.
TEST(AppProcess, ClosingDuringASlowJobEndsTheProcessPromptly) {
    EXPECT_EXIT(
        {
            auto* window = new QMainWindow;
            QObject::connect(window, &QObject::destroyed, QCoreApplication::instance(), &QCoreApplication::quit);
            auto dialogs = std::make_shared<fakes::ScriptedDialogs>();
            app::App app(window, dialogs);
            window->show();
            std::promise<void> never;
            auto blocker = std::make_shared<std::shared_future<void>>(never.get_future().share());
            app._run_bg([blocker] { blocker->wait(); },
                        [&dialogs](auto, auto) { dialogs->error(nullptr, "Ошибка установки", "поздно"); });
            app._after(10, [&app] { app._on_close(); });
            QCoreApplication::exec();
            app::exit_process(dialogs->shown.empty() ? 0 : 5);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
