// The sidebar: the brand, the navigation, the animations switch, the
// connected iPhone and the Apple ID badge.
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app.h"
#include "app_widgets.h"
#include "ui_fonts.h"

namespace app {
namespace {

// "● Подключён · iPhone 15 Pro · iOS 18.1" too wide for the sidebar: the
// state word goes first (the dot already says it), so the model stays readable.
QString without_state_word(const QString& line) {
    // For "● Подключён · iPhone 15 Pro · iOS 18.1" the first " · " is the one after the state
    // word. Skipping its three characters and putting the dot back gives "● iPhone 15 Pro · iOS
    // 18.1".
    const qsizetype separator = line.indexOf(QStringLiteral(" · "));
    // A line that lacks the dot or a separator has no state word to drop, so the result is an
    // empty string and the caller has no shorter wording to pass on.
    if (!line.startsWith(QStringLiteral("● ")) || separator < 0) return {};
    return QStringLiteral("● ") + line.mid(separator + 3);
}

}  // namespace


// Fills the column from top to bottom: brand, section heading, navigation, a stretch, then the
// bottom block. The parent must already have a layout, since the sidebar adds itself to it.
// Widgets get a Qt parent on creation, so they go away with the sidebar; the ones kept in members
// are borrowed pointers, not owned ones.
void App::build_sidebar(QWidget* parent) {
    auto* sidebar = new QFrame(parent);
    sidebar->setObjectName("sidebar");
    sidebar->setFixedWidth(SIDEBAR_WIDTH);
    parent->layout()->addWidget(sidebar);
    auto* column = new QVBoxLayout(sidebar);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Brand block.
    auto* brand = new QWidget(sidebar);
    auto* brand_layout = new QVBoxLayout(brand);
    brand_layout->setContentsMargins(16, 24, 16, 24);
    brand_layout->setSpacing(0);
    // Shared by both brand variants. The labels are parented to the brand widget by hand, because
    // the layout passed in may not be attached to any widget yet, as with the text column of the
    // fallback.
    auto caption_lines = [&](QVBoxLayout* into) {
        into->addSpacing(2);
        into->addWidget(make_label(brand, "IPHONE APP INSTALLER", TEXT3, ui_fonts::font(10, true)));
        into->addSpacing(1);
        into->addWidget(make_label(brand, QString("версия %1").arg(updater::APP_VERSION), TEXT3, ui_fonts::font(10)));
    };
    // An empty result means there is no picture to show, and the brand is then drawn from a letter
    // tile and text.
    if (auto lockup = _load_brand_lockup(150, 34, options_.platform)) {
        brand_logo = new QLabel(brand);
        brand_logo->setTextFormat(Qt::PlainText);
        brand_logo->setPixmap(*lockup);
        // The label is measured in logical pixels. A pixmap of 300 by 68 with a device pixel ratio
        // of 2 needs a label of 150 by 34; its raw size would make the label twice too large.
        brand_logo->setFixedSize(lockup->deviceIndependentSize().toSize());
        brand_logo->setObjectName("brand_logo");
        // The logo is a QLabel in both branches, so this flag is what tells a picture from a
        // letter tile.
        _brand_logo_is_image = true;
        brand_layout->addWidget(brand_logo, 0, Qt::AlignLeft);
        brand_layout->addSpacing(6);
        caption_lines(brand_layout);
    } else {
        auto* line = new QHBoxLayout;
        line->setSpacing(12);
        brand_logo = make_label(brand, "T", ON_ACCENT, ui_fonts::font(19, true), "brand_logo");
        brand_logo->setFixedSize(38, 38);
        brand_logo->setAlignment(Qt::AlignCenter);
        // A style set on the widget itself wins over the window's sheet, whose QLabel rule would
        // leave the tile transparent.
        brand_logo->setStyleSheet(QString("background: %1; color: %2; border-radius: 10px;").arg(ACCENT, ON_ACCENT));
        _brand_logo_is_image = false;
        line->addWidget(brand_logo, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(0);
        texts->addWidget(make_label(brand, "Tarvisk", TEXT, ui_fonts::font(17, true)));
        caption_lines(texts);
        line->addLayout(texts, 1);
        brand_layout->addLayout(line);
    }
    column->addWidget(brand);

    auto* sections = make_label(sidebar, "РАЗДЕЛЫ", TEXT3, ui_fonts::font(10, true));
    sections->setContentsMargins(24, 0, 24, 0);
    column->addWidget(sections);
    column->addSpacing(8);

    auto* nav = new QWidget(sidebar);
    auto* nav_layout = new QVBoxLayout(nav);
    nav_layout->setContentsMargins(12, 0, 12, 0);
    nav_layout->setSpacing(6);
    // The order here is the order on screen. Each caption is a glyph, three spaces and the name,
    // and the accessible name is cut at those three spaces: "●   Apple ID" gives "Apple ID", as
    // its single space does not split. A new caption must keep that form.
    const std::pair<Page, const char*> pages[] = {
        {Page::Install, "↗   Установка"}, {Page::Library, "▦   Медиатека"}, {Page::AppleId, "●   Apple ID"}};
    for (const auto& [key, caption] : pages) {
        auto* button = make_button(nav, caption, "nav", fonts.body, 0, 46, QString("nav_%1").arg(page_key(key)));
        // A screen reader says the page's name, not the glyph in front of it.
        button->setAccessibleName(QString::fromUtf8(caption).section("   ", 1));
        // The style sheet picks out the current page's button by active="true". Qt matches such
        // properties when it polishes a widget, so a later change of the value needs a repolish to
        // show.
        button->setProperty("active", false);
        nav_layout->addWidget(button);
        _nav_buttons[key] = button;
        // The page is copied into the lambda under its own name: the loop's key refers to the
        // local array, which is gone by the time of a click.
        QObject::connect(button, &QPushButton::clicked, button, _guarded([this, k = key] { _show_page(k); }));
    }
    column->addWidget(nav);
    // Takes all the spare height, which holds the bottom block against the lower edge.
    column->addStretch(1);

    // Device box and Apple ID badge at the bottom.
    auto* bottom = new QWidget(sidebar);
    auto* bottom_layout = new QVBoxLayout(bottom);
    bottom_layout->setContentsMargins(12, 0, 12, 12);
    bottom_layout->setSpacing(8);
    auto* device_box = new QFrame(bottom);
    device_box->setProperty("kind", "device_box");
    device_box->setFixedHeight(62);
    auto* device_row = new QHBoxLayout(device_box);
    device_row->setContentsMargins(12, 0, 12, 0);
    device_row->setSpacing(10);
    auto* badge = make_label(device_box, "iP", ACCENT_TEXT, ui_fonts::font(11, true));
    badge->setFixedSize(34, 34);
    badge->setAlignment(Qt::AlignCenter);
    // A radius of 17 is half of the 34 pixel side, which turns the square into a circle.
    badge->setStyleSheet(QString("background: %1; color: %2; border-radius: 17px;").arg(ACCENT_DARK, ACCENT_TEXT));
    device_row->addWidget(badge);
    auto* device_texts = new QVBoxLayout;
    device_texts->setSpacing(2);
    auto* name = make_label(device_box, {}, TEXT, ui_fonts::font(11, true), "sidebar_dev_name");
    auto* detail = make_label(device_box, {}, TEXT3, ui_fonts::font(10), "sidebar_dev_detail");
    // The box is 62 pixels high: one line each, cut with "…", the whole text in the tooltip.
    for (QLabel* l : {name, detail}) {
        // An unwrapped label asks for the full width of its text. The tiny minimum and the Ignored
        // policy let the row squeeze it instead, leaving the text to be cut to the width it gets.
        l->setMinimumWidth(1);
        l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    // Equal stretches above and below keep the two lines centred in the fixed height.
    device_texts->addStretch(1);
    device_texts->addWidget(name);
    device_texts->addWidget(detail);
    device_texts->addStretch(1);
    device_row->addLayout(device_texts, 1);
    // Each label is filled from the current value first and then follows the changes. The
    // shortened wording is worked out anew for each text.
    for (auto [var, label] : {std::pair{&sidebar_dev_name_var, name}, std::pair{&sidebar_dev_detail_var, detail}}) {
        set_elided_text(label, var->get(), without_state_word(var->get()));
        // The subscription can outlive the label, so it holds a QPointer, which turns null when
        // the label is destroyed; a later change is then ignored.
        var->subscribe([label = QPointer<QLabel>(label)](const QString& text) {
            if (label) set_elided_text(label, text, without_state_word(text));
        });
    }
    // The animations switch and its hint, above the device box.
    auto* motion = new QWidget(bottom);
    auto* motion_layout = new QVBoxLayout(motion);
    motion_layout->setContentsMargins(12, 0, 12, 12);
    motion_layout->setSpacing(3);
    animations_switch = new AnimationSwitch(motion);
    animations_switch->setObjectName("animations_switch");
    animations_switch->setChecked(animations_enabled);
    motion_layout->addWidget(animations_switch);
    auto* motion_hint = make_label(motion, "Можно отключить на слабом компьютере.", TEXT3, ui_fonts::font(10));
    motion_hint->setContentsMargins(32, 0, 0, 0);
    motion_hint->setWordWrap(true);  // the sidebar is narrow: two lines rather than a cut
    motion_layout->addWidget(motion_hint);
    // The order of these two calls puts the switch above the device box, although the box was
    // built first.
    bottom_layout->addWidget(motion);
    bottom_layout->addWidget(device_box);

    login_badge_side = make_label(bottom, "Apple ID: не выполнен вход", TEXT2, fonts.badge, "login_badge_side");
    login_badge_side->setFixedHeight(38);
    login_badge_side->setWordWrap(true);
    bottom_layout->addWidget(login_badge_side);
    column->addWidget(bottom);
}

}  // namespace app
