#include "support/support_chat_api.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <QFile>
#include <QFileInfo>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/build_flavour.h"
#include "core/error_log.h"
#include "core/http.h"
#include "core/json_limits.h"

#ifndef TARVISK_SUPPORT_API_BASE
#define TARVISK_SUPPORT_API_BASE "https://support.tarvisk.app/api/v1"
#endif

namespace support_chat {

const char* const PRODUCTION_API_BASE = TARVISK_SUPPORT_API_BASE;

std::string _resolve_api_base(bool packaged, const std::optional<std::string>& environment) {
    if (packaged || !environment) return PRODUCTION_API_BASE;
    std::string base = QString::fromStdString(*environment).trimmed().toStdString();
    if (base.empty()) return PRODUCTION_API_BASE;
    if (!QString::fromStdString(base).startsWith("https://", Qt::CaseInsensitive))
        throw ConfigError("TARVISK_API_BASE принимается только по https — http отключён намеренно");
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

std::string resolve_api_base() {
    return _resolve_api_base(build_flavour::packaged(), build_flavour::dev_setting("TARVISK_API_BASE"));
}

std::string development_ca_file() { return build_flavour::dev_setting("TARVISK_CA_FILE").value_or(std::string()); }

std::chrono::seconds ExchangeLimits::for_body(std::size_t body_bytes) const {
    const std::int64_t rate = std::max<std::int64_t>(1, slowest_upload_bytes_per_second);
    // Rounded up, so any body adds at least a second.
    const auto body_seconds = (static_cast<std::int64_t>(body_bytes) + rate - 1) / rate;
    return whole + std::chrono::seconds(body_seconds);
}

namespace {

// The chat's HTTPS rules for one request whose body is already in place.
void apply_limits(http::Request& request, const ExchangeLimits& limits) {
    request.connect_timeout = request.read_timeout = limits.silence;
    request.total_timeout = limits.for_body(request.body.size());
}

}  // namespace

Exchange _exchange(const Endpoint& endpoint, const std::string& path, const std::optional<nlohmann::json>& payload,
                   http::HttpMethod method, std::stop_token stop) {
    http::Request request;
    request.method = method;
    request.stop = std::move(stop);
    request.url = endpoint.base + path;
    request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
    if (payload) request.body = payload->dump(-1, ' ', /*ensure_ascii=*/true);
    apply_limits(request, endpoint.limits);
    request.max_bytes = MAX_REPLY_BYTES;
    const Exchange not_delivered{std::nullopt, ExchangeFailure::NotDelivered};
    try {
        const http::Response response = http::CurlClient(endpoint.ca_file).send(request);
        if (response.status < 200 || response.status >= 300) return not_delivered;
        if (response.over_limit) {
            error_log::error("support: the reply to " + path.substr(0, path.find('?')) + " was past " +
                             std::to_string(MAX_REPLY_BYTES) + " bytes and was not read");
            return {std::nullopt, ExchangeFailure::ReplyTooLarge};
        }
        auto reply = json_limits::parse(response.body);
        if (!reply || !reply->is_object()) return not_delivered;
        return {std::move(reply), ExchangeFailure::None};
    } catch (const std::exception&) {
        return not_delivered;
    }
}

std::optional<nlohmann::json> _api(const Endpoint& endpoint, const std::string& path,
                                   const std::optional<nlohmann::json>& payload, http::HttpMethod method,
                                   std::stop_token stop) {
    return _exchange(endpoint, path, payload, method, std::move(stop)).reply;
}

FrameOutcome send_frame(const Endpoint& endpoint, std::int64_t thread_id, const std::string& picture,
                        const std::string& content_type, std::stop_token stop) {
    http::Request request;
    request.method = http::HttpMethod::Post;
    request.stop = std::move(stop);
    request.url = endpoint.base + "/support/conversations/" + std::to_string(thread_id) + "/screen";
    request.headers = {{"Content-Type", content_type}, {"Accept", "application/json"}};
    request.body = picture;
    apply_limits(request, endpoint.limits);
    // Nothing of the answer but its status is used.
    request.max_bytes = MAX_FRAME_REPLY_BYTES;
    try {
        const http::Response response = http::CurlClient(endpoint.ca_file).send(request);
        if (response.status >= 200 && response.status < 300) return FrameOutcome::Accepted;
        if (response.status == 404 || response.status == 405 || response.status == 501) return FrameOutcome::NotAccepted;
        return FrameOutcome::Failed;
    } catch (const std::exception&) {
        return FrameOutcome::Failed;
    }
}

bool is_image_path(const QString& path) {
    const QString lower = path.toLower();
    for (const char* suffix : IMAGE_SUFFIXES)
        if (lower.endsWith(QLatin1String(suffix))) return true;
    return false;
}

QString too_large_note(std::int64_t size) {
    return QString("Файл больше %1 МБ — такой не отправится. Этот весит %2 МБ.")
        .arg(MAX_ATTACHMENT_MB)
        .arg(double(size) / 1048576.0, 0, 'f', 1);
}

std::optional<nlohmann::json> _stub_pack_attachment(const Attachment& attachment) {
    QFile file;
#if !defined(_WIN32)
    // Opened without waiting and taken only as a regular file: a name swapped
    // for a pipe or a device since it was chosen would block this worker forever.
    const int fd = ::open(QFile::encodeName(attachment.path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
#else
    file.setFileName(attachment.path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
#endif
    // Read at most one byte past the limit: a file grown since it was chosen is not read whole.
    const QByteArray content = file.read(MAX_ATTACHMENT_BYTES + 1);
    if (file.error() != QFileDevice::NoError || content.size() > MAX_ATTACHMENT_BYTES) return std::nullopt;
    return nlohmann::json{{"name", attachment.name.toStdString()},
                          {"size", attachment.size},
                          {"content_base64", content.toBase64().toStdString()}};
}

std::optional<std::vector<Message>> thread_messages(const nlohmann::json& reply) {
    std::vector<Message> out;
    if (!reply.contains("messages")) return out;
    const auto& messages = reply["messages"];
    if (!messages.is_array()) return std::nullopt;
    for (const auto& m : messages) {
        if (!m.is_object()) return std::nullopt;
        const QString author = m.contains("author") && m["author"].is_string()
                                   ? QString::fromStdString(m["author"].get<std::string>())
                                   : QString("bot");
        const QString body = m.contains("body") && m["body"].is_string() ? QString::fromStdString(m["body"].get<std::string>())
                                                                         : QString();
        out.push_back({clean_server_text(author, MAX_AUTHOR_CHARACTERS).simplified(),
                       clean_server_text(body, MAX_MESSAGE_CHARACTERS)});
    }
    return out;
}

std::optional<std::vector<Message>> fetch_thread(const Endpoint& endpoint, std::int64_t thread_id, std::stop_token stop) {
    const auto reply = _api(endpoint, "/support/thread?id=" + std::to_string(thread_id), std::nullopt,
                            http::HttpMethod::Get, std::move(stop));
    if (!reply) return std::nullopt;
    return thread_messages(*reply);
}

QString shown_author(const QString& author) {
    if (author == "user") return "Вы";
    if (author == "bot") return "Помощник";
    if (author == "assistant") return "Специалист";
    if (author == "owner") return "Владелец";
    return author;
}

QString clean_server_text(const QString& text, int limit) {
    // Joiners are format characters too, but they hold combined emoji and
    // some scripts together: only the other ones (direction overrides,
    // invisible marks) go.
    const auto dropped = [](char32_t code) {
        if (code == U'\n' || code == U'\t') return false;
        const auto category = QChar::category(code);
        if (category == QChar::Other_Control) return true;
        return category == QChar::Other_Format && code != 0x200C && code != 0x200D;
    };
    QString out;
    out.reserve(std::min<qsizetype>(text.size(), qsizetype(limit) + 1));
    // A little past the cap, so the cut below can find where a whole character ends.
    const qsizetype enough = qsizetype(limit) + 64;
    for (qsizetype i = 0; i < text.size() && out.size() < enough;) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            const char32_t code = QChar::surrogateToUcs4(c, text[i + 1]);
            if (!dropped(code)) out.append(QStringView(text).mid(i, 2));
            i += 2;
            continue;
        }
        if (!c.isSurrogate() && !dropped(c.unicode())) out.append(c);  // half a pair shows as garbage
        i += 1;
    }
    if (out.size() <= limit) return out;
    // Never half an emoji or a letter without its accent.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, out);
    graphemes.setPosition(limit);
    if (!graphemes.isAtBoundary()) graphemes.toPreviousBoundary();
    return out.left(std::max<qsizetype>(0, graphemes.position()));
}

std::optional<std::int64_t> int_field(const nlohmann::json& reply, const char* key) {
    if (!reply.contains(key)) return std::nullopt;
    const auto& value = reply[key];
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (std::isfinite(number) && std::abs(number) < 9.0e18) return static_cast<std::int64_t>(number);
    }
    return std::nullopt;
}

}  // namespace support_chat
