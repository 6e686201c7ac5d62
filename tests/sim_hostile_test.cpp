// Phones that answer what no phone should, against the simulated iPhone:
// texts holding U+0000, and pictures of apps that are huge, broken or
// claim a giant's size. Each costs only its own operation or picture.
#if !defined(_WIN32)
#include "sim_device_fixture.h"

#include <QTreeView>

#include "ui/apps_table.h"
#include "window_under_test.h"

namespace {

using namespace sim_fixture;

TEST_F(SimDeviceTest, TextsHoldingNulNeitherStopTheProgramNorLeakThrough) {
    json apps = json::array(
        {{{"bundle", "com.evil␀app"}, {"name", "Злое␀имя"}, {"short_version", "1␀0"},
          {"extra", {{"Ключ␀с нулём", "значение␀"}}}, {"metadata", "binary"}, {"metadata_key", "item␀id"},
          {"metadata_item_id", 5}, {"store_item_id", 42}},
         {{"bundle", "com.fine"}, {"name", "Fine"}, {"placeholder", true}, {"metadata", "dict"},
          {"metadata_item_id", 77}}});
    start({phone("UDID-NUL", {{"name", "Evil␀Phone"}, {"product_type", "iPhone␀16"}, {"apps", apps}})});
    const auto found = phones()->list_devices();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, "Evil");
    auto c = phones()->connect("UDID-NUL");
    EXPECT_EQ(device::get_device_details(*c).first, "iPhone");
    const auto rows = device::list_user_apps(*c);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (device::AppRow{"Злое", "com.evil", "1"}));
    const auto ids = device::app_store_ids(*c);
    EXPECT_EQ(ids.at("com.evil"), 42);
    EXPECT_EQ(ids.at("com.fine"), 77);
}

// Names that would break a line, read otherwise or hide words: a tab and
// a line feed become spaces, the Arabic letter mark and tag characters
// (which can spell out words no one sees) are gone, in the rows and the
// phone's own name.
TEST_F(SimDeviceTest, NamesLoseWhatBreaksOrHidesThem) {
    const std::string hidden = "Wide\u061C\U000E0041\U000E0042\U000E007F 2";
    json apps = json::array({{{"bundle", "com.zebra.app"}, {"name", "Zebra\tStripes\n" + hidden},
                              {"short_version", "1.0\u2066\t"}},
                             {{"bundle", "com.cloud.app"}, {"name", "\U000E0041\u061CCloud\r\nApp"}, {"placeholder", true}}});
    start({phone("UDID-NAMES", {{"name", "Anna\u061C's\tiPhone\U000E0041"}, {"apps", apps}})});
    const auto found = phones()->list_devices();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, "Anna's iPhone");
    auto c = phones()->connect("UDID-NAMES");
    EXPECT_EQ(device::list_user_apps(*c), (std::vector<device::AppRow>{{"Zebra Stripes Wide 2", "com.zebra.app", "1.0"}}));
    EXPECT_EQ(device::list_cloud_apps(*c), (std::vector<device::AppRow>{{"Cloud App", "com.cloud.app", ""}}));
}

// A phone's texts holding U+0000 once ended the whole program inside the
// library's handshake, at the first refresh (its version, what lockdown
// calls itself, the session it opens): only that phone's operation may
// fail, and a well-behaved phone beside it is served as ever.
class HostileLockdownText : public SimDeviceTest, public ::testing::WithParamInterface<json> {};

TEST_P(HostileLockdownText, FailsOnlyThatPhonesOperation) {
    json hostile = GetParam();
    start({phone("UDID-NUL", hostile), phone("UDID-FINE")});
    std::optional<QString> version;
    try {
        auto c = phones()->connect("UDID-NUL");
        version = device::get_device_details(*c).second;
    } catch (const device::DeviceError&) {
    }
    if (version) {
        EXPECT_FALSE(version->contains(QChar(0)));
    }
    EXPECT_EQ(phones()->list_devices().size(), 2u);
    auto fine = phones()->connect("UDID-FINE");
    EXPECT_EQ(device::get_device_details(*fine).second, "18.1");
}

INSTANTIATE_TEST_SUITE_P(Answers, HostileLockdownText,
                         ::testing::Values(json{{"ios", "17␀5"}},
                                           json{{"lockdown_type", "com.apple.mobile.lockdown␀x"}},
                                           json{{"session_id", "SESSION␀1"}}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// The home screen's pictures: one question each on one connection; a
// hostile answer (50 MB, broken, a giant's header) costs only its picture,
// and the connection is made again for the apps after it.
TEST_F(SimDeviceTest, PicturesOfAppsComeFromTheHomeScreenAndHostileOnesCostOnlyTheirOwn) {
    json apps = json::array({{{"bundle", "com.a.orange"}, {"name", "Orange"}, {"icon", "#FF8800"}},
                             {{"bundle", "com.a.none"}, {"name", "None"}, {"icon", "none"}},
                             {{"bundle", "com.a.huge"}, {"name", "Huge"}, {"icon", "huge"}},
                             {{"bundle", "com.a.after"}, {"name", "After"}},
                             {{"bundle", "com.a.broken"}, {"name", "Broken"}, {"icon", "broken"}},
                             {{"bundle", "com.a.giant"}, {"name", "Giant"}, {"icon", "giant"}},
                             {{"bundle", "com.a.cloud"}, {"name", "Cloud"}, {"placeholder", true}}});
    start({phone("UDID-A", {{"apps", apps}})});
    auto c = phones()->connect("UDID-A");
    const auto icons = device::app_icons(*c, {"com.a.orange", "com.a.none", "com.a.huge", "com.a.after", "com.a.broken",
                                              "com.a.giant", "com.a.cloud", "com.a.unknown"});
    std::vector<QString> got;
    EXPECT_FALSE(icons.stopped_at);
    for (const auto& [bundle, png] : icons.icons) {
        got.push_back(bundle);
        EXPECT_TRUE(device::plausible_png(std::string_view(png.constData(), static_cast<std::size_t>(png.size()))));
        EXPECT_LT(png.size(), 64 * 1024);
    }
    EXPECT_EQ(got, (std::vector<QString>{"com.a.after", "com.a.cloud", "com.a.orange"}));
    // The same connection still serves the phone.
    EXPECT_EQ(device::list_user_apps(*c).size(), 6u);
}

// The same phone as the window meets it: the pictures that are sound show,
// the hostile ones leave their rows with the placeholder, and the list came first.
// A phone that stops answering ends the read with what it gave so far: the
// apps after it are not asked, each at the cost of a time limit.
TEST_F(SimDeviceTest, APhoneThatStopsAnsweringPicturesEndsTheReadWithWhatItGave) {
    json apps = json::array({{{"bundle", "com.a.first"}, {"name", "First"}},
                             {{"bundle", "com.a.hangup"}, {"name", "Hangup"}, {"icon", "hangup"}},
                             {{"bundle", "com.a.later"}, {"name", "Later"}}});
    start({phone("UDID-A", {{"apps", apps}})});
    auto c = phones()->connect("UDID-A");
    const auto icons = device::app_icons(*c, {"com.a.first", "com.a.hangup", "com.a.later"});
    ASSERT_EQ(icons.icons.size(), 1u);
    EXPECT_EQ(icons.icons.begin()->first, "com.a.first");
    EXPECT_EQ(icons.stopped_at, QString("com.a.hangup"));
    EXPECT_EQ(icons.not_asked, std::vector<QString>{"com.a.later"});
    std::ifstream log(sim->requests_log());
    std::string line;
    bool later_asked = false;
    while (std::getline(log, line)) later_asked = later_asked || line.find("com.a.later") != std::string::npos;
    EXPECT_FALSE(later_asked);
    EXPECT_EQ(device::list_user_apps(*c).size(), 3u);  // the phone itself is still served
}

// The program's window on the simulated phones, its pictures kept in the test's folder.
void build_window_with_pictures(test_window::WindowUnderTest& shown, const std::filesystem::path& folder,
                                std::shared_ptr<device::Service> phones) {
    app::Options options;
    options.devices = std::move(phones);
    options.preferences_file = folder / "ui_preferences.json";
    options.icons_folder = folder / "icons";
    shown.build_app(options);
}

// One app's picture that the phone hangs up on costs only that picture:
// the apps after it are still asked, on a new connection, and shown.
TEST_F(SimDeviceTest, AHangUpOnOnePictureLeavesTheLaterAppsTheirPictures) {
    json apps = json::array({{{"bundle", "com.a.first"}, {"name", "A First"}},
                             {{"bundle", "com.a.hangup"}, {"name", "B Hangup"}, {"icon", "hangup"}},
                             {{"bundle", "com.a.later"}, {"name", "C Later"}},
                             {{"bundle", "com.a.cloud"}, {"name", "D Cloud"}, {"placeholder", true}}});
    start({phone("UDID-HANGUP", {{"apps", apps}})});
    test_window::WindowUnderTest shown;
    build_window_with_pictures(shown, tmp.path(), phones());
    {
        auto& app = *shown.app;
        auto* installed = apps_table::model_of(window_find::child<QTreeView>(app, "tree"));
        app.show_page(app::Page::Library);
        auto* cloud = apps_table::model_of(window_find::child<QTreeView>(app, "cloud_tree"));
        app.work().devices().refresh();
        ASSERT_TRUE(test_support::wait_until([&] { return installed->has_icon("com.a.later") && cloud->has_icon("com.a.cloud"); },
                                             std::chrono::seconds(20)));
        EXPECT_TRUE(installed->has_icon("com.a.first"));
        EXPECT_FALSE(installed->has_icon("com.a.hangup"));
    }
}

// The largest pictures taken, as a phone sends them (a binary property
// list, the picture's own bytes): 1024 pixels a side in 468 KB, and a small
// one carried in 512 KiB. Both reach the tables, drawn at their size.
TEST_F(SimDeviceTest, PicturesAsLargeAsAreTakenReachTheWindow) {
    json apps = json::array({{{"bundle", "com.a.large"}, {"name", "Large"}, {"icon", "large"}},
                             {{"bundle", "com.a.padded"}, {"name", "Padded"}, {"icon", "padded"}}});
    start({phone("UDID-LARGE", {{"apps", apps}})});
    test_window::WindowUnderTest shown;
    build_window_with_pictures(shown, tmp.path(), phones());
    {
        auto& app = *shown.app;
        auto* tree = window_find::child<QTreeView>(app, "tree");
        auto* model = apps_table::model_of(tree);
        app.work().devices().refresh();
        ASSERT_TRUE(test_support::wait_until([&] { return model->has_icon("com.a.large") && model->has_icon("com.a.padded"); },
                                             std::chrono::seconds(20)));
        const auto drawn = model->index(0, 0).data(Qt::DecorationRole).value<QPixmap>();
        EXPECT_EQ(drawn.width(), qRound(apps_table::ICON_PX * tree->devicePixelRatioF()));
    }
}

TEST_F(SimDeviceTest, TheWindowShowsSoundPicturesAndPlaceholdersForHostileOnes) {
    json apps = json::array({{{"bundle", "com.a.good"}, {"name", "Good"}, {"icon", "#00AA00"}},
                             {{"bundle", "com.a.huge"}, {"name", "Huge"}, {"icon", "huge"}},
                             {{"bundle", "com.a.broken"}, {"name", "Broken"}, {"icon", "broken"}},
                             {{"bundle", "com.a.giant"}, {"name", "Giant"}, {"icon", "giant"}}});
    start({phone("UDID-PICTURES", {{"apps", apps}})});
    test_window::WindowUnderTest shown;
    build_window_with_pictures(shown, tmp.path(), phones());
    {
        auto& app = *shown.app;
        auto* model = apps_table::model_of(window_find::child<QTreeView>(app, "tree"));
        app.work().devices().refresh();
        ASSERT_TRUE(test_support::wait_until([&] { return model->has_icon("com.a.good"); }, std::chrono::seconds(20)));
        EXPECT_EQ(model->rows().size(), 4u);
        for (const char* hostile : {"com.a.huge", "com.a.broken", "com.a.giant"}) EXPECT_FALSE(model->has_icon(hostile)) << hostile;
        // Only the sound one was kept for the next start.
        std::size_t kept = 0;
        for (const auto& e : std::filesystem::recursive_directory_iterator(tmp / "icons"))
            if (e.is_regular_file()) ++kept;
        EXPECT_EQ(kept, 1u);
    }
}

}  // namespace

#endif
