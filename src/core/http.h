#pragma once
// Blocking HTTPS on libcurl, for background threads: certificate and host
// name always verified, HTTPS only (also after a redirect), every network
// wait limited, the body read to at most a given number of bytes plus one.

#include <chrono>
#include <cstdint>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <stop_token>
#include <vector>

namespace http {

enum class HttpMethod { Get, Post };

struct Request {
    HttpMethod method = HttpMethod::Get;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // sent with POST
    std::chrono::seconds connect_timeout{15};
    // No byte arriving for this long ends the request.
    std::chrono::seconds read_timeout{15};
    // The whole exchange; zero for no limit beyond the two above.
    std::chrono::seconds total_timeout{0};
    // More body than this is not kept: the response says so instead.
    std::size_t max_bytes = 1048576;
    bool follow_redirects = false;
    // libcurl's connect-to entries ("HOST:PORT:ADDRESS:PORT"): a test's local
    // server answers for a real host name, its certificate still checked.
    std::vector<std::string> connect_to;
    // Once requested, the transfer ends within about a second: http::Error.
    std::stop_token stop;
};

struct Response {
    long status = 0;
    std::string body;         // at most max_bytes + 1 bytes
    bool over_limit = false;  // more than max_bytes came
    std::string final_url;    // after any redirects followed
};

// The request did not complete: no connection, a time-out, a refused
// certificate, a scheme other than HTTPS. The text is libcurl's.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The slowest a long transfer may go: fewer than `bytes_per_second` on
// average over the last `window` gives up on it. A trickling peer is caught
// here; one that sends nothing at all is caught by the read time-out.
class SpeedFloor {
public:
    using Clock = std::chrono::steady_clock;
    SpeedFloor(std::int64_t bytes_per_second, std::chrono::seconds window,
               std::function<Clock::time_point()> now = &Clock::now);
    // Counts `bytes` that just arrived; false once the transfer is too slow.
    bool accept(std::size_t bytes);

private:
    std::int64_t bytes_per_second_;
    std::chrono::seconds window_;
    std::function<Clock::time_point()> now_;
    Clock::time_point started_;
    std::int64_t total_ = 0;
    // (when, total bytes by then), oldest first, covering at least the window.
    std::deque<std::pair<Clock::time_point, std::int64_t>> marks_;
};

// A body taken as it arrives, for answers too large to hold.
class BodySink {
public:
    virtual ~BodySink() = default;
    // Once, before the first byte of the body (at the end for an empty one):
    // the status and the declared length, -1 when none. False ends the transfer.
    virtual bool head(long status, std::int64_t content_length) = 0;
    // False ends the transfer.
    virtual bool data(const char* bytes, std::size_t size) = 0;
};

struct StreamResult {
    long status = 0;
    std::string redirect_url;  // where a redirect points; never followed by stream()
    bool stopped = false;      // the sink ended the transfer
};

class Client {
public:
    virtual ~Client() = default;
    virtual Response send(const Request& request) = 0;
};

// libcurl. `ca_file`, when set, is the only certificate authority trusted
// (tests and a development run's local stand-ins); the system's otherwise.
class CurlClient final : public Client {
public:
    explicit CurlClient(std::string ca_file = {}) : ca_file_(std::move(ca_file)) {}
    Response send(const Request& request) override;
    // The body to `sink` as it arrives; redirects are reported, not followed.
    StreamResult stream(const Request& request, BodySink& sink);

private:
    std::string ca_file_;
};

// Form encoding of one query value.
std::string url_encode(const std::string& text);

}  // namespace http
