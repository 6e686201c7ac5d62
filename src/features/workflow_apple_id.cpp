// The Apple ID page's work: signing in (with the two-factor code), signing
// out, the start-up session check, and which e-mail the field shows.
#include "workflow.h"

#include <QRegularExpression>

#include "app_search.h"
#include "store.h"

namespace workflow {
namespace {

const char* const HINT_SESSION = "Логин подставлен из активной сессии Apple ID.";
const char* const HINT_SAVED = "Последний подтверждённый логин подставлен автоматически.";

}  // namespace

// Gives the field a first value from the store. Marking it Saved, not Manual, lets the session
// check replace it later with the e-mail of the live session.
void Controller::_email_from_saved_at_start() {
    if (!store) return;
    const QString saved = store->saved_account_email();
    if (saved.isEmpty()) return;
    email_var.set(saved);
    _email_source = workflow::EmailSource::Saved;
    _set_email_hint(HINT_SAVED);
}

void Controller::login_store() {
    if (_busy || !store) return;
    // Only the login is trimmed; the password is taken exactly as typed, since spaces may belong
    // to it.
    const QString typed = email_var.get().trimmed();
    const QString password = password_var.get();
    if (typed.isEmpty() || password.isEmpty()) {
        dialogs().warning(dialogs::MAIN_WINDOW, "Вход в Apple ID", "Введите email и пароль Apple ID.");
        return;
    }
    // An empty result means the login can't be used. Returning here leaves the field, the password
    // and the generation untouched, so the user can correct it and try again.
    const QString email = store::normalize_account_email(typed);
    if (email.isEmpty()) {
        dialogs().warning(dialogs::MAIN_WINDOW, "Вход в Apple ID", "Проверьте логин Apple ID.");
        return;
    }
    email_var.set(email);
    _email_source = workflow::EmailSource::Manual;
    // Each sign-in, sign-out and session check takes a new number, and a result carrying an older
    // one is dropped. If the start-up check runs as 1 and the user signs in as 2, the check's late
    // answer no longer matches and can't overwrite the sign-in.
    const int generation = ++_auth_generation;
    password_var.set(QString());  // the password lives on only in the running sign-in
    _set_login_badge(workflow::SignIn::Pending, QString("Вход…"));
    _set_busy(true, QString("Вход в Apple ID…"));
    _start_login(email, password, std::nullopt, generation);
}

// Runs one attempt: first without a code, then again from _ask_auth_code with one. Both attempts
// keep the same generation, because they belong to one sign-in. The job copies the store's shared
// pointer, so the store outlives the call even if the controller lets go of it.
void Controller::_start_login(const QString& email, const QString& password, const std::optional<QString>& code,
                       int generation) {
    _run_bg(
        [store = store, email, password, code, status = _store_login_status_from_thread()] {
            store->login(email, password, code, status);
        },
        [this, email, password, generation](std::optional<std::monostate>, std::exception_ptr error) {
            _login_done(email, password, error, generation);
        });
}

// The returned function is called on the job's thread. It holds a job handle instead of the
// controller, and the text reaches the status line through the poster.
std::function<void(const QString&)> Controller::_store_login_status_from_thread() {
    return [job = _job_handle()](const QString& text) { job.status(text); };
}

// Ends an attempt in one of three ways: signed in, asking for a code and starting over, or signed
// out with an error box. The password is passed along only so that a retry with a code can use it,
// as the field has already been cleared.
void Controller::_login_done(const QString& email, const QString& password, std::exception_ptr error, int generation) {
    if (generation != _auth_generation || _closing) return;
    if (!error) {
        _logged_in = true;
        _account_email = email;
        email_var.set(email);
        _email_source = workflow::EmailSource::Session;
        _set_email_hint(HINT_SESSION);
        // Free first, so the account's Выйти can take the keyboard from the form that goes.
        _set_busy(false, QString("Вход в Apple ID выполнен."));
        _set_login_badge(workflow::SignIn::SignedIn, QString("Выполнен вход: %1").arg(email));
        return;
    }
    try {
        // Rethrowing sorts the error by type: the two code errors lead to another question, and
        // anything else falls through to the common failure below.
        std::rethrow_exception(error);
    } catch (const store::WrongAuthCode&) {
        // Said first, then a fresh code is asked for.
        _set_busy(false, QString("Код не подошёл."));
        dialogs().error(dialogs::MAIN_WINDOW, "Ошибка входа в Apple ID", error_text(error));
        // The state is checked again because closing or a newer operation may have come while the
        // box was open.
        if (generation != _auth_generation || _closing) return;
        _ask_auth_code(email, password, generation);
        return;
    } catch (const store::NeedAuthCode&) {
        // No status is given, so the line keeps the last text while the question is open.
        _set_busy(false);
        _ask_auth_code(email, password, generation);
        return;
    } catch (...) {
    }
    _logged_in = false;
    const QString saved = store ? store->saved_account_email() : QString();
    const QString field = email_var.get().trimmed();
    // The field counts as the saved login even if it differs only by what fold_case evens out.
    // Otherwise an empty field becomes None and any other text Manual, which keeps the session
    // check from replacing it.
    if (!saved.isEmpty() && !field.isEmpty() && app_search::fold_case(saved) == app_search::fold_case(field)) {
        _email_source = workflow::EmailSource::Saved;
        _set_email_hint("Логин сохранён локально; пароль и код 2FA не сохраняются.");
    } else {
        _email_source = field.isEmpty() ? workflow::EmailSource::None : workflow::EmailSource::Manual;
    }
    _set_login_badge(workflow::SignIn::SignedOut);
    _set_busy(false, QString("Не удалось войти в Apple ID."));
    dialogs().error(dialogs::MAIN_WINDOW, "Ошибка входа в Apple ID", error_text(error));
}

void Controller::_ask_auth_code(const QString& email, const QString& password, int generation) {
    // Exactly six ASCII digits pass. The answer is trimmed first, so " 123456 " is accepted, while
    // "12345" and "123 456" bring the warning and the question again.
    static const QRegularExpression six_digits("^[0-9]{6}$");
    for (;;) {
        const auto answer =
            dialogs().ask_code(dialogs::MAIN_WINDOW, "Двухфакторная аутентификация", "Введите 6-значный код из SMS/уведомления:");
        if (_closing) return;
        // A cancelled and a blank answer both end the sign-in. The busy state was already left
        // before the question, so only the badge and the status need resetting.
        if (!answer || answer->trimmed().isEmpty()) {
            _set_login_badge(workflow::SignIn::SignedOut);
            status_var.set("Вход отменён: код подтверждения не введён.");
            return;
        }
        const QString code = answer->trimmed();
        if (six_digits.match(code).hasMatch()) {
            _set_login_badge(workflow::SignIn::Pending, QString("Проверка…"));
            _set_busy(true, QString("Проверка кода подтверждения…"));
            _start_login(email, password, code, generation);
            return;
        }
        dialogs().warning(dialogs::MAIN_WINDOW, "Проверьте код", "Код должен состоять ровно из 6 цифр.");
    }
}

void Controller::logout_store() {
    if (_busy || !store || !_logged_in) return;
    // The closing flag is read after the answer, since the window may start to close while the
    // question is open.
    if (!dialogs().ask_yes_no(dialogs::MAIN_WINDOW, "Выйти из Apple ID?",
                              "Tarvisk завершит сессию Apple ID на этом компьютере. Чтобы снова скачивать из App Store, "
                              "нужно будет войти с паролем и кодом.") ||
        _closing)
        return;
    const int generation = ++_auth_generation;
    _set_busy(true, QString("Выход из Apple ID…"));
    _run_bg([store = store] { store->logout(); },
            [this, generation](std::optional<std::monostate>, std::exception_ptr error) {
                _logout_done(error, generation);
            });
}

void Controller::_logout_done(std::exception_ptr error, int generation) {
    if (generation != _auth_generation || _closing) return;
    // A failed sign-out changes nothing but the busy state and the status: the session still
    // counts as signed in, and its e-mail stays.
    if (error) {
        _set_busy(false, QString("Не удалось выйти из Apple ID."));
        dialogs().error(dialogs::MAIN_WINDOW, "Ошибка выхода", error_text(error));
        return;
    }
    _logged_in = false;
    _account_email.clear();
    // Read before the field is cleared, because the hint mentions the password only if there was
    // one to remove.
    const bool had_password = !password_var.get().isEmpty();
    password_var.set(QString());
    // The e-mail stays in the field for the next sign-in. With an empty field, its source and hint
    // are left as they are.
    if (!email_var.get().trimmed().isEmpty()) {
        _email_source = workflow::EmailSource::Saved;
        _set_email_hint(had_password ? "Логин сохранён для следующего входа; пароль удалён из поля."
                                     : "Логин сохранён для следующего входа.");
    }
    _set_login_badge(workflow::SignIn::SignedOut);
    _set_busy(false, QString("Выход из Apple ID выполнен."));
}

void Controller::check_store_login() {
    // The generation is 0 only until the first check, sign-in or sign-out, so this check runs at
    // most once and never competes with something the user has started.
    if (!store || !store->has_tool() || _auth_generation != 0) return;  // a build without the tool says so once
    const int generation = ++_auth_generation;
    _set_login_badge(workflow::SignIn::Pending, QString("Проверка…"));
    _run_bg([store = store] { return store->is_logged_in(); },
            [this, generation](std::optional<std::pair<bool, QString>> result, std::exception_ptr) {
                // A failed check has no result and is treated as signed out with no name; its
                // error is not shown.
                _store_login_checked(result.value_or(std::make_pair(false, QString())), generation);
            });
}

void Controller::_store_login_checked(const std::pair<bool, QString>& result, int generation) {
    if (generation != _auth_generation || _closing) return;
    const auto& [signed_in, who] = result;
    _logged_in = signed_in;
    // The session's e-mail replaces the field unless the user typed one. A name without "@" is no
    // e-mail and never goes into the field.
    if (signed_in && who.contains('@') && _email_source != workflow::EmailSource::Manual) {
        email_var.set(who);
        _email_source = workflow::EmailSource::Session;
        _set_email_hint(HINT_SESSION);
    } else if (_email_source != workflow::EmailSource::Device && _email_source != workflow::EmailSource::Manual && _email_source != workflow::EmailSource::Session) {
        const QString saved = store ? store->saved_account_email() : QString();
        if (!saved.isEmpty()) {
            email_var.set(saved);
            _email_source = workflow::EmailSource::Saved;
            _set_email_hint(HINT_SAVED);
        }
    }
    // The badge below shows any name the store gave, but only one with "@" is kept as the
    // account's e-mail.
    _account_email = signed_in && who.contains('@') ? who : QString();
    if (signed_in)
        _set_login_badge(workflow::SignIn::SignedIn, who.isEmpty() ? QString("Выполнен вход") : QString("Выполнен вход: %1").arg(who));
    else
        _set_login_badge(workflow::SignIn::SignedOut);
}

}  // namespace workflow
