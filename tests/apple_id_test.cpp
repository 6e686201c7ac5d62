// The Apple ID controller alone, without a window: what it publishes along
// the whole road of a sign-in with the two-factor code and a sign-out.
#include "features/apple_id.h"

#include <gtest/gtest.h>

#include "fakes/scripted_dialogs.h"
#include "fakes/scripted_runner.h"
#include "signed_in.h"
#include "test_support.h"
#include "features/controller.h"

namespace {

using test_support::wait_until;
using workflow::SignIn;

TEST(AppleIdController, SignsInWithACodeAndOutPublishingEachState) {
    test_support::TempDir tmp;
    auto runner = std::make_shared<fakes::ScriptedRunner>();
    runner->script("auth login",
                   {R"({"level":"info","message":"2FA code is required; run the command again and supply a code using the `--auth-code` flag"})",
                    R"({"level":"info","name":"Anna","email":"anna@example.com","success":true})"});
    runner->script("auth revoke", {R"({"level":"info","success":true})"});
    auto dialogs = std::make_shared<fakes::ScriptedDialogs>();
    dialogs->text_answers = {QString("123456")};
    dialogs->yes_no_answers = {true};
    workflow::Controller::Parts parts;
    parts.store = fakes::scripted_store(tmp.path(), runner);
    workflow::Controller work(dialogs, std::move(parts));
    auto& apple_id = work.apple_id();
    std::vector<std::pair<SignIn, QString>> badges;
    const auto following = apple_id.badge_var.subscribe(
        [&](const workflow::LoginBadge& b) { badges.emplace_back(b.state, b.text.value_or(QString())); });

    apple_id.type_email(" anna@example.com ");
    apple_id.type_password("secret");
    apple_id.login();
    EXPECT_EQ(apple_id.password_var.get(), "");  // held only by the running sign-in
    EXPECT_TRUE(work.activity().busy());
    ASSERT_TRUE(wait_until([&] { return apple_id.signed_in() && !work.activity().busy(); }));
    EXPECT_EQ(apple_id.email_var.get(), "anna@example.com");
    EXPECT_EQ(apple_id.account_email_var.get(), "anna@example.com");
    EXPECT_EQ(apple_id.email_source_var.get(), workflow::EmailSource::Session);
    EXPECT_EQ(runner->calls().back().back(), "123456");

    apple_id.logout();
    ASSERT_TRUE(wait_until([&] { return !apple_id.signed_in() && !work.activity().busy(); }));
    EXPECT_EQ(apple_id.account_email_var.get(), "");
    EXPECT_EQ(apple_id.email_source_var.get(), workflow::EmailSource::Saved);
    EXPECT_EQ(apple_id.hint_var.get(), "Логин сохранён для следующего входа.");
    EXPECT_EQ(work.activity().status_var.get(), "Выход из Apple ID выполнен.");
    EXPECT_EQ(badges, (std::vector<std::pair<SignIn, QString>>{{SignIn::Pending, "Вход…"},
                                                               {SignIn::Pending, "Проверка…"},
                                                               {SignIn::SignedIn, "Выполнен вход: anna@example.com"},
                                                               {SignIn::SignedOut, ""}}));
}

// The e-mail the iPhone reports fills the field only over one filled in by
// itself: never over what the user typed or what the session named.
TEST(AppleIdController, EmailFromTheIphoneNeverOverwritesTypedText) {
    enum class Filled { Typed, Saved, Session };
    struct Case {
        Filled filled;
        QString shown_after;  // the field once the phone has said its account
        QString hint_after;
    };
    const QString hint_typed = "Логин введён вручную. TARVISK сохранит только email после подтверждения входа.";
    for (const Case& c : {Case{Filled::Typed, "typed@example.com", hint_typed},
                          Case{Filled::Saved, "phone@icloud.com", "Логин Apple ID подставлен с подключённого iPhone."},
                          Case{Filled::Session, "anna@example.com", "Логин подставлен из активной сессии Apple ID."}}) {
        SCOPED_TRACE(static_cast<int>(c.filled));
        test_support::TempDir tmp;
        auto runner = std::make_shared<fakes::ScriptedRunner>();
        workflow::Controller::Parts parts;
        parts.store = fakes::scripted_store(tmp.path(), runner);
        const auto store = parts.store;
        workflow::Controller work(std::make_shared<fakes::ScriptedDialogs>(), std::move(parts));
        auto& apple_id = work.apple_id();
        switch (c.filled) {
            case Filled::Typed:
                apple_id.type_email("typed@example.com");
                apple_id.mark_email_manual();
                EXPECT_EQ(apple_id.hint_var.get(), hint_typed);
                break;
            case Filled::Saved:  // the last confirmed account, at start
                store->remember_account_email("saved@example.com");
                apple_id.fill_saved_email();
                EXPECT_EQ(apple_id.email_source_var.get(), workflow::EmailSource::Saved);
                break;
            case Filled::Session:
                test_support::keep_session(*runner);
                ASSERT_TRUE(test_support::sign_in_from_session(apple_id));
                EXPECT_EQ(apple_id.email_source_var.get(), workflow::EmailSource::Session);
                break;
        }
        apple_id.email_from_device(QString("phone@icloud.com"), nullptr);
        EXPECT_EQ(apple_id.email_var.get(), c.shown_after);
        EXPECT_EQ(apple_id.hint_var.get(), c.hint_after);
    }
}

}  // namespace
