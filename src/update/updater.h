#pragma once
// Keeping the program current: the update manifest, the checked download of
// an installer, and handing it over to the system. Every refusal is an
// UpdateError whose message can be shown as it is; none touches the
// installed program. Everything here blocks: callers use background threads.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/platform.h"

namespace updater {

// The one place the version is written is project(VERSION) in the build.
extern const char* const APP_VERSION;
// The maker's update host, a build setting: manifests and installers come from it alone.
extern const char* const UPDATE_HOST;
inline constexpr std::size_t MAX_MANIFEST_BYTES = 65536;
inline constexpr std::int64_t MAX_INSTALLER_BYTES = 524288000;
extern const char* const USER_AGENT;
inline constexpr std::size_t DOWNLOAD_BLOCK_BYTES = 1048576;
// An installer download slower than this on average over the window is given up.
inline constexpr long DOWNLOAD_MIN_BYTES_PER_SECOND = 1024;
inline constexpr std::chrono::seconds DOWNLOAD_SPEED_WINDOW{60};

std::string manifest_url(platform::Platform p = platform::host());

class UpdateError : public errors::Error {
public:
    using errors::Error::Error;
};

struct UpdateInfo {
    std::string version;
    std::string url;
    std::string sha256;  // 64 lower-case hexadecimal characters
    std::int64_t size = 0;
    std::string notes;
};

// Only tests set these: a CA file to trust instead of the system's, and
// libcurl connect-to entries so a local server answers for UPDATE_HOST.
struct Network {
    std::string ca_file;
    std::vector<std::string> connect_to;
    // The key manifests must be signed with, instead of the build's (base64; empty: the build's).
    std::string public_key;
};

std::array<std::uint64_t, 4> _version_tuple(const std::string& version);
std::string _validate_release_url(const std::string& url, platform::Platform p = platform::host());
UpdateInfo _parse_manifest(std::string_view bytes, platform::Platform p = platform::host());

// The newer version the server offers, or none when it offers nothing newer.
// `timeout_seconds` is the longest silence waited for; each file of the
// check, as a whole, gets twice that, however slowly it trickles.
std::optional<UpdateInfo> check_for_update(double timeout_seconds = 8.0, const Network& network = {},
                                           platform::Platform p = platform::host());

// Called on the downloading thread with the bytes received and the total.
using Progress = std::function<void(std::int64_t received, std::int64_t total)>;

// The path of the verified installer in `folder` (the data folder's
// updates/ when empty).
std::filesystem::path download_update(const UpdateInfo& info, const Progress& progress = {},
                                      double timeout_seconds = 20.0, const Network& network = {},
                                      platform::Platform p = platform::host(), std::filesystem::path folder = {});

// ---- handing over ----------------------------------------------------------------

// What launching touches outside the program; tests replace each part.
struct Launcher {
    // Starts the Windows installer detached; false when it cannot be started.
    std::function<bool(const std::filesystem::path& installer, const std::vector<std::string>& arguments)>
        start_installer;
    // Unpacks a ZIP archive into a folder: the exit status, or none when the
    // unpacker cannot be run or runs past its limit.
    std::function<std::optional<int>(const std::filesystem::path& archive, const std::filesystem::path& folder)> unpack;
    // Starts /bin/sh with the script in a session of its own, not waited for.
    std::function<bool(const std::filesystem::path& script)> start_script;
    // The running program's file.
    std::function<std::filesystem::path()> executable;
    std::int64_t pid = 0;                   // the program's own process
    std::string copy_command = "/usr/bin/ditto";
    std::string open_command = "open";
};
Launcher system_launcher();
// Starts `shell script` in a session of its own, not waited for; true only
// when the script is running (a failed fork or exec is false).
bool _start_script_with(const std::string& shell, const std::filesystem::path& script);

// The installer's switches: silent, no prompts, no restart, closing us.
std::vector<std::string> windows_installer_arguments();

// Whether this system can ever take over an installer.
bool can_launch_installer(platform::Platform p = platform::host());

void launch_installer(const std::filesystem::path& installer, platform::Platform p = platform::host(),
                      const Launcher& launcher = system_launcher());
void _install_macos(const std::filesystem::path& archive, const Launcher& launcher = system_launcher());

// The whole text the shell reads: one literally quoted word.
std::string shell_quote(const std::string& text);

struct SwapPlan {
    std::int64_t pid = 0;
    std::filesystem::path bundle, new_app;
    std::string copy_command = "/usr/bin/ditto";
    std::string open_command = "open";
};
// The /bin/sh script that waits for the program to end, then swaps bundles
// with a backup that is put back if the swap fails.
std::string swap_script(const SwapPlan& plan);

}  // namespace updater
