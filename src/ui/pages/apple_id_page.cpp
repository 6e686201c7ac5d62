// The Apple ID page: the sign-in card and the card on the user's data.
#include "ui/pages/apple_id_page.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <array>

#include "ui/assets.h"
#include "ui/style.h"
#include "ui/widgets.h"
#include "ui/palette.h"
#include "ui/ui_focus.h"
#include "ui/ui_keys.h"

namespace app {

AppleIdPage::AppleIdPage(QWidget* content, const PageKit& kit, workflow::AppleId& apple_id)
    : QWidget(content), jobs_(kit.jobs), activity_(kit.activity), dialogs_(kit.dialogs), apple_id_(apple_id), fonts_(kit.fonts), platform_(kit.platform),
      store_available_(kit.store_available), store_present_(kit.store_present) {
    setObjectName("apple_columns");
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(16);
    grid->setColumnStretch(0, 3);
    grid->setColumnStretch(1, 2);
    grid->setRowStretch(0, 1);
    // The cards take the page's spare height.
    static_cast<QVBoxLayout*>(content->layout())->addWidget(this, 1);
    build_sign_in_card(grid);
    build_trust_card(grid);
    bind();
    // A page built after start-up comes up in the state the window is in. Without
    // the tool the missing actions are explained calmly (the tampering message
    // stays for a real mismatch); without the store at all they are only off.
    if (!store_available_) disable_store(store_present_);
    set_busy(activity_.busy());
    show_sign_in(apple_id_.badge_var.get());
}

void AppleIdPage::build_sign_in_card(QGridLayout* grid) {
    login_card_ = new QFrame(this);
    login_card_->setObjectName("apple_login_card");
    login_card_->setProperty("kind", "card");
    grid->addWidget(login_card_, 0, 0);
    auto* column = new QVBoxLayout(login_card_);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(0);

    QLabel* icon;
    if (auto image = _load_icloud_icon(64, platform_)) {
        icon = new QLabel(login_card_);
        icon->setTextFormat(Qt::PlainText);
        icon->setPixmap(*image);
        icon->setFixedSize(64, 64);
    } else {
        icon = make_label(login_card_, "●", ON_ACCENT, ui_fonts::font(19));
        icon->setFixedSize(44, 44);
        icon->setAlignment(Qt::AlignCenter);
        icon->setStyleSheet(QString("background: %1; color: %2; border-radius: 12px;").arg(ACCENT, ON_ACCENT));
    }
    icon->setObjectName("apple_icon");
    column->addWidget(icon, 0, Qt::AlignLeft);
    column->addSpacing(16);
    column->addWidget(make_label(login_card_, "Вход в Apple ID", TEXT, ui_fonts::font(20, true)));
    column->addSpacing(8);
    auto* privacy = make_label(login_card_, "Пароль используется только во время входа и не сохраняется Tarvisk.",
                               TEXT2, fonts_.small);
    wrap_label(privacy);
    column->addWidget(privacy);
    no_tool_note_ = make_label(login_card_, STORE_NO_TOOL_TEXT, TEXT2, fonts_.small, "apple_no_tool_note");
    wrap_label(no_tool_note_);
    no_tool_note_->setContentsMargins(0, 8, 0, 0);
    no_tool_note_->hide();
    column->addWidget(no_tool_note_);
    // Signed out, the form; signed in, the account in its place.
    column->addSpacing(24);
    build_form(column);
    build_account(column);
    column->addSpacing(16);
    badge_ = make_label(login_card_, {}, TEXT2, fonts_.badge, "login_badge");
    badge_->setFixedHeight(30);
    column->addWidget(badge_);
    column->addStretch(1);
}

void AppleIdPage::build_form(QVBoxLayout* card) {
    form_ = new QWidget(login_card_);
    form_->setObjectName("apple_form");
    card->addWidget(form_);
    auto* column = new QVBoxLayout(form_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(make_label(form_, "EMAIL APPLE ID", TEXT3, ui_fonts::font(10, true)));
    column->addSpacing(8);
    email_entry_ = new QLineEdit(form_);
    email_entry_->setObjectName("email_entry");
    email_entry_->setAccessibleName("Email Apple ID");
    email_entry_->setFixedHeight(42);
    email_entry_->setFont(fonts_.body);
    email_entry_->setPlaceholderText("name@icloud.com");
    set_field_texts(email_entry_, TEXT, TEXT3);
    column->addWidget(email_entry_);
    column->addSpacing(8);
    auto* hint = make_label(form_, {}, TEXT3, ui_fonts::font(10), "apple_id_hint");
    wrap_label(hint);
    auto& apple_id = apple_id_;
    bind_label(apple_id.hint_var, hint);
    column->addWidget(hint);
    column->addSpacing(16);
    column->addWidget(make_label(form_, "ПАРОЛЬ", TEXT3, ui_fonts::font(10, true)));
    column->addSpacing(8);
    password_entry_ = new QLineEdit(form_);
    password_entry_->setObjectName("password_entry");
    password_entry_->setAccessibleName("Пароль Apple ID");
    password_entry_->setFixedHeight(42);
    password_entry_->setFont(fonts_.body);
    set_field_texts(password_entry_, TEXT, TEXT3);
    password_entry_->setEchoMode(QLineEdit::Password);
    // "•" for every character, whatever the style's own mask is.
    password_entry_->setStyleSheet("lineedit-password-character: 8226;");
    column->addWidget(password_entry_);
    column->addSpacing(24);
    login_btn_ = make_button(form_, "Продолжить  →", "primary", fonts_.button_bold, 0, 42, "login_btn");
    column->addWidget(login_btn_);
}

void AppleIdPage::build_account(QVBoxLayout* card) {
    account_ = new QWidget(login_card_);
    account_->setObjectName("apple_account");
    card->addWidget(account_);
    auto* column = new QVBoxLayout(account_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* row = new QHBoxLayout;
    row->setSpacing(16);
    account_initial_ = make_label(account_, {}, ON_ACCENT, ui_fonts::font(18, true), "apple_account_initial");
    account_initial_->setFixedSize(48, 48);
    account_initial_->setAlignment(Qt::AlignCenter);
    account_initial_->setStyleSheet(QString("background: %1; color: %2; border-radius: 24px;").arg(ACCENT, ON_ACCENT));
    row->addWidget(account_initial_, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    account_name_ = make_label(account_, {}, TEXT, ui_fonts::font(16, true), "apple_account_name");
    texts->addWidget(account_name_);
    account_email_ = make_label(account_, {}, TEXT2, fonts_.body, "apple_account_email");
    account_email_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    texts->addWidget(account_email_);
    row->addLayout(texts, 1);
    column->addLayout(row);
    column->addSpacing(16);
    auto* note = make_label(account_,
                            "Приложения, полученные этим Apple ID, можно скачать и установить на странице «Медиатека».",
                            TEXT2, fonts_.small);
    wrap_label(note);
    column->addWidget(note);
    column->addSpacing(24);
    logout_btn_ = make_button(account_, "Выйти", "secondary", fonts_.button, 120, 42, "logout_btn");
    column->addWidget(logout_btn_, 0, Qt::AlignLeft);
    account_->hide();
}

void AppleIdPage::build_trust_card(QGridLayout* grid) {
    trust_card_ = new QFrame(this);
    trust_card_->setObjectName("apple_trust");
    trust_card_->setProperty("kind", "card");
    grid->addWidget(trust_card_, 0, 1);
    auto* trust = new QVBoxLayout(trust_card_);
    trust->setContentsMargins(24, 24, 24, 24);
    trust->setSpacing(0);
    trust->addWidget(make_label(trust_card_, "Ваши данные в безопасности", TEXT, ui_fonts::font(16, true)));
    trust->addSpacing(16);
    const std::array<std::array<const char*, 3>, 3> points{{
        // ipatool's session holds the password (Keychain, Secret Service or its file): said as it is.
        {"01", "Пароль хранит только ipatool", "В своей сессии на этом ПК; выход её удаляет"},
        {"02", "Поддержка 2FA", "Код запрашивается отдельным окном"},
        {"03", "Всё остаётся на ПК", "Нет передачи на серверы Tarvisk"},
    }};
    for (std::size_t i = 0; i < points.size(); ++i) {
        auto* row = new QHBoxLayout;
        row->setSpacing(0);
        auto* number = make_label(trust_card_, points[i][0], ACCENT, ui_fonts::font(10, true));
        number->setFixedWidth(28);
        number->setContentsMargins(0, 2, 0, 0);
        row->addWidget(number, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(make_label(trust_card_, points[i][1], TEXT, ui_fonts::font(12)));
        texts->addWidget(make_label(trust_card_, points[i][2], TEXT3, ui_fonts::font(10)));
        row->addLayout(texts, 1);
        trust->addLayout(row);
        if (i + 1 < points.size()) trust->addSpacing(12);
    }
    trust->addStretch(1);
    trust->addSpacing(16);
    auto* note = new QFrame(trust_card_);
    note->setProperty("kind", "note");
    auto* note_row = new QHBoxLayout(note);
    note_row->setContentsMargins(12, 12, 12, 12);
    auto* note_text = make_label(note,
                                 "Tarvisk запоминает только адрес почты последнего входа: он хранится локально на этом "
                                 "ПК и подставляется в форму автоматически.",
                                 TEXT2, ui_fonts::font(10));
    wrap_label(note_text);
    note_row->addWidget(note_text);
    trust->addWidget(note);
}

void AppleIdPage::bind() {
    auto& apple_id = apple_id_;
    bind_field(apple_id.email_var, email_entry_, jobs_.guarded([&apple_id](const QString& text) { apple_id.type_email(text); }));
    bind_field(apple_id.password_var, password_entry_,
               jobs_.guarded([&apple_id](const QString& text) { apple_id.type_password(text); }));
    auto sign_in = jobs_.guarded([&apple_id] { apple_id.login(); });
    QObject::connect(login_btn_, &QPushButton::clicked, login_btn_, sign_in);
    QObject::connect(password_entry_, &QLineEdit::returnPressed, password_entry_, sign_in);
    on_click(jobs_, logout_btn_, [&apple_id] { apple_id.logout(); });
    email_entry_->installEventFilter(new ui_keys::KeyAction(
        email_entry_, 0, jobs_.guarded([&apple_id] { apple_id.mark_email_manual(); }), /*on_release=*/true));
    apple_id.badge_var.subscribe(this, [this](const workflow::LoginBadge& badge) { show_sign_in(badge); });
    // The sign-in the user started ended without success: they type the
    // password again, so the keyboard waits in its field.
    apple_id.password_wanted_var.subscribe(this, [this](bool wanted) {
        if (wanted && form_->isVisible() && password_entry_->isEnabled()) password_entry_->setFocus(Qt::OtherFocusReason);
    });
}

bool AppleIdPage::can_sign_out() const {
    // Signing out means something only while signed in.
    return !activity_.busy() && store_available_ && apple_id_.signed_in();
}

void AppleIdPage::disable_store(bool explain) {
    store_available_ = false;
    for (QWidget* w : std::initializer_list<QWidget*>{email_entry_, password_entry_, login_btn_, logout_btn_})
        w->setEnabled(false);
    no_tool_note_->setVisible(explain);
}

void AppleIdPage::set_busy(bool busy) {
    ui_focus::set_enabled_in_place(login_btn_, !busy && store_available_);
    ui_focus::set_enabled_in_place(logout_btn_, can_sign_out());
}

void AppleIdPage::show_sign_in(const workflow::LoginBadge& badge) {
    ui_focus::set_enabled_in_place(logout_btn_, can_sign_out());
    show_account(badge.state == workflow::SignIn::SignedIn);
    const BadgeLook look = badge_look(badge);
    badge_->setText(look.text);
    badge_->setStyleSheet(badge_style(look, 10, 8));
}

void AppleIdPage::show_account(bool signed_in) {
    const auto& apple_id = apple_id_;
    const QString& account = apple_id.account_email_var.get();
    const QString email = account.isEmpty() ? apple_id.email_var.get() : account;
    // The holder's name where Apple gave one; the e-mail always.
    const QString name = signed_in ? apple_id_.account_name() : QString();
    account_name_->setText(name.isEmpty() ? QString("Вход выполнен") : name);
    account_email_->setText(email);
    const QString initial_of = name.isEmpty() ? email : name;
    account_initial_->setText(initial_of.isEmpty() ? QString("●") : initial_of.left(1).toUpper());
    // Focus inside the part that goes away follows to the part that comes, not to nowhere.
    // The window's own focus: it may not be active again yet after the code box closed.
    QWidget* focused = window()->focusWidget();
    // The keyboard parked on the page while the sign-in or sign-out ran
    // (its button was disabled) belongs to the part that comes as well.
    const bool focus_leaving =
        focused && ((signed_in ? form_ : account_)->isAncestorOf(focused) || focused->isAncestorOf(login_card_));
    // The part that comes is shown and given the keyboard before the other
    // goes, so the focus makes one move, not a walk through the window.
    (signed_in ? account_ : form_)->setVisible(true);
    if (focus_leaving) (signed_in ? static_cast<QWidget*>(logout_btn_) : email_entry_)->setFocus(Qt::OtherFocusReason);
    (signed_in ? form_ : account_)->setVisible(false);
}

void AppleIdPage::arrange(bool compact) {
    auto* grid = static_cast<QGridLayout*>(layout());
    grid->removeWidget(login_card_);
    grid->removeWidget(trust_card_);
    grid->setColumnStretch(0, 3);
    grid->setColumnStretch(1, compact ? 0 : 2);
    grid->setRowStretch(0, compact ? 0 : 1);
    grid->setHorizontalSpacing(compact ? 0 : 16);
    grid->setVerticalSpacing(compact ? 12 : 0);
    grid->setContentsMargins(0, 0, 0, compact ? 4 : 0);
    if (compact) {
        grid->addWidget(login_card_, 0, 0, Qt::AlignTop);
        grid->addWidget(trust_card_, 1, 0, Qt::AlignTop);
    } else {
        grid->addWidget(login_card_, 0, 0);
        grid->addWidget(trust_card_, 0, 1);
    }
}

}  // namespace app
