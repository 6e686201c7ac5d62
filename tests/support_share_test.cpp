// The screen share as the support desk receives it: frames over HTTPS to
// the development support server, what the bar and the conversation say
// about their arrival, and that nothing leaves once the share has ended.
#include <gtest/gtest.h>

#include <QPainter>

#include <algorithm>
#include <deque>
#include <mutex>

#include "core/http.h"
#include "support_chat_fixture.h"

namespace {

using namespace support_chat_testing;
using support_chat::FrameOutcome;
using support_chat::ShareLink;
using test_support::wait_until;

constexpr const char* SHARE_ON_NOTE = "— Показ экрана включён. Поддержка видит ваш экран, пока горит жёлтая полоса.";

// The frames the desk was sent, as its log tells them.
std::vector<json> frames_logged(const fakes::SupportStandin& desk) {
    std::vector<json> out;
    for (const auto& r : desk.requests())
        if (r.is_object() && r.value("method", "") == "POST" && QString::fromStdString(r.value("path", "")).endsWith("/screen"))
            out.push_back(r);
    return out;
}

class SupportShareTest : public SupportChatTest {
protected:
    // A desk that takes frames: the chat sends them itself, a frame every 30 ms.
    void use_the_desk(const support_chat::Endpoint& endpoint) {
        auto kit = test_kit();
        kit.send_frame = nullptr;
        kit.frame_interval_ms = 30;
        make_chat(endpoint, kit);
    }
    void start_sharing() {
        chat->open();
        ask("сразу");
        chat->toggle_screen_share();
        ASSERT_TRUE(chat->sharing());
    }
    QString bar_text() const {
        auto* label = window->findChild<QLabel*>("share_label");
        return label ? label->text() : QString();
    }
    // The last frame the desk keeps for the conversation, as a picture.
    QImage frame_on_the_desk(const support_chat::Endpoint& endpoint) const {
        http::Request request;
        request.url = endpoint.base + "/support/conversations/" + std::to_string(*chat->conversation().thread_id()) + "/screen";
        request.max_bytes = 16u << 20;
        const auto response = http::CurlClient(endpoint.ca_file).send(request);
        if (response.status != 200) return {};
        return QImage::fromData(QByteArray::fromStdString(response.body));
    }
};

TEST_F(SupportShareTest, FramesReachTheDeskScaledAndTheNoteWaitsForTheFirst) {
    // A wide screen, its left half red: the desk gets it at 1600 pixels wide.
    screen = QImage(2400, 1350, QImage::Format_RGB32);
    screen.fill(Qt::white);
    {
        QPainter paint(&screen);
        paint.fillRect(0, 0, 1200, 1350, Qt::red);
        paint.setPen(Qt::black);
        for (int y = 20; y < 1350; y += 40) paint.drawText(1250, y, QString("Строка %1 текста на экране").arg(y));
    }
    use_the_desk(server.endpoint());
    start_sharing();
    EXPECT_EQ(bar_text(), "Подключаю показ экрана · осталось 5:00");
    EXPECT_NE(feed().back(), SHARE_ON_NOTE);  // not before the desk has a frame
    ASSERT_TRUE(wait_until([&] { return chat->share().state_var.get().link == ShareLink::Live; }));
    EXPECT_EQ(feed().back(), SHARE_ON_NOTE);
    EXPECT_TRUE(bar_text().startsWith("Показ экрана включён · осталось ")) << bar_text().toStdString();

    const QImage received = frame_on_the_desk(server.endpoint());
    ASSERT_FALSE(received.isNull());
    EXPECT_EQ(received.size(), QSize(1600, 900));
    const QColor left = received.pixelColor(400, 450), right = received.pixelColor(1500, 5);
    EXPECT_GT(left.red(), 200);
    EXPECT_LT(left.green(), 60);
    EXPECT_GT(right.green(), 200);
    // The desk's log says size and type; the picture itself is nowhere in it.
    const auto logged = frames_logged(server);
    ASSERT_FALSE(logged.empty());
    EXPECT_GT(logged.front().value("frame_bytes", 0), 1000);
    const std::string type = logged.front().value("content_type", "");
    EXPECT_TRUE(type == "image/png" || type == "image/jpeg") << type;
    chat->stop_screen_share();
}

TEST_F(SupportShareTest, ADeskThatTakesNoFramesEndsTheShareAndTheButtonSaysSoUntilTheChatReopens) {
    json script = SCRIPT;
    script["screen"] = {{"refuse", true}};
    fs::create_directories(tmp.path() / "refusing");
    fakes::SupportStandin refusing(tmp.path() / "refusing", script);
    use_the_desk(refusing.endpoint());
    start_sharing();
    ASSERT_TRUE(wait_until([&] { return !chat->sharing(); }));
    EXPECT_EQ(feed().back(), "— Сервер поддержки пока не принимает показ экрана.");
    for (const auto& line : feed()) EXPECT_NE(line, SHARE_ON_NOTE);
    auto* button = in_chat<QPushButton>("support_share");
    EXPECT_EQ(button->text(), "Сервер поддержки пока не принимает показ экрана");
    EXPECT_FALSE(button->isEnabled());
    chat->toggle_screen_share();
    EXPECT_FALSE(chat->sharing());
    chat->close();
    chat->open();
    EXPECT_EQ(in_chat<QPushButton>("support_share")->text(), "Показать мой экран поддержке");
    EXPECT_TRUE(in_chat<QPushButton>("support_share")->isEnabled());
}

// The bar tells the truth as frames stop and start arriving.
TEST_F(SupportShareTest, TheBarSaysWhenThePictureStopsArrivingAndWhenItArrivesAgain) {
    auto script = std::make_shared<std::pair<std::mutex, std::deque<FrameOutcome>>>();
    script->second = {FrameOutcome::Accepted, FrameOutcome::Failed, FrameOutcome::Failed};
    auto kit = test_kit();
    kit.frame_interval_ms = 30;
    int grabbed = 0;
    // Every picture differs (below the share bar, which the comparison leaves
    // out), so none is skipped as unchanged.
    kit.grab_screen = [this, &grabbed] {
        QImage picture = screen;
        ++grabbed;
        picture.setPixel(picture.width() - 1, picture.height() - 1, qRgb(grabbed % 256, grabbed / 256 % 256, 7));
        return picture;
    };
    kit.send_frame = [script](std::int64_t, const support_chat::PreparedFrame&, std::stop_token) {
        std::lock_guard lock(script->first);
        if (script->second.empty()) return FrameOutcome::Accepted;
        const auto next = script->second.front();
        script->second.pop_front();
        return next;
    };
    make_chat(server.endpoint(), kit);
    // Every change of the link as the bar showed it: an outage lasts two
    // frames, which one turn of the event loop may deliver together with the
    // frame after them, so looking at the bar now and then could miss it.
    std::vector<std::pair<ShareLink, QString>> seen;
    const auto following = chat->share().state_var.subscribe([&](const support_chat::ShareState& state) {
        if (state.on && (seen.empty() || seen.back().first != state.link)) seen.emplace_back(state.link, bar_text());
    });
    start_sharing();
    ASSERT_TRUE(wait_until([&] { return seen.size() >= 4; }));
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].first, ShareLink::Connecting);
    EXPECT_EQ(seen[1].first, ShareLink::Live);
    EXPECT_EQ(seen[2].first, ShareLink::Interrupted);
    EXPECT_TRUE(seen[2].second.startsWith("Изображение не доходит до поддержки, пробую снова · осталось ")) << seen[2].second.toStdString();
    EXPECT_EQ(seen[3].first, ShareLink::Live);
    EXPECT_TRUE(seen[3].second.startsWith("Показ экрана включён · осталось ")) << seen[3].second.toStdString();
    // The note is said once, for the first frame that arrived.
    const auto shown = feed();
    EXPECT_EQ(std::count(shown.begin(), shown.end(), QString(SHARE_ON_NOTE)), 1);
    chat->stop_screen_share();
}

TEST_F(SupportShareTest, AnUnchangedScreenGoesOutOnce) {
    auto kit = test_kit();
    kit.frame_interval_ms = 20;
    std::atomic<int> grabbed{0};
    kit.grab_screen = [this, &grabbed] {
        ++grabbed;
        return screen;
    };
    make_chat(server.endpoint(), kit);
    start_sharing();
    ASSERT_TRUE(wait_until([&] { return grabbed >= 8; }));
    EXPECT_EQ(frames_sent, 1);
    screen.setPixel(screen.width() - 10, screen.height() - 10, qRgb(1, 2, 3));  // below the share bar
    EXPECT_TRUE(wait_until([&] { return frames_sent == 2; }));
    chat->stop_screen_share();
}

// The screen as the system captures it, the share's own bar on top: its
// countdown, changing every second, is no change of the screen; anything
// else still is.
TEST_F(SupportShareTest, TheBarsOwnCountdownIsNoChangeOfTheScreen) {
    auto kit = test_kit();
    kit.frame_interval_ms = 20;
    int grabbed = 0;
    kit.grab_screen = [&grabbed] {
        ++grabbed;
        return support_chat::grab_screen();
    };
    make_chat(server.endpoint(), kit);
    start_sharing();
    ASSERT_FALSE(window->findChild<QWidget*>("share_bar")->geometry().isEmpty());
    const auto grabs_pass = [&](int more) {
        const int until = grabbed + more;
        return wait_until([&] { return grabbed >= until; });
    };
    // What the start itself changed (the chat's note) goes out first. The
    // worker takes the newest capture when it is free, so on a loaded machine
    // it can lag a few captures behind: settled is three quiet rounds in a row.
    int settled = -1;
    for (int round = 0, quiet = 0; round < 60 && quiet < 3; ++round) {
        quiet = settled == frames_sent ? quiet + 1 : 0;
        settled = frames_sent;
        ASSERT_TRUE(grabs_pass(6));
    }
    ASSERT_EQ(settled, frames_sent.load()) << "the screen never settled";
    const QString before = bar_text();
    for (int second = 0; second < 5; ++second) {
        chat->share().tick();
        ASSERT_TRUE(grabs_pass(3));
    }
    ASSERT_NE(bar_text(), before);
    ASSERT_TRUE(grabs_pass(6));
    EXPECT_EQ(frames_sent, settled);
    // A line appearing in the window beneath the bar is a change.
    auto* line = new QLabel("Новая строка в окне", window);
    line->setGeometry(20, 60, 300, 30);
    line->show();
    EXPECT_TRUE(wait_until([&] { return frames_sent > settled; }));
    chat->stop_screen_share();
}

enum class Ending { ByTheUser, ByTheCountdown, ByTheChatGoing };

class ShareEnding : public SupportShareTest, public ::testing::WithParamInterface<Ending> {};

// However the share ends, the frame on its way is cut off and no other follows.
TEST_P(ShareEnding, NoFrameLeavesAfterIt) {
    std::atomic<int> sends{0};
    std::atomic<bool> cut_off{false};
    auto kit = test_kit();
    kit.frame_interval_ms = 20;
    // Each frame after the first hangs until the share ends it.
    kit.send_frame = [&](std::int64_t, const support_chat::PreparedFrame&, std::stop_token stop) {
        if (++sends == 1) return FrameOutcome::Accepted;
        while (!stop.stop_requested()) std::this_thread::yield();
        cut_off = true;
        return FrameOutcome::Failed;
    };
    int grabbed = 0;
    kit.grab_screen = [this, &grabbed] {
        QImage picture = screen;
        picture.setPixel(picture.width() - 1, picture.height() - 1, qRgb(++grabbed % 256, 0, 0));
        return picture;
    };
    make_chat(server.endpoint(), kit);
    start_sharing();
    ASSERT_TRUE(wait_until([&] { return sends >= 2; }));  // the second is on its way
    switch (GetParam()) {
        case Ending::ByTheUser: window->findChild<QPushButton*>("share_stop")->click(); break;
        case Ending::ByTheCountdown:
            while (chat->sharing()) chat->share().tick();
            break;
        case Ending::ByTheChatGoing: chat.reset(); break;
    }
    EXPECT_TRUE(wait_until([&] { return cut_off.load(); }));
    const int after = sends;
    EXPECT_FALSE(wait_until([&] { return sends > after; }, std::chrono::milliseconds(300)));
}

INSTANTIATE_TEST_SUITE_P(Endings, ShareEnding,
                         ::testing::Values(Ending::ByTheUser, Ending::ByTheCountdown, Ending::ByTheChatGoing));

// The program's way out ends a share the user left running: the desk gets
// nothing after it.
TEST(SupportShareInWindow, TheWayOutEndsTheShareAndNothingLeavesAfterIt) {
    test_support::TempDir tmp;
    fakes::SupportStandin desk(tmp.path(), SCRIPT);
    test_window::WindowUnderTest shown;
    const auto& dialogs = shown.dialogs;
    dialogs->yes_no_answers = {true};  // the user agrees to show the screen
    auto& window = shown.window;
    app::Options options;
    options.preferences_file = tmp / "ui_preferences.json";
    options.support_endpoint = desk.endpoint();
    {
        shown.build_app(options);
        auto& main_window = *shown.app;
        window->show();
        main_window.open_support_chat();
        auto& chat = *main_window.support_chat();
        chat.window()->findChild<QLineEdit*>("support_entry")->setText("сразу");
        chat.send();
        ASSERT_TRUE(wait_until([&] { return chat.conversation().thread_id().has_value(); }));
        chat.toggle_screen_share();
        if (!chat.sharing()) GTEST_SKIP() << "no screen to grab on this display";
        ASSERT_TRUE(wait_until([&] { return chat.share().state_var.get().link == ShareLink::Live; }));
        main_window.work().jobs().close();
        ASSERT_TRUE(wait_until([&] { return main_window.work().jobs().lifecycle().finished(); }));
        EXPECT_FALSE(chat.sharing());
        const auto sent = frames_logged(desk).size();
        EXPECT_FALSE(wait_until([&] { return frames_logged(desk).size() > sent; },
                                std::chrono::milliseconds(300)));
    }
}

}  // namespace
