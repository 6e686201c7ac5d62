// The support conversation without a window: what it publishes, the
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

// Everything a window would be shown, in order, as one readable line.
struct Recording {
    std::vector<QString> shown;
    bool sending = false;
    observable::Subscriptions following;
    void follow(support_chat::Conversation& conversation) {
        using Kind = support_chat::FeedChange::Kind;
        following += conversation.feed_var.subscribe([this](const support_chat::FeedChange& change) {
            switch (change.kind) {
                case Kind::Bubble: shown.push_back(change.author + ": " + change.text); break;
                case Kind::Note: shown.push_back("— " + change.text); break;
                case Kind::Afresh: shown.push_back("(afresh)"); break;
                case Kind::Messages:
                    for (std::size_t i = change.from; i < change.messages.size(); ++i)
                        shown.push_back(change.messages[i].author + ": " + change.messages[i].body);
                    break;
            }
        });
        following += conversation.answerer_var.subscribe([this](const QString& text) { shown.push_back("[" + text + "]"); });
        following += conversation.sending_var.subscribe([this](bool on) { sending = on; });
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
    workflow::Jobs jobs{[](std::exception_ptr) { ADD_FAILURE() << "a reply threw"; }};
    support_chat::Conversation conversation{server.endpoint(), "2.1.9", jobs};
    Recording view;

    ConversationTest() { view.follow(conversation); }
    ~ConversationTest() override { jobs.lifecycle().jobs().stop_and_join(std::chrono::seconds(10)); }
    void ask(const QString& text) {
        view.shown.push_back("user: " + text);  // the window shows the question itself
        const int before = jobs.poster().delivered();
        conversation.ask(text, std::nullopt);
        EXPECT_TRUE(view.sending);
        ASSERT_TRUE(wait_until([&] { return jobs.poster().delivered() > before && !view.sending; }));
    }
};

TEST_F(ConversationTest, GreetsAnswersAndCountsWhatIsShown) {
    conversation.attach();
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
    conversation.attach();
    conversation.escalate(3);
    EXPECT_EQ(view.shown.back(), "— Сначала опишите вопрос — специалисту нужно, с чем помогать.");
    EXPECT_FALSE(conversation.poll_timer());
}

// The reply to a question asked in a window closed meanwhile never lands in
// the next window: that one loads the whole conversation, the reply included.
TEST_F(ConversationTest, AReplyOutlivingItsWindowComesBackThroughTheWholeConversation) {
    conversation.attach();
    ask("сразу");
    conversation.ask("медленно", std::nullopt);
    conversation.let_go();
    view.following.clear();  // the window is gone
    Recording next;
    next.follow(conversation);
    conversation.attach();
    ASSERT_TRUE(wait_until([&] {
        return !next.shown.empty() && next.shown.back() == "bot: Медленный ответ." && !next.sending &&
               conversation.seen() == 4;
    }));
    const std::vector<QString> last(next.shown.end() - 5, next.shown.end());
    EXPECT_EQ(last, (std::vector<QString>{"(afresh)", "user: сразу", "bot: Ответ сразу.", "user: медленно",
                                          "bot: Медленный ответ."}));
    // The reply reached the next window only inside the whole conversation, after the question
    // it answers (which that window never showed as its own), never as a bubble of its own.
    for (std::size_t i = 0; i < next.shown.size(); ++i) {
        if (next.shown[i] != "bot: Медленный ответ.") continue;
        EXPECT_TRUE(i > 0 && next.shown[i - 1] == "user: медленно") << i;
    }
    EXPECT_TRUE(conversation.poll_timer());
}

}  // namespace
