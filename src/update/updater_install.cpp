// Handing a verified installer over to the system: the Windows setup
// program started detached, or on macOS the new bundle unpacked, checked and
// swapped in by a small script once the program has exited.
#include <QCoreApplication>
#include <QProcess>

#include <cerrno>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "core/paths.h"
#include "update/updater.h"

namespace updater {
namespace {

using platform::Platform;
namespace fs = std::filesystem;

constexpr const char* NOT_FOUND = "Файл обновления не найден.";
constexpr const char* WINDOWS_ONLY = "Установщик можно запустить только в Windows.";
constexpr const char* START_FAILED = "Не удалось запустить установщик обновления.";
constexpr const char* NOT_A_BUNDLE = "Обновление доступно только для собранного приложения.";
constexpr const char* UNPACK_FAILED = "Не удалось распаковать обновление.";
constexpr const char* ARCHIVE_DAMAGED = "Архив обновления повреждён.";
constexpr const char* NO_APP = "В архиве обновления нет приложения.";
constexpr const char* APP_DAMAGED = "Обновление скачалось повреждённым — оставляем текущую версию.";
constexpr int UNPACK_LIMIT_MS = 300 * 1000;

bool ends_with_app(const fs::path& path) {
    const std::string name = path.filename().string();
    return name.size() > 4 && name.compare(name.size() - 4, 4, ".app") == 0;
}

// Top-down: a folder's own sub-folders are looked at before going deeper.
// Links are not followed: the archive decides what is in it, nothing outside.
std::optional<fs::path> first_app(const fs::path& folder) {
    std::vector<fs::path> children;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_directory() && !entry.is_symlink()) children.push_back(entry.path());
    std::sort(children.begin(), children.end());
    for (const auto& child : children)
        if (ends_with_app(child)) return child;
    for (const auto& child : children)
        if (auto found = first_app(child)) return found;
    return std::nullopt;
}

bool is_executable_file(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (ec || !fs::is_regular_file(status)) return false;
    return (status.permissions() & fs::perms::owner_exec) != fs::perms::none;
}

bool start_windows_installer([[maybe_unused]] const fs::path& installer,
                             [[maybe_unused]] const std::vector<std::string>& arguments) {
#if defined(_WIN32)
    std::wstring command = L"\"" + installer.wstring() + L"\"";
    for (const auto& argument : arguments) command += L" " + fs::path(argument).wstring();
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(installer.wstring().c_str(), command.data(), nullptr, nullptr, FALSE,
                        DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                        &process))
        return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
#else
    return false;
#endif
}

std::optional<int> unpack_with_ditto(const fs::path& archive, const fs::path& folder) {
    QProcess ditto;
    ditto.setProcessChannelMode(QProcess::MergedChannels);
    ditto.start("/usr/bin/ditto", {"-x", "-k", QString::fromStdString(archive.string()),
                                   QString::fromStdString(folder.string())});
    if (!ditto.waitForStarted()) return std::nullopt;
    if (!ditto.waitForFinished(UNPACK_LIMIT_MS)) {
        ditto.kill();
        ditto.waitForFinished();
        return std::nullopt;
    }
    if (ditto.exitStatus() != QProcess::NormalExit) return -1;
    return ditto.exitCode();
}

}  // namespace

// The shell in a session of its own, holding none of our files, not waited
// for. True only once the script is really running: a failed fork or exec
// comes back through a pipe that a successful exec closes.
bool _start_script_with([[maybe_unused]] const std::string& shell, [[maybe_unused]] const fs::path& script) {
#if defined(_WIN32)
    return false;
#else
    const std::string path = script.string();
    int report[2];
    if (::pipe(report) != 0) return false;
    ::fcntl(report[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(report[1], F_SETFD, FD_CLOEXEC);
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return false;
    }
    if (child == 0) {
        // The grandchild outlives us; the child exits at once so nobody waits on it.
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild < 0) {
            const int failure = errno;
            [[maybe_unused]] auto written = ::write(report[1], &failure, sizeof failure);
            ::_exit(1);
        }
        if (grandchild != 0) ::_exit(0);
        const int null = ::open("/dev/null", O_RDWR);
        for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
        rlimit limit{};
        const int top = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? static_cast<int>(limit.rlim_cur) : 1024;
        for (int fd = 3; fd < std::min(top, 65536); ++fd)
            if (fd != report[1]) ::close(fd);
        ::execl(shell.c_str(), "sh", path.c_str(), static_cast<char*>(nullptr));
        const int failure = errno;
        [[maybe_unused]] auto written = ::write(report[1], &failure, sizeof failure);
        ::_exit(127);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Empty at end of file: the script's exec closed the last writer.
    int failure = 0;
    ssize_t got;
    while ((got = ::read(report[0], &failure, sizeof failure)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    return got == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
#endif
}

namespace {

bool start_script_detached(const fs::path& script) { return _start_script_with("/bin/sh", script); }

}  // namespace

Launcher system_launcher() {
    Launcher launcher;
    launcher.start_installer = &start_windows_installer;
    launcher.unpack = &unpack_with_ditto;
    launcher.start_script = &start_script_detached;
    launcher.executable = &paths::executable_path;
    launcher.pid = QCoreApplication::applicationPid();
    return launcher;
}

std::vector<std::string> windows_installer_arguments() {
    return {"/SP-", "/SILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/CLOSEAPPLICATIONS"};
}

bool can_launch_installer(Platform p) { return p == Platform::Windows || p == Platform::MacOS; }

void launch_installer(const fs::path& installer, Platform p, const Launcher& launcher) {
    std::error_code ec;
    const bool present = fs::is_regular_file(installer, ec);
    if (p == Platform::MacOS) {
        if (!present) throw UpdateError(NOT_FOUND);
        _install_macos(installer, launcher);
        return;
    }
    if (p != Platform::Windows || !present) throw UpdateError(WINDOWS_ONLY);
    if (!launcher.start_installer || !launcher.start_installer(installer, windows_installer_arguments()))
        throw UpdateError(START_FAILED);
}

std::string shell_quote(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

std::string swap_script(const SwapPlan& plan) {
    const std::string bundle = shell_quote(plan.bundle.string());
    const std::string staged = shell_quote(plan.bundle.string() + ".new");
    const std::string backup = shell_quote(plan.bundle.string() + ".old");
    std::string s = "#!/bin/sh\n";
    s += "# Swaps the Tarvisk bundle for the new one once the running program has exited.\n";
    s += "while kill -0 " + std::to_string(plan.pid) + " 2>/dev/null; do sleep 1; done\n";
    s += "rm -rf " + staged + " " + backup + "\n";
    s += plan.copy_command + " " + shell_quote(plan.new_app.string()) + " " + staged + " || exit 1\n";
    s += "mv " + bundle + " " + backup + " || exit 1\n";
    s += "if mv " + staged + " " + bundle + "; then\n";
    s += "  rm -rf " + backup + "\n";
    s += "else\n";
    s += "  mv " + backup + " " + bundle + "\n";
    s += "  exit 1\n";
    s += "fi\n";
    s += "xattr -dr com.apple.quarantine " + bundle + " 2>/dev/null\n";
    s += plan.open_command + " " + bundle + "\n";
    return s;
}

void _install_macos(const fs::path& archive, const Launcher& launcher) {
    std::optional<fs::path> bundle;
    std::error_code ec;
    const fs::path executable = launcher.executable ? fs::canonical(launcher.executable(), ec) : fs::path();
    if (!ec)
        for (fs::path folder = executable.parent_path(); !folder.empty(); folder = folder.parent_path()) {
            if (ends_with_app(folder)) {
                bundle = folder;
                break;
            }
            if (folder == folder.parent_path()) break;
        }
    if (!bundle) throw UpdateError(NOT_A_BUNDLE);

    const fs::path updates = archive.parent_path();
    const fs::path unpacked = updates / ("unpacked-" + archive.stem().string());
    try {
        fs::remove_all(unpacked, ec);
        fs::create_directories(unpacked);
    } catch (const fs::filesystem_error&) {
        throw UpdateError(START_FAILED, std::current_exception());
    }
    const std::optional<int> status = launcher.unpack ? launcher.unpack(archive, unpacked) : std::nullopt;
    if (!status) throw UpdateError(UNPACK_FAILED);
    if (*status != 0) throw UpdateError(ARCHIVE_DAMAGED);

    std::optional<fs::path> app;
    try {
        app = first_app(unpacked);
    } catch (const fs::filesystem_error&) {
    }
    if (!app) throw UpdateError(NO_APP);
    const std::string name = app->filename().string();
    if (!is_executable_file(*app / "Contents" / "MacOS" / name.substr(0, name.size() - 4))) throw UpdateError(APP_DAMAGED);

    const fs::path script = updates / "apply-update.sh";
    try {
        paths::atomic_write_text(script, swap_script({launcher.pid, *bundle, *app, launcher.copy_command,
                                                      launcher.open_command}));
        fs::permissions(script, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    } catch (const std::exception&) {
        throw UpdateError(START_FAILED, std::current_exception());
    }
    if (!launcher.start_script || !launcher.start_script(script)) throw UpdateError(START_FAILED);
}

}  // namespace updater
