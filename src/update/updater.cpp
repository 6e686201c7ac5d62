// The update manifest, the check for a newer version and the verified
// download. The digest is computed while the file is written, so an
// installer is read from the network once and never held whole in memory.
#include "update/updater.h"

#include <QFile>

#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include "core/file_io.h"
#include "core/http.h"
#include "core/json_limits.h"
#include "update/manifest_signature.h"
#include "core/net_loader.h"
#include "core/paths.h"
#include "core/text_paths.h"

namespace updater {

const char* const UPDATE_HOST = TARVISK_UPDATE_HOST;
const char* const UPDATE_PUBLIC_KEY = TARVISK_UPDATE_PUBLIC_KEY;

namespace {

using platform::Platform;
namespace fs = std::filesystem;

constexpr const char* CHECK_FAILED = "Не удалось проверить наличие обновлений.";
constexpr const char* REDIRECT_REFUSED = "Перенаправление файла обновления запрещено.";
constexpr const char* BAD_MANIFEST_SIZE = "Некорректный размер файла обновления.";
constexpr const char* BAD_MANIFEST = "Сервер вернул некорректный файл обновления.";
constexpr const char* BAD_SCHEMA = "Версия формата обновления не поддерживается.";
constexpr const char* BAD_URL = "Ссылка на обновление не прошла проверку безопасности.";
constexpr const char* BAD_SIZE = "Некорректный размер установщика.";
constexpr const char* BAD_VERSION = "Сервер вернул некорректную версию.";
constexpr const char* BAD_DIGEST = "Некорректная контрольная сумма обновления.";
constexpr const char* SIZE_OUT_OF_RANGE = "Размер обновления выходит за допустимые пределы.";
constexpr const char* LENGTH_MISMATCH = "Размер установщика не совпадает с манифестом.";
constexpr const char* TOO_LARGE = "Установщик превышает ожидаемый размер.";
constexpr const char* INCOMPLETE = "Установщик загрузился не полностью.";
constexpr const char* DIGEST_MISMATCH = "Контрольная сумма установщика не совпадает.";
constexpr const char* DOWNLOAD_FAILED = "Не удалось скачать обновление.";
constexpr int MAX_REDIRECTS = 5;
constexpr std::size_t MAX_NOTES_CHARACTERS = 2000;

std::string trimmed(const std::string& text) { return QString::fromStdString(text).trimmed().toStdString(); }

bool is_digest(const std::string& text) {
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string installer_suffix(Platform p) { return p == Platform::MacOS ? ".zip" : ".exe"; }

std::chrono::seconds whole_seconds(double seconds) {
    return std::chrono::seconds(std::max<long long>(1, static_cast<long long>(std::ceil(seconds))));
}

// The manifest's size: a whole number, a number with a fraction cut off, or
// a text of decimal digits; none when it is none of these. Values past any
// sensible size collapse to one above the limit, so they are refused as such.
std::optional<std::int64_t> manifest_size(const nlohmann::json& value) {
    constexpr std::int64_t beyond = MAX_INSTALLER_BYTES + 1;
    if (value.is_number_integer()) {
        if (value.is_number_unsigned()) return std::min<std::uint64_t>(value.get<std::uint64_t>(), beyond);
        return std::max<std::int64_t>(std::min<std::int64_t>(value.get<std::int64_t>(), beyond), -1);
    }
    if (value.is_number_float()) {
        const double number = std::trunc(value.get<double>());
        if (!std::isfinite(number)) return std::nullopt;
        return number > double(beyond) ? beyond : number < -1.0 ? -1 : static_cast<std::int64_t>(number);
    }
    if (value.is_string()) {
        const std::string text = value.get<std::string>();
        if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        const std::size_t first = std::min(text.find_first_not_of('0'), text.size());
        if (text.size() - first > 12) return beyond;
        return std::stoll(text.substr(first).empty() ? "0" : text.substr(first));
    }
    return std::nullopt;
}

class DownloadSink final : public http::BodySink {
public:
    DownloadSink(const UpdateInfo& info, const fs::path& part, const Progress& progress)
        : info_(info), part_(part), progress_(progress), hash_(net_loader::sha256()) {
        if (!hash_) throw UpdateError(DOWNLOAD_FAILED);
        block_.reserve(DOWNLOAD_BLOCK_BYTES);
    }

    bool head(long status, std::int64_t content_length) override {
        status_ = status;
        if (status < 200 || status >= 300) return false;  // a redirect or an error: no body wanted
        if (content_length >= 0 && content_length != info_.size) return fail(LENGTH_MISMATCH);
        return true;
    }

    bool data(const char* bytes, std::size_t size) override {
        // A peer that keeps the download alive at a trickle is given up on.
        if (!speed_.accept(size)) return fail(DOWNLOAD_FAILED);
        while (size > 0) {
            const std::size_t take = std::min(size, DOWNLOAD_BLOCK_BYTES - block_.size());
            block_.insert(block_.end(), bytes, bytes + take);
            bytes += take;
            size -= take;
            if (block_.size() == DOWNLOAD_BLOCK_BYTES && !use_block()) return false;
        }
        return true;
    }

    // The rest of the body, then the file forced to the disk.
    void finish() {
        if (!block_.empty() && !use_block()) throw UpdateError(error_);
        if (!file_.isOpen()) open_part();
        if (!file_.flush() || !sync()) throw UpdateError(DOWNLOAD_FAILED);
        file_.close();
    }

    long status() const { return status_; }
    const std::string& error() const { return error_; }
    std::int64_t received() const { return received_; }
    std::string digest() const {
        std::string hex = hash_->hex();
        if (hex.empty()) throw UpdateError(DOWNLOAD_FAILED);
        return hex;
    }

private:
    http::SpeedFloor speed_{DOWNLOAD_MIN_BYTES_PER_SECOND, DOWNLOAD_SPEED_WINDOW};
    bool fail(const char* message) {
        error_ = message;
        return false;
    }
    bool use_block() {
        received_ += static_cast<std::int64_t>(block_.size());
        if (received_ > info_.size || received_ > MAX_INSTALLER_BYTES) return fail(TOO_LARGE);
        if (!hash_->add(block_.data(), block_.size())) return fail(DOWNLOAD_FAILED);
        if (!file_.isOpen() && !open_part()) return fail(DOWNLOAD_FAILED);
        if (file_.write(block_.data(), static_cast<qint64>(block_.size())) != static_cast<qint64>(block_.size()))
            return fail(DOWNLOAD_FAILED);
        block_.clear();
        if (progress_) progress_(received_, info_.size);
        return true;
    }
    bool open_part() {
        file_.setFileName(text_paths::to_qstring(part_));
        return file_.open(QIODevice::WriteOnly | QIODevice::NewOnly);
    }
    bool sync() {
#if defined(_WIN32)
        return _commit(file_.handle()) == 0;
#else
        return ::fsync(file_.handle()) == 0;
#endif
    }

    const UpdateInfo& info_;
    fs::path part_;
    const Progress& progress_;
    std::unique_ptr<net_backend::Digest> hash_;
    QFile file_;
    std::vector<char> block_;
    std::int64_t received_ = 0;
    long status_ = 0;
    std::string error_;
};

// Removes the partial file however the download ends.
struct PartGuard {
    fs::path path;
    ~PartGuard() {
        std::error_code ignored;
        fs::remove(path, ignored);
    }
};

}  // namespace

std::string manifest_url(Platform p) {
    return std::string("https://") + UPDATE_HOST + (p == Platform::MacOS ? "/stable-macos.json" : "/stable.json");
}

std::array<std::uint64_t, 4> _version_tuple(const std::string& version) {
    std::array<std::uint64_t, 4> groups{0, 0, 0, 0};
    std::size_t count = 0, start = 0;
    while (true) {
        const std::size_t dot = version.find('.', start);
        const std::string_view group(version.data() + start, (dot == std::string::npos ? version.size() : dot) - start);
        if (count == 4 || group.empty() ||
            !std::all_of(group.begin(), group.end(), [](char c) { return c >= '0' && c <= '9'; }))
            throw UpdateError(BAD_VERSION);
        const auto [end, error] = std::from_chars(group.data(), group.data() + group.size(), groups[count]);
        if (error != std::errc() || end != group.data() + group.size()) throw UpdateError(BAD_VERSION);
        ++count;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    if (count < 2) throw UpdateError(BAD_VERSION);
    return groups;
}

std::string _validate_release_url(const std::string& url, Platform p) {
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    const QString path = parsed.path(QUrl::FullyEncoded);
    // A dot segment would let the request leave /releases/ once normalised.
    const bool dot_segments = path != QUrl(parsed).adjusted(QUrl::NormalizePathSegments).path(QUrl::FullyEncoded) ||
                              path.contains("%2e", Qt::CaseInsensitive);
    const bool valid = parsed.isValid() && parsed.scheme() == "https" &&
                       parsed.host().compare(UPDATE_HOST, Qt::CaseInsensitive) == 0 &&
                       !parsed.authority(QUrl::FullyEncoded).contains('@') && (parsed.port() == -1 || parsed.port() == 443) &&
                       path.startsWith("/releases/") && !dot_segments &&
                       path.toLower().endsWith(QString::fromStdString(installer_suffix(p))) && !parsed.hasQuery() &&
                       !parsed.hasFragment();
    if (!valid) throw UpdateError(BAD_URL);
    return url;
}

UpdateInfo _parse_manifest(std::string_view bytes, Platform p) {
    if (bytes.empty() || bytes.size() > MAX_MANIFEST_BYTES) throw UpdateError(BAD_MANIFEST_SIZE);
    // A byte-order mark is not JSON, though the parser would skip it.
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") throw UpdateError(BAD_MANIFEST);
    auto parsed = json_limits::parse(bytes);
    if (!parsed) throw UpdateError(BAD_MANIFEST);
    nlohmann::json& manifest = *parsed;
    if (!manifest.is_object() || !manifest.contains("schema") || !manifest["schema"].is_number() ||
        manifest["schema"].get<double>() != 1.0)
        throw UpdateError(BAD_SCHEMA);
    auto text_of = [&](const char* key) -> std::optional<std::string> {
        if (!manifest.contains(key) || !manifest[key].is_string()) return std::nullopt;
        return trimmed(manifest[key].get<std::string>());
    };
    const auto url = text_of("url");
    if (!url) throw UpdateError(BAD_URL);
    _validate_release_url(*url, p);
    std::int64_t size = 0;  // a missing size counts as none at all
    if (manifest.contains("size")) {
        const auto parsed = manifest_size(manifest["size"]);
        if (!parsed) throw UpdateError(BAD_SIZE);
        size = *parsed;
    }
    const auto version = text_of("version");
    if (!version) throw UpdateError(BAD_VERSION);
    _version_tuple(*version);
    auto digest = text_of("sha256");
    if (digest) std::transform(digest->begin(), digest->end(), digest->begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    if (!digest || !is_digest(*digest)) throw UpdateError(BAD_DIGEST);
    if (size < 1 || size > MAX_INSTALLER_BYTES) throw UpdateError(SIZE_OUT_OF_RANGE);
    std::string notes;
    if (const auto text = text_of("notes")) {
        const QList<uint> characters = QString::fromStdString(*text).toUcs4();
        notes = QString::fromUcs4(reinterpret_cast<const char32_t*>(characters.constData()),
                                  std::min<qsizetype>(characters.size(), MAX_NOTES_CHARACTERS))
                    .toStdString();
    }
    return UpdateInfo{*version, *url, *digest, size, notes};
}

std::optional<UpdateInfo> check_for_update(double timeout_seconds, const Network& network, Platform p) {
    http::Request request;
    request.url = manifest_url(p);
    request.headers = {{"Accept", "application/json"}, {"User-Agent", USER_AGENT}};
    request.connect_timeout = request.read_timeout = whole_seconds(timeout_seconds);
    request.total_timeout = whole_seconds(2 * timeout_seconds);
    request.max_bytes = MAX_MANIFEST_BYTES;
    request.follow_redirects = false;
    request.connect_to = network.connect_to;
    http::Response response;
    try {
        response = http::CurlClient(network.ca_file).send(request);
    } catch (const http::Error&) {
        throw UpdateError(CHECK_FAILED, std::current_exception());
    }
    if ((response.status >= 300 && response.status < 400) || response.final_url != request.url)
        throw UpdateError(REDIRECT_REFUSED);
    if (response.status < 200 || response.status >= 300) throw UpdateError(CHECK_FAILED);
    const std::string key = network.public_key.empty() ? std::string(UPDATE_PUBLIC_KEY) : network.public_key;
    if (!key.empty()) {
        // The signature beside the manifest, by the same rules and host, over its exact bytes.
        http::Request signature_request = request;
        signature_request.url = request.url + ".sig";
        signature_request.headers = {{"User-Agent", USER_AGENT}};
        signature_request.max_bytes = MAX_SIGNATURE_BYTES;
        http::Response signature;
        try {
            signature = http::CurlClient(network.ca_file).send(signature_request);
        } catch (const http::Error&) {
            throw UpdateSignatureError("Подпись файла обновления не получена.", std::current_exception());
        }
        if (signature.status != 200 || signature.final_url != signature_request.url)
            throw UpdateSignatureError("Подпись файла обновления не получена.");
        _verify_manifest_signature(response.body, signature.body, key);
    }
    UpdateInfo info = _parse_manifest(response.body, p);
    if (_version_tuple(info.version) <= _version_tuple(APP_VERSION)) return std::nullopt;
    return info;
}

fs::path download_update(const UpdateInfo& info, const Progress& progress, double timeout_seconds,
                         const Network& network, Platform p, fs::path folder) {
    try {
        if (folder.empty()) folder = paths::updates_dir(p);
        fs::create_directories(folder);
        const fs::path final_path = folder / ("TARVISK-Setup-" + info.version + installer_suffix(p));
        PartGuard part{fs::path(final_path).concat(".part")};
        fs::remove(part.path);

        std::string url = _validate_release_url(info.url, p);
        DownloadSink sink(info, part.path, progress);
        for (int redirects = 0;; ++redirects) {
            http::Request request;
            request.url = url;
            request.headers = {{"Accept", "application/octet-stream"}, {"User-Agent", USER_AGENT}};
            request.connect_timeout = request.read_timeout = whole_seconds(timeout_seconds);
            request.connect_to = network.connect_to;
            const http::StreamResult result = http::CurlClient(network.ca_file).stream(request, sink);
            if (!sink.error().empty()) throw UpdateError(sink.error());
            if (result.status >= 300 && result.status < 400 && !result.redirect_url.empty()) {
                // Only to another release address, checked before any connection to it.
                url = _validate_release_url(result.redirect_url, p);
                if (redirects == MAX_REDIRECTS) throw UpdateError(DOWNLOAD_FAILED);
                continue;
            }
            if (result.status < 200 || result.status >= 300) throw UpdateError(DOWNLOAD_FAILED);
            break;
        }
        sink.finish();
        if (sink.received() != info.size) throw UpdateError(INCOMPLETE);
        if (sink.digest() != info.sha256) throw UpdateError(DIGEST_MISMATCH);
        if (file_io::replace(part.path, final_path) != 0)
            throw std::system_error(errno, std::generic_category(), "rename");
        return final_path;
    } catch (const UpdateError&) {
        throw;
    } catch (const std::exception&) {
        throw UpdateError(DOWNLOAD_FAILED, std::current_exception());
    }
}

}  // namespace updater
