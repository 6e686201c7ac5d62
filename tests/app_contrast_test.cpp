// Text and control edges readable at WCAG AA (4.5:1 for text, 3:1 for the
// edge of a control), computed from the palette and the window's style sheet.
#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolTip>
#include <QTreeView>

#include <cmath>
#include <memory>
#include <map>

#include "ui/app.h"
#include "ui/apps_table.h"
#include "fakes/scripted_dialogs.h"
#include "ui/qt_dialogs.h"
#include "test_support.h"
#include "window_under_test.h"

namespace {

// Turns a "#RRGGBB" colour into a luminance from 0 for black to 1 for white, the three weights
// adding up to 1. Each channel is first taken out of its sRGB encoding, by a straight division
// near black and by the power curve above that.
double relative_luminance(const QString& hex) {
    const QColor c(hex);
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// The lighter colour goes on top whichever argument it is, so text and background can be passed in
// either order. Equal colours give 1, and black with white gives 1.05 / 0.05 = 21.
double contrast(const QString& a, const QString& b) {
    const double la = relative_luminance(a), lb = relative_luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The property must open the body or follow a semicolon, brace or space, so "color" is not found
// inside "selection-color". Only six-digit hex values count; a property that is missing or written
// another way gives an empty string, which the caller skips.
QString hex_of(const QString& body, const char* property) {
    const QRegularExpression pattern(QString(R"((?:^|[;{\s])%1:\s*(#[0-9A-Fa-f]{6}))").arg(property));
    const auto match = pattern.match(body);
    return match.hasMatch() ? match.captured(1) : QString();
}

class StyleSheetContrast : public ::testing::TestWithParam<const char*> {};

TEST_P(StyleSheetContrast, EveryStyledTextReachesAA) {
    // Wrapping one side in std::string compares characters; two bare char pointers would compare
    // addresses.
    const QString sheet = GetParam() == std::string("window") ? app::style_sheet() : dialogs::style_sheet();
    std::map<QString, QString> text_of;  // selector -> its text colour, for the hover rules that keep it
    const QRegularExpression rule(R"(([^{}]+)\{([^}]*)\})");
    int checked = 0;
    for (auto it = rule.globalMatch(sheet); it.hasNext();) {
        const auto m = it.next();
        const QString selector = m.captured(1).trimmed();
        const QString body = m.captured(2);
        QString text = hex_of(body, "color");
        // Stored before the hover lookup below, so a hover rule finds its base only if the base
        // comes earlier in the sheet.
        if (!text.isEmpty()) text_of[selector] = text;
        // Six is the length of ":hover": "QPushButton:hover" looks up "QPushButton". A base not
        // seen yet yields an empty text, and the pair is not checked.
        if (text.isEmpty() && selector.endsWith(":hover")) text = text_of[selector.chopped(6)];
        const QString background = hex_of(body, "background");
        if (!text.isEmpty() && !background.isEmpty()) {
            EXPECT_GE(contrast(text, background), 4.5) << selector.toStdString();
            ++checked;
        }
        const QString selected_text = hex_of(body, "selection-color");
        const QString selected_background = hex_of(body, "selection-background-color");
        if (!selected_text.isEmpty() && !selected_background.isEmpty()) {
            EXPECT_GE(contrast(selected_text, selected_background), 4.5) << selector.toStdString() << " (selection)";
            ++checked;
        }
    }
    // Without this the test would pass on a sheet where no rule matched.
    EXPECT_GT(checked, 3);  // the rules were found at all
}

INSTANTIATE_TEST_SUITE_P(Sheets, StyleSheetContrast, ::testing::Values("window", "dialogs"));

struct Pair {
    const char* where;
    QString foreground, background;
    double minimum;
};

TEST(Contrast, TextAndEdgesDrawnOutsideTheStyleSheet) {
    const Pair pairs[] = {
        {"green labels on cards", app::ACCENT, app::CARD, 4.5},
        {"green labels on the page", app::ACCENT, app::BG, 4.5},
        {"small grey text on the page", app::TEXT3, app::BG, 4.5},
        {"small grey text on fields", app::TEXT3, app::FIELD, 4.5},
        {"secondary text on soft buttons", app::TEXT2, app::FIELD_HOVER, 4.5},
        {"warning text on its card", app::WARNING, app::WARNING_BG, 4.5},
        {"warning text on a card", app::WARNING, app::CARD, 4.5},
        {"the chat's send button", app::ON_ACCENT, app::ACCENT, 4.5},
        {"the chat's send button, hovered", app::ON_ACCENT, app::ACCENT_HOVER, 4.5},
        {"the share button while sharing", "#FFFFFF", app::WARNING, 4.5},
        {"the chat's soft buttons against the window", app::CONTROL_BORDER, app::BG, 3.0},
        {"the chat's soft buttons against their fill", app::CONTROL_BORDER, app::FIELD, 3.0},
        // A disabled button has no fill of its own: its words are on what is behind it.
        {"a disabled button's words on a card", app::TEXT3, app::CARD, 4.5},
        {"a disabled button's words on the page", app::TEXT3, app::BG, 4.5},
        {"a disabled button's words on the banner", app::TEXT3, app::ACCENT_DARK, 4.5},
        {"a soft button's edge on a card", app::CONTROL_BORDER, app::CARD, 3.0},
    };
    for (const auto& pair : pairs) EXPECT_GE(contrast(pair.foreground, pair.background), pair.minimum) << pair.where;
}

// A colour drawn with its alpha over `background`, as the eye gets it.
QString seen_over(const QColor& colour, const QString& background) {
    const QColor under(background);
    const double a = colour.alphaF();
    auto mix = [a](double top, double bottom) { return top * a + bottom * (1.0 - a); };
    return QColor::fromRgbF(float(mix(colour.redF(), under.redF())), float(mix(colour.greenF(), under.greenF())),
                            float(mix(colour.blueF(), under.blueF())))
        .name();
}

// The window with its chat open, for what they draw.
struct WindowAndChat : test_window::WindowUnderTest {
    test_support::TempDir tmp;
    WindowAndChat() {
        app::Options options;
        options.preferences_file = tmp / "ui_preferences.json";
        options.support_endpoint = {"https://127.0.0.1:1/api/v1", {}};
        build_app(options);
        window->show();
        app->build_support_chat();
        app->open_support_chat();
    }
    ~WindowAndChat() {
        tear_down();
    }
    QWidget* chat() const { return app->support_chat()->window(); }
};

// As the window draws them: every field's hint (the window's and the chat's)
// reaches AA on the field, whatever the style sheet does to the palette.
TEST(Contrast, FieldHintsAsTheWindowDrawsThem) {
    WindowAndChat shown;
    QList<QLineEdit*> fields = shown.window->findChildren<QLineEdit*>();
    fields += shown.chat()->findChildren<QLineEdit*>();
    int checked = 0;
    for (QLineEdit* field : fields) {
        // Controls that cannot be used now are outside the rule.
        if (field->placeholderText().isEmpty() || !field->isEnabled()) continue;
        field->ensurePolished();
        const QColor hint = field->palette().color(QPalette::PlaceholderText);
        EXPECT_GE(contrast(seen_over(hint, app::FIELD), app::FIELD), 4.5)
            << field->objectName().toStdString() << " " << hint.name(QColor::HexArgb).toStdString();
        ++checked;
    }
    EXPECT_GE(checked, 4);  // the package, search, e-mail and question fields
}

// Every sign-in badge's words on its own background, as badge_look gives
// them to both badges; the badges are 10 px text, so AA for text.
TEST(Contrast, SignInBadgesInEveryState) {
    for (const auto state : {workflow::SignIn::SignedOut, workflow::SignIn::Pending, workflow::SignIn::SignedIn}) {
        const app::BadgeLook look = app::badge_look({state, std::nullopt});
        EXPECT_GE(contrast(look.color, look.background), 4.5) << look.text.toStdString();
    }
}

// The chat's paper-clip is drawn in the text colour: where it covers a pixel
// at least half, the pixel as seen on the field reaches the 3:1 of an icon.
TEST(Contrast, TheChatsPaperClipInTheTextColour) {
    WindowAndChat shown;
    auto* clip = shown.chat()->findChild<QPushButton*>("support_attach");
    ASSERT_TRUE(clip);
    const QImage drawn = clip->icon().pixmap(clip->iconSize()).toImage().convertToFormat(QImage::Format_ARGB32);
    int covered = 0;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x) {
            const QColor pixel = drawn.pixelColor(x, y);
            if (pixel.alpha() < 128) continue;
            ++covered;
            EXPECT_GE(contrast(seen_over(pixel, app::FIELD), app::FIELD), 3.0) << x << "," << y;
        }
    EXPECT_GT(covered, 10);  // a clip was drawn at all
}

// The keyboard's ring on the filled buttons stands out (3:1) from the card,
// the page and the banner around them, and from the fill itself.
TEST(Contrast, TheRingOnFilledButtonsCanBeSeen) {
    const QRegularExpression rule(R"(QPushButton\[kind="primary"\]:focus[^{]*\{\s*border:\s*2px solid (#[0-9A-Fa-f]{6}))");
    const auto match = rule.match(app::style_sheet());
    ASSERT_TRUE(match.hasMatch());
    const QString ring = match.captured(1);
    for (const auto& [where, colour] : std::initializer_list<std::pair<const char*, QString>>{
             {"card", app::CARD}, {"page", app::BG}, {"banner", app::ACCENT_DARK}, {"green fill", app::ACCENT}})
        EXPECT_GE(contrast(ring, colour), 3.0) << where;
}

// A click presses a button and leaves the keyboard where it was, so no ring
// shows after a click (Qt gives click focus only to widgets whose policy asks
// for it); Tab still reaches every button. The window's and the chat's.
TEST(Focus, ButtonsTakeTheKeyboardFromTabNotFromAClick) {
    WindowAndChat shown;
    QList<QPushButton*> buttons = shown.window->findChildren<QPushButton*>();
    buttons += shown.chat()->findChildren<QPushButton*>();
    int checked = 0;
    for (QPushButton* button : buttons) {
        EXPECT_TRUE(button->focusPolicy() & Qt::TabFocus) << button->objectName().toStdString();
        EXPECT_FALSE(button->focusPolicy() & Qt::ClickFocus) << button->objectName().toStdString();
        ++checked;
    }
    EXPECT_GE(checked, 20);
}

}  // namespace

namespace indicators {

QString pixel_at(const QImage& image, int x, int y) { return image.pixelColor(x, y).name(); }

// A table's marks as the window draws them, each 3:1 against what is beside
// it: the bar before a selected row, the frame round the current row, the
// ring round the table (all four sides, over its header and scroll bar).
TEST(Contrast, TheTablesMarksCanBeSeen) {
    test_window::WindowUnderTest shown;
    shown.build_app();
    shown.show_active();
    auto* tree = shown.window->findChild<QTreeView*>("tree");
    ASSERT_TRUE(tree);
    std::vector<device::AppRow> rows;
    for (const char* name : {"Alpha", "Beta", "Gamma", "Delta", "Epsilon", "Zeta", "Eta", "Theta", "Iota", "Kappa"})
        rows.push_back({name, QString("com.example.") + name, "1.0"});
    apps_table::replace_rows(tree, rows);
    shown.app->show_page(app::Page::Install);
    QApplication::setActiveWindow(shown.window);
    tree->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(test_support::wait_until([&] { return tree->hasFocus(); }));
    auto* model = apps_table::model_of(tree);
    tree->selectionModel()->select(model->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    tree->selectionModel()->setCurrentIndex(model->index(2, 0), QItemSelectionModel::NoUpdate);
    test_support::drain_events();

    ASSERT_TRUE(tree->hasFocus()) << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "none");
    const QImage view = tree->viewport()->grab().toImage();
    const QRect selected = tree->visualRect(model->index(0, 1));
    const QRect current = tree->visualRect(model->index(2, 1));
    const QString selected_fill = pixel_at(view, selected.center().x(), selected.bottom() - 3);
    // Beside the ring, not under it.
    const QString bar = pixel_at(tree->grab().toImage(), tree->viewport()->x() + 4, tree->viewport()->y() + selected.center().y());
    EXPECT_GE(contrast(bar, selected_fill), 3.0) << "the bar on its row";
    EXPECT_GE(contrast(bar, app::CARD), 3.0) << "the bar on the card";
    EXPECT_GE(contrast(pixel_at(view, current.center().x(), current.top()), app::CARD), 3.0) << "the current row's frame";
    EXPECT_GE(contrast(pixel_at(view, current.center().x(), current.bottom()), app::CARD), 3.0) << "its lower edge";

    const QImage whole = tree->grab().toImage();
    const int w = whole.width(), h = whole.height();
    for (const auto& [side, x, y] : std::initializer_list<std::tuple<const char*, int, int>>{
             {"left", 1, h / 2}, {"right", w - 2, h / 2}, {"top", w / 2, 1}, {"bottom", w / 2, h - 2}})
        EXPECT_GE(contrast(pixel_at(whole, x, y), app::CARD), 3.0) << "the ring, " << side;
    tree->clearFocus();
    test_support::drain_events();
    const QImage unfocused = tree->grab().toImage();
    EXPECT_LT(contrast(pixel_at(unfocused, 1, h / 2), app::CARD), 3.0) << "no ring without the keyboard";
    EXPECT_LT(contrast(pixel_at(unfocused, w / 2, 1), app::FIELD), 3.0) << "nor over the header";
}

// The marks drawn from the palette outside the tables: the scroll bars'
// thumbs, the empty picture's edge, the switch's focus ring on and off.
TEST(Contrast, MarksOutsideTheTables) {
    const QRegularExpression thumb(R"(QTreeView QScrollBar::handle:vertical\s*\{\s*background:\s*(#[0-9A-Fa-f]{6}))");
    const auto match = thumb.match(app::style_sheet());
    ASSERT_TRUE(match.hasMatch());
    const QImage empty = apps_table::placeholder_icon(1).toImage();
    const Pair pairs[] = {
        {"the table's thumb on the card", match.captured(1), app::CARD, 3.0},
        {"the page's thumb on the page", app::CONTROL_BORDER, app::BG, 3.0},
        {"the empty picture's edge on a row", empty.pixelColor(0, empty.height() / 2).name(), app::CARD, 3.0},
        {"the empty picture's edge on a selected row", empty.pixelColor(0, empty.height() / 2).name(), app::ACCENT_DARK, 3.0},
        {"the switch's ring on its green track", app::TEXT, app::ACCENT, 3.0},
        {"the switch's ring on its grey track", app::ACCENT, app::LINE, 3.0},
        {"the switch's ring on the sidebar", app::ACCENT, app::SIDEBAR, 3.0},
    };
    for (const auto& pair : pairs) EXPECT_GE(contrast(pair.foreground, pair.background), pair.minimum) << pair.where;
}

}  // namespace indicators

namespace tooltips {

// A tooltip is drawn in the window's colours (the card's background, the
// text colour, a visible edge), not the system's yellow.
TEST(Look, TooltipsWearTheWindowsStyle) {
    test_window::WindowUnderTest shown;
    shown.build_app();
    shown.show_active();
    auto* over = shown.window->findChild<QWidget*>("refresh_btn");
    ASSERT_TRUE(over);
    QToolTip::showText(over->mapToGlobal(QPoint(4, 4)), "Обновить список устройств", over);
    QWidget* tip = nullptr;
    ASSERT_TRUE(test_support::wait_until([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->inherits("QTipLabel") && w->isVisible()) tip = w;
        return tip != nullptr;
    }));
    const QImage drawn = tip->grab().toImage();
    EXPECT_EQ(drawn.pixelColor(drawn.width() / 2, 2).name(), QColor(app::CARD).name());
    EXPECT_EQ(tip->palette().color(QPalette::WindowText).name(), QColor(app::TEXT).name());
    EXPECT_GE(contrast(drawn.pixelColor(0, drawn.height() / 2).name(), app::CARD), 3.0) << "its edge";
    QToolTip::hideText();
}

}  // namespace tooltips
