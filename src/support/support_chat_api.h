#pragma once
// The support chat's side without widgets: where the support server is, the
// one request function, the rules for its replies, and packing a file.

#include <QString>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "core/http.h"

namespace support_chat {

inline constexpr int POLL_MS = 5000;
inline constexpr int REQUEST_TIMEOUT = 30;
// The whole exchange, so a peer trickling bytes is not waited for without end.
inline constexpr std::chrono::seconds REQUEST_TOTAL_TIMEOUT{60};
// The slowest upload still taken as moving: a weak mobile uplink, 256 kbit/s.
inline constexpr std::int64_t SLOWEST_UPLOAD_BYTES_PER_SECOND = 32 * 1024;
inline constexpr int SCREEN_SHARE_SECONDS = 300;
// How long a share waits for the support server to take its first frame.
inline constexpr int SHARE_CONNECT_SECONDS = 60;
inline constexpr int SCREEN_FRAME_MS = 2000;
inline constexpr int MAX_ATTACHMENT_MB = 10;
inline constexpr std::int64_t MAX_ATTACHMENT_BYTES = std::int64_t(MAX_ATTACHMENT_MB) * 1048576;
inline constexpr std::array<const char*, 6> IMAGE_SUFFIXES{".png", ".jpg", ".jpeg", ".gif", ".bmp", ".webp"};
// A reply larger than this is not a reply the chat can use.
inline constexpr std::size_t MAX_REPLY_BYTES = 16 * 1048576;
// What one message may put on screen.
inline constexpr int MAX_MESSAGE_CHARACTERS = 8000;
// How much of a long conversation the window shows at first, and how much more per request.
inline constexpr std::size_t MAX_SHOWN_MESSAGES = 300;
inline constexpr std::size_t EARLIER_STEP = 100;
inline constexpr int MAX_AUTHOR_CHARACTERS = 40;

// The maker's support server, a build setting.
extern const char* const PRODUCTION_API_BASE;

class ConfigError : public errors::Error {
public:
    using errors::Error::Error;
};

// The support server's base: the built-in one in a packaged build; in a
// development run `environment` (TARVISK_API_BASE) when set, https only.
std::string _resolve_api_base(bool packaged, const std::optional<std::string>& environment);
// The same for this build and process.
std::string resolve_api_base();
// A development run may name an extra CA to trust (TARVISK_CA_FILE), for the
// local support server; a packaged build trusts the system's certificates only.
std::string development_ca_file();

// How long one exchange with the support server may take. No byte moving
// for `silence` ends it, and so does the whole taking longer than `whole`
// and the body's own time at `slowest_upload_bytes_per_second`: a question
// carrying a large file goes through a slow uplink as long as it keeps
// moving, and a peer that trickles is still not waited for without end.
struct ExchangeLimits {
    std::chrono::seconds silence{REQUEST_TIMEOUT};
    std::chrono::seconds whole{REQUEST_TOTAL_TIMEOUT};
    std::int64_t slowest_upload_bytes_per_second = SLOWEST_UPLOAD_BYTES_PER_SECOND;
    // The limit of an exchange that sends `body_bytes`.
    std::chrono::seconds for_body(std::size_t body_bytes) const;
};

struct Endpoint {
    std::string base;
    std::string ca_file;
    ExchangeLimits limits{};
};

// What one exchange came to: its reply, or why it has none.
enum class ExchangeFailure {
    None,
    NotDelivered,   // no connection, a time-out, an HTTP error, a reply that is no JSON object, or stopped
    ReplyTooLarge,  // the server answered, with more than MAX_REPLY_BYTES
};
struct Exchange {
    std::optional<nlohmann::json> reply;
    ExchangeFailure failure = ExchangeFailure::None;
};
Exchange _exchange(const Endpoint& endpoint, const std::string& path,
                   const std::optional<nlohmann::json>& payload = std::nullopt,
                   http::HttpMethod method = http::HttpMethod::Post, std::stop_token stop = {});

// One exchange: the reply as a JSON object, or none for any failure
// (connection, time-out, HTTP status, undecodable or non-object reply, or
// `stop` asked for: the way out does not wait for a slow server).
std::optional<nlohmann::json> _api(const Endpoint& endpoint, const std::string& path,
                                   const std::optional<nlohmann::json>& payload = std::nullopt,
                                   http::HttpMethod method = http::HttpMethod::Post, std::stop_token stop = {});

// What the support server made of one screen-share frame.
enum class FrameOutcome {
    Accepted,     // 2xx: the specialist sees it
    NotAccepted,  // 404, 405, 501: the server takes no frames at all
    Failed,       // the network, a time-out, 5xx or any other answer: this frame did not arrive
};
// A frame's longest side, in pixels; a bigger screen is scaled down to it.
inline constexpr int MAX_FRAME_SIDE = 1600;
// What the server may answer to a frame; more is not read.
inline constexpr std::size_t MAX_FRAME_REPLY_BYTES = 65536;

// One frame of the conversation `thread_id`: POST
// {base}/support/conversations/{thread_id}/screen with the picture as the
// body and its type ("image/jpeg" or "image/png") in Content-Type, under the
// chat's HTTPS rules (same host, certificate checks, time limits, no
// redirects). Ended at once when `stop` is asked for (Failed).
FrameOutcome send_frame(const Endpoint& endpoint, std::int64_t thread_id, const std::string& picture,
                        const std::string& content_type, std::stop_token stop = {});

struct Attachment {
    QString path;
    QString name;
    std::int64_t size = 0;
    bool is_image = false;
};

bool is_image_path(const QString& path);
// The note for a file over the limit.
QString too_large_note(std::int64_t size);
// The whole file read now, Base64 with padding; none when it cannot be read.
std::optional<nlohmann::json> _stub_pack_attachment(const Attachment& attachment);

struct Message {
    QString author;
    QString body;
};
// A thread reply's messages; none when `messages` is present but not a list of objects.
std::optional<std::vector<Message>> thread_messages(const nlohmann::json& reply);
// The whole conversation, read and cleaned on the caller's (worker) thread;
// none for a failed exchange or a reply whose messages are not a list of objects.
std::optional<std::vector<Message>> fetch_thread(const Endpoint& endpoint, std::int64_t thread_id, std::stop_token stop = {});
// The name shown above a bubble.
QString shown_author(const QString& author);
// Server text made fit for the screen: controls other than line breaks and
// tabs dropped, length capped.
QString clean_server_text(const QString& text, int limit);

// An integer field of a reply, when it is one.
std::optional<std::int64_t> int_field(const nlohmann::json& reply, const char* key);

}  // namespace support_chat
