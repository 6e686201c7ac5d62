// The support chat window against the development support server: real
// HTTPS, real worker threads, the window offscreen.
#include <gtest/gtest.h>

#include <QPainter>

#include <QApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QLayout>
#include <QMainWindow>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>


#include <atomic>
#include <future>
#include <thread>

#include "ui/app.h"
#include "fakes/manual_clock.h"
#include "fakes/scripted_dialogs.h"
#include "fakes/https_server.h"
#include "fakes/support_standin.h"
#include "support_chat_fixture.h"
#include "ui/pages/support_chat.h"
#include "test_support.h"
#include "window_under_test.h"

namespace {

using namespace support_chat_testing;
namespace fs = std::filesystem;
using nlohmann::json;
using test_support::TempDir;
using test_support::wait_until;

TEST_F(SupportChatTest, QuestionsAnsweredAtOnceCarryTheConversationFromTheSecondOn) {
    chat->open();
    QPointer<QWidget> first = chat->window();
    chat->open();
    EXPECT_EQ(chat->window(), first);  // one window, raised
    EXPECT_EQ(feed(), (std::vector<QString>{
                          "Помощник: Здравствуйте. Опишите вопрос — отвечу сразу. Если не помогу, позову специалиста."}));
    in_chat<QLineEdit>("support_entry")->setText("   ");
    chat->send();
    EXPECT_EQ(feed().size(), 1u);
    EXPECT_TRUE(in_chat<QPushButton>("support_send")->isEnabled());

    ask("Ответьте сразу, пожалуйста");
    ask("И ещё раз сразу");
    EXPECT_EQ(chat->conversation().seen(), 4);
    EXPECT_FALSE(chat->conversation().poll_timer());  // an immediate answer starts no polling
    const auto feed_now = feed();
    EXPECT_EQ(std::vector<QString>(feed_now.begin() + 1, feed_now.end()),
              (std::vector<QString>{"Вы: Ответьте сразу, пожалуйста", "Помощник: Ответ сразу.", "Вы: И ещё раз сразу",
                                    "Помощник: Ответ сразу."}));
    ASSERT_TRUE(wait_until([&] { return asks().size() == 2; }));
    const auto bodies = asks();
    EXPECT_FALSE(bodies[0]["body"].contains("thread_id"));
    EXPECT_EQ(bodies[1]["body"]["thread_id"], *chat->conversation().thread_id());
    EXPECT_EQ(bodies[0]["body"]["app_version"], "2.1.9");
    EXPECT_EQ(bodies[0]["content_type"], "application/json");
    EXPECT_EQ(bodies[0]["accept"], "application/json");
}

TEST_F(SupportChatTest, AnAnswerWithWaitingShowsTheAnswerOnly) {
    chat->open();
    ask("оба варианта?");
    EXPECT_EQ(feed().back(), "Помощник: Ответ и ожидание.");
    EXPECT_FALSE(chat->conversation().poll_timer());
    EXPECT_EQ(in_chat<QLabel>("support_level")->text(), "Отвечает помощник Tarvisk");
}

struct LevelCase {
    const char* question;
    const char* level_line;
    const char* note;
};

class SupportWaiting : public SupportChatTest, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(SupportWaiting, TheLevelDecidesWhoIsAwaited) {
    chat->open();
    ask(GetParam().question);
    EXPECT_EQ(in_chat<QLabel>("support_level")->text(), GetParam().level_line);
    EXPECT_EQ(feed().back(), QString("— ") + GetParam().note);
    EXPECT_TRUE(chat->conversation().poll_timer());
}

INSTANTIATE_TEST_SUITE_P(
    Levels, SupportWaiting,
    ::testing::Values(LevelCase{"вопрос без уровня", "Ждём ответа специалиста",
                                "Вопрос передан специалисту. Ответ придёт сюда — окно можно закрыть."},
                      LevelCase{"вопрос владельцу", "Ждём ответа владельца",
                                "Вопрос передан владельцу. Ответ придёт сюда — окно можно закрыть."},
                      LevelCase{"пятый уровень", "Ждём ответа владельца",
                                "Вопрос передан владельцу. Ответ придёт сюда — окно можно закрыть."}));

TEST_F(SupportChatTest, PollsShowOnlyWhatIsNewAndAShorterListLowersTheCount) {
    chat->open();
    ask("два потом");
    EXPECT_EQ(chat->conversation().seen(), 2);
    chat->conversation().schedule_poll();
    poll_now();
    const auto shown = feed();
    EXPECT_EQ(std::vector<QString>(shown.end() - 2, shown.end()),
              (std::vector<QString>{"Специалист: Третье", "Владелец: Четвёртое"}));
    EXPECT_EQ(chat->conversation().seen(), 4);
    const std::size_t before = feed().size();
    chat->conversation().apply_thread({{"user", "a"}});
    EXPECT_EQ(feed().size(), before);
    EXPECT_EQ(chat->conversation().seen(), 1);
}

// Once the specialist has answered, the line under the title says who
// answers instead of still waiting; the owner likewise.
TEST_F(SupportChatTest, TheLevelLineSaysWhoAnswersOnceAPersonHas) {
    chat->open();
    ask("вопрос без уровня");
    EXPECT_EQ(in_chat<QLabel>("support_level")->text(), "Ждём ответа специалиста");
    poll_now();
    ASSERT_EQ(feed().back(), "Специалист: Ответ специалиста.");
    EXPECT_EQ(in_chat<QLabel>("support_level")->text(), "Отвечает специалист");
    chat->conversation().escalate(3);
    ASSERT_TRUE(wait_until([&] { return in_chat<QLabel>("support_level")->text() == "Ждём ответа владельца"; }));
    poll_now();
    ASSERT_EQ(feed().back(), "Владелец: Ответ владельца.");
    EXPECT_EQ(in_chat<QLabel>("support_level")->text(), "Отвечает владелец");
}

TEST_F(SupportChatTest, CloseStopsPollingAndReopenShowsTheWholeConversation) {
    chat->open();
    ask("вопрос без уровня");
    poll_now();
    EXPECT_EQ(feed().back(), "Специалист: Ответ специалиста.");
    chat->close();
    EXPECT_FALSE(chat->conversation().poll_timer());
    EXPECT_FALSE(chat->window());
    chat->open();
    ASSERT_TRUE(wait_until([&] { return feed().size() == 2; }));
    EXPECT_EQ(feed(), (std::vector<QString>{"Вы: вопрос без уровня", "Специалист: Ответ специалиста."}));
    EXPECT_TRUE(chat->conversation().poll_timer());
    EXPECT_EQ(in_chat<QLabel>("support_level")->text(), "Отвечает помощник Tarvisk");
}

// A poll that comes due while a question is on its way waits for its reply:
// run together, the answer showed twice and the next message never.
TEST_F(SupportChatTest, APollDuringAQuestionWaitsSoNothingShowsTwiceOrHides) {
    chat->open();
    ask("сразу");
    in_chat<QLineEdit>("support_entry")->setText("медленно");
    chat->send();
    chat->conversation().schedule_poll();
    chat->conversation().poll_timer()->start(0);
    ASSERT_TRUE(wait_until([&] { return !feed().empty() && feed().back() == "Специалист: Пятое"; }));
    EXPECT_EQ(feed(), (std::vector<QString>{"Помощник: " + QString(GREETING), "Вы: сразу", "Помощник: Ответ сразу.",
                                            "Вы: медленно", "Помощник: Медленный ответ.", "Специалист: Пятое"}));
}

TEST_F(SupportChatTest, ReopeningWhileAQuestionWaitsShowsTheConversationOnceInOrder) {
    chat->open();
    ask("сразу");
    in_chat<QLineEdit>("support_entry")->setText("медленно");
    chat->send();
    chat->close();
    chat->open();
    const std::vector<QString> whole{"Вы: сразу", "Помощник: Ответ сразу.", "Вы: медленно", "Помощник: Медленный ответ.",
                                     "Специалист: Пятое"};
    ASSERT_TRUE(wait_until([&] { return feed() == whole && in_chat<QPushButton>("support_send")->isEnabled(); }));
    // A later poll adds nothing.
    poll_now();
    EXPECT_EQ(feed(), whole);
}

TEST_F(SupportChatTest, ALongConversationShowsItsNewestPartAndEarlierOnRequest) {
    const auto long_server = long_conversation();
    chat->open();
    ask("длинная");
    chat->close();
    chat->open();
    ASSERT_TRUE(wait_until([&] { return feed().size() == 301 && feed().back() == "Специалист: Сообщение 1000"; }));
    EXPECT_EQ(feed()[0], "[Показать более ранние сообщения (702)]");
    EXPECT_EQ(feed()[1], "Специалист: Сообщение 701");
    in_chat<QScrollArea>("support_feed")->findChild<QPushButton*>("support_earlier")->click();
    const auto shown = feed();
    ASSERT_EQ(shown.size(), 401u);
    EXPECT_EQ(shown[0], "[Показать более ранние сообщения (602)]");
    EXPECT_EQ(shown[1], "Специалист: Сообщение 601");
    EXPECT_EQ(shown[101], "Специалист: Сообщение 701");
}

// The same when a poll, not a fresh load, brings the long part: ten thousand
// bubbles took 765 MB and stalled the window.
TEST_F(SupportChatTest, APollBringingALongPartShowsItsNewestPartAsALoadDoes) {
    const auto long_server = long_conversation();
    chat->open();
    ask("длинная");
    chat->conversation().schedule_poll();
    poll_now();
    ASSERT_TRUE(wait_until([&] { return !feed().empty() && feed().back() == "Специалист: Сообщение 1000"; }));
    EXPECT_EQ(feed().size(), 301u);
    EXPECT_EQ(feed()[0], "[Показать более ранние сообщения (702)]");
    EXPECT_EQ(chat->conversation().seen(), 1002);
}

TEST_F(SupportChatTest, AWordWiderThanTheBubbleWrapsAndStaysWhole) {
    chat->open();
    const QString link = "https://example.com/" + QString(140, QChar('a'));
    ask(link);
    auto* user_bubble = in_chat<QScrollArea>("support_feed")->widget()->layout()->itemAt(1)->widget();
    auto* view = user_bubble->findChild<QTextEdit*>("bubble_text");
    ASSERT_TRUE(view);
    EXPECT_EQ(view->toPlainText(), link);
    EXPECT_LE(view->width(), 300);
    EXPECT_GE(view->height(), 2 * view->fontMetrics().height());
    EXPECT_TRUE(view->textInteractionFlags() & Qt::TextSelectableByMouse);
}

TEST_F(SupportChatTest, AnUndeliveredQuestionNeverHidesTheNextAnswer) {
    chat->open();
    ask("вопрос без уровня");  // the specialist's answer is on the server from now on
    ask("этот потеряется");
    EXPECT_EQ(feed().back(), "— Не дозвонились до поддержки. Проверьте связь и попробуйте ещё раз.");
    EXPECT_EQ(in_chat<QPushButton>("support_send")->text(), "Отправить");
    poll_now();
    EXPECT_EQ(feed().back(), "Специалист: Ответ специалиста.");
}

// The server was reached and answered, with 40 MB: that is said, not that it could not be reached.
TEST_F(SupportChatTest, AnAnswerPastTheLimitIsToldApartFromNoAnswer) {
    chat->open();
    ask("многословно");
    EXPECT_EQ(feed().back(),
              "— Поддержка ответила, но её ответ больше 16 МБ — такой программа не принимает. Попробуйте ещё раз позже.");
    EXPECT_EQ(in_chat<QPushButton>("support_send")->text(), "Отправить");
}

TEST_F(SupportChatTest, WithTheServerDownEveryFailureIsAGreyLine) {
    server.stop();
    chat->open();
    chat->note("старт");
    ask("сразу");
    EXPECT_EQ(feed().back(), "— Не дозвонились до поддержки. Проверьте связь и попробуйте ещё раз.");
    EXPECT_TRUE(in_chat<QPushButton>("support_send")->isEnabled());
    EXPECT_EQ(in_chat<QPushButton>("support_send")->text(), "Отправить");
    chat->conversation().escalate(2);
    EXPECT_EQ(feed().back(), "— Сначала опишите вопрос — специалисту нужно, с чем помогать.");
    EXPECT_TRUE(dialogs->shown.empty());
}

TEST_F(SupportChatTest, EscalationWaitsForThePersonAsked) {
    chat->open();
    ask("сразу");
    const int before = jobs.poster().delivered();
    chat->conversation().escalate(3);
    ASSERT_TRUE(wait_until([&] { return jobs.poster().delivered() > before; }));
    EXPECT_EQ(in_chat<QLabel>("support_level")->text(), "Ждём ответа владельца");
    poll_now();
    EXPECT_EQ(feed().back(), "Владелец: Ответ владельца.");
}

// ---- attachments ----------------------------------------------------------------------------

TEST_F(SupportChatTest, FilesUpToTenMegabytesTravelWhole) {
    chat->open();
    const fs::path big = tmp / "journal.log";
    std::string content(support_chat::MAX_ATTACHMENT_BYTES, 'j');
    content[12345] = '\x01';
    test_support::write_file(big, content);
    test_support::write_file(tmp / "too-big.log", content + "x");
    dialogs->file_answers = {QString::fromStdString((tmp / "too-big.log").string())};
    chat->choose_attachment();
    EXPECT_EQ(feed().back(), "— Файл больше 10 МБ — такой не отправится. Этот весит 10.0 МБ.");
    EXPECT_FALSE(chat->attachment());
    dialogs->file_answers = {QString::fromStdString(big.string())};
    chat->choose_attachment();
    ASSERT_TRUE(chat->attachment());
    EXPECT_EQ(chat_child<QFrame>("preview_strip")->findChild<QLabel*>("preview_label")->text(), "journal.log  ·  10240 КБ");
    in_chat<QLineEdit>("support_entry")->clear();
    chat->send();
    EXPECT_EQ(feed().back(), "Вы: ");
    EXPECT_FALSE(chat_child<QFrame>("preview_strip"));
    // Ten megabytes read, encoded and sent over TLS: a loaded machine (the
    // Windows suite runs under Wine, fifteen at a time) needs more than the usual wait.
    ASSERT_TRUE(wait_until([&] { return in_chat<QPushButton>("support_send")->isEnabled(); }, std::chrono::seconds(60)));
    // Said once the file was really read and sent, not before.
    const auto shown = feed();
    EXPECT_NE(std::find(shown.begin(), shown.end(), "— 📎 journal.log отправлен"), shown.end());
    ASSERT_TRUE(wait_until([&] { return asks().size() == 1; }));
    const json attachment = asks()[0]["body"]["attachment"];
    EXPECT_EQ(attachment["name"], "journal.log");
    EXPECT_EQ(attachment["size"], support_chat::MAX_ATTACHMENT_BYTES);
    EXPECT_EQ(attachment["decoded_sha256"],
              QCryptographicHash::hash(QByteArray::fromStdString(content), QCryptographicHash::Sha256).toHex().toStdString());
}

// A file on a slow uplink goes through for as long as it keeps moving. Here
// the desk reads 400 KB a second, the whole exchange is given one second
// beyond the body's time at 100 KB a second, and the question takes two.
TEST_F(SupportChatTest, AFileOnASlowUplinkIsNotCutOffWhileItMoves) {
    json script = SCRIPT;
    script["upload_bytes_per_second"] = 400 * 1024;
    fs::create_directories(tmp.path() / "slow");
    fakes::SupportStandin slow(tmp.path() / "slow", script);
    auto endpoint = slow.endpoint();
    endpoint.limits.whole = std::chrono::seconds(1);
    endpoint.limits.slowest_upload_bytes_per_second = 100 * 1024;
    make_chat(endpoint);
    chat->open();
    const fs::path file = tmp / "journal.log";
    test_support::write_file(file, std::string(600 * 1024, 'j'));
    dialogs->file_answers = {QString::fromStdString(file.string())};
    chat->choose_attachment();
    in_chat<QLineEdit>("support_entry")->setText("сразу");
    QElapsedTimer took;
    took.start();
    chat->send();
    ASSERT_TRUE(wait_until([&] { return in_chat<QPushButton>("support_send")->isEnabled(); }, std::chrono::seconds(30)));
    EXPECT_GT(took.elapsed(), 1500);  // past the whole exchange's own second
    const auto shown = feed();
    EXPECT_NE(std::find(shown.begin(), shown.end(), "Помощник: Ответ сразу."), shown.end());
    EXPECT_EQ(std::find(shown.begin(), shown.end(), "— Не дозвонились до поддержки. Проверьте связь и попробуйте ещё раз."),
              shown.end());
}

TEST_F(SupportChatTest, AnAttachmentSwappedForAPipeIsNotWaitedFor) {
    TARVISK_SKIP_ON_WINDOWS("it has no FIFOs");
#if !defined(_WIN32)
    chat->open();
    const fs::path file = tmp / "log.txt";
    test_support::write_file(file, "log");
    dialogs->file_answers = {QString::fromStdString(file.string())};
    chat->choose_attachment();
    ASSERT_TRUE(chat->attachment());
    fs::remove(file);
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);  // no writer will ever come
    in_chat<QLineEdit>("support_entry")->setText("сразу");
    chat->send();
    ASSERT_TRUE(wait_until([&] { return in_chat<QPushButton>("support_send")->isEnabled(); }));
    const auto shown = feed();
    EXPECT_NE(std::find(shown.begin(), shown.end(), "— Файл «log.txt» не прочитался — вопрос ушёл без него."), shown.end());
    EXPECT_EQ(std::count_if(shown.begin(), shown.end(), [](const QString& s) { return s.contains("отправлен"); }), 0);
    ASSERT_TRUE(wait_until([&] { return asks().size() == 1; }));
    EXPECT_FALSE(asks()[0]["body"].contains("attachment"));
#endif
}

TEST_F(SupportChatTest, ImagesShowInThePreviewAndTheBubbleAndSurviveReopening) {
    chat->open();
    const fs::path photo = tmp.path() / u8"Экран.JPG";  // UTF-8 on every system (a narrow literal is the ANSI code page on Windows)
    screen.save(QString::fromStdString(test_support::utf8(photo)), "JPG");
    test_support::write_file(tmp / "photo.heic", "not decodable here");
    dialogs->file_answers = {QString::fromStdString((tmp / "photo.heic").string())};
    chat->choose_attachment();
    EXPECT_FALSE(chat->attachment()->is_image);
    dialogs->file_answers = {QString::fromStdString(test_support::utf8(photo))};
    chat->choose_attachment();
    ASSERT_TRUE(chat->attachment()->is_image);
    EXPECT_TRUE(chat_child<QFrame>("preview_strip")->findChild<QLabel*>("preview_image"));
    chat->close();
    chat->open();
    ASSERT_TRUE(chat_child<QFrame>("preview_strip"));
    const QString preview = chat_child<QFrame>("preview_strip")->findChild<QLabel*>("preview_label")->text();
    EXPECT_TRUE(preview.startsWith("Экран.JPG  ·  ")) << preview.toStdString();
    in_chat<QLineEdit>("support_entry")->setText("Вот снимок, ответьте сразу");
    chat->send();
    EXPECT_EQ(feed().back(), "Вы: Вот снимок, ответьте сразу [картинка]");
    const QPixmap shown = in_chat<QScrollArea>("support_feed")->widget()->findChildren<QLabel*>("bubble_image").back()->pixmap();
    EXPECT_EQ(std::max(shown.width(), shown.height()), 260);
    ASSERT_TRUE(wait_until([&] { return in_chat<QPushButton>("support_send")->isEnabled(); }));
}

// ---- in the main window ------------------------------------------------------------------------

TEST(SupportChatInWindow, TheHeaderButtonOpensTheChatEvenBeforeItsScheduledBuild) {
    TempDir tmp;
    test_window::WindowUnderTest shown;
    auto& window = shown.window;
    app::Options options;
    options.preferences_file = tmp / "ui_preferences.json";
    options.support_endpoint = {"https://127.0.0.1:1/api/v1", {}};
    {
        shown.build_app(options);
        auto& controller = *shown.app;
        window->show();
        auto* button = window->findChild<QPushButton*>("support_btn");
        ASSERT_TRUE(button);
        ASSERT_FALSE(controller.support_chat());
        button->click();  // before the scheduled build: built at once and opened
        ASSERT_TRUE(controller.support_chat());
        const auto* built = controller.support_chat();
        ASSERT_TRUE(controller.support_chat()->window());
        controller.build_support_chat();  // the schedule comes later and keeps it
        EXPECT_EQ(controller.support_chat(), built);
        EXPECT_EQ(controller.support_chat()->window()->windowTitle(), "Поддержка Tarvisk");
        EXPECT_EQ(controller.support_chat()->window()->parentWidget(), window.data());
        EXPECT_EQ(controller.support_chat()->palette().size(), 15u);
    }
}

// A question that the server never answers does not hold the way out: the
// chat's request is stopped and joined with every other job.
TEST(SupportChatInWindow, TheWayOutStopsAQuestionTheServerHoldsAndJoinsIt) {
    TempDir tmp;
    fakes::HttpsServer server(tmp.path());
    std::atomic<bool> asked{false}, release{false};
    server.routes().Post("/api/v1/support/ask", [&](const httplib::Request&, httplib::Response& reply) {
        asked = true;
        wait_until([&] { return release.load(); }, std::chrono::seconds(30));  // never answers in time
        reply.set_content("{}", "application/json");
    });
    server.start();
    test_window::WindowUnderTest shown;
    auto& window = shown.window;
    app::Options options;
    options.preferences_file = tmp / "ui_preferences.json";
    options.support_endpoint = {server.base() + "/api/v1", test_support::utf8(server.ca_file())};
    {
        shown.build_app(options);
        auto& controller = *shown.app;
        window->show();
        controller.open_support_chat();
        ASSERT_TRUE(controller.support_chat() && controller.support_chat()->window());
        auto* entry = controller.support_chat()->window()->findChild<QLineEdit*>("support_entry");
        ASSERT_TRUE(entry);
        entry->setText("Не ставится приложение");
        controller.support_chat()->send();
        ASSERT_TRUE(wait_until([&] { return asked.load(); }));
        auto& jobs = controller.work().jobs().lifecycle().jobs();
        ASSERT_EQ(jobs.running(), 1u);  // the question is one of the program's jobs
        controller.work().jobs().lifecycle().request_exit();
        ASSERT_TRUE(wait_until([&] { return controller.work().jobs().lifecycle().finished(); }));
        EXPECT_EQ(jobs.running(), 0u);  // stopped and joined, not left behind
    }
    release = true;
}

}  // namespace
