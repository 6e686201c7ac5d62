#pragma once
// The Apple ID page: the sign-in card (the form signed out, the account
// signed in, the badge under both) beside the card on what happens to the
// user's data; bound to the working layer's Apple ID values.

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include "features/apple_id.h"
#include "ui/pages/page_kit.h"
#include "features/activity.h"
#include "features/apple_id.h"
#include "features/devices.h"
#include "features/install.h"
#include "features/library.h"
#include "features/work_jobs.h"

class QGridLayout;
class QVBoxLayout;

namespace app {

class AppleIdPage final : public QWidget {
public:
    // Takes the free height of `content`, the page's column under its header.
    AppleIdPage(QWidget* content, const PageKit& kit, workflow::AppleId& apple_id);

    void set_busy(bool busy);
    // Narrow: the cards one above the other.
    void arrange(bool compact);

private:
    void build_sign_in_card(QGridLayout* grid);
    void build_form(QVBoxLayout* card);
    void build_account(QVBoxLayout* card);
    void build_trust_card(QGridLayout* grid);
    void bind();
    // This build cannot reach the App Store: everything here is disabled,
    // and with `explain` a calm line says why.
    void disable_store(bool explain);
    // The sign-in state: the badge, and the form or the account.
    void show_sign_in(const workflow::LoginBadge& badge);
    void show_account(bool signed_in);
    bool can_sign_out() const;

    workflow::Jobs& jobs_;
    workflow::Activity& activity_;
    dialogs::Dialogs& dialogs_;
    workflow::AppleId& apple_id_;
    const ui_fonts::Fonts& fonts_;
    platform::Platform platform_;
    bool store_available_;
    bool store_present_ = false;
    QFrame* login_card_ = nullptr;
    QFrame* trust_card_ = nullptr;
    QLabel* no_tool_note_ = nullptr;
    QWidget* form_ = nullptr;
    QLineEdit* email_entry_ = nullptr;
    QLineEdit* password_entry_ = nullptr;
    QPushButton* login_btn_ = nullptr;
    QWidget* account_ = nullptr;
    QLabel* account_initial_ = nullptr;
    QLabel* account_name_ = nullptr;
    QLabel* account_email_ = nullptr;
    QPushButton* logout_btn_ = nullptr;
    QLabel* badge_ = nullptr;
};

}  // namespace app
