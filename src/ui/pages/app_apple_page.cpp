// The Apple ID page, the device-service check and the way to Apple's
// "Apple Devices" app.
#include <QApplication>
#include <QGridLayout>
#include <array>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app.h"
#include "app_widgets.h"
#include "device.h"
#include "error_log.h"
#include "ui_fonts.h"

namespace app {
namespace {

const char* const APPLE_DEVICES_ADDRESSES[] = {
    "ms-windows-store://pdp/?ProductId=9NP83LWLPZ9K",
    "https://apps.microsoft.com/detail/9NP83LWLPZ9K",
};
const char* const APPLE_SITE = "https://www.apple.com/itunes/";

}  // namespace

void App::_build_apple_page(QWidget* area) {
    QWidget* content = _new_page(area, Page::AppleId, "Apple ID", "Войдите, чтобы загружать ранее полученные приложения из App Store");

    _apple_columns = new QWidget(content);
    _apple_columns->setObjectName("apple_columns");
    auto* grid = new QGridLayout(_apple_columns);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(16);
    grid->setColumnStretch(0, 3);
    grid->setColumnStretch(1, 2);
    grid->setRowStretch(0, 1);
    // The cards take the page's spare height.
    static_cast<QVBoxLayout*>(content->layout())->addWidget(_apple_columns, 1);

    // Sign-in card.
    _apple_login_card = new QFrame(_apple_columns);
    _apple_login_card->setObjectName("apple_login_card");
    _apple_login_card->setProperty("kind", "card");
    grid->addWidget(_apple_login_card, 0, 0);
    auto* column = new QVBoxLayout(_apple_login_card);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(0);

    _icloud_image = _load_icloud_icon(64, options_.platform);
    QLabel* icon;
    if (_icloud_image) {
        icon = new QLabel(_apple_login_card);
        icon->setTextFormat(Qt::PlainText);
        icon->setPixmap(*_icloud_image);
        icon->setFixedSize(64, 64);
    } else {
        icon = make_label(_apple_login_card, "●", ON_ACCENT, ui_fonts::font(19));
        icon->setFixedSize(44, 44);
        icon->setAlignment(Qt::AlignCenter);
        icon->setStyleSheet(QString("background: %1; color: %2; border-radius: 12px;").arg(ACCENT, ON_ACCENT));
    }
    icon->setObjectName("apple_icon");
    column->addWidget(icon, 0, Qt::AlignLeft);
    column->addSpacing(16);
    column->addWidget(make_label(_apple_login_card, "Вход в Apple ID", TEXT, ui_fonts::font(20, true)));
    column->addSpacing(8);
    auto* privacy = make_label(_apple_login_card,
                               "Пароль используется только во время входа и не сохраняется Tarvisk.", TEXT2, font_small);
    _register_wrap(privacy);
    column->addWidget(privacy);
    apple_no_tool_note = make_label(_apple_login_card, STORE_NO_TOOL_TEXT, TEXT2, font_small, "apple_no_tool_note");
    _register_wrap(apple_no_tool_note);
    apple_no_tool_note->setContentsMargins(0, 8, 0, 0);
    apple_no_tool_note->hide();
    column->addWidget(apple_no_tool_note);
    // Signed out, the form; signed in, the account in its place.
    column->addSpacing(24);
    _apple_form = new QWidget(_apple_login_card);
    _apple_form->setObjectName("apple_form");
    column->addWidget(_apple_form);
    _build_apple_account(column);
    column = new QVBoxLayout(_apple_form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(make_label(_apple_form, "EMAIL APPLE ID", TEXT3, ui_fonts::font(10, true)));
    column->addSpacing(8);
    email_entry = new QLineEdit(_apple_form);
    email_entry->setObjectName("email_entry");
    email_entry->setFixedHeight(42);
    email_entry->setFont(font);
    email_entry->setPlaceholderText("name@icloud.com");
    column->addWidget(email_entry);
    column->addSpacing(8);
    auto* hint = make_label(_apple_form, {}, TEXT3, ui_fonts::font(10), "apple_id_hint");
    _register_wrap(hint);
    apple_id().hint_var.subscribe([hint = QPointer<QLabel>(hint)](const QString& text) {
        if (hint) hint->setText(text);
    });
    // A remembered e-mail arrives with the App Store module; until then the field starts empty.
    apple_id().hint_var.set(apple_id().email_var.get().isEmpty() ? "Логин подставится из активной сессии или подключённого iPhone."
                                                    : "Последний подтверждённый логин подставлен автоматически.");
    column->addWidget(hint);
    column->addSpacing(16);
    column->addWidget(make_label(_apple_form, "ПАРОЛЬ", TEXT3, ui_fonts::font(10, true)));
    column->addSpacing(8);
    password_entry = new QLineEdit(_apple_form);
    password_entry->setObjectName("password_entry");
    password_entry->setFixedHeight(42);
    password_entry->setFont(font);
    password_entry->setEchoMode(QLineEdit::Password);
    // "•" for every character, whatever the style's own mask is.
    password_entry->setStyleSheet("lineedit-password-character: 8226;");
    column->addWidget(password_entry);
    column->addSpacing(24);
    login_btn = make_button(_apple_form, "Продолжить  →", "primary", font_btn_bold, 0, 42, "login_btn");
    column->addWidget(login_btn);
    column = static_cast<QVBoxLayout*>(_apple_login_card->layout());
    column->addSpacing(16);
    login_badge = make_label(_apple_login_card, {}, TEXT2, font_badge, "login_badge");
    login_badge->setFixedHeight(30);
    column->addWidget(login_badge);
    column->addStretch(1);

    // Trust card.
    _apple_trust = new QFrame(_apple_columns);
    _apple_trust->setObjectName("apple_trust");
    _apple_trust->setProperty("kind", "card");
    grid->addWidget(_apple_trust, 0, 1);
    auto* trust = new QVBoxLayout(_apple_trust);
    trust->setContentsMargins(24, 24, 24, 24);
    trust->setSpacing(0);
    trust->addWidget(make_label(_apple_trust, "Ваши данные в безопасности", TEXT, ui_fonts::font(16, true)));
    trust->addSpacing(16);
    const std::array<std::array<const char*, 3>, 3> points{{
        {"01", "Пароль не сохраняется", "Используется только во время входа"},
        {"02", "Поддержка 2FA", "Код запрашивается отдельным окном"},
        {"03", "Всё остаётся на ПК", "Нет передачи на серверы Tarvisk"},
    }};
    for (std::size_t i = 0; i < points.size(); ++i) {
        auto* row = new QHBoxLayout;
        row->setSpacing(0);
        auto* number = make_label(_apple_trust, points[i][0], ACCENT, ui_fonts::font(10, true));
        number->setFixedWidth(28);
        number->setContentsMargins(0, 2, 0, 0);
        row->addWidget(number, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(make_label(_apple_trust, points[i][1], TEXT, ui_fonts::font(12)));
        texts->addWidget(make_label(_apple_trust, points[i][2], TEXT3, ui_fonts::font(10)));
        row->addLayout(texts, 1);
        trust->addLayout(row);
        if (i + 1 < points.size()) trust->addSpacing(12);
    }
    trust->addStretch(1);
    trust->addSpacing(16);
    auto* note = new QFrame(_apple_trust);
    note->setProperty("kind", "note");
    auto* note_row = new QHBoxLayout(note);
    note_row->setContentsMargins(12, 12, 12, 12);
    auto* note_text = make_label(note,
                                 "Tarvisk запоминает только адрес почты последнего входа: он хранится локально на этом "
                                 "ПК и подставляется в форму автоматически.",
                                 TEXT2, ui_fonts::font(10));
    _register_wrap(note_text);
    note_row->addWidget(note_text);
    trust->addWidget(note);
}

void App::_build_apple_account(QVBoxLayout* card) {
    _apple_account = new QWidget(_apple_login_card);
    _apple_account->setObjectName("apple_account");
    card->addWidget(_apple_account);
    auto* column = new QVBoxLayout(_apple_account);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* row = new QHBoxLayout;
    row->setSpacing(16);
    _apple_account_initial = make_label(_apple_account, {}, ON_ACCENT, ui_fonts::font(18, true), "apple_account_initial");
    _apple_account_initial->setFixedSize(48, 48);
    _apple_account_initial->setAlignment(Qt::AlignCenter);
    _apple_account_initial->setStyleSheet(QString("background: %1; color: %2; border-radius: 24px;").arg(ACCENT, ON_ACCENT));
    row->addWidget(_apple_account_initial, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    _apple_account_name = make_label(_apple_account, {}, TEXT, ui_fonts::font(16, true), "apple_account_name");
    texts->addWidget(_apple_account_name);
    _apple_account_email = make_label(_apple_account, {}, TEXT2, font, "apple_account_email");
    _apple_account_email->setTextInteractionFlags(Qt::TextSelectableByMouse);
    texts->addWidget(_apple_account_email);
    row->addLayout(texts, 1);
    column->addLayout(row);
    column->addSpacing(16);
    auto* note = make_label(_apple_account,
                            "Приложения, полученные этим Apple ID, можно скачать и установить на странице «Медиатека».",
                            TEXT2, font_small);
    _register_wrap(note);
    column->addWidget(note);
    column->addSpacing(24);
    logout_btn = make_button(_apple_account, "Выйти", "secondary", font_btn, 120, 42, "logout_btn");
    column->addWidget(logout_btn, 0, Qt::AlignLeft);
    _apple_account->hide();
}

void App::_show_apple_account(bool signed_in) {
    if (!_apple_form || !_apple_account) return;
    const QString& account = apple_id().account_email_var.get();
    const QString email = account.isEmpty() ? apple_id().email_var.get() : account;
    // The holder's name where Apple gave one; the e-mail always.
    const QString name = signed_in && store ? store->account_name() : QString();
    _apple_account_name->setText(name.isEmpty() ? QString("Вход выполнен") : name);
    _apple_account_email->setText(email);
    const QString initial_of = name.isEmpty() ? email : name;
    _apple_account_initial->setText(initial_of.isEmpty() ? QString("●") : initial_of.left(1).toUpper());
    // Focus inside the part that goes away follows to the part that comes, not to nowhere.
    // The window's own focus: it may not be active again yet after the code box closed.
    QWidget* focused = root ? root->focusWidget() : nullptr;
    const bool focus_leaving = focused && (signed_in ? _apple_form : _apple_account)->isAncestorOf(focused);
    _apple_form->setVisible(!signed_in);
    _apple_account->setVisible(signed_in);
    if (focus_leaving) (signed_in ? static_cast<QWidget*>(logout_btn) : email_entry)->setFocus(Qt::OtherFocusReason);
}

void App::_check_apple_service() {
    _run_named(
        "tarvisk-apple-service",
        [] {
            try {
                return device::apple_service_available();
            } catch (...) {
                return true;  // a failing check must not raise a false alarm
            }
        },
        [this](std::optional<bool> present, std::exception_ptr) { _apple_service_checked(present.value_or(true)); });
}

void App::_apple_service_checked(bool present) {
    if (!apple_warning || closing()) return;
    if (present) {
        apple_warning->hide();
        return;
    }
    if (apple_warning->isVisible() || !apple_warning->isHidden()) return;
    // Back at the top of its column, above the first card.
    auto* column = static_cast<QVBoxLayout*>(_install_left->layout());
    column->removeWidget(apple_warning);
    column->insertWidget(0, apple_warning);
    apple_warning->show();
}

void App::_open_apple_devices() {
    for (const char* address : APPLE_DEVICES_ADDRESSES) {
        bool opened = false;
        try {
            opened = url_opener && url_opener(QUrl(address));
        } catch (...) {
            opened = false;
        }
        if (opened) return;
    }
    dialogs().info(root, "Apple Devices",
                   QString("Откройте Microsoft Store и найдите приложение «Apple Devices» — или установите iTunes с "
                           "сайта %1.")
                       .arg(APPLE_SITE));
}

}  // namespace app
