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
        EXPECT_EQ(window->windowTitle(), QString("Tarvisk %1 — iPhone App Installer").arg(TARVISK_VERSION));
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

// The whole road of a real run: a job that ends just after the window
// closed does not keep the process alive, and its late result is dropped.
TEST(AppProcess, ClosingDuringASlowJobEndsTheProcessPromptly) {
    EXPECT_EXIT(
        {
            auto* window = new QMainWindow;
            QObject::connect(window, &QObject::destroyed, QCoreApplication::instance(), &QCoreApplication::quit);
            auto dialogs = std::make_shared<fakes::ScriptedDialogs>();
            app::App app(window, dialogs);
            window->show();
            auto release = std::make_shared<std::promise<void>>();
            auto released = release->get_future().share();
            app._run_bg([released] { released.wait(); },
                        [&dialogs](auto, auto) { dialogs->error(nullptr, "Ошибка установки", "поздно"); });
            app._after(10, [&app, release] {
                app._on_close();
                release->set_value();
            });
            QCoreApplication::exec();
            if (!wait_until([&] { return app.poster().dropped() == 1; })) app::exit_process(6);
            test_support::drain_events();
            app::exit_process(dialogs->shown.empty() ? 0 : 5);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
