// The Apple ID page at work: sign-in with the two-factor code, sign-out,
// the start-up check and the e-mail field's sources, through the window
// with scripted dialogs; with a scripted tool for the state rules, and
// once end to end with the real store and the stand-in tool.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QKeyEvent>
#include <QMainWindow>

#include "ui/app.h"
#include "fakes/scripted_dialogs.h"
#include "fakes/scripted_runner.h"
#include "fakes/standin_store.h"
#include "test_support.h"
#include "window_under_test.h"
#include "window_find.h"

namespace {

using window_find::child;

using test_support::TempDir;
using test_support::wait_until;

const std::string OK_LOGIN = R"({"level":"info","name":"Anna","email":"anna@example.com","success":true})";
const std::string NEED_CODE =
    R"({"level":"info","message":"2FA code is required; run the command again and supply a code using the `--auth-code` flag"})";
const std::string BAD_LOGIN = R"({"level":"error","error":"authentication failed","success":false})";

class AppleIdTest : public ::testing::Test, protected test_window::WindowUnderTest {
protected:
    // The window goes before what the fixture made for it (its folder, its store).
    ~AppleIdTest() override { tear_down(); }
    TempDir tmp;
    std::shared_ptr<fakes::ScriptedRunner> runner = std::make_shared<fakes::ScriptedRunner>();
    std::shared_ptr<store::Store> store = fakes::scripted_store(tmp.path(), runner);

    void build(std::shared_ptr<store::Store> with = nullptr, bool available = true) {
        app::Options options;
        options.store = available ? (with ? with : store) : nullptr;
        options.store_available = available;
        build_app(options);
    }
    void sign_in(const QString& email, const QString& password) {
        app->work().apple_id().type_email(email);
        app->work().apple_id().type_password(password);
        app->work().apple_id().login();
    }
    bool idle() const { return !app->work().activity().busy(); }
    std::vector<std::string> last_call() { return runner->calls().back(); }
};

TEST_F(AppleIdTest, ABuildWithoutTheToolSaysSoCalmlyAndNeverRunsIt) {
    build();
    EXPECT_TRUE(child<QLabel>(*app, "cloud_no_tool_note")->isHidden());
    EXPECT_TRUE(child<QLabel>(*app, "apple_no_tool_note")->isHidden());
    app.reset();
    delete window.data();
    window = new QMainWindow;

    auto config = store->config();
    config.expected_ipatool_sha256.clear();  // nothing pinned for this platform
    build(std::make_shared<store::Store>(config));
    for (QWidget* w : std::initializer_list<QWidget*>{child<QPushButton>(*app, "login_btn"), child<QLineEdit>(*app, "email_entry"), child<QLineEdit>(*app, "password_entry"),
                                                       child<QPushButton>(*app, "cloud_install_btn"), child<QPushButton>(*app, "cloud_manual_btn"),
                                                       child<QPushButton>(*app, "cloud_download_btn")})
        EXPECT_FALSE(w->isEnabled());
    for (QLabel* note : {child<QLabel>(*app, "cloud_no_tool_note"), child<QLabel>(*app, "apple_no_tool_note")}) {
        EXPECT_FALSE(note->isHidden());
        EXPECT_EQ(note->text(), "Загрузка из App Store недоступна: в этой сборке нет ipatool.");
    }
    app->work().apple_id().check_login();
    EXPECT_TRUE(runner->calls().empty());  // so no tampering message either
    EXPECT_TRUE(dialogs->shown.empty());
}

TEST_F(AppleIdTest, RememberedEmailIsShownAtOnceAndKeptWithoutSession) {
    store->remember_account_email("anna@example.com");
    runner->script("auth info", {R"({"level":"error","error":"not found in the keyring","success":false})"});
    build();
    EXPECT_EQ(child<QLineEdit>(*app, "email_entry")->text(), "anna@example.com");
    EXPECT_EQ(app->work().apple_id().hint_var.get(), "Последний подтверждённый логин подставлен автоматически.");
    app->work().apple_id().check_login();
    EXPECT_EQ(child<QLabel>(*app, "login_badge")->text(), "Проверка…");
    ASSERT_TRUE(wait_until([&] { return child<QLabel>(*app, "login_badge")->text() == "не выполнен вход"; }));
    EXPECT_EQ(child<QLineEdit>(*app, "email_entry")->text(), "anna@example.com");
    EXPECT_EQ(app->work().apple_id().email_source_var.get(), workflow::EmailSource::Saved);
    app->work().apple_id().check_login();  // at most once per run
    EXPECT_EQ(runner->calls().size(), 1u);
}

TEST_F(AppleIdTest, TypedEmailIsKeptWhenAnIphoneReportsAnother) {
    build();
    child<QLineEdit>(*app, "email_entry")->setFocus();
    app->work().apple_id().type_email("typed@example.com");
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_M, Qt::NoModifier, "m");
    QCoreApplication::sendEvent(child<QLineEdit>(*app, "email_entry"), &release);
    app->work().apple_id().email_from_device(QString("phone@example.com"), nullptr);
    EXPECT_EQ(child<QLineEdit>(*app, "email_entry")->text(), "typed@example.com");
    EXPECT_EQ(app->work().apple_id().hint_var.get(), "Логин введён вручную. TARVISK сохранит только email после подтверждения входа.");
}

TEST_F(AppleIdTest, CodeIsAskedAgainUntilSixDigits) {
    runner->script("auth login", {NEED_CODE, OK_LOGIN});
    build();
    dialogs->text_answers = {QString("12345"), QString("12a456"), QString(" 123456 ")};
    sign_in(" anna@example.com ", "secret");
    EXPECT_EQ(child<QLineEdit>(*app, "password_entry")->text(), "");  // emptied at once
    EXPECT_EQ(child<QLabel>(*app, "login_badge")->text(), "Вход…");
    ASSERT_TRUE(wait_until([&] { return app->work().apple_id().signed_in(); }));
    std::vector<QString> titles;
    for (const auto& d : dialogs->shown) titles.push_back(d.title);
    EXPECT_EQ(titles, (std::vector<QString>{"Двухфакторная аутентификация", "Проверьте код", "Двухфакторная аутентификация",
                                            "Проверьте код", "Двухфакторная аутентификация"}));
    EXPECT_EQ(dialogs->shown[1].text, "Код должен состоять ровно из 6 цифр.");
    EXPECT_EQ(dialogs->shown[0].text, "Введите 6-значный код из SMS/уведомления:");
    const auto call = last_call();
    ASSERT_GE(call.size(), 2u);
    EXPECT_EQ(call[call.size() - 2], "--auth-code");
    EXPECT_EQ(call.back(), "123456");
    EXPECT_EQ(child<QLabel>(*app, "login_badge")->text(), "Выполнен вход: anna@example.com");
    EXPECT_EQ(child<QLabel>(*app, "login_badge_side")->text(), "Apple ID: anna@example.com");
    EXPECT_EQ(app->work().activity().status_var.get(), "Вход в Apple ID выполнен.");
    EXPECT_EQ(app->work().apple_id().email_source_var.get(), workflow::EmailSource::Session);
}

// After the code Apple's general failure is a wrong password as often as a
// wrong code: said once, nothing sent again, the password typed afresh; a
// second refusal in a row says Apple may be turning sign-ins away.
TEST_F(AppleIdTest, ARefusalAfterTheCodeAsksForThePasswordAgainNotForAnotherCode) {
    const std::string REFUSED = R"({"level":"error","error":"something went wrong","success":false})";
    runner->script("auth login", {NEED_CODE, REFUSED, NEED_CODE, REFUSED});
    build();
    QString badge_under_box;
    dialogs->on_show = [&](const fakes::ShownDialog& d) {
        if (d.kind == "error") badge_under_box = child<QLabel>(*app, "login_badge")->text();
    };
    for (int attempt = 1; attempt <= 2; ++attempt) {
        dialogs->shown.clear();
        dialogs->text_answers = {QString("111111"), QString("222222")};
        sign_in("anna@example.com", "maybe-wrong");
        ASSERT_TRUE(wait_until([&] { return idle() && dialogs->shown.size() == 2; }));
        test_support::drain_events();
        std::vector<QString> titles;
        for (const auto& d : dialogs->shown) titles.push_back(d.title);
        EXPECT_EQ(titles, (std::vector<QString>{"Двухфакторная аутентификация", "Ошибка входа в Apple ID"}));
        EXPECT_TRUE(dialogs->shown[1].text.startsWith("Apple не приняла пароль или код подтверждения."));
        EXPECT_EQ(dialogs->shown[1].text.contains("не первый раз подряд"), attempt == 2);
        EXPECT_EQ(dialogs->shown[1].details, "something went wrong");
        EXPECT_EQ(badge_under_box, "не выполнен вход");
        EXPECT_EQ(dialogs->text_answers.size(), 1u);  // the second code was never asked for
        EXPECT_TRUE(app->work().apple_id().password_wanted_var.get());
    }
    EXPECT_EQ(runner->calls().size(), 4u);  // each password and its code once, nothing more
    EXPECT_FALSE(app->work().apple_id().signed_in());
    EXPECT_EQ(app->work().activity().status_var.get(), "Не удалось войти в Apple ID.");
}

TEST_F(AppleIdTest, CancelledCodeLeavesSignedOut) {
    runner->script("auth login", {NEED_CODE});
    build();
    dialogs->text_answers = {std::nullopt};
    sign_in("anna@example.com", "secret");
    ASSERT_TRUE(wait_until([&] { return idle() && !dialogs->shown.empty(); }));
    EXPECT_EQ(child<QLabel>(*app, "login_badge")->text(), "не выполнен вход");
    EXPECT_EQ(app->work().activity().status_var.get(), "Вход отменён: код подтверждения не введён.");
    EXPECT_FALSE(app->work().apple_id().signed_in());
    EXPECT_TRUE(child<QPushButton>(*app, "login_btn")->isEnabled());
}

// A code the user chose not to give is no failure: after a sign-in that
// failed, the next one cancelled at the code leaves the pill calm.
TEST_F(AppleIdTest, ACancelledCodeAfterAFailureIsNoFailure) {
    runner->script("auth login", {BAD_LOGIN, NEED_CODE});
    build();
    sign_in("anna@example.com", "wrong");
    ASSERT_TRUE(wait_until([&] { return idle() && !dialogs->shown.empty(); }));
    EXPECT_EQ(app->system_state(), app::SystemState::Failed);
    dialogs->shown.clear();
    dialogs->text_answers = {std::nullopt};
    sign_in("anna@example.com", "secret");
    ASSERT_TRUE(wait_until([&] { return idle() && !dialogs->shown.empty(); }));
    EXPECT_EQ(dialogs->shown.back().title, "Двухфакторная аутентификация");
    EXPECT_EQ(app->work().activity().status_var.get(), "Вход отменён: код подтверждения не введён.");
    EXPECT_NE(app->system_state(), app::SystemState::Failed);
}

TEST_F(AppleIdTest, SignInPressedBeforeTheCheckReturnsMakesItStale) {
    runner->script("auth info", {R"({"level":"info","name":"Other","email":"other@example.com","success":true})"});
    runner->hold("auth info");
    runner->script("auth login", {BAD_LOGIN});
    build();
    const long holders = store.use_count();  // each job holds the store until its result is posted
    app->work().apple_id().check_login();
    sign_in("anna@example.com", "secret");
    ASSERT_TRUE(wait_until([&] { return idle() && !dialogs->shown.empty(); }));
    runner->release("auth info");
    ASSERT_TRUE(wait_until([&] { return store.use_count() == holders; }));
    test_support::drain_events();  // the check's late result arrives and is ignored
    EXPECT_FALSE(app->work().apple_id().signed_in());
    EXPECT_EQ(child<QLineEdit>(*app, "email_entry")->text(), "anna@example.com");
    EXPECT_EQ(child<QLabel>(*app, "login_badge")->text(), "не выполнен вход");
}

TEST_F(AppleIdTest, FailedSignInWithTheRememberedEmailInAnotherCase) {
    store->remember_account_email("Straße@example.com");
    runner->script("auth login", {BAD_LOGIN});
    build();
    sign_in("STRASSE@EXAMPLE.COM", "secret");
    ASSERT_TRUE(wait_until([&] { return idle() && !dialogs->shown.empty(); }));
    EXPECT_EQ(app->work().apple_id().email_source_var.get(), workflow::EmailSource::Saved);
    EXPECT_EQ(app->work().apple_id().hint_var.get(), "Логин сохранён локально; пароль и код 2FA не сохраняются.");
    EXPECT_EQ(dialogs->shown.back().title, "Ошибка входа в Apple ID");
    EXPECT_EQ(dialogs->shown.back().text, "Неверный логин или пароль Apple ID.");
    EXPECT_EQ(dialogs->shown.back().details, "authentication failed");
    EXPECT_EQ(app->work().activity().status_var.get(), "Не удалось войти в Apple ID.");
}

TEST_F(AppleIdTest, SignOutKeepsTheFieldAndTheRememberedEmail) {
    runner->script("auth login", {OK_LOGIN});
    runner->script("auth revoke", {R"({"level":"info","success":true})"});
    build();
    EXPECT_FALSE(child<QPushButton>(*app, "logout_btn")->isEnabled());  // nothing to sign out of yet
    window->show();
    QApplication::setActiveWindow(window);
    app->show_page(app::Page::AppleId);
    child<QLineEdit>(*app, "password_entry")->setFocus();
    ASSERT_TRUE(wait_until([&] { return child<QLineEdit>(*app, "password_entry")->hasFocus(); }));
    sign_in("anna@example.com", "secret");
    ASSERT_TRUE(wait_until([&] { return app->work().apple_id().signed_in() && idle(); }));
    EXPECT_TRUE(child<QPushButton>(*app, "logout_btn")->isEnabled());
    // Signed in, the account stands where the form was.
    auto* form = app->window()->findChild<QWidget*>("apple_form");
    auto* account = app->window()->findChild<QWidget*>("apple_account");
    auto* account_email = app->window()->findChild<QLabel*>("apple_account_email");
    ASSERT_TRUE(form && account && account_email);
    EXPECT_TRUE(form->isHidden());
    EXPECT_FALSE(account->isHidden());
    EXPECT_EQ(account_email->text(), "anna@example.com");
    auto* account_name = app->window()->findChild<QLabel*>("apple_account_name");
    ASSERT_TRUE(account_name);
    EXPECT_EQ(account_name->text(), "Anna");  // as the tool named the holder
    EXPECT_TRUE(account->isAncestorOf(child<QPushButton>(*app, "logout_btn")));
    EXPECT_TRUE(child<QPushButton>(*app, "logout_btn")->hasFocus());  // the keyboard is not left with nowhere to be
    dialogs->yes_no_answers = {false, true};
    app->work().apple_id().logout();  // asked, and the user stays
    EXPECT_EQ(dialogs->shown.back().title, "Выйти из Apple ID?");
    EXPECT_TRUE(app->work().apple_id().signed_in());
    app->work().apple_id().logout();
    ASSERT_TRUE(wait_until([&] { return !app->work().apple_id().signed_in() && idle(); }));
    EXPECT_FALSE(child<QPushButton>(*app, "logout_btn")->isEnabled());
    EXPECT_FALSE(form->isHidden());
    EXPECT_TRUE(account->isHidden());
    // Выйти is gone with the account: the keyboard goes on in the form that came.
    EXPECT_EQ(window->focusWidget(), child<QLineEdit>(*app, "email_entry"));
    EXPECT_EQ(child<QLineEdit>(*app, "email_entry")->text(), "anna@example.com");
    // The field was emptied when signing in began: nothing to say about a password.
    EXPECT_EQ(app->work().apple_id().hint_var.get(), "Логин сохранён для следующего входа.");
    EXPECT_EQ(child<QLabel>(*app, "login_badge_side")->text(), "Apple ID: не выполнен вход");
    EXPECT_EQ(store->saved_account_email(), "anna@example.com");
    EXPECT_EQ(app->work().activity().status_var.get(), "Выход из Apple ID выполнен.");
}

// The code box has just closed and the window manager has not given the
// window back yet when the sign-in ends: the keyboard still follows to Выйти.
TEST_F(AppleIdTest, TheKeyboardFollowsToTheAccountWhileTheWindowIsInactive) {
    runner->script("auth login", {OK_LOGIN});
    build();
    window->show();
    QApplication::setActiveWindow(window);
    app->show_page(app::Page::AppleId);
    child<QLineEdit>(*app, "password_entry")->setFocus();
    ASSERT_TRUE(wait_until([&] { return child<QLineEdit>(*app, "password_entry")->hasFocus(); }));
    QWidget other;
    other.show();
    QApplication::setActiveWindow(&other);
    ASSERT_TRUE(wait_until([&] { return QApplication::activeWindow() == &other; }));
    sign_in("anna@example.com", "secret");
    ASSERT_TRUE(wait_until([&] { return app->work().apple_id().signed_in() && idle(); }));
    EXPECT_EQ(window->focusWidget(), child<QPushButton>(*app, "logout_btn"));
}

TEST_F(AppleIdTest, EmptyOrMalformedInputIsRefusedWithAWarning) {
    build();
    sign_in("", "secret");
    sign_in("not-an-email", "secret");
    ASSERT_EQ(dialogs->shown.size(), 2u);
    EXPECT_EQ(dialogs->shown[0].text, "Введите email и пароль Apple ID.");
    EXPECT_EQ(dialogs->shown[1].text, "Проверьте логин Apple ID.");
    EXPECT_EQ(child<QLineEdit>(*app, "password_entry")->text(), "secret");  // stays for a correction
    EXPECT_TRUE(runner->calls().empty());
}

TEST_F(AppleIdTest, WithoutTheAppStoreEnterDoesNothing) {
    build(nullptr, /*available=*/false);
    app->work().apple_id().type_email("anna@example.com");
    app->work().apple_id().type_password("secret");
    emit child<QLineEdit>(*app, "password_entry")->returnPressed();
    EXPECT_FALSE(app->work().activity().busy());
    EXPECT_TRUE(dialogs->shown.empty());
    EXPECT_EQ(child<QLineEdit>(*app, "password_entry")->text(), "secret");
}

TEST_F(AppleIdTest, EnterInThePasswordFieldSignsIn) {
    runner->script("auth login", {OK_LOGIN});
    build();
    app->work().apple_id().type_email("anna@example.com");
    app->work().apple_id().type_password("secret");
    emit child<QLineEdit>(*app, "password_entry")->returnPressed();
    ASSERT_TRUE(wait_until([&] { return app->work().apple_id().signed_in(); }));
}

}  // namespace

namespace {

// End to end: the real store runs the stand-in App Store tool as a child.
// The keys a person presses, sent where the keyboard is.
void press(int key, const QString& text = {}) {
    QWidget* target = QApplication::focusWidget();
    ASSERT_TRUE(target);
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &up);
}
void type(const QString& text) {
    for (const QChar c : text) press(Qt::Key_unknown, QString(c));
}

// One account that signs in with a code.
const nlohmann::json TWO_FACTOR_SCENARIO = {
    {"accounts", {{{"email", "two@example.com"}, {"password", "pw2"}, {"code", "654321"}, {"name", "Two Factor"}}}},
    {"catalogue", nlohmann::json::array()},
    {"faults", nlohmann::json::array()}};

// A wrong password on a two-factor account, as the real tool answers it:
// the code is asked for (Apple takes the wrong password for a missing
// code), and after it the sign-in is refused. The code is asked for once,
// the password is not sent again, and the keyboard waits in its emptied field.
TEST(AppleIdEndToEnd, AWrongPasswordOfATwoFactorAccountByKeyboardEndsInThePasswordField) {
    TempDir tmp;
    fakes::StandinWorld world(tmp.path());
    world.use(TWO_FACTOR_SCENARIO);
    test_window::WindowUnderTest shown;
    const auto& dialogs = shown.dialogs;
    dialogs->text_answers = {QString("654321")};
    auto& window = shown.window;
    {
        app::Options options;
        options.store = std::make_shared<store::Store>(fakes::standin_config(tmp.path()));
        shown.build_app(options);
        auto& app = *shown.app;
        window->show();
        QApplication::setActiveWindow(window);
        app.show_page(app::Page::AppleId);
        auto* email = child<QLineEdit>(app, "email_entry");
        auto* password = child<QLineEdit>(app, "password_entry");
        email->setFocus();
        ASSERT_TRUE(wait_until([&] { return email->hasFocus(); }));
        type("two@example.com");
        press(Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), password);
        type("not-the-password");
        press(Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), child<QPushButton>(app, "login_btn"));
        press(Qt::Key_Return);  // the button, which is off while the sign-in runs
        ASSERT_TRUE(wait_until([&] { return !app.work().activity().busy() && dialogs->shown.size() >= 2; },
                               std::chrono::seconds(20)));
        test_support::drain_events();
        ASSERT_EQ(dialogs->shown.size(), 2u);
        EXPECT_EQ(dialogs->shown[0].title, "Двухфакторная аутентификация");
        EXPECT_EQ(dialogs->shown[1].title, "Ошибка входа в Apple ID");
        EXPECT_TRUE(dialogs->shown[1].text.startsWith("Apple не приняла пароль или код подтверждения."));
        EXPECT_EQ(QApplication::focusWidget(), password);
        EXPECT_EQ(password->text(), "");
        EXPECT_EQ(child<QLabel>(app, "login_badge")->text(), "не выполнен вход");
        EXPECT_FALSE(app.work().apple_id().signed_in());
        EXPECT_EQ(email->text(), "two@example.com");
    }
}


TEST(AppleIdEndToEnd, TwoFactorSignInFromTheWindowThenRestartThenSignOut) {
    TempDir tmp;
    fakes::StandinWorld world(tmp.path());
    world.use(TWO_FACTOR_SCENARIO);
    const store::Config config = fakes::standin_config(tmp.path());
    test_window::WindowUnderTest shown;
    const auto& dialogs = shown.dialogs;
    auto run_window = [&](const std::function<void(app::MainWindow&)>& body) {
        {
            app::Options options;
            options.store = std::make_shared<store::Store>(config);
            shown.build_app(options);
            auto& app = *shown.app;
            body(app);
        }
    };
    run_window([&](app::MainWindow& app) {
        dialogs->text_answers = {QString("654321")};
        app.work().apple_id().type_email("two@example.com");
        app.work().apple_id().type_password("pw2");
        app.work().apple_id().login();
        ASSERT_TRUE(wait_until([&] { return app.work().apple_id().signed_in() && !app.work().activity().busy(); }, std::chrono::seconds(20)));
        ASSERT_EQ(dialogs->shown.size(), 1u);
        EXPECT_EQ(dialogs->shown[0].title, "Двухфакторная аутентификация");
        EXPECT_EQ(child<QLabel>(app, "login_badge")->text(), "Выполнен вход: two@example.com");
    });
    run_window([&](app::MainWindow& app) {  // a restart finds the session
        EXPECT_EQ(child<QLineEdit>(app, "email_entry")->text(), "two@example.com");
        app.work().apple_id().check_login();
        ASSERT_TRUE(wait_until([&] { return app.work().apple_id().signed_in(); }, std::chrono::seconds(20)));
        EXPECT_EQ(child<QLabel>(app, "login_badge")->text(), "Выполнен вход: two@example.com");
        dialogs->yes_no_answers = {true};
        app.work().apple_id().logout();
        ASSERT_TRUE(wait_until([&] { return !app.work().apple_id().signed_in() && !app.work().activity().busy(); }, std::chrono::seconds(20)));
        EXPECT_EQ(child<QLabel>(app, "login_badge")->text(), "не выполнен вход");
    });
    run_window([&](app::MainWindow& app) {  // and after the sign-out there is none
        app.work().apple_id().check_login();
        ASSERT_TRUE(wait_until([&] { return child<QLabel>(app, "login_badge")->text() == "не выполнен вход"; }, std::chrono::seconds(20)));
        EXPECT_FALSE(app.work().apple_id().signed_in());
    });
}

}  // namespace
