#include "core/paths.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <csignal>
#include <thread>

#include "core/errors.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using platform::Platform;
using test_support::ScopedEnv;
using test_support::TempDir;

using test_support::mode_of;
using test_support::set_mode;

std::vector<fs::path> leftovers(const fs::path& folder) {
    std::vector<fs::path> out;
    for (auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".tmp") out.push_back(entry.path());
    return out;
}

class PathsTest : public ::testing::Test {
protected:
    TempDir tmp;
    ScopedEnv home{"HOME", (tmp / "home").string()};
    // The system's temporary folder is TMPDIR on POSIX and TMP (or TEMP) on Windows.
    ScopedEnv tmpdir{"TMPDIR", (tmp / "systmp").string()};
    ScopedEnv tmp_windows{"TMP", (tmp / "systmp").string()};
    ScopedEnv temp_windows{"TEMP", (tmp / "systmp").string()};
    PathsTest() { fs::create_directories(tmp / "systmp"); }
};

struct CandidateCase {
    const char* label;
    Platform platform;
    std::optional<std::string> local_app_data;  // "@" stands for the test's folder
    std::vector<std::string> expected;          // relative to the test folder
};

class DataDirCandidates : public PathsTest, public ::testing::WithParamInterface<CandidateCase> {};

TEST_P(DataDirCandidates, AreTriedInOrder) {
    const auto& c = GetParam();
    std::optional<std::string> value = c.local_app_data;
    if (value && value->find('@') != std::string::npos) value->replace(value->find('@'), 1, tmp.path().string());
    ScopedEnv local("LOCALAPPDATA", value);
    std::vector<fs::path> expected;
    for (const auto& e : c.expected) expected.push_back(tmp.path() / e);
    EXPECT_EQ(paths::data_dir_candidates(c.platform), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Platforms, DataDirCandidates,
    ::testing::Values(
        CandidateCase{"unset_other", Platform::Other, std::nullopt, {"home/.tarvisk", "systmp/TARVISK"}},
        CandidateCase{"unset_mac", Platform::MacOS, std::nullopt,
                      {"home/Library/Application Support/Tarvisk", "home/.tarvisk", "systmp/TARVISK"}},
        CandidateCase{"empty", Platform::Windows, "", {"home/.tarvisk", "systmp/TARVISK"}},
        CandidateCase{"spaces", Platform::Windows, "   \t", {"home/.tarvisk", "systmp/TARVISK"}},
        CandidateCase{"relative", Platform::Windows, "AppData/Local", {"home/.tarvisk", "systmp/TARVISK"}},
        CandidateCase{"absolute_windows", Platform::Windows, "@/local",
                      {"local/TARVISK", "home/.tarvisk", "systmp/TARVISK"}},
        CandidateCase{"absolute_padded_mac", Platform::MacOS, "  @/local  ",
                      {"local/TARVISK", "home/Library/Application Support/Tarvisk", "home/.tarvisk",
                       "systmp/TARVISK"}},
        CandidateCase{"absolute_other", Platform::Other, "@/local",
                      {"local/TARVISK", "home/.tarvisk", "systmp/TARVISK"}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(PathsTest, UnusableLocalAppDataFallsThroughToHome) {
    test_support::write_file(tmp / "plainfile", "x");
    ScopedEnv local("LOCALAPPDATA", (tmp / "plainfile").string());
    EXPECT_EQ(paths::data_dir(Platform::Windows), tmp / "home/.tarvisk");
}

// A Windows user named in Cyrillic with a space keeps the data under such a
// folder; the name must survive the environment and every file made there.
TEST_F(PathsTest, ADataFolderNamedInCyrillicWithSpacesIsUsedAsItIs) {
    const auto local = tmp.path() / u8"Иван Петров" / u8"AppData Local";
    fs::create_directories(local);
    ScopedEnv env("LOCALAPPDATA", test_support::utf8(local));
    const auto data = paths::data_dir(Platform::Windows);
    EXPECT_EQ(data, local / "TARVISK");
    paths::atomic_write_text(paths::downloads_dir(Platform::Windows) / u8"Заметка о приложении.txt", "ок");
    EXPECT_EQ(test_support::read_file(local / "TARVISK" / "downloads" / u8"Заметка о приложении.txt"), "ок");
}

TEST_F(PathsTest, ModeSevenHundredIsReappliedOnEveryCall) {
    TARVISK_SKIP_ON_WINDOWS("folders have no permission bits");
    ScopedEnv local("LOCALAPPDATA", std::nullopt);
    auto dir = paths::data_dir(Platform::Other);
    EXPECT_EQ(mode_of(dir), 0700u);
    set_mode(dir, 0755);
    EXPECT_EQ(paths::data_dir(Platform::Other), dir);
    EXPECT_EQ(mode_of(dir), 0700u);
}

// A folder the owner made read-only stays so: the program says what is
// wrong rather than changing the owner's own rights.
TEST_F(PathsTest, TheOwnersOwnRightsAreNeverChanged) {
    TARVISK_SKIP_ON_WINDOWS("folders have no permission bits");
    ScopedEnv local("LOCALAPPDATA", std::nullopt);
    fs::create_directories(tmp / "home/.tarvisk");
    set_mode(tmp / "home/.tarvisk", 0555);
    paths::data_dir(Platform::Other);
    EXPECT_EQ(mode_of(tmp / "home/.tarvisk"), 0500u) << "only group and others may lose rights";
    set_mode(tmp / "home/.tarvisk", 0700);
}

// When the user's folder cannot be used the data goes to the shared
// temporary folder, but never a secret, and never without a word.
TEST_F(PathsTest, TheSharedTemporaryFolderHoldsNoSecretsAndIsExplained) {
    ScopedEnv local("LOCALAPPDATA", std::nullopt);
    fs::create_directories(tmp / "home");
    test_support::write_file(tmp / "home/.tarvisk", "a file where the folder belongs");
    const auto data = paths::data_dir(Platform::Other);
    EXPECT_EQ(data, tmp / "systmp/TARVISK");
    const auto problem = paths::data_folder_problem();
    ASSERT_TRUE(problem);
    EXPECT_EQ(*problem, "Папка данных «" + test_support::utf8(tmp / "home" / ".tarvisk") +
                            "» недоступна: на её месте лежит файл. Tarvisk временно хранит данные в «" +
                            test_support::utf8(tmp / "systmp" / "TARVISK") +
                            "», а вход в App Store выключен, пока папка не будет исправлена.");
    EXPECT_THROW(paths::secrets_dir(Platform::Other), errors::OsError);
    EXPECT_FALSE(fs::exists(tmp / "systmp/TARVISK/secrets"));

    fs::remove(tmp / "home/.tarvisk");
    EXPECT_EQ(paths::data_dir(Platform::Other), tmp / "home/.tarvisk");
    EXPECT_FALSE(paths::data_folder_problem());
    EXPECT_EQ(paths::secrets_dir(Platform::Other), tmp / "home/.tarvisk/secrets");
}

TEST_F(PathsTest, NoUsableCandidateGivesTheFinalErrorWithCause) {
    // Regular files where folders should be: no candidate can be created.
    test_support::write_file(tmp / "blocker", "x");
    try {
        paths::first_usable_dir({tmp / "blocker/local/TARVISK", tmp / "blocker/.tarvisk", tmp / "blocker/TARVISK"});
        FAIL() << "expected an error";
    } catch (const errors::OsError& e) {
        EXPECT_STREQ(e.what(), "Не удалось создать папку данных TARVISK");
        ASSERT_TRUE(e.cause());
        EXPECT_NE(errors::describe_trace(e.cause()).find("blocker/TARVISK"), std::string::npos);
    }
}

std::string refusal(const std::vector<fs::path>& candidates, Platform p = Platform::Other) {
    try {
        paths::first_usable_dir(candidates, p);
    } catch (const errors::OsError& e) {
        return e.what();
    }
    return "accepted";
}

TEST_F(PathsTest, ALinkIsFollowedOnlyToAClosedFolderOfOurs) {
    TARVISK_SKIP_ON_WINDOWS("links need an administrator there, and folders have no permission bits");
    fs::create_directories(tmp / "closed");
    set_mode(tmp / "closed", 0700);
    fs::create_directory_symlink(tmp / "closed", tmp / "good_link");
    EXPECT_EQ(paths::first_usable_dir({tmp / "good_link", tmp / "mine"}, Platform::Other), tmp / "good_link");
    EXPECT_EQ(paths::followed_data_link(), tmp / "good_link");
    EXPECT_EQ(mode_of(tmp / "closed"), 0700u);
    EXPECT_EQ(paths::first_usable_dir({tmp / "mine"}, Platform::Other), tmp / "mine");
    EXPECT_FALSE(paths::followed_data_link());

    fs::create_directories(tmp / "open");
    set_mode(tmp / "open", 0755);
    fs::create_directory_symlink(tmp / "open", tmp / "open_link");
    fs::create_directory_symlink(tmp / "missing", tmp / "dangling");
    for (const auto& link : {tmp / "open_link", tmp / "dangling"}) {
        SCOPED_TRACE(link.string());
        // Refused by name, never passed over for the temporary folder.
        EXPECT_EQ(refusal({link, tmp / "mine"}),
                  "Папка данных «" + link.string() +
                      "» — ссылка на папку, которая не принадлежит вам или открыта другим пользователям. Tarvisk не "
                      "хранит там данные: удалите ссылку или направьте её на свою папку с правами 0700.");
    }
    EXPECT_EQ(mode_of(tmp / "open"), 0755u);  // what a refused link leads to is left alone
    // Windows has no such links to fear here.
    EXPECT_EQ(paths::first_usable_dir({tmp / "open_link", tmp / "mine"}, Platform::Windows), tmp / "open_link");
}

TEST_F(PathsTest, AnotherUsersFolderIsRefusedByName) {
    fs::create_directories(tmp / "foreign");
    // Only root can give a folder away.
#if defined(_WIN32)
    GTEST_SKIP() << "not on Windows: folders there are not given away by a user";
#else
    if (::geteuid() != 0 || ::chown((tmp / "foreign").c_str(), 65534, 65534) != 0) GTEST_SKIP() << "needs root";
#endif
    EXPECT_EQ(refusal({tmp / "foreign", tmp / "mine"}),
              "Папка данных «" + (tmp / "foreign").string() +
                  "» принадлежит другому пользователю. Tarvisk не хранит там данные: удалите её или верните себе "
                  "(например, если программу запускали от имени администратора).");
}

// What the program writes inside its data folder, and later removes, stays
// there: a folder of its own that is anything but a real folder of this
// user's is refused by name, and nothing is written through it.
TEST_F(PathsTest, AnOwnFolderThatIsNotARealFolderOfOursIsRefusedByName) {
    ScopedEnv local("LOCALAPPDATA", std::nullopt);
    const auto data = paths::data_dir(Platform::Other);
    const std::pair<const char*, fs::path (*)(Platform)> folders[] = {
        {"downloads", paths::downloads_dir}, {"updates", paths::updates_dir}, {"secrets", paths::secrets_dir}};
    enum class Bad { File, Pipe, Foreign, LinkToRoot, LinkToOurs };
    const std::pair<Bad, const char*> cases[] = {{Bad::File, "file"}, {Bad::Pipe, "pipe"}, {Bad::Foreign, "foreign"},
                                                 {Bad::LinkToRoot, "link to /"}, {Bad::LinkToOurs, "link to ours"}};
    for (const auto& [name, resolve] : folders)
        for (const auto& [bad, label] : cases) {
            SCOPED_TRACE(std::string(name) + ": " + label);
            const fs::path folder = data / name;
            fs::remove_all(folder);
            const std::string named = "«" + test_support::utf8(folder) + "»";
            std::string expected;
            switch (bad) {
                case Bad::File:
                    test_support::write_file(folder, "mine");
                    expected = "На месте папки " + named +
                               " в папке данных Tarvisk лежит файл. Tarvisk не пишет туда: удалите или переименуйте его.";
                    break;
                case Bad::Pipe:
#if defined(_WIN32)
                    continue;
#else
                    ASSERT_EQ(::mkfifo(folder.c_str(), 0600), 0);
                    expected = "На месте папки " + named +
                               " в папке данных Tarvisk лежит файл. Tarvisk не пишет туда: удалите или переименуйте его.";
                    break;
#endif
                case Bad::Foreign:
#if defined(_WIN32)
                    continue;
#else
                    fs::create_directory(folder);
                    if (::geteuid() != 0 || ::chown(folder.c_str(), 65534, 65534) != 0) continue;  // only root gives away
                    expected = "Папка " + named +
                               " принадлежит другому пользователю. Tarvisk не пишет в неё: удалите её или верните себе "
                               "(например, если программу запускали от имени администратора).";
                    break;
#endif
                case Bad::LinkToRoot:
                case Bad::LinkToOurs: {
                    std::error_code no_links;  // Windows allows links to administrators only
                    fs::create_directories(tmp / "closed");
                    fs::create_directory_symlink(bad == Bad::LinkToRoot ? fs::path("/") : tmp / "closed", folder, no_links);
                    if (no_links) continue;
                    expected = "Папка " + named +
                               " в папке данных Tarvisk — ссылка. Tarvisk не пишет по ссылкам из своей папки данных: "
                               "удалите ссылку, и программа создаст на её месте обычную папку.";
                    break;
                }
            }
            try {
                resolve(Platform::Other);
                ADD_FAILURE() << "taken";
            } catch (const errors::OsError& e) {
                EXPECT_EQ(e.what(), expected);
            }
            // Left as it was: refused, not replaced.
            EXPECT_TRUE(fs::exists(fs::symlink_status(folder)));
        }
    // Once it is a folder again, it is used.
    for (const auto& [name, resolve] : folders) {
        fs::remove_all(data / name);
        EXPECT_EQ(resolve(Platform::Other), data / name);
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(data / name)));
    }
    EXPECT_TRUE(fs::is_empty(tmp / "closed"));
}

// A download killed mid-way leaves its partial package (and the tool's
// scratch file beside it), an update its partial installer: the start
// removes those names of ours once they are an hour old, and nothing else.
TEST_F(PathsTest, TheStartSweepsPartialDownloadsOfOursAndNothingElse) {
    const auto data = tmp / "data";
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(2);
    auto make = [&](const fs::path& file, bool old) {
        fs::create_directories(file.parent_path());
        test_support::write_file(file, std::string(1000, 'p'));
        if (old) fs::last_write_time(file, old_time);
    };
    const std::vector<fs::path> swept{data / "downloads/com.example.app.part.ipa",
                                      data / "downloads/com.example.app.part.ipa.tmp",
                                      data / "downloads/app_123.part.ipa",
                                      data / "updates/TARVISK-Setup-2.2.0.exe.part",
                                      data / "updates/TARVISK-Setup-2.2.0.zip.part",
                                      data / "secrets/.ipatool_passphrase.txt.tarvisk-0123456789.tmp"};
    const std::vector<fs::path> kept{data / "downloads/com.example.app.ipa",         // a finished package
                                     data / "downloads/notes.txt",
                                     data / "downloads/my photo.part.ipa",           // not a name we give
                                     data / "downloads/.hidden.part.ipa",
                                     data / "com.example.app.part.ipa",              // not where we write them
                                     data / "updates/com.example.app.part.ipa",
                                     data / "downloads/TARVISK-Setup-2.2.0.exe.part",
                                     data / "updates/TARVISK-Setup-beta.exe.part",
                                     tmp / "home/com.example.app.part.ipa"};
    for (const auto& file : swept) make(file, true);
    for (const auto& file : kept) make(file, true);
    make(data / "downloads/com.example.fresh.part.ipa", false);  // perhaps still being written
    EXPECT_EQ(paths::sweep_left_behind(data, tmp / "home"), static_cast<int>(swept.size()));
    for (const auto& file : swept) EXPECT_FALSE(fs::exists(file)) << file;
    for (const auto& file : kept) EXPECT_TRUE(fs::exists(file)) << file;
    EXPECT_TRUE(fs::exists(data / "downloads/com.example.fresh.part.ipa"));

    // A folder of ours that became a link: what it leads to is not ours to sweep.
    std::error_code no_links;
    make(tmp / "elsewhere/com.example.app.part.ipa", true);
    fs::remove_all(data / "downloads");
    fs::create_directory_symlink(tmp / "elsewhere", data / "downloads", no_links);
    if (!no_links) {
        EXPECT_EQ(paths::sweep_left_behind(data, std::nullopt), 0);
        EXPECT_TRUE(fs::exists(tmp / "elsewhere/com.example.app.part.ipa"));
    }
}

TEST_F(PathsTest, StaleTemporariesOfOursAreSweptOthersKept) {
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(2);
    auto make = [&](const std::string& name, bool old) {
        test_support::write_file(tmp / name, "x");
        if (old) fs::last_write_time(tmp / name, old_time);
    };
    make(".ui_preferences.json.abcde12345.tmp", true);    // an atomic write's
    make(".Game.tarvisk-0123456789.part.ipa", true);      // an export's
    make(".ui_preferences.json.abcde12346.tmp", false);   // still being written
    make(".notes.tmp", true);                             // not our pattern
    make("Game.ipa", true);
    test_support::write_file(tmp / "elsewhere", "keep");
    std::error_code no_links;  // Windows allows links to administrators only
    fs::create_symlink(tmp / "elsewhere", tmp / ".link.qqqqqqqqqq.tmp", no_links);
    EXPECT_EQ(paths::sweep_stale_temporaries({tmp.path(), tmp / "missing"}, std::chrono::hours(1), {tmp.path()}), 2);
    EXPECT_FALSE(fs::exists(tmp / ".ui_preferences.json.abcde12345.tmp"));
    EXPECT_FALSE(fs::exists(tmp / ".Game.tarvisk-0123456789.part.ipa"));
    for (auto name : {".ui_preferences.json.abcde12346.tmp", ".notes.tmp", "Game.ipa", "elsewhere"})
        EXPECT_TRUE(fs::exists(tmp / name)) << name;
    if (!no_links) {
        EXPECT_TRUE(fs::is_symlink(tmp / ".link.qqqqqqqqqq.tmp"));
    }
}

TEST_F(PathsTest, BesideTheUsersFilesOnlyMarkedNamesAreOurs) {
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(2);
    fs::create_directories(tmp / "home");
    fs::create_directories(tmp / "data");
    for (const auto& folder : {tmp / "home", tmp / "data"})
        for (const char* name : {".thesis.docx.a1b2c3d4e5.tmp", ".settings.json.tarvisk-a1b2c3d4e5.tmp"}) {
            test_support::write_file(folder / name, "x");
            fs::last_write_time(folder / name, old_time);
        }
    EXPECT_EQ(paths::sweep_stale_temporaries({tmp / "home", tmp / "data"}, std::chrono::hours(1), {tmp / "data"}), 3);
    EXPECT_TRUE(fs::exists(tmp / "home/.thesis.docx.a1b2c3d4e5.tmp"));  // another program's save in progress
    EXPECT_FALSE(fs::exists(tmp / "home/.settings.json.tarvisk-a1b2c3d4e5.tmp"));
    EXPECT_FALSE(fs::exists(tmp / "data/.thesis.docx.a1b2c3d4e5.tmp"));  // the old name, in our own folder
    // What an atomic write leaves while it runs carries the marker.
    EXPECT_TRUE(paths::is_our_temporary_name(".ui_preferences.json.tarvisk-0123456789.tmp"));
}

TEST_F(PathsTest, FolderHelpers) {
    ScopedEnv local("LOCALAPPDATA", std::nullopt);
    auto data = paths::data_dir(Platform::Other);
    EXPECT_EQ(paths::log_path(Platform::Other), data / "app.log");
    EXPECT_FALSE(fs::exists(data / "app.log"));
    EXPECT_TRUE(fs::is_directory(paths::downloads_dir(Platform::Other)));
    auto secrets = paths::secrets_dir(Platform::Other);
    EXPECT_EQ(secrets, data / "secrets");
    if (test_support::POSIX_MODES) {
        EXPECT_EQ(mode_of(secrets), 0700u);
    }
}

TEST_F(PathsTest, AtomicWriteKeepsLineFeedsAndLeavesNoTemporary) {
    auto target = tmp / "sub/dir/settings.json";
    paths::atomic_write_text(target, "один\nдва\r\nthree\n");
    EXPECT_EQ(test_support::read_file(target), "один\nдва\r\nthree\n");
    EXPECT_TRUE(leftovers(target.parent_path()).empty());
    paths::atomic_write_text(target, "");
    EXPECT_EQ(test_support::read_file(target), "");
}

TEST_F(PathsTest, PrivateWriteGivesOwnerOnlyFile) {
    auto target = tmp / "secret.txt";
    test_support::write_file(target, "old");
    set_mode(target, 0644);
    paths::atomic_write_text(target, "new", /*private_file=*/true);
    if (test_support::POSIX_MODES) {
        EXPECT_EQ(mode_of(target), 0600u);
    }
    EXPECT_EQ(test_support::read_file(target), "new");
    EXPECT_TRUE(leftovers(tmp.path()).empty());
}

TEST_F(PathsTest, FailingWriteKeepsOldContentAndRemovesTemporary) {
    auto target = tmp / "prefs.json";
    test_support::write_file(target, "old content");
#if defined(_WIN32)
    GTEST_SKIP() << "not on Windows: it has no file-size limit to stand in for a full disk";
#else
    // A file-size limit makes the write fail like a full disk would, also for root.
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    EXPECT_THROW(paths::atomic_write_text(target, std::string(4096, 'x')), std::system_error);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_EQ(test_support::read_file(target), "old content");
    EXPECT_TRUE(leftovers(tmp.path()).empty());
#endif
}

TEST_F(PathsTest, TwoWritersLeaveOneCompleteVersion) {
    auto target = tmp / "shared.txt";
    const std::string a(200000, 'a'), b(300000, 'b');
    for (int round = 0; round < 20; ++round) {
        std::thread t1([&] { paths::atomic_write_text(target, a); });
        std::thread t2([&] { paths::atomic_write_text(target, b); });
        t1.join();
        t2.join();
        auto content = test_support::read_file(target);
        ASSERT_TRUE(content == a || content == b) << "torn write of " << content.size() << " bytes";
    }
    EXPECT_TRUE(leftovers(tmp.path()).empty());
}

TEST_F(PathsTest, IpatoolLocation) {
    auto base = tmp / "install";
    EXPECT_EQ(paths::ipatool_path_in(base, std::nullopt, Platform::Windows), base / "tools/ipatool.exe");
    EXPECT_EQ(paths::ipatool_path_in(base, std::nullopt, Platform::Other), base / "tools/ipatool");
    EXPECT_EQ(paths::ipatool_path_in(base, std::nullopt, Platform::MacOS), base / "tools/ipatool");

    auto extraction = tmp / "extracted";
    // An extraction folder without its own copy falls back to the base folder.
    EXPECT_EQ(paths::ipatool_path_in(base, extraction, Platform::MacOS), base / "tools/ipatool");
    fs::create_directories(extraction / "tools");
    test_support::write_file(extraction / "tools/ipatool", "#!");
    EXPECT_EQ(paths::ipatool_path_in(base, extraction, Platform::MacOS), extraction / "tools/ipatool");
}

TEST(PathsBase, DevelopmentRunUsesTheTreeWithAssets) {
    auto base = paths::base_dir();
    EXPECT_TRUE(base.is_absolute());
    EXPECT_TRUE(fs::exists(base / "assets" / "Tarvisk.png")) << base;
    EXPECT_EQ(paths::resource_path({"assets", "icloud.png"}), base / "assets" / "icloud.png");
}

}  // namespace
