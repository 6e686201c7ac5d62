// Showing the screen from the chat window: what it needs first, the
// question before the first share, the countdown, and where its bar stands
// over a window and over the program's own.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include <atomic>
#include <thread>

#include "fakes/manual_clock.h"
#include "support_chat_fixture.h"
#include "ui/app.h"
#include "ui/motion_clock.h"
#include "test_support.h"

// Named, not anonymous: the unity build puts this file beside the chat's
// other tests, whose helpers have the same names.
namespace support_chat_share {

using namespace support_chat_testing;
using nlohmann::json;
using test_support::wait_until;

TEST_F(SupportChatTest, SharingNeedsAConversationAndARealPicture) {
    chat->open();
    chat->toggle_screen_share();
    EXPECT_FALSE(chat->sharing());
    EXPECT_EQ(feed().back(), "— Сначала опишите вопрос — поддержке нужно знать, что смотреть.");
    ask("сразу");
    screen.fill(Qt::black);
    chat->toggle_screen_share();
    EXPECT_FALSE(chat->sharing());
    EXPECT_EQ(feed().back(), "— Не получилось снять экран. Попробуйте ещё раз.");
}

// A capture the system did not allow is one colour throughout, and its
// compressed size grows with the screen: the pixels tell, at any size.
TEST_F(SupportChatTest, AnEmptyCaptureIsToldByItsPixelsOnAnyScreen) {
    chat->open();
    ask("сразу");
    for (const QSize size : {QSize(1440, 900), QSize(1920, 1080), QSize(2560, 1600), QSize(3840, 2160)})
        for (const QColor colour : {QColor(Qt::black), QColor("#1E3A5F")}) {
            screen = QImage(size, QImage::Format_RGB32);
            screen.fill(colour);
            chat->toggle_screen_share();
            EXPECT_FALSE(chat->sharing()) << size.width() << "×" << size.height() << " " << colour.name().toStdString();
            EXPECT_EQ(feed().back(), "— Не получилось снять экран. Попробуйте ещё раз.");
        }
    // A dark screen with one small line on it is a picture, however little it weighs.
    screen = QImage(1920, 1080, QImage::Format_RGB32);
    screen.fill(Qt::black);
    QPainter(&screen).fillRect(100, 1000, 40, 2, Qt::white);
    chat->toggle_screen_share();
    EXPECT_TRUE(chat->sharing());
    chat->stop_screen_share();
}

TEST_F(SupportChatTest, TheShareCountsDownFromFiveMinutesAndEndsItself) {
    chat->open();
    ask("сразу");
    chat->toggle_screen_share();
    ASSERT_TRUE(chat->sharing());
    EXPECT_EQ(in_chat<QPushButton>("support_share")->text(), "Остановить показ экрана");
    EXPECT_EQ(window->findChild<QLabel*>("share_label")->text(), "Подключаю показ экрана · осталось 5:00");
    ASSERT_TRUE(wait_until([&] { return chat->share().state_var.get().link == support_chat::ShareLink::Live; }));
    EXPECT_EQ(window->findChild<QLabel*>("share_label")->text(), "Показ экрана включён · осталось 5:00");
    std::vector<QString> texts;
    // The test is the clock: each call is one second.
    while (chat->sharing()) {
        chat->share().tick();
        if (chat->sharing()) texts.push_back(window->findChild<QLabel*>("share_label")->text());
    }
    ASSERT_EQ(texts.size(), 299u);
    EXPECT_EQ(texts.front(), "Показ экрана включён · осталось 4:59");
    EXPECT_EQ(texts[49], "Показ экрана включён · осталось 4:10");
    EXPECT_EQ(texts.back(), "Показ экрана включён · осталось 0:01");
    EXPECT_EQ(feed().back(), "— Показ экрана выключился сам — время вышло.");
    EXPECT_EQ(in_chat<QPushButton>("support_share")->text(), "Показать мой экран поддержке");
    EXPECT_FALSE(chat->share().timers_pending());
}

// One click would show the whole screen: the first share of a conversation
// says what support will see and starts only on a yes; no is no share and no
// picture taken for support. Once agreed, the conversation is not asked again.
TEST_F(SupportChatTest, TheFirstShareOfAConversationAsksFirst) {
    chat->open();
    ask("сразу");
    dialogs->yes_no_answers = {false};
    const auto asked = dialogs->shown.size();
    chat->toggle_screen_share();
    EXPECT_FALSE(chat->sharing());
    ASSERT_EQ(dialogs->shown.size(), asked + 1);
    EXPECT_EQ(dialogs->shown.back().title, "Показать экран поддержке?");
    EXPECT_TRUE(dialogs->shown.back().text.contains("весь экран — все окна на нём"));
    EXPECT_TRUE(dialogs->shown.back().text.contains("не дольше пяти минут"));
    EXPECT_EQ(frames_sent, 0);
    EXPECT_FALSE(window->findChild<QWidget*>("share_bar"));

    dialogs->yes_no_answers = {true};
    chat->toggle_screen_share();
    ASSERT_TRUE(chat->sharing());
    chat->stop_screen_share();
    chat->toggle_screen_share();  // the same conversation: no second question
    EXPECT_TRUE(chat->sharing());
    EXPECT_EQ(dialogs->shown.size(), asked + 2);
    chat->stop_screen_share();
}

// The five minutes count from the first frame support has taken, not while
// the share connects; a share that never gets through ends and says so.
TEST_F(SupportChatTest, TheCountdownWaitsForTheFirstFrame) {
    auto kit = test_kit();
    kit.send_frame = [](std::int64_t, const support_chat::PreparedFrame&, std::stop_token) {
        return support_chat::FrameOutcome::Failed;
    };
    make_chat(server.endpoint(), kit);
    chat->open();
    ask("сразу");
    chat->toggle_screen_share();
    ASSERT_TRUE(chat->sharing());
    for (int second = 0; second < support_chat::SHARE_CONNECT_SECONDS - 1 && chat->sharing(); ++second) chat->share().tick();
    ASSERT_TRUE(chat->sharing());
    EXPECT_EQ(window->findChild<QLabel*>("share_label")->text(), "Подключаю показ экрана · осталось 5:00");
    while (chat->sharing()) chat->share().tick();
    EXPECT_EQ(feed().back(), "— Показ экрана не начался: изображение не дошло до поддержки. Попробуйте позже.");
}

TEST_F(SupportChatTest, DestroyingTheChatWhileAFrameIsBeingSentWaitsForThatSend) {
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> sending{false}, sent{false};
    auto kit = test_kit();
    kit.grab_screen = [this] { return screen; };
    kit.send_frame = [&, released](std::int64_t, const support_chat::PreparedFrame&, std::stop_token) {
        sending = true;
        released.wait();
        sent = true;
        return support_chat::FrameOutcome::Accepted;
    };
    chat = std::make_unique<support_chat::SupportChat>(window, kit, *conversation);
    chat->open();
    ask("сразу");
    chat->toggle_screen_share();
    ASSERT_TRUE(wait_until([&] { return sending.load(); }));
    std::thread releaser([&] {
        // No condition tells that the chat's end has begun waiting: a moment
        // is enough for it to be inside, and the check holds either way.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        release.set_value();
    });
    chat.reset();
    EXPECT_TRUE(sent);  // the frame worker was joined before the chat was gone
    releaser.join();
}

TEST_F(SupportChatTest, OnMacOSTheBarStaysInViewWhileTheProgramIsInTheBackground) {
    for (const auto where : {platform::Platform::Other, platform::Platform::MacOS}) {
        auto kit = test_kit();
        kit.platform = where;
        kit.grab_screen = [this] { return screen; };
        kit.send_frame = [](std::int64_t, const support_chat::PreparedFrame&, std::stop_token) {
            return support_chat::FrameOutcome::Accepted;
        };
        chat = std::make_unique<support_chat::SupportChat>(window, kit, *conversation);
        chat->open();
        ask("сразу");
        chat->start_screen_share();
        ASSERT_TRUE(chat->sharing());
        QWidget* bar = window->findChild<QWidget*>("share_bar");
        ASSERT_TRUE(bar);
        EXPECT_TRUE(bar->windowFlags() & Qt::WindowStaysOnTopHint);
        EXPECT_EQ(bar->testAttribute(Qt::WA_MacAlwaysShowToolWindow), where == platform::Platform::MacOS);
        chat->stop_screen_share();
    }
}

TEST_F(SupportChatTest, TheBarFollowsTheMainWindowAndOutlivesTheChatWindow) {
    chat->open();
    ask("сразу");
    chat->toggle_screen_share();
    ASSERT_TRUE(chat->sharing());
    EXPECT_TRUE(wait_until([&] { return frames_sent >= 1; }));
    // A window without the program's sidebar: the bar along its top, the content where it was.
    auto inside = [&] { return window->mapToGlobal(QPoint(0, 0)); };
    auto* bar = window->findChild<QWidget*>("share_bar");
    EXPECT_EQ(bar->geometry().topLeft(), inside());
    EXPECT_EQ(bar->width(), 900);
    EXPECT_EQ(window->contentsMargins().top(), 0);
    window->move(window->x() + 50, window->y() + 20);
    window->resize(200, 600);  // narrower than the bar may be
    test_support::drain_events();
    EXPECT_EQ(bar->geometry().topLeft(), inside());
    EXPECT_GE(bar->width(), 320);

    chat->close();
    EXPECT_TRUE(chat->sharing());
    auto* stop = window->findChild<QWidget*>("share_bar")->findChild<QPushButton*>("share_stop");
    stop->click();
    EXPECT_FALSE(chat->sharing());
    EXPECT_EQ(window->contentsMargins().top(), 0);
    EXPECT_FALSE(chat->window());
    chat->open();
    EXPECT_EQ(in_chat<QPushButton>("support_share")->text(), "Показать мой экран поддержке");
}

// The bar over the program's window stands in the sidebar's free room,
// between the pages and the boxes at the bottom, and nothing of the window
// moves for it: not the page, not the navigation, not the boxes.
TEST_F(SupportChatTest, OverTheProgramsWindowTheBarStandsInTheSidebarAndMovesNothing) {
    chat.reset();
    app::Options options;
    options.preferences_file = tmp / "ui_preferences.json";
    options.support_endpoint = server.endpoint();
    auto clock = std::make_shared<fakes::ManualClock>();
    options.motion_clock = clock;  // the window at rest: no slide, no debounce under the measure
    build_app(options);
    window->resize(app::WINDOW_MIN_WIDTH, app::WINDOW_MIN_HEIGHT);
    test_support::drain_events();
    app->relayout();
    clock->finish(motion_clock::Timer::PageSlide);
    test_support::drain_events();
    make_chat(server.endpoint());
    const auto on_screen = [](QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); };
    std::vector<std::pair<QWidget*, QRect>> before;
    for (const char* name : {"page_title", "nav_apple", "animations_switch", "sidebar_dev_name", "status_label"})
        for (auto* w : window->findChildren<QWidget*>(name))
            if (w->isVisible()) before.emplace_back(w, on_screen(w));
    ASSERT_GE(before.size(), 4u);
    chat->open();
    ask("сразу");
    chat->toggle_screen_share();
    ASSERT_TRUE(chat->sharing());
    test_support::drain_events();
    auto* bar = window->findChild<QWidget*>("share_bar");
    ASSERT_TRUE(bar && bar->isVisible());
    auto* free = window->findChild<QWidget*>("sidebar_free");
    ASSERT_TRUE(free);
    EXPECT_TRUE(on_screen(free).contains(bar->geometry())) << "bar " << bar->geometry().y() << "+" << bar->height();
    // Its words whole, its button there.
    auto* label = bar->findChild<QLabel*>("share_label");
    EXPECT_GE(label->height(), label->heightForWidth(label->width()));
    EXPECT_TRUE(bar->findChild<QPushButton*>("share_stop")->isVisible());
    for (const auto& [w, where] : before) {
        EXPECT_EQ(on_screen(w), where) << w->objectName().toStdString();
        EXPECT_FALSE(bar->geometry().intersects(on_screen(w))) << w->objectName().toStdString();
    }
    window->move(window->x() + 40, window->y() + 30);
    test_support::drain_events();
    EXPECT_TRUE(on_screen(free).contains(bar->geometry()));
    chat->stop_screen_share();
    chat.reset();
    app.reset();
}

}  // namespace support_chat_share
