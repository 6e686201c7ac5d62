/*
 * Sends one HTTPS request through libcurl and collects the reply in memory up to a limit. Each
 * send builds its own handle, so calls share nothing but the one-time library setup. Body bytes
 * travel from libcurl through write_body into the Sink, which points at the response being filled.
 * A body over the limit comes back cut and flagged, and an HTTP error status comes back as an
 * ordinary response; a failed transfer throws Error.
 */
#include "http.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace http {
namespace {

// call_once makes concurrent first calls wait until the setup is finished.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The extra byte in keep separates a full body from an oversized one: with a limit of 10, ten
// bytes pass and the eleventh sets over.
struct Sink {
    std::string* body;
    std::size_t keep;  // max_bytes + 1
    bool over = false;
};

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const std::size_t n = size * count;
    // With keep 11, 8 bytes held and 5 arriving, 3 are appended and the transfer stops. The
    // subtraction cannot wrap, because reaching keep ends the transfer.
    sink->body->append(data, std::min(n, sink->keep - sink->body->size()));
    if (sink->body->size() >= sink->keep) {
        sink->over = true;
        return 0;  // past the limit: stop reading
    }
    return n;
}

}  // namespace

// Form-style encoding: a space becomes "+", which suits a query or form body but not a path. Other
// bytes are escaped singly, so 0xC3 gives "%C3".
std::string url_encode(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

Response CurlClient::send(const Request& request) {
    global_init();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) throw Error("curl_easy_init failed");
    CURL* h = curl.get();
    Response response;
    Sink sink{&response.body, request.max_bytes + 1};
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca_file_.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca_file_.c_str());
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(request.connect_timeout.count()));
    // Below one byte per second for read_timeout the transfer is aborted; a slow one that keeps
    // moving goes on.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.read_timeout.count()));
    if (request.total_timeout.count() > 0)
        curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(request.total_timeout.count()));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &write_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, &curl_slist_free_all);
    for (const auto& [name, value] : request.headers) {
        const std::string line = name + ": " + value;
        // Appending may return a new head, so ownership is released and taken back. libcurl copies
        // the text, so line may die each round.
        headers.reset(curl_slist_append(headers.release(), line.c_str()));
    }
    if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    if (request.method == "POST") {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        // libcurl keeps only this pointer, so request.body must stay unchanged until the transfer
        // ends. The explicit size lets the body hold zero bytes.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }
    const CURLcode code = curl_easy_perform(h);
    // A write error with over set is the stop write_body asked for, not a failure.
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && sink.over)) throw Error(curl_easy_strerror(code));
    response.over_limit = sink.over;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    char* final_url = nullptr;
    curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &final_url);
    // The text belongs to the handle, so it is copied before the handle goes.
    if (final_url) response.final_url = final_url;
    return response;
}

}  // namespace http
