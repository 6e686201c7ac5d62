// What the store works with in this run: folders, the tool and its pinned
// digest, the lookup host, the system's processes and HTTPS.
#include <cctype>
#include <cstdlib>

#include "core/build_flavour.h"
#include "core/paths.h"
#include "core/text_paths.h"
#include "store/store.h"

namespace store {
namespace {

#ifndef TARVISK_LOOKUP_BASE
#define TARVISK_LOOKUP_BASE "https://itunes.apple.com"
#endif

std::string lower_hex_or_empty(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (text.size() != 64 || text.find_first_not_of("0123456789abcdef") != std::string::npos) return {};
    return text;
}

// A development build may stand in for the tool and the lookup host with
// the stand-ins of sim/, whose digest and certificate it trusts.
std::string read_digest_file(const fs::path& path) {
    auto text = paths::read_small_file(path, 4096).value_or(std::string());
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    return text;
}

std::string https_base_from_development_setting(const char* name) {
    std::string base = build_flavour::dev_setting(name).value_or(std::string());
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base.rfind("https://", 0) == 0 ? base : std::string();
}

}  // namespace

SessionStore session_store_of(platform::Platform p, bool session_bus) {
    // ipatool opens the first of Keychain, Secret Service and its file that the
    // system has (cmd/common.go); the Secret Service only where D-Bus answers.
    if (p == platform::Platform::MacOS) return SessionStore::MacKeychain;
    if (p == platform::Platform::Other && session_bus) return SessionStore::SecretService;
    return SessionStore::PassphraseFile;
}

namespace {

// The tool's D-Bus library finds the session bus by its address, else by the
// user's runtime folder's "bus".
bool has_session_bus() {
    if (!text_paths::environment("DBUS_SESSION_BUS_ADDRESS").value_or(std::string()).empty()) return true;
    const auto runtime = text_paths::environment("XDG_RUNTIME_DIR").value_or(std::string());
    std::error_code ec;
    return !runtime.empty() && fs::exists(fs::path(runtime) / "bus", ec);
}

}  // namespace

std::string pinned_ipatool_sha256(platform::Platform p) {
    const auto pins = build_flavour::ipatool_pins();
    switch (p) {
        case platform::Platform::Windows: return lower_hex_or_empty(pins.windows);
        case platform::Platform::MacOS: return lower_hex_or_empty(pins.macos);
        case platform::Platform::Other: return lower_hex_or_empty(pins.other);
    }
    return {};
}

Config default_config() {
    Config config;
    config.base_dir = paths::base_dir();
    config.data_dir = paths::data_dir();
    paths::secrets_dir();  // made now: without it the App Store functions stay off
    config.ipatool = paths::ipatool_path();
    config.expected_ipatool_sha256 = pinned_ipatool_sha256();
    config.lookup_base = TARVISK_LOOKUP_BASE;
    config.session_store = session_store_of(config.platform, has_session_bus());
    std::error_code ec;
    if (const auto standin = build_flavour::dev_ipatool(); standin && !fs::is_regular_file(config.ipatool, ec)) {
        config.ipatool = *standin;
        config.expected_ipatool_sha256 =
            lower_hex_or_empty(read_digest_file(build_flavour::dev_ipatool_digest_file().value_or(fs::path())));
    }
    if (auto base = https_base_from_development_setting("TARVISK_LOOKUP_BASE"); !base.empty()) config.lookup_base = base;
    const std::string ca_file = build_flavour::dev_setting("TARVISK_CA_FILE").value_or(std::string());
    // The cap on what the tool may print holds for the program's own runner.
    config.runner = std::make_shared<process_runner::SystemProcessRunner>(MAX_TOOL_OUTPUT_BYTES);
    config.http = std::make_shared<http::CurlClient>(ca_file);
    return config;
}

}  // namespace store
