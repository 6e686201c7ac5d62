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
#include "phone_lists.h"
#include "test_support.h"
#include "ui/app.h"
#include "ui/apps_table.h"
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
        // Named so that the phone's order by name is red, broken, bare.
        ASSERT_TRUE(test_support::lists_read(app.work(), fake->phones.front(),
                                             {{"Red", "com.a.red", "1"}, {"Ruined", "com.a.broken", "1"}, {"Unpictured", "com.a.bare", "1"}},
                                             {{"Cloud", "com.a.cloud", "1"}}));
        app.show_page(app::Page::Library);
        auto* installed = child<QTreeView>(app, "tree");
        auto* cloud = child<QTreeView>(app, "cloud_tree");
        const auto picture = [](QTreeView* tree, int row) {
            return tree->model()->index(row, 0).data(Qt::DecorationRole).value<QPixmap>();
        };
        const auto centre = [](const QPixmap& p) { return p.toImage().pixelColor(p.width() / 2, p.height() / 2); };
        ASSERT_TRUE(wait_until([&] { return apps_table::model_of(installed)->has_icon("com.a.red") &&
                                            apps_table::model_of(cloud)->has_icon("com.a.cloud"); }));
        const QPixmap shown = picture(installed, 0);
        EXPECT_EQ(centre(shown), QColor(Qt::red));
        // ICON_PX points, drawn with the screen's pixels.
        EXPECT_EQ(shown.deviceIndependentSize().toSize(), QSize(apps_table::ICON_PX, apps_table::ICON_PX));
        EXPECT_EQ(shown.width(), qRound(apps_table::ICON_PX * installed->devicePixelRatioF()));
        EXPECT_EQ(centre(picture(cloud, 0)), QColor(Qt::blue));
        // The broken picture and the app without one: the placeholder.
        EXPECT_FALSE(apps_table::model_of(installed)->has_icon("com.a.broken"));
        EXPECT_EQ(centre(picture(installed, 1)), QColor(app::FIELD));
        EXPECT_EQ(centre(picture(installed, 2)), QColor(app::FIELD));
        // A picture is decoration: the row is still read out by its name.
        EXPECT_EQ(installed->model()->index(0, 0).data().toString(), "Red");
    }
}

// The tables keep only what they draw: each its own rows' pictures at the
// size drawn. No picture's bytes stay in memory once its file is in the
// folder, and a page built later reads its pictures from there.
TEST_F(IconsInWindow, TheTablesHoldOnlyWhatTheyDrawAndALaterPageReadsTheFolder) {
    auto fake = std::make_shared<fakes::FakeDeviceBackend>();
    fakes::FakePhone phone;
    phone.serial = "UDID-A";
    // Large and sound: 1024 pixels a side, a band of noise (which does not compress) over a plain ground.
    QImage noise(1024, 1024, QImage::Format_RGB32);
    noise.fill(Qt::darkGreen);
    std::uint32_t seed = 7;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < noise.width(); ++x) {
            seed = seed * 1103515245u + 12345u;
            noise.setPixel(x, y, seed >> 8);
        }
    QByteArray large;
    QBuffer buffer(&large);
    buffer.open(QIODevice::WriteOnly);
    noise.save(&buffer, "PNG");
    ASSERT_LE(static_cast<std::size_t>(large.size()), device::MAX_ICON_BYTES);
    std::vector<device::AppRow> installed;
    for (int i = 0; i < 12; ++i) {
        const QString bundle = QString("com.large.app%1").arg(i);
        phone.icons[bundle.toStdString()] = large.toStdString();
        installed.push_back({bundle, bundle, "1"});
    }
    phone.icons["com.a.cloud"] = png_of_colour(Qt::blue);
    fake->phones.push_back(phone);
    app::Options options;
    options.devices = std::make_shared<device::Service>(fake);
    options.preferences_file = tmp / "ui_preferences.json";
    options.icons_folder = tmp / "icons";
    options.build_pages_on_first_visit = true;
    build_app(options);
    window->show();
    auto& app = *this->app;
    app.work().devices().adopt({{"UDID-A", QString("iPhone")}});
    ASSERT_TRUE(test_support::lists_read(app.work(), fake->phones.front(), test_support::listed(installed),
                                         {{"Cloud", "com.a.cloud", "1"}}));
    auto* table = apps_table::model_of(child<QTreeView>(app, "tree"));
    ASSERT_TRUE(wait_until([&] {
        for (const auto& row : installed)
            if (!table->has_icon(row.bundle_id)) return false;
        return true;
    }, std::chrono::seconds(30)));
    // Only its own rows, at the size it draws them.
    EXPECT_FALSE(table->has_icon("com.a.cloud"));
    const auto drawn = table->index(0, 0).data(Qt::DecorationRole).value<QPixmap>();
    EXPECT_EQ(drawn.width(), qRound(apps_table::ICON_PX * child<QTreeView>(app, "tree")->devicePixelRatioF()));
    std::size_t held = 0;
    for (const auto& [bundle, icon] : app.work().icons().icons_var.get()) held += static_cast<std::size_t>(icon.png.size());
    EXPECT_EQ(held, 0u);
    // The library page, built on its first visit: its picture comes from the folder.
    app.show_page(app::Page::Library);
    auto* cloud = apps_table::model_of(child<QTreeView>(app, "cloud_tree"));
    ASSERT_TRUE(wait_until([&] { return cloud->has_icon("com.a.cloud"); }));
    const auto centre = [](const QPixmap& p) { return p.toImage().pixelColor(p.width() / 2, p.height() / 2); };
    EXPECT_EQ(centre(cloud->index(0, 0).data(Qt::DecorationRole).value<QPixmap>()), QColor(Qt::blue));
    EXPECT_FALSE(cloud->has_icon("com.large.app0"));
}

}  // namespace
