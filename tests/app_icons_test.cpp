// The pictures of apps, without a window: asked of the phone once its lists
// are there, only what is not known yet, kept per phone in a folder with a
// limit, and taken from that folder on the next start.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "device/device.h"
#include "features/app_icons.h"
#include "features/controller.h"
#include "fakes/fake_device_backend.h"
#include "fakes/scripted_dialogs.h"
#include "phone_lists.h"
#include "test_support.h"

namespace {

using test_support::TempDir;
using test_support::wait_until;

// A PNG's shape for a picture of `side` pixels: its signature and header chunk, `filler` bytes, its end chunk.
std::string png_of(std::uint32_t side, std::size_t filler = 100) {
    std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    for (int i = 0; i < 2; ++i)
        for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<char>((side >> shift) & 0xFF));
    png += std::string("\x08\x06\0\0\0", 5) + std::string(4, '\0');
    return png + std::string(filler, 'x') + std::string("\0\0\0\0IEND\xAE\x42\x60\x82", 12);
}

struct Program {
    std::shared_ptr<fakes::FakeDeviceBackend> fake;
    workflow::Controller work;
    Program(std::shared_ptr<fakes::FakeDeviceBackend> backend, const std::filesystem::path& folder)
        : fake(backend), work(std::make_shared<fakes::ScriptedDialogs>(), parts(backend, folder)) {
        work.devices().adopt({{"UDID-A", QString("iPhone")}});
    }
    static workflow::Controller::Parts parts(std::shared_ptr<fakes::FakeDeviceBackend> backend,
                                             const std::filesystem::path& folder) {
        workflow::Controller::Parts parts;
        parts.devices = std::make_shared<device::Service>(std::move(backend));
        parts.icons_folder = folder;
        return parts;
    }
    ~Program() {
        work.jobs().close();
        wait_until([&] { return work.jobs().lifecycle().finished(); });
    }
    // The phone's lists become these, and the program reads them as the user's refresh does.
    void lists(const std::vector<device::AppRow>& installed, const std::vector<device::AppRow>& cloud = {},
               std::size_t phone = 0) {
        ASSERT_TRUE(test_support::lists_read(work, fake->phones.at(phone), test_support::listed(installed),
                                             test_support::listed(cloud)));
    }
    const std::map<QString, workflow::AppIcon>& icons() { return work.icons().icons_var.get(); }
};

// A phone of `count` apps "com.many.appN", each with a picture of `filler`
// bytes; their rows go to `rows`.
std::shared_ptr<fakes::FakeDeviceBackend> phone_with_many(int count, std::size_t filler, std::vector<device::AppRow>& rows) {
    auto fake = std::make_shared<fakes::FakeDeviceBackend>();
    fakes::FakePhone phone;
    phone.serial = "UDID-A";
    for (int i = 0; i < count; ++i) {
        const auto bundle = QString("com.many.app%1").arg(i);
        phone.icons[bundle.toStdString()] = png_of(60, filler);
        rows.push_back({bundle, bundle, "1"});
    }
    fake->phones.push_back(phone);
    return fake;
}

std::shared_ptr<fakes::FakeDeviceBackend> phone_with_icons() {
    auto fake = std::make_shared<fakes::FakeDeviceBackend>();
    fakes::FakePhone phone;
    phone.serial = "UDID-A";
    phone.icons = {{"com.a.one", png_of(120)},
                   {"com.a.cloud", png_of(120)},
                   {"com.a.giant", png_of(100000)},  // a header past the side limit
                   {"com.a.noise", std::string(300, 'x')}};
    fake->phones.push_back(phone);
    return fake;
}

TEST(AppIcons, ThePhonesPicturesAreAskedOnceKeptAndTakenFromTheFolderNextTime) {
    TempDir tmp;
    const auto folder = tmp / "icons";
    {
        Program program(phone_with_icons(), folder);
        program.lists({{"One", "com.a.one", "1"}, {"Giant", "com.a.giant", "1"}, {"Noise", "com.a.noise", "1"},
                       {"Bare", "com.a.bare", "1"}},
                      {{"Cloud", "com.a.cloud", "1"}});
        ASSERT_TRUE(wait_until([&] { return program.icons().size() == 2; }));
        // Only what is a plausible picture is taken.
        EXPECT_EQ(program.icons().count("com.a.one"), 1u);
        EXPECT_EQ(program.icons().count("com.a.cloud"), 1u);
        // A refresh asks only for what is new.
        program.lists({{"One", "com.a.one", "1"}, {"Bare", "com.a.bare", "1"}, {"New", "com.a.new", "1"}});
        ASSERT_TRUE(wait_until([&] {
            std::lock_guard lock(program.fake->record.mutex);
            return !program.fake->record.icons_asked.empty() &&
                   program.fake->record.icons_asked.back() == std::vector<std::string>{"com.a.new"};
        }));
        std::size_t asked = 0;
        for (const auto& list : program.fake->record.icons_asked) asked += list.size();
        EXPECT_EQ(asked, 6u);  // the five first shown, then the new one
        EXPECT_TRUE(std::filesystem::exists(workflow::icon_file(folder, "UDID-A", "com.a.one")));
        EXPECT_FALSE(std::filesystem::exists(workflow::icon_file(folder, "UDID-A", "com.a.giant")));
    }
    // The next start: the phone gives its lists but hangs up on any picture
    // asked of it now, and the folder still shows them.
    auto mute = phone_with_icons();
    mute->phones[0].icons_hang_up = {"com.a.one", "com.a.cloud"};
    Program again(mute, folder);
    again.lists({{"One", "com.a.one", "1"}}, {{"Cloud", "com.a.cloud", "1"}});
    ASSERT_TRUE(wait_until([&] { return again.icons().size() == 2; }));
    EXPECT_TRUE(again.fake->record.icons_asked.empty());
}

TEST(AppIcons, ALongListIsAskedInBatchesShownAsTheyComeAndCapped) {
    auto fake = std::make_shared<fakes::FakeDeviceBackend>();
    fakes::FakePhone phone;
    phone.serial = "UDID-A";
    std::vector<device::AppRow> rows;
    for (int i = 0; i < 1500; ++i) {
        const std::string bundle = "com.many.app" + std::to_string(i);
        phone.icons[bundle] = png_of(60, 10);
        rows.push_back({QString::fromStdString(bundle), QString::fromStdString(bundle), "1"});
    }
    fake->phones.push_back(phone);
    Program program(fake, {});
    std::set<std::size_t> sizes_seen;
    const auto following = program.work.icons().icons_var.subscribe([&](const auto& icons) { sizes_seen.insert(icons.size()); });
    program.lists(rows);
    ASSERT_TRUE(wait_until([&] { return program.icons().size() == workflow::AppIcons::MOST_PER_PHONE; }, std::chrono::seconds(30)));
    std::lock_guard lock(fake->record.mutex);
    for (const auto& asked : fake->record.icons_asked) EXPECT_LE(asked.size(), workflow::AppIcons::BATCH);
    EXPECT_EQ(fake->record.icons_asked.size(), workflow::AppIcons::MOST_PER_PHONE / workflow::AppIcons::BATCH);
    EXPECT_GT(sizes_seen.size(), 5u);  // shown batch by batch, not all at the end
}

TEST(AppIcons, TheFolderKeepsToItsLimitByDroppingTheOldest) {
    TempDir tmp;
    const auto folder = tmp / "icons";
    const std::string picture = png_of(60, 1000);
    for (int i = 0; i < 5; ++i) {
        const auto file = workflow::icon_file(folder, "UDID-A", QString("com.old.%1").arg(i));
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << picture;
        std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now() - std::chrono::hours(10 - i));
    }
    workflow::trim_icon_folder(folder, 3 * picture.size());
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(std::filesystem::exists(workflow::icon_file(folder, "UDID-A", QString("com.old.%1").arg(i))), i >= 2) << i;
    // Names are hashes: no text of the phone reaches a path.
    const auto hostile = workflow::icon_file(folder, "../../UDID", "../../etc/passwd");
    EXPECT_EQ(hostile.parent_path().parent_path(), folder);
}

// The pictures folder made a link to a folder of the user's own pictures:
// nothing is written there and the trim, which keeps the folder to its
// limit, removes none of them; the phone's pictures are still shown.
TEST(AppIcons, APicturesFolderThatLeadsOutOfTheDataFolderLosesNoneOfItsFiles) {
    TARVISK_SKIP_ON_WINDOWS("links need an administrator there");
    TempDir tmp;
    const auto users = tmp / "Pictures";
    const auto two_days_ago = std::filesystem::file_time_type::clock::now() - std::chrono::hours(48);
    std::set<std::filesystem::path> theirs;
    for (int i = 0; i < 40; ++i) {
        const auto file = users / QString("photo-%1.png").arg(i).toStdString();
        std::filesystem::create_directories(users);
        test_support::write_file(file, std::string(1u << 20, 'u'));
        std::filesystem::last_write_time(file, two_days_ago);
        theirs.insert(file);
    }
    std::filesystem::create_directories(tmp / "data");
    std::filesystem::create_directory_symlink(users, tmp / "data/icons");
    std::vector<device::AppRow> rows;
    auto fake = phone_with_many(50, 100000, rows);
    {
        Program program(fake, tmp / "data/icons");
        program.lists(rows);
        ASSERT_TRUE(wait_until([&] { return program.icons().size() == rows.size(); }));
    }
    std::set<std::filesystem::path> there;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(users)) there.insert(entry.path());
    EXPECT_EQ(there, theirs);
    EXPECT_TRUE(std::filesystem::is_symlink(tmp / "data/icons"));
}

// In a pictures folder of its own, the trim takes only the files it wrote,
// by the names it gives them: what else lies there stays.
TEST(AppIcons, TheTrimRemovesOnlyThePicturesItWrote) {
    TempDir tmp;
    const auto folder = tmp / "icons";
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(48);
    const auto ours = workflow::icon_file(folder, "UDID-A", "com.old.app");
    const std::vector<std::filesystem::path> others{folder / "wallpaper.png", ours.parent_path() / "copy.png",
                                                    ours.parent_path() / "notes.txt", folder / "keep/photo.png"};
    for (const auto& file : others) {
        std::filesystem::create_directories(file.parent_path());
        test_support::write_file(file, std::string(5000, 'o'));
        std::filesystem::last_write_time(file, old - std::chrono::hours(1));
    }
    test_support::write_file(ours, png_of(60, 5000));
    std::filesystem::last_write_time(ours, old);
    workflow::trim_icon_folder(folder, 0);
    EXPECT_FALSE(std::filesystem::exists(ours));
    for (const auto& file : others) EXPECT_TRUE(std::filesystem::exists(file)) << file;
}

// A phone that hangs up on one app's picture: the apps after it are asked
// at once, and that one again with the next lists, a few times at most.
TEST(AppIcons, ThePictureAPhoneHangsUpOnIsSkippedAndTriedAgainAFewTimes) {
    auto fake = std::make_shared<fakes::FakeDeviceBackend>();
    fakes::FakePhone phone;
    phone.serial = "UDID-A";
    phone.icons = {{"com.a.first", png_of(60)}, {"com.a.hangup", png_of(60)}, {"com.a.later", png_of(60)}};
    phone.icons_hang_up = {"com.a.hangup"};
    fake->phones.push_back(phone);
    Program program(fake, {});
    const std::vector<device::AppRow> rows{{"First", "com.a.first", "1"}, {"Hangup", "com.a.hangup", "1"},
                                           {"Later", "com.a.later", "1"}};
    auto asks = [&] {
        std::lock_guard lock(fake->record.mutex);
        return fake->record.icons_asked;
    };
    program.lists(rows);
    ASSERT_TRUE(wait_until([&] { return program.icons().size() == 2; }));
    EXPECT_EQ(program.icons().count("com.a.later"), 1u);
    EXPECT_EQ(asks(), (std::vector<std::vector<std::string>>{{"com.a.first", "com.a.hangup", "com.a.later"}, {"com.a.later"}}));
    // Each refresh of the lists asks it again, until its tries are spent.
    for (int refresh = 0; refresh < workflow::AppIcons::MOST_TRIES + 2; ++refresh) {
        const auto before = asks().size();
        program.lists(rows);
        if (refresh + 1 < workflow::AppIcons::MOST_TRIES) {
            ASSERT_TRUE(wait_until([&] { return asks().size() == before + 1; }));
        }
        // Its answer in, as the next lists would find it.
        ASSERT_TRUE(wait_until([&] { return program.work.jobs().lifecycle().jobs().running() == 0; }));
        test_support::drain_events();
    }
    program.work.jobs().close();
    ASSERT_TRUE(wait_until([&] { return program.work.jobs().lifecycle().finished(); }));
    int hangups = 0;
    for (const auto& asked : asks()) hangups += static_cast<int>(std::count(asked.begin(), asked.end(), "com.a.hangup"));
    EXPECT_EQ(hangups, workflow::AppIcons::MOST_TRIES);
}

// With no folder to keep them in, the pictures' bytes stay in memory, but
// only up to their limit: the rest keep their placeholders.
TEST(AppIcons, WithoutAFolderThePicturesHeldAreBounded) {
    std::vector<device::AppRow> rows;
    auto fake = phone_with_many(60, 400000, rows);
    Program program(fake, {});
    program.lists(rows);
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard lock(fake->record.mutex);
        return fake->record.icons_asked.size() == 2;
    }));
    ASSERT_TRUE(wait_until([&] { return program.work.jobs().lifecycle().jobs().running() == 0; }));
    test_support::drain_events();
    std::uint64_t held = 0;
    for (const auto& [bundle, icon] : program.icons()) held += static_cast<std::uint64_t>(icon.png.size());
    EXPECT_LE(held, workflow::AppIcons::MEMORY_LIMIT_BYTES);
    EXPECT_GE(program.icons().size(), 10u);
}

TEST(AppIcons, AnotherPhoneShowsNoneOfTheLastOnesPictures) {
    TempDir tmp;
    auto fake = phone_with_icons();
    fakes::FakePhone second;
    second.serial = "UDID-B";
    fake->phones.push_back(second);
    Program program(fake, {});
    program.lists({{"One", "com.a.one", "1"}});
    ASSERT_TRUE(wait_until([&] { return program.icons().size() == 1; }));
    program.work.devices().adopt({{"UDID-B", QString("iPhone B")}});
    ASSERT_TRUE(wait_until([&] { return program.work.devices().selected_udid() == QString("UDID-B"); }));
    program.lists({{"One", "com.a.one", "1"}}, {}, 1);
    EXPECT_TRUE(program.icons().empty());
    // And asks the new phone for them.
    ASSERT_TRUE(wait_until([&] { return program.fake->record.icons_asked.size() == 2; }));
}

}  // namespace
