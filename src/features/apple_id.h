#pragma once
// The Apple ID: signing in with the two-factor code, signing out, the
// start-up session check, and which e-mail the field shows. Its state is
// published as observable values the Apple ID page binds to.

#include <QString>

#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "core/observable.h"
#include "features/dialogs.h"
#include "store/store.h"

namespace workflow {

class Jobs;
class Activity;

// Where the Apple ID page stands with the App Store session.
enum class SignIn { SignedOut, Pending, SignedIn };
// Where the e-mail in the Apple ID field came from; a later source never
// overwrites what the user typed or what the session reported.
enum class EmailSource { None, Saved, Manual, Session, Device };

// What the sign-in badges say: the state, and a text in place of the state's own.
struct LoginBadge {
    SignIn state = SignIn::SignedOut;
    std::optional<QString> text;
};

class AppleId {
public:
    // `store` may be absent: the App Store could not be set up.
    AppleId(Jobs& jobs, Activity& activity, dialogs::Dialogs& dialogs, std::shared_ptr<store::Store> store)
        : jobs_(jobs), activity_(activity), dialogs_(dialogs), store_(std::move(store)) {}
    AppleId(const AppleId&) = delete;
    AppleId& operator=(const AppleId&) = delete;

    // The signed-in account's name as the session holds it; empty without a session or a store.
    QString account_name() const { return store_ ? store_->account_name() : QString(); }

    observable::Published<QString, AppleId> email_var;
    observable::Published<QString, AppleId> password_var;
    // The line under the field saying where the e-mail came from. Whatever
    // set it before the page was built (a session, the phone) stays.
    observable::Published<QString, AppleId> hint_var{QString("Логин подставится из активной сессии или подключённого iPhone.")};
    observable::Published<EmailSource, AppleId> email_source_var{EmailSource::None};
    observable::Published<bool, AppleId> signed_in_var{false};
    // The signed-in account's e-mail, when the tool named it.
    observable::Published<QString, AppleId> account_email_var;
    observable::Published<LoginBadge, AppleId> badge_var;
    // Set when a sign-in ended without success and its password is gone:
    // the next step is typing it again, so the page gives that field the keyboard.
    observable::Published<bool, AppleId> password_wanted_var{false};

    bool signed_in() const { return signed_in_var.get(); }

    void login();
    void logout();
    // Once at start: is there a session already?
    void check_login();
    // A remembered e-mail fills the field when the page is built.
    void fill_saved_email();
    // The user typed into the field: nothing else overwrites it now.
    void mark_email_manual();
    // The fields' text as the user types it.
    void type_email(const QString& text) { email_var.set(text); }
    void type_password(const QString& text) { password_var.set(text); }
    // A build whose App Store actions are missing: the badges say `text`.
    void say_unavailable(const QString& text) { set_badge(SignIn::Pending, text); }
    // The account the connected iPhone is signed in with, read with its lists.
    void email_from_device(std::optional<QString> email, std::exception_ptr error);

private:
    void set_badge(SignIn state, std::optional<QString> text = std::nullopt) {
        badge_var.set({state, std::move(text)});
    }
    void start_login(const QString& email, const QString& password, const std::optional<QString>& code, int generation);
    void login_done(const QString& email, const QString& password, std::exception_ptr error, int generation);
    void ask_auth_code(const QString& email, const QString& password, int generation);
    // The sign-in is over without success: the password is to be typed again.
    void want_password();
    void logout_done(std::exception_ptr error, int generation);
    void login_checked(const std::pair<bool, QString>& result, int generation);
    // Stale answers (of a sign-in replaced by a newer one, or a check overtaken) are dropped.
    bool stale(int generation) const;

    Jobs& jobs_;
    Activity& activity_;
    dialogs::Dialogs& dialogs_;
    std::shared_ptr<store::Store> store_;
    int auth_generation_ = 0;
};

}  // namespace workflow
