// tarvisk-ipatool-standin: stands in for the App Store client ipatool, the
// release the scenario's "tool_version" names (2.3.2 when it names none; what
// changes between releases is in standin_version.h). It takes the same
// command lines and answers them the way that tool does (JSON lines on
// standard output, exit codes 0 and 1), driven by the scenario file named by
// TARVISK_STANDIN_STORE: accounts (with a "storefront" of their own where the
// scenario gives one), a catalogue of apps on sale or withdrawn, and scripted
// faults. Its session lives in $HOME/.ipatool/account, keyed by the pass
// phrase: a wrong pass phrase finds no session. `download` writes a real,
// installable package.
#include <openssl/evp.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "standin_cli.h"
#include "standin_catalogue.h"
#include "standin_storefront.h"
#include "standin_package.h"
#include "standin_version.h"

namespace fs = std::filesystem;
using nlohmann::json;
using ordered = nlohmann::ordered_json;
using namespace standin;

namespace {

class StandIn {
public:
    StandIn(json scenario, fs::path home, std::string passphrase)
        : scenario_(std::move(scenario)), dir_(home / ".ipatool"), passphrase_(std::move(passphrase)) {
        fs::create_directories(dir_);
        fs::permissions(dir_, fs::perms::owner_all);
        state_ = read_json(dir_ / "standin-state.json", json::object());
    }

    // A scripted fault for `command`, if one still has uses left.
    std::optional<json> take_fault(const std::string& command) {
        const json faults = scenario_.value("faults", json::array());
        for (std::size_t i = 0; i < faults.size(); ++i) {
            const auto& f = faults[i];
            if (f.value("command", "") != command) continue;
            const std::string key = "fault" + std::to_string(i);
            const int used = state_.value(key, 0);
            const int times = f.value("times", 1);
            if (times >= 0 && used >= times) continue;
            state_[key] = used + 1;
            save_state();
            return f;
        }
        return std::nullopt;
    }

    void apply_common_fault(const json& fault) {
        const std::string kind = fault.value("kind", "error");
        if (kind == "hang") {
            for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
        }
        if (kind == "flood") {
            // Log lines of any amount before the real answer (for the runner's benchmark).
            const std::size_t megabytes = fault.value("megabytes", 50);
            const std::string line(1023, 'x');
            for (std::size_t i = 0; i < megabytes * 1024; ++i) std::cout << line << '\n';
            std::cerr << std::string(1023, 'e') << '\n';
            return;
        }
        if (kind == "error") fail(fault.value("text", "something went wrong"));
        if (kind == "apple_unstable")
            fail(unstable_sign_in(tool_version(scenario_), fault.value("http", std::vector<int>{204})));
        // Texts people meet, built as the tool builds them: Apple's customer
        // message verbatim at sign-in and after "received error: " in a
        // download (appstore_login.go, appstore_download.go; tracker #224,
        // #226, #311, #403, #428), the disabled account (appstore_login.go),
        // a computer without a network card's address (machine.go) and a
        // Keychain that will not let the session go (#529).
        if (kind == "account_disabled") fail("account is disabled");
        if (kind == "customer_message") fail(fault.value("message", std::string("An unknown error has occurred")));
        if (kind == "received_error") fail("received error: " + fault.value("message", std::string("An unknown error has occurred")));
        if (kind == "no_mac")
            fail("failed to get mac address: could not find network interfaces with a valid mac address: %!w(<nil>)");
        if (kind == "keychain_error")
            fail("failed to remove account from keychain: failed to remove item: Keychain Error. (" +
                 std::to_string(fault.value("code", -25244)) + ")");
        if (kind == "rate_limited") fail("rate limited by Apple (HTTP 429): " + fault.value("body", std::string("Too Many Requests")));
        if (kind == "token_expired_needs_code") {
            // download re-logs in with the stored password and Apple asks for a code it cannot give.
            fail("auth code is required");
        }
        if (kind == "panic") {
            std::cerr << "panic: " << fault.value("text", std::string("open /root/.ipatool/cookies: permission denied"))
                      << "\n\ngoroutine 1 [running]:\ngithub.com/majd/ipatool/v2/pkg/util.Must[...]\n"
                         "\t/build/ipatool/pkg/util/must.go:6 +0x44\nmain.main()\n"
                         "\t/build/ipatool/main.go:12 +0x1c\n"
                      << std::flush;
            std::exit(2);
        }
    }

    json account_info() {
        const auto file = dir_ / "account";
        if (!fs::exists(file))
            fail("failed to get account: failed to get item: The specified item could not be found in the keyring");
        const auto stored = read_json(file, json::object());
        if (stored.value("key", "") != sha256_hex(passphrase_))
            fail("failed to get account: failed to get item: aes.KeyUnwrap(): integrity check failed.");
        return stored;
    }

    int auth_info() {
        const auto stored = account_info();
        print_line("info", ordered{{"name", stored.value("name", " ")}, {"email", stored.value("email", "")},
                                   {"success", true}});
        return 0;
    }

    int auth_login(const Args& args) {
        const std::string email = value_of(args, {"-e", "--email"});
        const std::string password = value_of(args, {"-p", "--password"});
        const std::string code = value_of(args, {"--auth-code"});
        if (email.empty()) fail("required flag(s) \"email\" not set");
        if (password.empty())
            fail("password is required when not running in interactive mode; use the \"--password\" flag");
        const json accounts = scenario_.value("accounts", json::array());
        const json* account = nullptr;
        for (const auto& a : accounts)
            if (lower(a.value("email", "")) == lower(email)) account = &a;
        const bool right_password = account && account->value("password", "") == password;
        const std::string expected_code = account ? account->value("code", "") : std::string();
        // Without two-factor sign-in Apple's customer message comes back as
        // the tool's error, word for word (appstore_login.go; this one is
        // what tracker issue #428 shows).
        if (expected_code.empty() && !right_password) fail("Check the account information you entered and try again.");
        if (!expected_code.empty()) {
            // Apple answers a wrong password of a two-factor account as it
            // answers a missing code (MZFinance.BadLogin.Configurator_message),
            // so the tool asks for a code all the same; with a code, the same
            // answer is "something went wrong" (parseLoginResponse; the
            // maintainer on tracker issues #132 and #384, the replies in #442).
            if (code.empty()) {
                if (interactive) {
                    // A real prompt: the line is read from standard input, which the program gives no one.
                    print_line("info", ordered::object(), "enter 2FA code:");
                    std::string line;
                    if (!std::getline(std::cin, line)) fail("failed to read auth code: EOF");
                    fail("something went wrong");
                }
                print_line("info", ordered::object(),
                           "2FA code is required; run the command again and supply a code using the `--auth-code` flag");
                return 0;
            }
            if (!right_password || code != expected_code) fail("something went wrong");
        }
        write_json(dir_ / "account", json{{"key", sha256_hex(passphrase_)},
                                          {"email", account->value("email", email)},
                                          {"name", account->value("name", " ")},
                                          {"storeFront", account->value("storefront", std::string(DEFAULT_STOREFRONT))}});
        print_line("info", ordered{{"name", account->value("name", " ")}, {"email", account->value("email", email)},
                                   {"success", true}});
        return 0;
    }

    int auth_revoke() {
        const auto file = dir_ / "account";
        std::error_code ec;
        if (!fs::remove(file, ec))
            fail("failed to remove account from keychain: failed to remove item: remove " + file.string() +
                 ": no such file or directory");
        print_line("info", ordered{{"success", true}});
        return 0;
    }

    int search(const Args& args) {
        const auto account = account_info();  // a signed-in account is needed for its storefront
        const std::string storefront = account.value("storeFront", std::string(DEFAULT_STOREFRONT));
        if (!country_of(storefront)) fail("country code is invalid: " + no_country_text(storefront));
        return standin::search(scenario_.value("catalogue", json::array()), args);
    }

    // A bundle ID goes through Apple's lookup, which needs the account's country; a number does not.
    static void bundle_lookup_needs_country(const json& account, const Args& args) {
        if (value_of(args, {"-b", "--bundle-identifier"}).empty()) return;
        const std::string storefront = account.value("storeFront", std::string(DEFAULT_STOREFRONT));
        if (!country_of(storefront)) fail("failed to resolve the country code: " + no_country_text(storefront));
    }

    int list_versions(const Args& args) {
        const auto account = account_info();
        bundle_lookup_needs_country(account, args);
        const json catalogue = scenario_.value("catalogue", json::array());
        return standin::list_versions(catalogue, args, owns(account, find_app(catalogue, args)));
    }

    int version_metadata(const Args& args) {
        if (!args.values.count("--external-version-id")) fail("required flag(s) \"external-version-id\" not set");
        const auto account = account_info();
        bundle_lookup_needs_country(account, args);
        const json catalogue = scenario_.value("catalogue", json::array());
        return standin::version_metadata(catalogue, args, owns(account, find_app(catalogue, args)));
    }

    int download(const Args& args, const std::optional<json>& fault) {
        const auto account = account_info();
        const std::string output = value_of(args, {"-o", "--output"});
        const std::string id_text = value_of(args, {"-i", "--app-id"});
        const std::string bundle = value_of(args, {"-b", "--bundle-identifier"});
        if (id_text.empty() && bundle.empty()) fail("either the app ID or the bundle identifier must be specified");
        bundle_lookup_needs_country(account, args);
        const json catalogue = scenario_.value("catalogue", json::array());
        const json* app = nullptr;
        for (const auto& a : catalogue) {
            // A bundle ID goes through Apple's lookup, which knows only apps on sale.
            if (!bundle.empty() && a.value("bundle", "") == bundle && a.value("on_sale", true)) app = &a;
            if (!id_text.empty() && std::to_string(a.value("id", 0LL)) == id_text) app = &a;
        }
        // With -b, Apple's lookup finds nothing; -i has no lookup, and the download itself finds no item.
        if (!app) fail(bundle.empty() ? "invalid response" : "app not found");
        // The version asked for is the one written, and named in the file.
        json chosen = *app;
        chosen["version"] = download_version(*app, args);
        chosen["min_ios"] = download_minimum_os(*app, args);
        app = &chosen;
        // Apple's download answer may hold no item for an app that exists,
        // is on sale and is found by search (tracker issues #357, #549).
        if (app->value("no_items", false)) fail("invalid response");
        bool purchased = false;
        const std::string licence_key = "licence:" + account.value("email", "") + ":" + std::to_string(app->value("id", 0LL));
        if (app->value("license_required", false) && !state_.value(licence_key, false)) {
            if (!args.purchase) fail("license is required");
            if (const auto refusal = take_fault("purchase")) fail_purchase(*refusal);
            state_[licence_key] = true;
            save_state();
            purchased = true;
        }
        const std::string kind = fault ? fault->value("kind", "") : "";
        std::string written = output;
        if (!output.empty() && fs::is_directory(output)) {
            // An existing folder gets ipatool's own name, joined with a plain "/".
            std::string name;
            if (!bundle.empty()) name = app->value("bundle", "") + "_";
            name += std::to_string(app->value("id", 0LL)) + "_" + app->value("version", std::string("unknown")) + ".ipa";
            written = output + "/" + name;
        }
        if (kind != "success_without_file") {
            const fs::path dest(written);
            const fs::path scratch(written + ".tmp");
            if (kind == "trickle") {
                // A slow network: the scratch file grows by 64 KiB every 100 ms and the download never ends.
                std::ofstream out(scratch, std::ios::binary);
                const std::string block(65536, 'x');
                for (;;) {
                    out << block << std::flush;
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
            }
            if (kind == "not_zip") {
                // A tool that reports success over a file that is no package.
                std::ofstream(scratch, std::ios::binary) << "<html>not a package</html>";
                fs::rename(scratch, dest);
            } else {
                errno = 0;
                // What ipatool prints when its copy into the scratch file fails
                // (pkg/appstore/appstore_download.go, downloadFile): Go's
                // "write PATH: REASON" under its two wrappings.
                if (!fetch_package(scratch, *app))
                    fail("failed to download file: failed to write file: write " + scratch.string() + ": " +
                         go_reason(errno != 0 ? errno : EIO));
                if (kind == "leave_scratch") {
                    std::ofstream(scratch, std::ios::binary | std::ios::app) << "partial";
                    fail("failed to download file: connection reset by peer");
                }
                if (!patch_and_replicate(scratch, dest, *app, account.value("email", "")))
                    fail("failed to apply patches: failed to open zip reader: zip: not a valid zip file");
            }
        }
        if (interactive) std::cout << "downloading 100% |████████████████████| (1.0/1.0 MB, 4.2 MB/s)\n" << std::flush;
        print_line("info", ordered{{"output", written}, {"purchased", purchased}, {"success", true}});
        return 0;
    }

private:
    // How obtaining the licence fails, as appstore_purchase.go wraps it: the
    // pricing parameter tried last, then the reason (tracker #297, #400).
    [[noreturn]] static void fail_purchase(const json& fault) {
        const std::string kind = fault.value("kind", "failed");
        if (kind == "temporarily_unavailable")  // 2059 for STDQ, and again for GAME
            fail("failed to purchase item with param 'GAME': item is temporarily unavailable");
        if (kind == "subscription_required") fail("failed to purchase item with param 'STDQ': subscription required");
        if (kind == "customer_message")
            fail("failed to purchase item with param 'STDQ': " + fault.value("message", std::string("Sign-In Required")));
        fail("failed to purchase item with param 'STDQ': failed to purchase app");
    }

    std::string licence_key(const json& account, const json& app) const {
        return "licence:" + account.value("email", "") + ":" + std::to_string(app.value("id", 0LL));
    }
    bool owns(const json& account, const json& app) const {
        return !app.value("license_required", false) || state_.value(licence_key(account, app), false);
    }

    static std::string lower(std::string s) {
        for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }

    void save_state() { write_json(dir_ / "standin-state.json", state_); }

    // The system's reason a write failed, in the words Go gives it: its own
    // lower-case table on Linux and macOS, the system's message on Windows.
    static std::string go_reason(int code) {
#if defined(_WIN32)
        if (code == ENOSPC) return "There is not enough space on the disk.";
#endif
        std::string text = std::strerror(code);
#if !defined(_WIN32)
        if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
#endif
        return text;
    }

    json scenario_;
    fs::path dir_;
    std::string passphrase_;
    json state_;
};

// Where the tool keeps its files: $HOME when it is set (as tests set it),
// on Windows otherwise the user's profile; read as the system's own
// (wide) text there, so a profile named in Cyrillic is found.
fs::path home_folder() {
#if defined(_WIN32)
    auto variable = [](const wchar_t* name) {
        const wchar_t* value = ::_wgetenv(name);
        return std::wstring(value ? value : L"");
    };
    if (auto home = variable(L"HOME"); !home.empty()) return home;
    if (auto path = variable(L"HOMEPATH"); !path.empty()) return variable(L"HOMEDRIVE") + path;
    return variable(L"USERPROFILE");
#else
    const char* home = std::getenv("HOME");
    return home ? home : "";
#endif
}

}  // namespace

int main(int argc, char** argv) {
    const char* scenario_path = std::getenv("TARVISK_STANDIN_STORE");
    if (argc == 2 && std::string(argv[1]) == "--version") {
        // Cobra answers the flag before any session or keychain is opened.
        const json scenario = scenario_path ? read_json(scenario_path, json::object()) : json::object();
        std::cout << "ipatool version " << tool_version(scenario) << "\n";
        return 0;
    }
    const Args args = parse(argc, argv);
    if (!scenario_path) fail("stand-in scenario not set (TARVISK_STANDIN_STORE)");
    const json scenario = read_json(scenario_path, json::object());
    const fs::path home = home_folder();
    if (home.empty()) fail("failed to get home directory");
    const std::string passphrase = value_of(args, {"--keychain-passphrase"});
    const fs::path account_file = home / ".ipatool" / "account";
    if (passphrase.empty() && fs::exists(account_file))
        fail("keychain passphrase is required when not running in interactive mode; use the \"--keychain-passphrase\" "
             "flag");
    StandIn tool(scenario, home, passphrase);

    const auto& w = args.words;
    std::string command = w.empty() ? "" : w[0];
    if (command == "auth" && w.size() >= 2) command = w[1];
    if (command == "login" && prepares_sign_in(tool_version(scenario)))
        print_line("info", ordered::object(), "preparing authentication; the first login may take a few minutes");
    auto fault = tool.take_fault(command);
    if (fault && fault->value("kind", "error") != "success_without_file" && fault->value("kind", "") != "not_zip" &&
        fault->value("kind", "") != "leave_scratch") {
        tool.apply_common_fault(*fault);
    }
    if (w.size() == 2 && w[0] == "auth" && w[1] == "info") return tool.auth_info();
    if (w.size() == 2 && w[0] == "auth" && w[1] == "login") return tool.auth_login(args);
    if (w.size() == 2 && w[0] == "auth" && w[1] == "revoke") return tool.auth_revoke();
    if (w.size() == 1 && w[0] == "download") return tool.download(args, fault);
    if (!w.empty() && w[0] == "search") return tool.search(args);
    if (!w.empty() && w[0] == "list-versions") return tool.list_versions(args);
    if (!w.empty() && w[0] == "get-version-metadata") return tool.version_metadata(args);
    fail("unknown command \"" + (w.empty() ? std::string() : w[0]) + "\" for \"ipatool\"");
}
