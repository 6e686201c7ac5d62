// App Store numbers (typed, or asked of Apple's lookup service) and package
// downloads through ipatool, accepted only after the package checks.
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>


#include "core/clean_text.h"
#include "core/file_io.h"
#include "ipa/early_info_plist.h"
#include "ipa/os_version.h"
#include "ipa/ipa_utils.h"
#include "core/paths.h"
#include "store/store.h"
#include "core/text_paths.h"

namespace store {
namespace {

constexpr int MAX_ID_DIGITS = 19;
constexpr int MAX_BUNDLE_ID_CHARACTERS = 255;

// Nineteen digits always fit an unsigned 64-bit value, so 9999999999999999999 converts and is then
// refused by the comparison with MAX_APP_STORE_ID. Leading zeros count towards the length.
std::optional<std::int64_t> number_in_range(const QString& digits) {
    if (digits.isEmpty() || digits.size() > MAX_ID_DIGITS) return std::nullopt;
    bool ok = false;
    const qulonglong value = digits.toULongLong(&ok);
    if (!ok || value < 1 || value > static_cast<qulonglong>(MAX_APP_STORE_ID)) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

// Asks about the name itself and not what it points to, so a link whose target is missing is still
// seen. A failed query counts as no link.
bool is_link(const fs::path& path) {
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(path, ec));
}

bool is_plain_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(path, ec));
}

// ipatool writes through "<partial>.tmp" beside the partial file.
fs::path tool_scratch_of(const fs::path& partial) { return fs::path(partial.string() + ".tmp"); }

// The lookup gives the package size as a string of digits; anything else,
// or a size past any real package, is no size at all.
std::optional<std::uint64_t> listed_size(const nlohmann::json& result) {
    constexpr std::uint64_t MAX_LISTED_SIZE = 64ULL << 30;
    const auto field = result.find("fileSizeBytes");
    if (field == result.end()) return std::nullopt;
    std::uint64_t size = 0;
    if (field->is_number_unsigned()) {
        size = field->get<std::uint64_t>();
    } else if (field->is_string()) {
        const auto& text = field->get_ref<const std::string&>();
        if (text.empty() || text.size() > 12 ||
            !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        // At most twelve digits reach this line, so std::stoull can neither overflow nor throw.
        size = std::stoull(text);
    } else {
        return std::nullopt;
    }
    if (size == 0 || size > MAX_LISTED_SIZE) return std::nullopt;
    return size;
}

// What is known when the App Store gave nothing for a number: what the
// lookup said of the app before, where it was asked.
QString nothing_for(std::int64_t app_id, const DownloadControl& control) {
    const QString first = QString("App Store ничего не выдал по App ID %1 для вашего Apple ID.").arg(app_id);
    switch (control.listing) {
    case Listing::Listed:
        return first + QString(" По данным поиска App Store, приложение продаётся в магазине %1 — возможно, в "
                               "стране вашего аккаунта его нет.")
                           .arg(control.listed_in.toUpper());
    case Listing::NotListed:
        return first + " В каталоге App Store его сейчас нет: вероятно, оно снято с продажи, а скачать снятое "
                       "приложение можно, только если этот Apple ID получал его раньше.";
    case Listing::NotAsked:
        break;
    }
    return first + " Возможно, приложение недоступно в стране вашего аккаунта или снято с продажи; проверьте и номер.";
}

// By bundle ID the tool's own lookup found the app in the account's store first.
QString nothing_for(const QString& bundle_id) {
    return QString("App Store нашёл «%1» в магазине страны вашего аккаунта, но ничего не выдал для скачивания. "
                   "Попробуйте позже; если повторится, скачайте приложение по числовому App ID.")
        .arg(bundle_id);
}

// The system's words for a full disk as the tool passes them on: Linux and
// macOS, then Windows' two.
bool out_of_disk_space(const QString& raw) {
    const QString lower = raw.toLower();
    return lower.contains("no space left on device") || lower.contains("not enough space on the disk") ||
           lower.contains("the disk is full");
}

QString how_the_tool_ended(int exit_code) {
#if !defined(_WIN32)
    if (exit_code > 128) return QString("ipatool ended on signal %1").arg(exit_code - 128);
#endif
    return QString("ipatool exited with status %1 and printed nothing").arg(exit_code);
}

}  // namespace

std::optional<std::int64_t> parse_app_store_id(const std::optional<QString>& text) {
    const QString trimmed = text.value_or(QString()).trimmed();
    static const QRegularExpression digits_only("^[0-9]+$");
    if (digits_only.match(trimmed).hasMatch()) return number_in_range(trimmed);
    // From "app/id123456?mt=8" the first pattern takes 123456, from "view?id=123456&mt=8" the
    // second does. The first match decides, even when its number is then out of range.
    static const QRegularExpression patterns[] = {
        QRegularExpression("(?:/|\\b)id(\\d+)(?:\\b|/)", QRegularExpression::CaseInsensitiveOption),
        QRegularExpression("[?&]id=(\\d+)(?:\\b|&)", QRegularExpression::CaseInsensitiveOption)};
    for (const auto& pattern : patterns) {
        const auto match = pattern.match(trimmed);
        if (match.hasMatch()) return number_in_range(match.captured(1));
    }
    return std::nullopt;
}

std::optional<std::int64_t> Store::find_app_store_id(const QString& bundle_id, std::stop_token stop) {
    const auto listing = find_app_listing(bundle_id, stop);
    if (!listing) return std::nullopt;
    return listing->app_id;
}

std::optional<AppListing> Store::find_app_listing(const QString& bundle_id, std::stop_token stop) {
    if (bundle_id.trimmed().isEmpty() || bundle_id.toUcs4().size() > MAX_BUNDLE_ID_CHARACTERS) return std::nullopt;
    return lookup("bundleId=" + http::url_encode(bundle_id.trimmed().toStdString()), stop);
}

std::optional<AppListing> Store::find_app_listing_by_id(std::int64_t app_id, std::stop_token stop) {
    if (app_id < 1 || app_id > MAX_APP_STORE_ID) return std::nullopt;
    return lookup("id=" + std::to_string(app_id), stop);
}

namespace {

// A text field of a lookup result, cleaned to one line; empty when absent or not text.
QString listed_text(const nlohmann::json& result, const char* key, int limit) {
    const auto field = result.find(key);
    if (field == result.end() || !field->is_string()) return {};
    const QString text = QString::fromStdString(field->get<std::string>());
    if (text.size() > 4 * limit) return {};
    return clean_text::line(text, limit);
}

// The current version's minimum iOS, only when it is a version number at all.
QString listed_minimum_os(const nlohmann::json& result) {
    const QString text = listed_text(result, "minimumOsVersion", MAX_LISTED_MINIMUM_OS_CHARACTERS);
    return ipa_utils::OsVersion::parse(text.toStdString()) ? text : QString();
}

}  // namespace

namespace {

// The first result of a lookup answer that names an app by a number above
// 0, and the listing it makes; nothing when none does.
std::optional<AppListing> listing_of(const nlohmann::json& result, const char* country) {
    if (!result.is_object()) return std::nullopt;
    const auto id = result.find("trackId");
    if (id == result.end() || !id->is_number_integer()) return std::nullopt;
    const auto value = id->is_number_unsigned()
                           ? static_cast<std::int64_t>(std::min<std::uint64_t>(id->get<std::uint64_t>(), MAX_APP_STORE_ID))
                           : id->get<std::int64_t>();
    if (value <= 0) return std::nullopt;
    return AppListing{value, listed_size(result), QString::fromLatin1(country), listed_minimum_os(result),
                      listed_text(result, "trackName", MAX_LISTED_NAME_CHARACTERS)};
}

}  // namespace

std::optional<nlohmann::json> Store::ask_storefront(const std::string& query, const char* country,
                                                    std::chrono::steady_clock::time_point deadline,
                                                    std::stop_token stop) {
    // Whole seconds are what libcurl counts; less than one left is none.
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() < 1) return std::nullopt;
    http::Request request;
    request.url = config_.lookup_base + "/lookup?" + query + "&country=" + country + "&entity=software";
    request.headers = {{"User-Agent", LOOKUP_USER_AGENT}};
    request.connect_timeout = request.read_timeout = LOOKUP_TIMEOUT;
    // A peer trickling bytes is not waited for without end.
    request.total_timeout = std::min(LOOKUP_TOTAL_TIMEOUT, left);
    request.connect_timeout = std::min(request.connect_timeout, left);
    request.max_bytes = MAX_LOOKUP_RESPONSE_BYTES;
    request.stop = stop;
    try {
        const http::Response response = config_.http->send(request);
        if (response.over_limit || response.status < 200 || response.status >= 300) return std::nullopt;
        const QString text = QString::fromUtf8(response.body.data(), static_cast<qsizetype>(response.body.size()));
        const auto parsed = json_limits::parse(text.toStdString());
        if (!parsed || !parsed->is_object()) return std::nullopt;
        const auto results = parsed->find("results");
        if (results == parsed->end() || !results->is_array()) return std::nullopt;
        return *results;
    } catch (const http::Error&) {
        if (stop.stop_requested()) throw DownloadCancelled(QString("Поиск в App Store отменён."));
        // This country is out of reach: the next one may answer.
        return std::nullopt;
    }
}

std::optional<AppListing> Store::lookup(const std::string& query, std::stop_token stop) {
    const auto deadline = std::chrono::steady_clock::now() + config_.lookup_limit;
    for (const char* country : LOOKUP_COUNTRIES) {
        if (stop.stop_requested()) throw DownloadCancelled(QString("Поиск в App Store отменён."));
        if (std::chrono::steady_clock::now() >= deadline) break;
        const auto results = ask_storefront(query, country, deadline, stop);
        if (!results) continue;
        for (const auto& result : *results)
            if (auto listing = listing_of(result, country)) return listing;
    }
    return std::nullopt;
}

std::map<QString, AppListing> Store::find_app_listings(const std::vector<QString>& bundle_ids, std::stop_token stop) {
    // Asked by the trimmed identifier; Apple answers with the app's own
    // spelling, which may differ in case from the phone's.
    std::map<QString, std::vector<QString>> asked;  // lower-cased trimmed -> the callers' spellings
    for (const auto& bundle : bundle_ids) {
        // A comma would split the list Apple reads; no bundle ID holds one.
        if (bundle.trimmed().isEmpty() || bundle.toUcs4().size() > MAX_BUNDLE_ID_CHARACTERS || bundle.contains(','))
            continue;
        auto& spellings = asked[bundle.trimmed().toLower()];
        if (std::find(spellings.begin(), spellings.end(), bundle) == spellings.end()) spellings.push_back(bundle);
    }
    std::map<QString, AppListing> found;
    const auto deadline = std::chrono::steady_clock::now() + config_.lookup_limit;
    for (const char* country : LOOKUP_COUNTRIES) {
        std::vector<QString> wanted;
        for (const auto& [key, spellings] : asked)
            if (!found.count(spellings.front())) wanted.push_back(key);
        if (wanted.empty()) break;
        for (std::size_t from = 0; from < wanted.size(); from += MAX_LOOKUP_BATCH) {
            if (stop.stop_requested()) throw DownloadCancelled(QString("Поиск в App Store отменён."));
            if (std::chrono::steady_clock::now() >= deadline) return found;
            const auto to = std::min(wanted.size(), from + MAX_LOOKUP_BATCH);
            std::string list;
            for (std::size_t i = from; i < to; ++i) {
                if (!list.empty()) list += ',';
                list += http::url_encode(asked.at(wanted[i]).front().trimmed().toStdString());
            }
            const auto results = ask_storefront("bundleId=" + list, country, deadline, stop);
            if (!results) continue;
            for (const auto& result : *results) {
                auto listing = listing_of(result, country);
                if (!listing) continue;
                // One asked: its answer is its own, as a single lookup takes it.
                QString key = to - from == 1 ? wanted[from] : QString();
                if (key.isEmpty()) {
                    const auto named = result.find("bundleId");
                    if (named == result.end() || !named->is_string()) continue;
                    key = QString::fromStdString(named->get<std::string>()).toLower();
                }
                const auto spellings = asked.find(key);
                if (spellings == asked.end() || found.count(spellings->second.front())) continue;
                for (const auto& spelling : spellings->second) found.emplace(spelling, *listing);
            }
        }
    }
    return found;
}

// Each call has its own limit of 7200 seconds in place of the 120 that _run takes by default, so a
// second attempt starts with the full time.
Run Store::_download_once(const std::vector<std::string>& args, std::stop_token stop) {
    return _run(args, DOWNLOAD_TIMEOUT, stop);
}

namespace {

// Reports the bytes of the download so far, about four times a second (the
// same count again after a second without growth, so a stalled network shows
// as one), until it goes out of scope. ipatool fetches into "<partial>.tmp",
// then writes the partial file beside it and that scratch name once more (its
// metadata, then its licence): the first sight of the partial file ends the
// fetch, and what follows is reported once as checking, never as bytes that
// fall back to nothing and climb again. The scratch file is whole by then
// (ipatool closes it before it opens the partial file): its size is the
// fetch's last report, so the line ends at what came, not at the last sample
// taken while it grew. Asked to, it also reads the app's
// Info.plist from the scratch file as it grows (25 times a second) and
// ends the download once it has. A plain flag and condition variable, not a
// stop_token: MinGW's GCC 12 waits for a stop callback on an atomic that
// can miss its wake-up, and a download then hung at its end, joining this
// thread for ever.
class ByteWatcher {
public:
    ByteWatcher(const fs::path& scratch, const fs::path& partial, const DownloadControl& control)
        : on_bytes_(control.on_bytes), on_checking_(control.on_checking), end_early_(control.end_at_info_plist) {
        if (!on_bytes_ && !on_checking_ && !end_early_) return;
        const auto pause = std::chrono::milliseconds(end_early_ ? 40 : 250);
        thread_ = std::thread([this, scratch, partial, pause] {
            std::uint64_t last = 0;
            auto reported_at = std::chrono::steady_clock::now();
            std::unique_lock lock(mutex_);
            while (!done_ && !checking_) {
                lock.unlock();
                std::error_code ec;
                const bool fetched = fs::exists(fs::symlink_status(partial, ec));
                const auto size = fs::file_size(scratch, ec);
                const auto now = std::chrono::steady_clock::now();
                if (fetched) {
                    checking(ec ? std::nullopt : std::optional<std::uint64_t>(size));
                } else if (!ec && (size > last || (size > 0 && now - reported_at >= std::chrono::seconds(1)))) {
                    const bool grew = size > last;
                    last = size;
                    reported_at = now;
                    fetched_ = size;
                    report(size);
                    if (end_early_ && grew) read_early(scratch, size);
                }
                lock.lock();
                wake_.wait_for(lock, pause, [this] { return done_; });
            }
        });
    }
    // The fetch is over (the tool has ended, or it writes the package now):
    // reported once, after `final_bytes` (what came, when known) if that is more than said so far.
    void checking(std::optional<std::uint64_t> final_bytes = std::nullopt) {
        {
            std::lock_guard lock(report_mutex_);
            if (checking_reported_) return;
            if (final_bytes && *final_bytes > reported_ && on_bytes_) on_bytes_(*final_bytes);
            checking_reported_ = true;
        }
        {
            std::lock_guard lock(mutex_);
            checking_ = true;
        }
        if (on_checking_) on_checking_();
    }
    // The Info.plist read while the package came, if it was.
    std::optional<std::string> info_plist() {
        std::lock_guard lock(mutex_);
        return info_plist_;
    }
    std::uint64_t fetched() const { return fetched_; }
    ~ByteWatcher() {
        if (!thread_.joinable()) return;
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    ByteWatcher(const ByteWatcher&) = delete;
    ByteWatcher& operator=(const ByteWatcher&) = delete;

private:
    void read_early(const fs::path& scratch, std::uint64_t size) {
        if (early_.info_plist() || early_over_) return;
        const int fd = file_io::open_regular_for_reading(scratch);
        if (fd < 0) return;
        const auto scan = early_.advance(fd, size);
        file_io::close(fd);
        if (scan == ipa_utils::EarlyScan::NotEarly) early_over_ = true;
        if (scan != ipa_utils::EarlyScan::Found) return;
        // Last in the archive: the fetch is all but over, and the whole package is worth keeping.
        if (early_.found_last()) {
            early_over_ = true;
            return;
        }
        {
            std::lock_guard lock(mutex_);
            info_plist_ = early_.info_plist();
        }
        end_early_->request_stop();
    }

    // Never fewer bytes than before, and none once checking was said.
    void report(std::uint64_t bytes) {
        std::lock_guard lock(report_mutex_);
        if (checking_reported_ || bytes < reported_) return;
        reported_ = bytes;
        if (on_bytes_) on_bytes_(bytes);
    }

    std::function<void(std::uint64_t)> on_bytes_;
    std::function<void()> on_checking_;
    std::optional<std::stop_source> end_early_;
    ipa_utils::EarlyInfoPlistReader early_;  // the watcher's thread alone
    bool early_over_ = false;
    std::atomic<std::uint64_t> fetched_{0};
    std::mutex report_mutex_;  // the reports' order, from the watcher's thread and the download's
    std::uint64_t reported_ = 0;
    bool checking_reported_ = false;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    bool checking_ = false;
    std::optional<std::string> info_plist_;
    std::thread thread_;
};

}  // namespace

QString Store::download_ipa(const fs::path& dest_path, const std::optional<QString>& bundle_id,
                            std::optional<std::int64_t> app_id, const std::function<void(int)>& progress_cb,
                            const DownloadControl& control) {
    const bool has_bundle = bundle_id && !bundle_id->isEmpty();
    if (!has_bundle && !app_id) throw StoreError(QString("Не указано, что скачивать: нужен bundle_id или app_id."));
    if (app_id && (*app_id < 1 || *app_id > MAX_APP_STORE_ID)) throw StoreError(QString("Некорректный числовой App ID."));
    if (bundle_id && bundle_id->toUcs4().size() > MAX_BUNDLE_ID_CHARACTERS)
        throw StoreError(QString("Некорректный Bundle ID."));

    fs::path target, folder;
    try {
        // The tool writes there, and the sweep removes there: it must be ours.
        paths::own_folder(config_.data_dir, "downloads", config_.platform);
    } catch (const errors::OsError& e) {
        throw StoreError(QString::fromUtf8(e.what()), std::current_exception());
    }
    try {
        folder = fs::canonical(config_.downloads_dir());
        target = fs::weakly_canonical(dest_path);
    } catch (const fs::filesystem_error&) {
        throw StoreError(QString("Небезопасный путь загрузки IPA."), std::current_exception());
    }
    const auto relative = target.lexically_relative(folder);
    if (relative.empty() || *relative.begin() == ".." || relative == ".")
        throw StoreError(QString("Небезопасный путь загрузки IPA."));
    if (text_paths::to_qstring(target.extension()).toLower() != ".ipa")
        throw StoreError(QString("Файл загрузки должен иметь расширение .ipa."));
    try {
        fs::create_directories(target.parent_path());
    } catch (const fs::filesystem_error& e) {
        throw StoreError(QString("Не удалось сохранить скачанный IPA: %1").arg(QString::fromUtf8(e.code().message().c_str())),
                         std::current_exception());
    }
    const fs::path partial = target.parent_path() / (target.stem().string() + ".part.ipa");
    const fs::path scratch = tool_scratch_of(partial);
    // A link planted at either name the tool writes would carry its bytes
    // elsewhere; a file left by an interrupted run would be resumed by the
    // tool into a corrupt package. Each download starts from nothing.
    for (const auto& name : {partial, scratch}) {
        const bool link = is_link(name);
        std::error_code ec;
        if (!link && !fs::exists(fs::symlink_status(name, ec))) continue;
        if (!fs::remove(name, ec) || ec)
            throw StoreError(link ? QString("Не удалось удалить небезопасную ссылку загрузки IPA.")
                                  : QString("Не удалось удалить недокачанный файл прошлой загрузки IPA."));
    }

    auto command = _base_args();
    command.insert(command.end(), {"download", "-o", partial.string()});
    if (app_id) command.insert(command.end(), {"-i", std::to_string(*app_id)});
    else command.insert(command.end(), {"-b", bundle_id->toStdString()});
    if (control.version) {
        static const QRegularExpression digits("^[0-9]{1,32}$");
        if (!digits.match(*control.version).hasMatch()) throw StoreError(QString("Неверный номер версии."));
        command.insert(command.end(), {"--external-version-id", control.version->toStdString()});
    }
    if (control.purchase) command.push_back("--purchase");

    if (progress_cb) progress_cb(0);
    // Whatever the tool leaves at its scratch name is debris, however the run ended.
    struct ScratchSweep {
        fs::path path;
        ~ScratchSweep() {
            std::error_code ec;
            fs::remove(path, ec);
        }
    } sweep{scratch};
    Run run;
    QString output;
    std::optional<ByteWatcher> watcher;
    watcher.emplace(scratch, partial, control);
    try {
        run = _download_once(command, control.stop);
        output = _output(run);
        if (!_is_success(output) && output.toLower().contains("license is required") && !control.purchase) {
            if (control.ask_before_purchase)
                throw PurchaseNeeded(QString("Это приложение ещё не получено на ваш Apple ID."));
            command.push_back("--purchase");
            run = _download_once(command, control.stop);
            output = _output(run);
        }
    } catch (const DownloadCancelled&) {
        auto early = watcher->info_plist();
        const auto fetched = watcher->fetched();
        watcher.reset();
        // A stopped download leaves nothing half-written behind.
        std::error_code ec;
        fs::remove(partial, ec);
        if (early) throw EndedAtInfoPlist(std::move(*early), fetched);
        throw;
    }
    if (!_is_success(output)) {
        watcher.reset();
        if (_is_tool_crash(run)) throw StoreError(QString(TOOL_CRASHED), nullptr, QString("код выхода 2"));
        // Ended from outside (killed, the system short of memory): it had no chance to say why.
        if (output.trimmed().isEmpty())
            throw StoreError(QString("Загрузка прервалась: ipatool завершился, ничего не сообщив, и приложение не "
                                     "скачалось. Попробуйте ещё раз."),
                             nullptr, how_the_tool_ended(run.exit_code));
        const QString raw = _extract_error(output);
        if (out_of_disk_space(raw))
            throw StoreError(QString("Не хватило места на диске — приложение не скачалось. Освободите место и "
                                     "повторите загрузку."),
                             nullptr, raw);
        // One version asked for: Apple not giving it is about that version.
        if (control.version && raw.toLower() == "invalid response")
            throw StoreError(QString("App Store не отдал эту версию приложения. Выберите другую версию."), nullptr, raw);
        // Apple's download answer held no item: for an unknown number, and for
        // apps that exist too (tracker #357, #549), so only what is known is said.
        if (raw.toLower() == "invalid response")
            throw StoreError(app_id ? nothing_for(*app_id, control) : nothing_for(*bundle_id), nullptr, raw);
        if (_is_session_failure(raw, /*download=*/true))
            throw SignInNeeded(_translate_error(raw, /*download=*/true), nullptr, raw);
        throw StoreError(_translate_error(raw, /*download=*/true), nullptr, raw);
    }
    // A fetch too quick for the watcher to see still ends in checking, once,
    // after the package's size (the scratch file is gone by now).
    {
        std::error_code ec;
        const auto bytes = fs::file_size(partial, ec);
        watcher->checking(ec ? std::nullopt : std::optional<std::uint64_t>(bytes));
    }
    watcher.reset();
    if (!is_plain_file(partial)) throw StoreError(QString("ipatool отрапортовал об успехе, но файл не появился на диске."));
    try {
        ipa_utils::validate_ipa(partial);
    } catch (const ipa_utils::IpaValidationError& e) {
        std::error_code ec;
        fs::remove(partial, ec);
        throw StoreError(QString("Скачанный IPA повреждён или небезопасен: %1").arg(QString::fromUtf8(e.what())),
                         std::current_exception());
    }
    std::error_code ec;
    if (file_io::replace(partial, target) != 0) ec = std::error_code(errno, std::generic_category());
    if (ec)
        throw StoreError(QString("Не удалось сохранить скачанный IPA: %1").arg(QString::fromStdString(ec.message())));
    if (progress_cb) progress_cb(100);
    return text_paths::to_qstring(target);
}

}  // namespace store
