// The support conversation without a window: what it tells its view, the
// count of what is shown, and replies that outlive the window they were
// asked in; against the support stand-in on 127.0.0.1.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "fakes/support_standin.h"
#include "features/support_conversation.h"
#include "test_support.h"

namespace {

using nlohmann::json;
using test_support::wait_until;

// Every call, in order, as one readable line.
class RecordingView final : public support_chat::ConversationView {
public:
    std::vector<QString> shown;
    bool sending = false;
    void show_bubble(const QString& author, const QString& text, const std::optional<QString>&) override {
        shown.push_back(author + ": " + text);
    }
    void show_note(const QString& text) override { shown.push_back("— " + text); }
    void show_answerer(const QString& text) override { shown.push_back("[" + text + "]"); }
    void set_sending(bool on) override { sending = on; }
    void clear_messages() override { shown.push_back("(afresh)"); }
    void show_messages(const std::vector<support_chat::Message>& messages, std::size_t from) override {
        for (std::size_t i = from; i < messages.size(); ++i) shown.push_back(messages[i].author + ": " + messages[i].body);
    }
};

class ConversationTest : public ::testing::Test {
protected:
    test_support::TempDir tmp;
    fakes::SupportStandin server{tmp.path(), json::parse(R"({
      "answers": [
        {"contains": ["сразу"], "answer": "Ответ сразу."},
        {"contains": ["медленно"], "answer": "Медленный ответ.", "reply_delay_ms": 400}
      ],
      "specialist": {"delay_ms": 0, "body": "Ответ специалиста."}
    })")};
    QObject inbox;
    std::shared_ptr<ui_poster::Poster> poster =
        std::make_shared<ui_poster::Poster>(&inbox, [](std::exception_ptr) { ADD_FAILURE() << "a reply threw"; });
    jobs::Registry jobs;
    support_chat::Conversation conversation{server.endpoint(), "2.1.9", poster, jobs};
    RecordingView view;

    ~ConversationTest() override {
        poster->close();
        jobs.stop_and_join(std::chrono::seconds(10));
    }
    void ask(const QString& text) {
        view.shown.push_back("user: " + text);  // the window shows the question itself
        view.set_sending(true);
        const int before = poster->delivered();
        conversation.ask(text, std::nullopt);
        ASSERT_TRUE(wait_until([&] { return poster->delivered() > before && !view.sending; }));
    }
};

TEST_F(ConversationTest, GreetsAnswersAndCountsWhatIsShown) {
    conversation.attach(&view);
    ASSERT_EQ(view.shown.size(), 1u);
    EXPECT_TRUE(view.shown[0].startsWith("bot: Здравствуйте."));
    ask("ответьте сразу");
    EXPECT_EQ(view.shown.back(), "bot: Ответ сразу.");
    EXPECT_EQ(conversation.seen(), 2);
    ASSERT_TRUE(conversation.thread_id());
    EXPECT_GT(*conversation.thread_id(), 0);
    EXPECT_FALSE(conversation.poll_timer());

    conversation.escalate(2);
    ASSERT_TRUE(wait_until([&] { return conversation.poll_timer() != nullptr; }));
    EXPECT_EQ(view.shown.back(), "— Вопрос передан специалисту. Ответ придёт сюда — окно можно закрыть.");
    EXPECT_EQ(view.shown[view.shown.size() - 2], "[Ждём ответа специалиста]");
}

TEST_F(ConversationTest, EscalatingBeforeAnyQuestionOnlyExplains) {
    conversation.attach(&view);
    conversation.escalate(3);
    EXPECT_EQ(view.shown.back(), "— Сначала опишите вопрос — специалисту нужно, с чем помогать.");
    EXPECT_FALSE(conversation.poll_timer());
}

// The reply to a question asked in a window closed meanwhile never lands in
// the next window: that one loads the whole conversation, the reply included.
TEST_F(ConversationTest, AReplyOutlivingItsWindowComesBackThroughTheWholeConversation) {
    conversation.attach(&view);
    ask("сразу");
    view.shown.clear();
    view.set_sending(true);
    conversation.ask("медленно", std::nullopt);
    conversation.release_view();
    RecordingView next;
    conversation.attach(&next);
    ASSERT_TRUE(wait_until([&] {
        return !next.shown.empty() && next.shown.back() == "bot: Медленный ответ." && !next.sending &&
               conversation.seen() == 4;
    }));
    const std::vector<QString> last(next.shown.end() - 5, next.shown.end());
    EXPECT_EQ(last, (std::vector<QString>{"(afresh)", "user: сразу", "bot: Ответ сразу.", "user: медленно",
                                          "bot: Медленный ответ."}));
    EXPECT_TRUE(view.shown.empty());  // the closed window is told nothing
    EXPECT_TRUE(conversation.poll_timer());
}

}  // namespace
