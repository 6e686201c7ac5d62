// What the window draws where the palette names a colour for it: the
// pixels themselves, read back from the widgets as the window built them.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QMouseEvent>

#include <algorithm>

#include "ui/app.h"
#include "ui/palette.h"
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

}  // namespace
