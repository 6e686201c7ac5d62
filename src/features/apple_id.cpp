// The Apple ID page's work: signing in (with the two-factor code), signing
// out, the start-up session check, and which e-mail the field shows.
#include "features/apple_id.h"

#include <QRegularExpression>

#include "features/app_search.h"
#include "store/store.h"
#include "features/activity.h"
#include "features/work_jobs.h"

namespace workflow {
namespace {

const char* const HINT_SESSION = "Логин подставлен из активной сессии Apple ID.";
const char* const HINT_SAVED = "Последний подтверждённый логин подставлен автоматически.";

}  // namespace

void AppleId::fill_saved_email() {
    if (!store_) return;
    const QString saved = store_->saved_account_email();
    if (saved.isEmpty()) return;
    email_var.set(saved);
    email_source_var.set(EmailSource::Saved);
    hint_var.set(HINT_SAVED);
}

void AppleId::login() {
    if (activity_.busy() || !store_) return;
    const QString typed = email_var.get().trimmed();
    const QString password = password_var.get();
    if (typed.isEmpty() || password.isEmpty()) {
        dialogs_.warning(dialogs::MAIN_WINDOW, "Вход в Apple ID", "Введите email и пароль Apple ID.");
        return;
    }
    const QString email = store::normalize_account_email(typed);
    if (email.isEmpty()) {
        dialogs_.warning(dialogs::MAIN_WINDOW, "Вход в Apple ID", "Проверьте логин Apple ID.");
        return;
    }
    email_var.set(email);
    email_source_var.set(EmailSource::Manual);
    const int generation = ++auth_generation_;
    password_wanted_var.set(false);
    password_var.set(QString());  // the password lives on only in the running sign-in
    set_badge(SignIn::Pending, QString("Вход…"));
    activity_.set_busy(true, QString("Вход в Apple ID…"));
    start_login(email, password, std::nullopt, generation);
}

void AppleId::start_login(const QString& email, const QString& password, const std::optional<QString>& code,
                          int generation) {
    jobs_.run(
        [store = store_, email, password, code,
         status = [job = jobs_.handle(nullptr, [this](QString text) { activity_.say(std::move(text)); })](const QString& text) { job.status(text); }] {
            store->login(email, password, code, status);
        },
        [this, email, password, generation](std::optional<std::monostate>, std::exception_ptr error) {
            login_done(email, password, error, generation);
        });
}

void AppleId::login_done(const QString& email, const QString& password, std::exception_ptr error, int generation) {
    if (stale(generation)) return;
    if (!error) {
        signed_in_var.set(true);
        account_email_var.set(email);
        email_var.set(email);
        email_source_var.set(EmailSource::Session);
        hint_var.set(HINT_SESSION);
        // Free first, so the account's Выйти can take the keyboard from the form that goes.
        activity_.set_busy(false, QString("Вход в Apple ID выполнен."));
        set_badge(SignIn::SignedIn, QString("Выполнен вход: %1").arg(email));
        return;
    }
    // A refusal after the code is a failure like any other: no code is asked
    // for again with the same password, which may be the wrong part.
    try {
        std::rethrow_exception(error);
    } catch (const store::NeedAuthCode&) {
        activity_.set_busy(false);
        ask_auth_code(email, password, generation);
        return;
    } catch (...) {
    }
    signed_in_var.set(false);
    const QString saved = store_ ? store_->saved_account_email() : QString();
    const QString field = email_var.get().trimmed();
    if (!saved.isEmpty() && !field.isEmpty() && app_search::fold_case(saved) == app_search::fold_case(field)) {
        email_source_var.set(EmailSource::Saved);
        hint_var.set("Логин сохранён локально; пароль и код 2FA не сохраняются.");
    } else {
        email_source_var.set(field.isEmpty() ? EmailSource::None : EmailSource::Manual);
    }
    set_badge(SignIn::SignedOut);
    activity_.set_busy(false, QString("Не удалось войти в Apple ID."));
    dialogs_.error(dialogs::MAIN_WINDOW, "Ошибка входа в Apple ID", error);
    if (stale(generation)) return;
    want_password();
}

void AppleId::want_password() {
    // Whatever was typed while the sign-in ran belongs to the attempt that failed.
    password_var.set(QString());
    password_wanted_var.set(true);
}

void AppleId::ask_auth_code(const QString& email, const QString& password, int generation) {
    static const QRegularExpression six_digits("^[0-9]{6}$");
    for (;;) {
        const auto answer = dialogs_.ask_code(dialogs::MAIN_WINDOW, "Двухфакторная аутентификация",
                                                     "Введите 6-значный код из SMS/уведомления:");
        if (jobs_.closing()) return;
        if (!answer || answer->trimmed().isEmpty()) {
            set_badge(SignIn::SignedOut);
            activity_.say("Вход отменён: код подтверждения не введён.");
            want_password();
            return;
        }
        const QString code = answer->trimmed();
        if (six_digits.match(code).hasMatch()) {
            set_badge(SignIn::Pending, QString("Проверка…"));
            activity_.set_busy(true, QString("Проверка кода подтверждения…"));
            start_login(email, password, code, generation);
            return;
        }
        dialogs_.warning(dialogs::MAIN_WINDOW, "Проверьте код", "Код должен состоять ровно из 6 цифр.");
    }
}

void AppleId::logout() {
    if (activity_.busy() || !store_ || !signed_in()) return;
    if (!dialogs_.ask_yes_no(
            dialogs::MAIN_WINDOW, "Выйти из Apple ID?",
            "Tarvisk завершит сессию Apple ID на этом компьютере. Чтобы снова скачивать из App Store, "
            "нужно будет войти с паролем и кодом.") ||
        jobs_.closing())
        return;
    const int generation = ++auth_generation_;
    activity_.set_busy(true, QString("Выход из Apple ID…"));
    jobs_.run([store = store_] { store->logout(); },
                  [this, generation](std::optional<std::monostate>, std::exception_ptr error) {
                      logout_done(error, generation);
                  });
}

void AppleId::logout_done(std::exception_ptr error, int generation) {
    if (stale(generation)) return;
    if (error) {
        activity_.set_busy(false, QString("Не удалось выйти из Apple ID."));
        dialogs_.error(dialogs::MAIN_WINDOW, "Ошибка выхода", error);
        return;
    }
    signed_in_var.set(false);
    account_email_var.set(QString());
    const bool had_password = !password_var.get().isEmpty();
    password_var.set(QString());
    if (!email_var.get().trimmed().isEmpty()) {
        email_source_var.set(EmailSource::Saved);
        hint_var.set(had_password ? "Логин сохранён для следующего входа; пароль удалён из поля."
                                  : "Логин сохранён для следующего входа.");
    }
    set_badge(SignIn::SignedOut);
    activity_.set_busy(false, QString("Выход из Apple ID выполнен."));
}

void AppleId::check_login() {
    if (!store_ || !store_->has_tool() || auth_generation_ != 0)
        return;  // a build without the tool says so once
    const int generation = ++auth_generation_;
    set_badge(SignIn::Pending, QString("Проверка…"));
    jobs_.run([store = store_] { return store->is_logged_in(); },
                  [this, generation](std::optional<std::pair<bool, QString>> result, std::exception_ptr) {
                      login_checked(result.value_or(std::make_pair(false, QString())), generation);
                  });
}

void AppleId::login_checked(const std::pair<bool, QString>& result, int generation) {
    if (stale(generation)) return;
    const auto& [signed_in, who] = result;
    signed_in_var.set(signed_in);
    if (signed_in && who.contains('@') && email_source_var.get() != EmailSource::Manual) {
        email_var.set(who);
        email_source_var.set(EmailSource::Session);
        hint_var.set(HINT_SESSION);
    } else if (email_source_var.get() != EmailSource::Device && email_source_var.get() != EmailSource::Manual &&
               email_source_var.get() != EmailSource::Session) {
        const QString saved = store_ ? store_->saved_account_email() : QString();
        if (!saved.isEmpty()) {
            email_var.set(saved);
            email_source_var.set(EmailSource::Saved);
            hint_var.set(HINT_SAVED);
        }
    }
    account_email_var.set(signed_in && who.contains('@') ? who : QString());
    if (signed_in)
        set_badge(SignIn::SignedIn, who.isEmpty() ? QString("Выполнен вход") : QString("Выполнен вход: %1").arg(who));
    else
        set_badge(SignIn::SignedOut);
}

bool AppleId::stale(int generation) const { return generation != auth_generation_ || jobs_.closing(); }

void AppleId::mark_email_manual() {
    email_source_var.set(EmailSource::Manual);
    hint_var.set("Логин введён вручную. TARVISK сохранит только email после подтверждения входа.");
}

void AppleId::email_from_device(std::optional<QString> email, std::exception_ptr error) {
    const auto source = email_source_var.get();
    if (error || !email || email->isEmpty() || source == EmailSource::Manual || source == EmailSource::Session) return;
    email_var.set(*email);
    email_source_var.set(EmailSource::Device);
    hint_var.set("Логин Apple ID подставлен с подключённого iPhone.");
}

}  // namespace workflow
