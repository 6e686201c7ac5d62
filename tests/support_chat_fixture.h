#pragma once
// The support chat as its tests build it: the development support server
// with a script, the working layer's jobs and conversation, and the chat
// window over them, with a screen the test paints.

#include <gtest/gtest.h>

#include <QLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QScrollArea>
#include <QTextEdit>

#include <atomic>

#include "ui/app.h"
#include "fakes/scripted_dialogs.h"
#include "fakes/support_standin.h"
#include "ui/pages/support_chat.h"
#include "test_support.h"
#include "window_under_test.h"

namespace support_chat_testing {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::TempDir;
using test_support::wait_until;

const char* const GREETING = "Здравствуйте. Опишите вопрос — отвечу сразу. Если не помогу, позову специалиста.";

const json SCRIPT = json::parse(R"({
  "answers": [
    {"contains": ["сразу"], "answer": "Ответ сразу."},
    {"contains": ["оба"], "reply": {"answer": "Ответ и ожидание.", "waiting": true, "level": 2}},
    {"contains": ["без уровня"], "reply": {"answer": "", "waiting": true}},
    {"contains": ["владельцу"], "reply": {"answer": "", "waiting": true, "level": 3}},
    {"contains": ["пятый"], "reply": {"answer": "", "waiting": true, "level": 5}},
    {"contains": ["два потом"], "answer": "Сразу.",
     "later": [{"author": "assistant", "body": "Третье"}, {"author": "owner", "body": "Четвёртое"}]},
    {"contains": ["потеряется"], "reject": 503},
    {"contains": ["многословно"], "answer": "Слишком длинный ответ.", "reply_padding_bytes": 41943040},
    {"contains": ["медленно"], "answer": "Медленный ответ.", "reply_delay_ms": 700,
     "later": [{"author": "assistant", "body": "Пятое", "delay_ms": 300}]}
  ],
  "specialist": {"delay_ms": 0, "body": "Ответ специалиста."},
  "owner": {"delay_ms": 0, "body": "Ответ владельца."}
})");

// The chat over the shared test window (its `window` and `dialogs`); a test
// that needs the program's own window over it builds it with build_app().
class SupportChatTest : public ::testing::Test, protected test_window::WindowUnderTest {
protected:
    TempDir tmp;
    fakes::SupportStandin server{tmp.path(), SCRIPT};
    // The working layer's side of the chat: its jobs and the conversation the window shows.
    workflow::Jobs jobs{[](std::exception_ptr) {}};
    std::unique_ptr<support_chat::Conversation> conversation;
    std::unique_ptr<support_chat::SupportChat> chat;
    // A widget of the open chat window, found by its name.
    template <class T>
    T* in_chat(const char* name) const {
        T* found = chat->window() ? chat->window()->findChild<T*>(QString::fromUtf8(name)) : nullptr;
        if (!found) throw std::runtime_error(std::string("the chat has no widget named ") + name);
        return found;
    }
    // The same, or none while it is not there.
    template <class T>
    T* chat_child(const char* name) const {
        return chat->window() ? chat->window()->findChild<T*>(QString::fromUtf8(name)) : nullptr;
    }
    std::atomic<int> frames_sent{0};
    QImage screen = QImage(400, 300, QImage::Format_RGB32);

    void SetUp() override {
        // Noise compresses badly: a picture far above the empty-capture size.
        for (int y = 0; y < screen.height(); ++y)
            for (int x = 0; x < screen.width(); ++x) screen.setPixel(x, y, qRgb((x * 7 + y * 13) % 256, (x * y) % 256, (x ^ y) % 256));
        window->resize(900, 600);
        window->show();
        // The user agrees to show the screen when asked (once a conversation);
        // the tests of that question set their own answers.
        dialogs->yes_no_answers.assign(8, true);
        make_chat(server.endpoint());
    }
    // What the chat is given: the test's screen, and a sender that counts and accepts every frame.
    support_chat::ChatKit test_kit() {
        support_chat::ChatKit kit{jobs, *dialogs, palette()};
        kit.platform = platform::Platform::Other;
        kit.grab_screen = [this] { return screen; };
        kit.send_frame = [this](std::int64_t, const support_chat::PreparedFrame&, std::stop_token) {
            ++frames_sent;
            return support_chat::FrameOutcome::Accepted;
        };
        return kit;
    }
    void make_chat(support_chat::Endpoint endpoint) { make_chat(std::move(endpoint), test_kit()); }
    void make_chat(support_chat::Endpoint endpoint, support_chat::ChatKit kit) {
        chat.reset();
        conversation = std::make_unique<support_chat::Conversation>(std::move(endpoint), "2.1.9", jobs);
        chat = std::make_unique<support_chat::SupportChat>(window, std::move(kit), *conversation);
    }
    static support_chat::Palette palette() {
        return {{"BG", app::BG},       {"CARD", app::CARD},       {"FIELD", app::FIELD},   {"LINE", app::LINE},
                {"TEXT", app::TEXT},   {"TEXT2", app::TEXT2},     {"TEXT3", app::TEXT3},   {"ACCENT", app::ACCENT},
                {"ACCENT_HOVER", app::ACCENT_HOVER}, {"ACCENT_DARK", app::ACCENT_DARK}, {"ON_ACCENT", app::ON_ACCENT},
                {"HOVER_SOFT", app::HOVER_SOFT}};
    }
    ~SupportChatTest() override {
        chat.reset();
        jobs.lifecycle().jobs().stop_and_join(std::chrono::seconds(30));
        tear_down();
    }

    // What the feed shows, in order: "Author: text" for bubbles, "— note" for notes.
    std::vector<QString> feed() const {
        std::vector<QString> out;
        auto* shown = chat_child<QScrollArea>("support_feed");
        if (!shown) return out;
        auto* column = shown->widget()->layout();
        for (int i = 0; i < column->count(); ++i) {
            QWidget* w = column->itemAt(i)->widget();
            if (!w) continue;
            if (w->objectName() == "support_note") {
                out.push_back("— " + static_cast<QLabel*>(w)->text());
                continue;
            }
            if (w->objectName() == "support_earlier") {
                out.push_back("[" + static_cast<QPushButton*>(w)->text() + "]");
                continue;
            }
            auto* author = w->findChild<QLabel*>("bubble_author");
            auto* text = w->findChild<QWidget*>("bubble_text");
            auto* image = w->findChild<QLabel*>("bubble_image");
            QString body;
            if (auto* label = qobject_cast<QLabel*>(text)) body = label->text();
            else if (auto* view = qobject_cast<QTextEdit*>(text)) body = view->toPlainText();
            out.push_back(author->text() + ": " + body + (image ? " [картинка]" : ""));
        }
        return out;
    }
    void ask(const QString& question) {
        in_chat<QLineEdit>("support_entry")->setText(question);
        chat->send();
        ASSERT_TRUE(wait_until([&] { return in_chat<QPushButton>("support_send")->isEnabled(); }));
    }
    // Runs the pending poll now and waits for its reply to be applied.
    std::unique_ptr<fakes::SupportStandin> long_conversation();
    void poll_now() {
        ASSERT_TRUE(chat->conversation().poll_timer());
        EXPECT_EQ(chat->conversation().poll_timer()->interval(), support_chat::POLL_MS);
        const int before = jobs.poster().delivered();
        chat->conversation().poll_timer()->start(0);
        ASSERT_TRUE(wait_until([&] { return jobs.poster().delivered() > before; }));
    }
    std::vector<json> asks() const {
        std::vector<json> out;
        for (const auto& r : server.requests())
            if (r.value("path", "") == "/api/v1/support/ask") out.push_back(r);
        return out;
    }
};

// A chat on a server whose answer to "длинная" is followed by a thousand messages.
inline std::unique_ptr<fakes::SupportStandin> SupportChatTest::long_conversation() {
    json script = SCRIPT;
    json later = json::array();
    for (int i = 1; i <= 1000; ++i)
        later.push_back({{"author", "assistant"}, {"body", "Сообщение " + std::to_string(i)}, {"delay_ms", 0}});
    script["answers"].push_back({{"contains", {"длинная"}}, {"answer", "Да."}, {"later", later}});
    fs::create_directories(tmp.path() / "long");
    auto server = std::make_unique<fakes::SupportStandin>(tmp.path() / "long", script);
    make_chat(server->endpoint());
    return server;
}

}  // namespace support_chat_testing
