// What the window draws where the palette names a colour for it: the
// pixels themselves, read back from the widgets as the window built them.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QMouseEvent>
#include <QPushButton>

#include <algorithm>
#include <cmath>
#include <utility>

#include "ui/app.h"
#include "ui/palette.h"
#include "ui/ui_fonts.h"
#include "ui/widgets.h"
#include "test_support.h"
#include "window_find.h"
#include "window_under_test.h"

namespace {

using window_find::child;

class DrawnColours : public ::testing::Test, protected test_window::WindowUnderTest {
protected:
    test_support::TempDir tmp;
    void SetUp() override {
        app::Options options;
        // The switch saves what it is set to: here, not in the user's data folder.
        options.preferences_file = tmp / "ui_preferences.json";
        build_app(options);
        show_active();
    }
};

TEST_F(DrawnColours, TheAnimationsSwitchKnobIsTextColouredOnEitherSide) {
    auto* knob_switch = child<QAbstractButton>(*app, "animations_switch");
    for (const bool on : {true, false}) {
        knob_switch->setChecked(on);
        const QImage picture = knob_switch->grab().toImage();
        // The knob's middle: 3 px in from the track's end, its diameter the track's height less 6.
        const int track_width = 34, track_height = 18, knob = track_height - 6;
        const int x = on ? track_width - 3 - knob / 2 : 3 + knob / 2;
        const int y = picture.height() / picture.devicePixelRatio() / 2;
        const qreal ratio = picture.devicePixelRatio();
        EXPECT_EQ(picture.pixelColor(int(x * ratio), int(y * ratio)).name(), QString(app::TEXT).toLower())
            << (on ? "on" : "off");
    }
}

TEST_F(DrawnColours, TheDeviceChoosersHoveredEntryIsAccentDark) {
    auto* combo = child<QComboBox>(*app, "device_combo");
    combo->addItems({"Первый — iPhone", "Второй — iPhone"});
    combo->setCurrentIndex(0);
    combo->showPopup();
    auto* view = combo->view();
    ASSERT_TRUE(test_support::wait_until([&] { return view->isVisible(); }));
    const QModelIndex second = view->model()->index(1, 0);
    const QRect rect = view->visualRect(second);
    // The pointer over the second entry, as the mouse puts it there.
    QMouseEvent move(QEvent::MouseMove, QPointF(rect.center()), view->viewport()->mapToGlobal(QPointF(rect.center())),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &move);
    test_support::drain_events();
    const QImage picture = view->viewport()->grab().toImage();
    const qreal ratio = picture.devicePixelRatio();
    // Right of the text, inside the entry.
    const int right = std::min(rect.right(), picture.width() / int(ratio)) - 6;
    const QPoint inside(right, rect.center().y());
    EXPECT_EQ(picture.pixelColor(int(inside.x() * ratio), int(inside.y() * ratio)).name(), QString(app::ACCENT_DARK).toLower());
    const QRect first = view->visualRect(view->model()->index(0, 0));
    EXPECT_EQ(picture.pixelColor(int(right * ratio), int(first.center().y() * ratio)).name(),
              QString(app::CARD_ALT).toLower());
    combo->hidePopup();
}

// One look per state: an enabled button has a fill or an edge that stands
// out (3:1) from the card it is on, whatever its kind; a disabled one has
// neither (the card shows through, a faint line round it), so a bold label
// cannot make it look pressable, nor a soft fill make an enabled one look off.
TEST_F(DrawnColours, EachButtonStateHasItsOwnLook) {
    const auto contrast = [](const QColor& a, const QColor& b) {
        auto luminance = [](const QColor& c) {
            auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
            return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
        };
        const double la = luminance(a), lb = luminance(b);
        return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
    };
    const QColor card(app::CARD);
    for (const char* name : {"choose_btn", "install_btn"}) {
        auto* button = child<QPushButton>(*app, name);
        for (const bool enabled : {true, false}) {
            button->setEnabled(enabled);
            test_support::drain_events();
            // The card under the button, as drawn with it: what a disabled one lets through shows.
            QWidget* under = button->parentWidget();
            while (under && under->property("kind").toString() != "card") under = under->parentWidget();
            ASSERT_TRUE(under);
            const QImage picture =
                under->grab(QRect(button->mapTo(under, QPoint(0, 0)), button->size())).toImage();
            const qreal ratio = picture.devicePixelRatio();
            const int y = int(button->height() / 2 * ratio);
            const QColor edge = picture.pixelColor(0, y), fill = picture.pixelColor(int(4 * ratio), y);
            const double stands_out = std::max(contrast(edge, card), contrast(fill, card));
            SCOPED_TRACE(std::string(name) + (enabled ? " enabled" : " disabled") + " edge " + edge.name().toStdString() +
                         " fill " + fill.name().toStdString());
            if (enabled) {
                EXPECT_GE(stands_out, 3.0);
            } else {
                EXPECT_LT(stands_out, 1.5);
                EXPECT_EQ(fill.name(), card.name());
            }
        }
    }
}

// A made button has the look of its kind and of its name from its first
// frame, though nothing polishes it before it is shown.
TEST(MadeButtons, TakeTheRulesOfTheirKindAndOfTheirName) {
    QWidget sheet;
    sheet.setStyleSheet("QPushButton[kind=\"probe\"] { background: #102030; border: none; }"
                        " QPushButton#named_probe { background: #405060; }");
    auto* by_kind = app::make_button(&sheet, "Один", "probe", ui_fonts::font(12), 120, 30);
    auto* by_name = app::make_button(&sheet, "Два", "probe", ui_fonts::font(12), 120, 30, "named_probe");
    by_name->move(0, 40);
    sheet.resize(200, 100);
    sheet.show();
    test_support::drain_events();
    for (const auto& [button, colour] : {std::pair{by_kind, "#102030"}, std::pair{by_name, "#405060"}}) {
        const QImage picture = button->grab().toImage();
        const qreal ratio = picture.devicePixelRatio();
        EXPECT_EQ(picture.pixelColor(int(4 * ratio), picture.height() / 2).name(), QString(colour)) << button->text().toStdString();
    }
}

}  // namespace
