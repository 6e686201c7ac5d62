// The sidebar: the brand, the navigation, the animations switch, the
// connected iPhone and the Apple ID badge.
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "ui/sidebar.h"

#include <QPainter>
#include <QPen>

#include "ui/style.h"
#include "features/apple_id.h"
#include "features/work_jobs.h"
#include "ui/palette.h"
#include "update/updater.h"
#include "ui/widgets.h"

namespace app {
namespace {

// "● Подключён · iPhone 15 Pro · iOS 18.1" too wide for the sidebar: the
// state word goes first (the dot already says it), so the model stays readable.
QString without_state_word(const QString& line) {
    const qsizetype separator = line.indexOf(QStringLiteral(" · "));
    if (!line.startsWith(QStringLiteral("● ")) || separator < 0) return {};
    return QStringLiteral("● ") + line.mid(separator + 3);
}

}  // namespace

AnimationSwitch::AnimationSwitch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setText("Плавные анимации");
    setFont(ui_fonts::font(10, true));
    setAttribute(Qt::WA_Hover);
}

QSize AnimationSwitch::sizeHint() const {
    return {TRACK_WIDTH + 10 + fontMetrics().horizontalAdvance(text()), std::max(TRACK_HEIGHT, fontMetrics().height()) + 4};
}

void AnimationSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track(0, (height() - TRACK_HEIGHT) / 2.0, TRACK_WIDTH, TRACK_HEIGHT);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(isChecked() ? ACCENT : LINE));
    painter.drawRoundedRect(track, TRACK_HEIGHT / 2.0, TRACK_HEIGHT / 2.0);
    if (hasFocus()) {  // the window's focus ring, around the track
        // 3:1 against the track inside and the sidebar outside, on or off.
        painter.setPen(QPen(QColor(isChecked() ? TEXT : ACCENT), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(track.adjusted(1, 1, -1, -1), TRACK_HEIGHT / 2.0 - 1, TRACK_HEIGHT / 2.0 - 1);
        painter.setPen(Qt::NoPen);
    }
    const double knob = TRACK_HEIGHT - 6;
    const double x = isChecked() ? track.right() - 3 - knob : track.left() + 3;
    painter.setBrush(QColor(underMouse() ? HOVER_SOFT : TEXT));
    painter.drawEllipse(QRectF(x, track.top() + 3, knob, knob));
    painter.setPen(QColor(TEXT));
    painter.drawText(QRect(TRACK_WIDTH + 10, 0, width() - TRACK_WIDTH - 10, height()), Qt::AlignVCenter | Qt::AlignLeft,
                     text());
}

Sidebar::Sidebar(QWidget* parent, const PageKit& kit, workflow::AppleId& apple_id, bool animations_enabled, Actions actions,
                 std::optional<QPixmap> lockup)
    : QFrame(parent), jobs_(kit.jobs), apple_id_(apple_id), actions_(std::move(actions)) {
    setObjectName("sidebar");
    setFixedWidth(SIDEBAR_WIDTH);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    build_brand(column, std::move(lockup));
    build_navigation(column, kit);
    build_bottom(column, kit, animations_enabled);
    auto& badge = apple_id_.badge_var;
    show_sign_in(badge.get());
    badge.subscribe(this, [this](const workflow::LoginBadge& now) { show_sign_in(now); });
}

void Sidebar::build_brand(QVBoxLayout* column, std::optional<QPixmap> lockup) {
    auto* brand = new QWidget(this);
    auto* brand_layout = new QVBoxLayout(brand);
    brand_layout->setContentsMargins(16, 24, 16, 24);
    brand_layout->setSpacing(0);
    auto caption_lines = [&](QVBoxLayout* into) {
        into->addSpacing(2);
        into->addWidget(make_label(brand, "IPHONE APP INSTALLER", TEXT3, ui_fonts::font(10, true)));
        into->addSpacing(1);
        into->addWidget(make_label(brand, QString("версия %1").arg(updater::APP_VERSION), TEXT3, ui_fonts::font(10)));
    };
    if (lockup) {
        logo_ = new QLabel(brand);
        logo_->setTextFormat(Qt::PlainText);
        logo_->setPixmap(*lockup);
        logo_->setFixedSize(lockup->deviceIndependentSize().toSize());
        logo_->setObjectName("brand_logo");
        logo_is_image_ = true;
        brand_layout->addWidget(logo_, 0, Qt::AlignLeft);
        brand_layout->addSpacing(6);
        caption_lines(brand_layout);
    } else {
        auto* line = new QHBoxLayout;
        line->setSpacing(12);
        logo_ = make_label(brand, "T", ON_ACCENT, ui_fonts::font(19, true), "brand_logo");
        logo_->setFixedSize(38, 38);
        logo_->setAlignment(Qt::AlignCenter);
        logo_->setStyleSheet(QString("background: %1; color: %2; border-radius: 10px;").arg(ACCENT, ON_ACCENT));
        logo_is_image_ = false;
        line->addWidget(logo_, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(0);
        texts->addWidget(make_label(brand, "Tarvisk", TEXT, ui_fonts::font(17, true)));
        caption_lines(texts);
        line->addLayout(texts, 1);
        brand_layout->addLayout(line);
    }
    column->addWidget(brand);
}

void Sidebar::build_navigation(QVBoxLayout* column, const PageKit& kit) {
    auto* sections = make_label(this, "РАЗДЕЛЫ", TEXT3, ui_fonts::font(10, true));
    sections->setContentsMargins(24, 0, 24, 0);
    column->addWidget(sections);
    column->addSpacing(8);

    auto* nav = new QWidget(this);
    auto* nav_layout = new QVBoxLayout(nav);
    nav_layout->setContentsMargins(12, 0, 12, 0);
    nav_layout->setSpacing(6);
    const std::pair<Page, const char*> pages[] = {
        {Page::Install, "↗   Установка"}, {Page::Library, "▦   Медиатека"}, {Page::AppleId, "●   Apple ID"}};
    for (const auto& [key, caption] : pages) {
        auto* button = make_button(nav, caption, "nav", kit.fonts.body, 0, 46, QString("nav_%1").arg(page_key(key)));
        // A screen reader says the page's name, not the glyph in front of it.
        button->setAccessibleName(QString::fromUtf8(caption).section("   ", 1));
        button->setProperty("active", false);
        nav_layout->addWidget(button);
        nav_buttons_[key] = button;
        // Entries take the keyboard from Tab only, so one pressed while it
        // has the keyboard was pressed with it; any other was clicked.
        on_click(kit.jobs, button, [this, k = key, button] { actions_.show_page(k, button->hasFocus()); });
    }
    column->addWidget(nav);
    // The room between the pages and the boxes at the bottom: what shows for
    // a while (the screen share's bar) stands here, over nothing.
    auto* free = new QWidget(this);
    free->setObjectName("sidebar_free");
    free->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    free->setAttribute(Qt::WA_TransparentForMouseEvents);
    column->addWidget(free, 1);
}

void Sidebar::build_bottom(QVBoxLayout* column, const PageKit& kit, bool animations_enabled) {
    // Device box and Apple ID badge at the bottom.
    auto* bottom = new QWidget(this);
    auto* bottom_layout = new QVBoxLayout(bottom);
    bottom_layout->setContentsMargins(12, 0, 12, 12);
    bottom_layout->setSpacing(8);
    auto* device_box = new QFrame(bottom);
    device_box->setProperty("kind", "device_box");
    device_box->setFixedHeight(62);
    auto* device_row = new QHBoxLayout(device_box);
    device_row->setContentsMargins(12, 0, 12, 0);
    device_row->setSpacing(10);
    auto* badge = make_label(device_box, "iP", ACCENT_TEXT, ui_fonts::font(11, true), "sidebar_dev_badge");
    badge->setFixedSize(34, 34);
    badge->setAlignment(Qt::AlignCenter);
    device_row->addWidget(badge);
    auto* device_texts = new QVBoxLayout;
    device_texts->setSpacing(2);
    auto* name = make_label(device_box, {}, TEXT, ui_fonts::font(11, true), "sidebar_dev_name");
    auto* detail = make_label(device_box, {}, TEXT3, ui_fonts::font(10), "sidebar_dev_detail");
    // The box is 62 pixels high: one line each, cut with "…", the whole text in the tooltip.
    for (QLabel* l : {name, detail}) {
        l->setMinimumWidth(1);
        l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    device_texts->addStretch(1);
    device_texts->addWidget(name);
    device_texts->addWidget(detail);
    device_texts->addStretch(1);
    device_row->addLayout(device_texts, 1);
    device_name_ = name;
    device_detail_ = detail;
    // The animations switch and its hint, above the device box.
    auto* motion = new QWidget(bottom);
    auto* motion_layout = new QVBoxLayout(motion);
    motion_layout->setContentsMargins(12, 0, 12, 12);
    motion_layout->setSpacing(3);
    switch_ = new AnimationSwitch(motion);
    switch_->setObjectName("animations_switch");
    switch_->setChecked(animations_enabled);
    QObject::connect(switch_, &QAbstractButton::toggled, switch_, kit.jobs.guarded([this] { actions_.animations_toggled(); }));
    motion_layout->addWidget(switch_);
    auto* motion_hint = make_label(motion, "Можно отключить на слабом компьютере.", TEXT3, ui_fonts::font(10));
    motion_hint->setContentsMargins(32, 0, 0, 0);
    keep_wrapped_height(motion_hint);  // the sidebar is narrow: two lines rather than a cut
    motion_layout->addWidget(motion_hint);
    bottom_layout->addWidget(motion);
    bottom_layout->addWidget(device_box);

    account_badge_ = make_label(bottom, "Apple ID: не выполнен вход", TEXT2, kit.fonts.badge, "login_badge_side");
    account_badge_->setMinimumHeight(38);
    keep_wrapped_height(account_badge_);
    bottom_layout->addWidget(account_badge_);
    column->addWidget(bottom);
}

void Sidebar::set_active(Page page) {
    for (auto& [key, button] : nav_buttons_) {
        button->setProperty("active", key == page);
        // A dynamic property reaches the style sheet only through a re-polish.
        button->style()->unpolish(button);
        button->style()->polish(button);
        button->update();
    }
}

void Sidebar::show_device(const QString& name, const QString& detail, const QString& shorter_name) {
    set_elided_text(device_name_, name, shorter_name.isEmpty() ? without_state_word(name) : shorter_name);
    set_elided_text(device_detail_, detail, without_state_word(detail));
}

void Sidebar::show_sign_in(const workflow::LoginBadge& badge) {
    const BadgeLook look = badge_look(badge);
    const QString& account = apple_id_.account_email_var.get();
    const QString text = badge.state == workflow::SignIn::SignedIn && !account.isEmpty() ? account : look.text;
    account_badge_->setText(text.startsWith("Apple ID") ? text : "Apple ID: " + text);
    account_badge_->setStyleSheet(badge_style(look, 12, 14));
}

void Sidebar::paint_letter_tile(const QString& color) {
    // The lock-up image keeps its own background; restyling an unchanged tile would cost a re-polish.
    if (logo_is_image_ || color == letter_tile_color_) return;
    letter_tile_color_ = color;
    logo_->setStyleSheet(QString("background: %1; color: %2; border-radius: 10px;").arg(color, ON_ACCENT));
}

void Sidebar::restore_animations_switch(bool on) {
    const QSignalBlocker quiet(switch_);
    switch_->setChecked(on);
}

}  // namespace app
