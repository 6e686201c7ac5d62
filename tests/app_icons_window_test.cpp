// The apps' pictures in the window's tables, as the user sees them: the
// phone's own beside each name, sharp at the screen's pixel ratio, and the
// placeholder where a phone has none or sends one that does not decode.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QMainWindow>
#include <QPixmap>
#include <QTreeView>

#include "device/device.h"
#include "fakes/fake_device_backend.h"
#include "fakes/scripted_dialogs.h"
#include "test_support.h"
#include "ui/app.h"
#include "ui/app_table.h"
#include "ui/palette.h"
#include "window_find.h"
#include "window_under_test.h"

namespace {

using test_support::wait_until;
using window_find::child;

std::string png_of_colour(QColor colour) {
    QImage image(120, 120, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

class IconsInWindow : public ::testing::Test, protected test_window::WindowUnderTest {
protected:
    test_support::TempDir tmp;
    ~IconsInWindow() override { tear_down(); }
};

TEST_F(IconsInWindow, BothTablesShowThePhonesPicturesAndThePlaceholderElsewhere) {
    auto fake = std::make_shared<fakes::FakeDeviceBackend>();
    fakes::FakePhone phone;
    phone.serial = "UDID-A";
    const std::string red = png_of_colour(Qt::red);
    // Shaped as a whole picture, its data garbled: only decoding finds it out.
    std::string garbled = red;
    for (std::size_t i = 41; i + 16 < garbled.size(); ++i) garbled[i] = 'Z';
    phone.icons = {{"com.a.red", red},
                   {"com.a.cloud", png_of_colour(Qt::blue)},
                   {"com.a.broken", garbled}};
    fake->phones.push_back(phone);
    app::Options options;
    options.devices = std::make_shared<device::Service>(fake);
    options.preferences_file = tmp / "ui_preferences.json";
    options.icons_folder = tmp / "icons";
    build_app(options);
    window->show();
    {
        auto& app = *this->app;
        app.work().devices().adopt({{"UDID-A", QString("iPhone")}});
        app.work().devices().installed_apps_var.set(
            {{"Red", "com.a.red", "1"}, {"Broken", "com.a.broken", "1"}, {"Bare", "com.a.bare", "1"}});
        app.work().devices().cloud_apps_var.set({{"Cloud", "com.a.cloud", "1"}});
        app.show_page(app::Page::Library);
        auto* installed = child<QTreeView>(app, "tree");
        auto* cloud = child<QTreeView>(app, "cloud_tree");
        const auto picture = [](QTreeView* tree, int row) {
            return tree->model()->index(row, 0).data(Qt::DecorationRole).value<QPixmap>();
        };
        const auto centre = [](const QPixmap& p) { return p.toImage().pixelColor(p.width() / 2, p.height() / 2); };
        ASSERT_TRUE(wait_until([&] { return app_table::model_of(installed)->has_icon("com.a.red") &&
                                            app_table::model_of(cloud)->has_icon("com.a.cloud"); }));
        const QPixmap shown = picture(installed, 0);
        EXPECT_EQ(centre(shown), QColor(Qt::red));
        // ICON_PX points, drawn with the screen's pixels.
        EXPECT_EQ(shown.deviceIndependentSize().toSize(), QSize(app_table::ICON_PX, app_table::ICON_PX));
        EXPECT_EQ(shown.width(), qRound(app_table::ICON_PX * installed->devicePixelRatioF()));
        EXPECT_EQ(centre(picture(cloud, 0)), QColor(Qt::blue));
        // The broken picture and the app without one: the placeholder.
        EXPECT_FALSE(app_table::model_of(installed)->has_icon("com.a.broken"));
        EXPECT_EQ(centre(picture(installed, 1)), QColor(app::FIELD));
        EXPECT_EQ(centre(picture(installed, 2)), QColor(app::FIELD));
        // A picture is decoration: the row is still read out by its name.
        EXPECT_EQ(installed->model()->index(0, 0).data().toString(), "Red");
    }
}

}  // namespace
