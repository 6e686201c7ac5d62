#pragma once
// App Store access through the outside ipatool client, run as a child:
// checking the shipped tool, the private pass phrase of its session, the
// runner and the translation of its errors (store_runner.cpp); the Apple ID
// session (store_session.cpp); App Store numbers and checked downloads
// (store_download.cpp). No widgets; every slow call is for background jobs.

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "core/http.h"
#include "core/json_limits.h"
#include "core/platform.h"
#include "core/process_runner.h"
#include "store/store_tool_version.h"

namespace store {

namespace fs = std::filesystem;

class StoreError : public errors::Error {
public:
    using errors::Error::Error;
    explicit StoreError(const QString& message, std::exception_ptr cause = nullptr, const QString& details = {})
        : errors::Error(message.toStdString(), std::move(cause), details.toStdString()) {}
};

// The user stopped a download; the tool was ended and nothing it wrote is kept.
class DownloadCancelled : public StoreError {
public:
    using StoreError::StoreError;
};

// What the App Store's lookup said of an app before it was downloaded.
enum class Listing { NotAsked, Listed, NotListed };

// What a download may be given besides its target: a way to stop it and a
// report of the bytes on disk so far (about four times a second, from a
// thread of the download's own).
struct DownloadControl {
    std::stop_token stop;
    std::function<void(std::uint64_t bytes)> on_bytes;
    // One version of the app (an external version identifier); none: the newest.
    std::optional<QString> version;
    // An app the account does not hold yet: PurchaseNeeded instead of
    // obtaining it, so the user is asked first; `purchase` once they agreed.
    bool ask_before_purchase = false;
    bool purchase = false;
    // The lookup's answer, so that a download Apple gives nothing for is told
    // truly; with Listed, the store ("ru") whose catalogue has the app.
    Listing listing = Listing::NotAsked;
    QString listed_in{};
    // Once, when the whole package has come: ipatool then writes it twice
    // more (its metadata, then its licence) and the program checks it, so
    // the bytes on disk no longer measure the download. on_bytes is not
    // called after it, and never with fewer bytes than before.
    std::function<void()> on_checking;
    // Reads the app's Info.plist from the package while it comes and, once
    // it has been read, ends the download through this source (`stop` must
    // be its token): download_ipa then throws EndedAtInfoPlist. A package
    // whose Info.plist comes last is fetched whole, as without it.
    std::optional<std::stop_source> end_at_info_plist{};
};

// A download ended on purpose once the package's Info.plist had come: it
// holds those bytes and how much was fetched. Nothing is kept on disk.
class EndedAtInfoPlist : public StoreError {
public:
    EndedAtInfoPlist(std::string info_plist, std::uint64_t fetched)
        : StoreError(QString("Загрузка остановлена: версия проверена.")), info_plist(std::move(info_plist)),
          fetched(fetched) {}
    std::string info_plist;
    std::uint64_t fetched = 0;
};

// What one version's package says it needs, learnt by downloading it.
struct VersionProbe {
    QString minimum_os;         // MinimumOSVersion as written (cleaned); empty: the package has none
    QString display_version;    // CFBundleShortVersionString, cleaned; may be empty
    std::optional<QString> package;  // the whole package, checked, when it came whole
    std::uint64_t fetched = 0;  // bytes of the package that came
};

// The session serves no download until the user signs in again (expired,
// wrong password, nothing saved): no other app can be downloaded either.
class SignInNeeded : public StoreError {
public:
    using StoreError::StoreError;
};

// The account does not hold the app; obtaining it needs the user's word.
class PurchaseNeeded : public StoreError {
public:
    using StoreError::StoreError;
};

// An app the App Store's search found in the signed-in account's store.
struct FoundApp {
    std::int64_t app_id = 0;
    QString bundle_id;
    QString name;
    QString version;
    double price = 0;  // 0: free
    bool operator==(const FoundApp&) const = default;
};

// One version of an app as the App Store describes it.
struct AppVersion {
    QString external_id;
    QString display_version;
    QString release_date;  // RFC 3339, UTC
    bool operator==(const AppVersion&) const = default;
};

// The most one search may ask for, and how many versions a list keeps.
inline constexpr int MAX_SEARCH_RESULTS = 25;
inline constexpr std::size_t MAX_VERSIONS = 5000;
inline constexpr std::chrono::seconds CATALOGUE_TIMEOUT{60};

// What the App Store's lookup tells of one app: its number and, where
// given, the size of its package (a guide for progress, not a promise).
struct AppListing {
    std::int64_t app_id = 0;
    std::optional<std::uint64_t> size_bytes;
    QString country;  // the store of LOOKUP_COUNTRIES that listed it
    // The iOS the current version needs ("15.0", as the lookup writes it);
    // empty when the answer gives none. Only the current version's is known.
    QString minimum_os{};
    QString name{};  // trackName, cleaned; may be empty
};

// The lookup's texts past this many characters are no version or name of an app.
inline constexpr int MAX_LISTED_MINIMUM_OS_CHARACTERS = 32;
inline constexpr int MAX_LISTED_NAME_CHARACTERS = 160;

// Apple asks for the six-digit two-factor code.
class NeedAuthCode : public StoreError {
public:
    using StoreError::StoreError;
};

// Apple turned the sign-in away after the code: the password or the code
// was not accepted, and which of them cannot be told. The password must be
// typed again; nothing is sent on its own.
class CredentialsRefused : public StoreError {
public:
    using StoreError::StoreError;
};

// The most of a tool's output that is kept; a tool that writes more is ended.
inline constexpr std::size_t MAX_TOOL_OUTPUT_BYTES = 16 * 1024 * 1024;
// Tool lines nested deeper than this are not read at all.
inline constexpr int MAX_TOOL_JSON_DEPTH = json_limits::MAX_DEPTH;

inline constexpr std::chrono::seconds AUTH_TIMEOUT{120};
inline constexpr std::chrono::seconds DOWNLOAD_TIMEOUT{7200};
inline constexpr std::size_t MAX_ACCOUNT_FILE_BYTES = 65536;
inline constexpr int LOGIN_RETRIES = 5;
inline constexpr int LOGIN_RETRY_DELAYS[] = {2, 3, 5, 8};
inline constexpr const char* NEED_2FA_MARKER = "2FA code is required";
inline constexpr std::int64_t MAX_APP_STORE_ID = 9223372036854775807;
inline constexpr const char* LOOKUP_COUNTRIES[] = {"ru", "us", "gb", "de", "tr", "kz", "by", "am", "az"};
inline constexpr std::chrono::seconds LOOKUP_TIMEOUT{15};
inline constexpr std::chrono::seconds LOOKUP_TOTAL_TIMEOUT{60};
// The whole lookup, every country together.
inline constexpr std::chrono::seconds LOOKUP_OVERALL_LIMIT{60};
inline constexpr std::size_t MAX_LOOKUP_RESPONSE_BYTES = 1048576;
// The most bundle IDs one lookup request asks for: the most results a
// lookup gives by default.
inline constexpr std::size_t MAX_LOOKUP_BATCH = 50;
inline constexpr std::size_t MAX_PASSPHRASE_FILE_BYTES = 512;
// Fixed, not the program's version: a lookup tells Apple nothing of the
// copy of the program that asks, and every version asks alike.
inline constexpr const char* LOOKUP_USER_AGENT = "TARVISK/2.0.7";

// The expected SHA-256 of the tool pinned by the build for `p`: the
// Windows value, the macOS value, or empty elsewhere.
std::string pinned_ipatool_sha256(platform::Platform p = platform::host());

// Where ipatool keeps its session (the Apple ID password in it): the
// macOS Keychain, the Secret Service of a Linux desktop with a session bus,
// else its file under the user's home, encrypted with our pass phrase. The
// first two may put a system prompt before the tool, which then waits.
enum class SessionStore { PassphraseFile, MacKeychain, SecretService };
SessionStore session_store_of(platform::Platform p, bool session_bus);

// Where the store works and what it works with. Built once at start-up
// (creating the data and secrets folders), handed in, swapped in tests.
struct Config {
    fs::path base_dir;   // BASE_DIR: holds tools/
    fs::path data_dir;   // the data folder
    fs::path ipatool;    // IPATOOL
    std::string expected_ipatool_sha256;  // EXPECTED_IPATOOL_SHA256; empty: the check refuses
    std::string lookup_base = "https://itunes.apple.com";
    std::chrono::seconds lookup_limit = LOOKUP_OVERALL_LIMIT;
    std::shared_ptr<process_runner::ProcessRunner> runner;
    std::shared_ptr<http::Client> http;
    // The pauses between sign-in attempts; tests pass one that does not wait.
    std::function<void(std::chrono::seconds)> sleep;
    platform::Platform platform = platform::host();
    SessionStore session_store = SessionStore::PassphraseFile;

    fs::path passphrase_file() const { return data_dir / "secrets" / "ipatool_passphrase.txt"; }
    fs::path legacy_passphrase_file() const { return base_dir / "tools" / "passphrase.txt"; }
    fs::path account_hint_file() const { return data_dir / "last_apple_id.json"; }
    fs::path legacy_account_hint_file() const { return base_dir / "tools" / "last_apple_id.json"; }
    fs::path downloads_dir() const { return data_dir / "downloads"; }
    fs::path version_facts_file() const { return data_dir / "version_facts.json"; }
};

// The configuration of this run: the program's folders, the shipped tool
// (in a development build, the stand-in when tools/ holds none) and its
// pinned digest, the system's processes and HTTPS. Throws when the data
// folders cannot be made: the App Store functions are then unavailable.
Config default_config();

// A finished run of the tool.
using Run = process_runner::RunResult;

// Pure helpers of the runner.
QString _output(const Run& run);
bool _is_success(const QString& output);
QString _extract_error(const QString& output);
// One line of the tool as a JSON object; nothing for other lines and for nesting past MAX_TOOL_JSON_DEPTH.
std::optional<nlohmann::json> _parse_tool_line(const std::string& line);
QString _clean_diagnostic(const QString& value);
QString _translate_error(const QString& raw, bool download = false);
// The account's storefront when `raw` is the tool failing to place it in its
// table ("?" when an older wording names none, empty when the sign-in gave none).
std::optional<QString> _unplaced_storefront(const QString& raw);
// Whether the tool's words say the session itself is no longer good.
bool _is_session_failure(const QString& raw, bool download = false);
// The tool crashed (a Go panic) instead of reporting an error.
bool _is_tool_crash(const Run& run);
inline constexpr const char* TOOL_CRASHED = "ipatool завершился с ошибкой. Попробуйте ещё раз; если повторится — напишите в поддержку.";

// E-mails.
QString _normalize_email(const nlohmann::json& value);
QString normalize_account_email(const QString& value);
QString _find_email(const nlohmann::json& value, int depth = 0);
bool _is_transient_auth_error(const QString& raw, const QString& output);

// Reading the user's App Store number.
std::optional<std::int64_t> parse_app_store_id(const std::optional<QString>& text);

class Store {
public:
    explicit Store(Config config);
    const Config& config() const { return config_; }

    // Whether this build has an App Store tool at all: a pinned digest and
    // the file where it belongs. Without one the App Store actions are off,
    // with NO_TOOL_TEXT as the explanation.
    bool has_tool() const;

    // The runner.
    void _verify_ipatool();
    QString _keychain_passphrase();
    std::vector<std::string> _base_args();
    // What the shipped tool's version changes, learnt from `ipatool --version`
    // once per start (after its check); a version the program does not know
    // stops every App Store operation with a Russian sentence.
    ToolProfile tool_profile();
    Run _run(const std::vector<std::string>& args, std::chrono::seconds limit = AUTH_TIMEOUT,
             std::stop_token stop = {});

    // The Apple ID session.
    QString saved_account_email() const;
    void remember_account_email(const QString& email) const;
    std::pair<bool, QString> is_logged_in();
    void login(const QString& email, const QString& password, const std::optional<QString>& auth_code = std::nullopt,
               const std::function<void(const QString&)>& status_cb = {});
    void logout();
    // The account holder's name from the tool's last answer that named one
    // (sign-in or the session check); empty when Apple gave none.
    QString account_name() const;
    void _remember_account_name(const QString& name);

    // Numbers and downloads.
    // Both end at the config's lookup limit with nothing found, and with
    // DownloadCancelled within about a second of `stop`.
    std::optional<std::int64_t> find_app_store_id(const QString& bundle_id, std::stop_token stop = {});
    // The same lookup with the package size the App Store gives, when it gives one.
    std::optional<AppListing> find_app_listing(const QString& bundle_id, std::stop_token stop = {});
    // The same for many apps at once: each storefront is asked once for all
    // of them not yet found (up to MAX_LOOKUP_BATCH in one request, as
    // Apple's lookup takes a list), so apps no storefront lists cost nine
    // requests together, not nine each. Keyed by the bundle IDs as given;
    // those no storefront lists are absent.
    std::map<QString, AppListing> find_app_listings(const std::vector<QString>& bundle_ids, std::stop_token stop = {});
    // The same lookup by the App Store number (a typed link or number), for
    // what the current version needs before it is downloaded.
    std::optional<AppListing> find_app_listing_by_id(std::int64_t app_id, std::stop_token stop = {});
    QString download_ipa(const fs::path& dest_path, const std::optional<QString>& bundle_id,
                         std::optional<std::int64_t> app_id, const std::function<void(int)>& progress_cb = {},
                         const DownloadControl& control = {});
    Run _download_once(const std::vector<std::string>& args, std::stop_token stop = {});
    // Downloads version `external_id` of app `app_id` to `dest` (in
    // downloads/) far enough to read what its Info.plist says (store_probe.cpp):
    // the download ends there, through `stop`, unless the Info.plist comes
    // last. The caller's request of `stop` before that cancels
    // (DownloadCancelled). `on_bytes` as for any download.
    VersionProbe probe_version(const fs::path& dest, std::int64_t app_id, const QString& external_id,
                               std::stop_source stop, std::function<void(std::uint64_t)> on_bytes = {});

    // The catalogue (store_catalogue.cpp): apps found by name, an app's
    // versions (its external identifiers, oldest first, as Apple lists them)
    // and one version's display version and date. Each needs the signed-in
    // session and throws StoreError with a Russian sentence.
    // At most `limit` apps (1 to MAX_SEARCH_RESULTS), whatever the tool answers.
    std::vector<FoundApp> search_apps(const QString& term, int limit, std::stop_token stop = {});
    // The same search asked of the App Store's public search service for one
    // of its stores ("kg"): for an account whose country the tool cannot
    // place. `refusal` is the tool's own words, kept if this fails too.
    std::vector<FoundApp> _search_store_of(const QString& term, int limit, const QString& country,
                                           const QString& refusal, std::stop_token stop);
    std::vector<QString> list_versions(std::int64_t app_id, std::stop_token stop = {});
    AppVersion version_metadata(std::int64_t app_id, const QString& external_id, std::stop_token stop = {});

private:
    // One lookup (`query`: "bundleId=…" or "id=…") through LOOKUP_COUNTRIES in order.
    std::optional<AppListing> lookup(const std::string& query, std::stop_token stop);
    // One storefront's answer to `query`: its "results", or nothing when it
    // could not be had or read by `deadline`.
    std::optional<nlohmann::json> ask_storefront(const std::string& query, const char* country,
                                                 std::chrono::steady_clock::time_point deadline, std::stop_token stop);
    // The refusal of a sign-in after its code, counted with those before it.
    CredentialsRefused refused(const QString& raw);

    Config config_;
    std::atomic<bool> ipatool_verified_{false};
    std::mutex profile_mutex_;
    std::optional<ToolProfile> profile_;
    // A version answered that is not known: the sentence and the tool's words.
    std::optional<std::pair<QString, QString>> unknown_tool_;
    // Sign-ins Apple refused after their code, one after another.
    std::atomic<int> refusals_in_a_row_{0};
    mutable std::mutex account_name_mutex_;
    QString account_name_;
};

}  // namespace store
