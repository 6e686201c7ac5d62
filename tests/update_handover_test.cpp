// Handing an update over: each system's road to start the verified
// installer, and the macOS swap of the bundle with its script.
#include <gtest/gtest.h>

#include <QProcess>

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "test_support.h"
#include "update/updater.h"

// Named, not anonymous: the unity build puts this file beside the updater's
// tests, whose helpers have the same names.
namespace update_handover {

namespace fs = std::filesystem;
using platform::Platform;
using test_support::read_file;
using test_support::TempDir;
using updater::UpdateError;

// Writes a file, making its folders first.
void write_file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    test_support::write_file(path, content);
}

constexpr auto error_of = &test_support::error_text<UpdateError>;

TEST(LaunchInstaller, EachSystemTakesItsOwnRoad) {
    TempDir tmp;
    const fs::path installer = tmp / "TARVISK-Setup-2.2.0.exe";
    write_file(installer, "MZ");
    std::vector<std::string> started;
    updater::Launcher launcher;
    launcher.start_installer = [&](const fs::path& path, const std::vector<std::string>& arguments) {
        started = arguments;
        started.insert(started.begin(), path.string());
        return true;
    };
    updater::launch_installer(installer, Platform::Windows, launcher);
    EXPECT_EQ(started, (std::vector<std::string>{installer.string(), "/SP-", "/SILENT", "/SUPPRESSMSGBOXES",
                                                 "/NORESTART", "/CLOSEAPPLICATIONS"}));
    launcher.start_installer = [](const fs::path&, const std::vector<std::string>&) { return false; };
    EXPECT_EQ(error_of([&] { updater::launch_installer(installer, Platform::Windows, launcher); }),
              "Не удалось запустить установщик обновления.");
    EXPECT_EQ(error_of([&] { updater::launch_installer(tmp / "missing.exe", Platform::Windows, launcher); }),
              "Установщик можно запустить только в Windows.");
    EXPECT_EQ(error_of([&] { updater::launch_installer(installer, Platform::Other, launcher); }),
              "Установщик можно запустить только в Windows.");
    EXPECT_EQ(error_of([&] { updater::launch_installer(tmp / "missing.zip", Platform::MacOS, launcher); }),
              "Файл обновления не найден.");
    EXPECT_FALSE(updater::can_launch_installer(Platform::Other));
}

// A scratch macOS install: the running program inside Tarvisk.app, an
// archive beside it, and an unpacker that lays out what the case asks for.
struct MacCase {
    std::string name;
    std::optional<int> unpack_status;
    std::string app_inside;       // the folder the archive holds; empty: nothing
    bool executable;
    bool inside_a_bundle;
    std::string error;
    bool script_starts = true;
};

class MacInstall : public ::testing::TestWithParam<MacCase> {};

TEST_P(MacInstall, ChecksTheArchiveThenStartsTheSwap) {
    TARVISK_SKIP_ON_WINDOWS("the macOS swap checks the execute permission POSIX files carry");
    const auto& c = GetParam();
    TempDir tmp;
    const fs::path bundle = tmp / "Apps" / "Tarvisk.app";
    const fs::path program = c.inside_a_bundle ? bundle / "Contents" / "MacOS" / "Tarvisk" : tmp / "build" / "tarvisk";
    write_file(program, "old");
    const fs::path archive = tmp / "updates" / "TARVISK-Setup-2.2.0.zip";
    write_file(archive, "PK");
    fs::create_directories(tmp / "updates" / "unpacked-TARVISK-Setup-2.2.0" / "stale");
    std::optional<fs::path> script_started;
    updater::Launcher launcher;
    launcher.executable = [&] { return program; };
    launcher.pid = 4242;
    launcher.unpack = [&](const fs::path& from, const fs::path& into) -> std::optional<int> {
        EXPECT_EQ(from, archive);
        EXPECT_FALSE(fs::exists(into / "stale"));  // made afresh
        if (!c.app_inside.empty()) {
            const std::string name = fs::path(c.app_inside).filename().string();
            const fs::path exe = into / c.app_inside / "Contents" / "MacOS" / name.substr(0, name.size() - 4);
            write_file(exe, "new");
            fs::permissions(exe, c.executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
        }
        return c.unpack_status;
    };
    launcher.start_script = [&](const fs::path& script) {
        if (!c.script_starts) return false;
        script_started = script;
        return true;
    };
    EXPECT_EQ(error_of([&] { updater::launch_installer(archive, Platform::MacOS, launcher); }), c.error);
    if (!c.error.empty()) {
        EXPECT_FALSE(script_started);
        return;
    }
    ASSERT_TRUE(script_started);
    EXPECT_EQ(*script_started, tmp / "updates" / "apply-update.sh");
    if (test_support::POSIX_MODES) {
        EXPECT_EQ(test_support::mode_of(*script_started), 0755u);
    }
    const std::string script = read_file(*script_started);
    EXPECT_NE(script.find("kill -0 4242"), std::string::npos);
    EXPECT_NE(script.find(updater::shell_quote((tmp / "updates" / "unpacked-TARVISK-Setup-2.2.0" / c.app_inside).string())),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MacInstall,
    ::testing::Values(MacCase{"swap_started", 0, "Payload/Tarvisk.app", true, true, ""},
                      MacCase{"development_run", 0, "Tarvisk.app", true, false,
                              "Обновление доступно только для собранного приложения."},
                      MacCase{"unpacker_missing", std::nullopt, "", true, true, "Не удалось распаковать обновление."},
                      MacCase{"archive_damaged", 9, "", true, true, "Архив обновления повреждён."},
                      MacCase{"no_app", 0, "", true, true, "В архиве обновления нет приложения."},
                      MacCase{"not_executable", 0, "Tarvisk.app", false, true,
                              "Обновление скачалось повреждённым — оставляем текущую версию."},
                      MacCase{"script_refused", 0, "Payload/Tarvisk.app", true, true,
                              "Не удалось запустить установщик обновления.", false}),
    [](const auto& info) { return info.param.name; });

// The script itself, run by /bin/sh on paths that would break naive quoting.
class SwapScript : public ::testing::Test {
protected:
    TempDir tmp;
    const std::string odd = "Tar visk 'q' \"d\" $HOME `id` \\ \nline";
    fs::path bundle = tmp / (odd + ".app");
    fs::path new_app = tmp / ("new " + odd + ".app");

    // The swap script is macOS's, run by its shell.
    void SetUp() override { TARVISK_SKIP_ON_WINDOWS("the swap script is for macOS and runs in the POSIX shell"); }

    static std::int64_t finished_pid() {
#if defined(_WIN32)
        return 0;
#else
        const pid_t child = ::fork();
        if (child == 0) ::_exit(0);
        ::waitpid(child, nullptr, 0);
        return child;
#endif
    }
    int run(const std::string& copy_command) {
        write_file(bundle / "version", "old");
        write_file(new_app / "version", "new");
        const fs::path script = tmp / "apply-update.sh";
        write_file(script, updater::swap_script({finished_pid(), bundle, new_app, copy_command, "true"}));
        QProcess sh;
        sh.start("/bin/sh", {QString::fromStdString(script.string())});
        EXPECT_TRUE(sh.waitForFinished(30000));
        return sh.exitCode();
    }
};

TEST_F(SwapScript, SwapsTheBundleAndDropsTheBackup) {
    EXPECT_EQ(run("cp -R"), 0);
    EXPECT_EQ(read_file(bundle / "version"), "new");
    EXPECT_FALSE(fs::exists(bundle.string() + ".old"));
    EXPECT_FALSE(fs::exists(bundle.string() + ".new"));
    EXPECT_EQ(read_file(new_app / "version"), "new");
}

TEST_F(SwapScript, AFailedSwapPutsTheOldBundleBack) {
    // A copy that "succeeds" without staging anything: the rename into place fails.
    EXPECT_EQ(run("true"), 1);
    EXPECT_EQ(read_file(bundle / "version"), "old");
    EXPECT_FALSE(fs::exists(bundle.string() + ".old"));
}

TEST_F(SwapScript, AFailedCopyLeavesEverythingInPlace) {
    EXPECT_EQ(run("false"), 1);
    EXPECT_EQ(read_file(bundle / "version"), "old");
}

}  // namespace update_handover
