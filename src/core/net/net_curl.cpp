// HTTPS on libcurl, inside the net plug-in.
#include "core/net/net_curl.h"

#include <curl/curl.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace http {

namespace {

std::atomic<bool> lookup_may_linger{false};

// A transfer given up before its name lookup answered (a time limit, a
// stop) may have left the lookup running in a thread libcurl let go of. A
// lookup that answered "no such name" has ended.
void note_unfinished_lookup(CURL* h, CURLcode code) {
    if (code == CURLE_OK || code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY) return;
    curl_off_t lookup_done = 0;
    if (curl_easy_getinfo(h, CURLINFO_NAMELOOKUP_TIME_T, &lookup_done) != CURLE_OK || lookup_done == 0)
        lookup_may_linger = true;
}

std::once_flag init_once;
std::atomic<bool> initialised{false};

void global_init() {
    std::call_once(init_once, [] { initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
}

struct Sink {
    std::string* body;
    std::size_t keep;  // max_bytes + 1
    bool over = false;
};

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const std::size_t n = size * count;
    sink->body->append(data, std::min(n, sink->keep - sink->body->size()));
    if (sink->body->size() >= sink->keep) {
        sink->over = true;
        return 0;  // past the limit: stop reading
    }
    return n;
}

}  // namespace

namespace {

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using CurlList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// libcurl asks at least once a second, idle or not; non-zero ends the transfer.
int stop_when_asked(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::stop_token*>(user)->stop_requested() ? 1 : 0;
}

// The settings every request shares; the lists it needs live in `lists`.
CurlHandle open_handle(const Request& request, const std::string& ca_file, std::vector<CurlList>& lists) {
    global_init();
    CurlHandle curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) throw Error("curl_easy_init failed");
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str());
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(request.connect_timeout.count()));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.read_timeout.count()));
    if (request.total_timeout.count() > 0)
        curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(request.total_timeout.count()));
    if (request.stop.stop_possible()) {
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &stop_when_asked);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, const_cast<std::stop_token*>(&request.stop));
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    }
    auto list_of = [&](const std::vector<std::string>& lines) -> curl_slist* {
        CurlList list(nullptr, &curl_slist_free_all);
        for (const auto& line : lines) list.reset(curl_slist_append(list.release(), line.c_str()));
        lists.push_back(std::move(list));
        return lists.back().get();
    };
    std::vector<std::string> header_lines;
    for (const auto& [name, value] : request.headers) header_lines.push_back(name + ": " + value);
    if (!header_lines.empty()) curl_easy_setopt(h, CURLOPT_HTTPHEADER, list_of(header_lines));
    if (!request.connect_to.empty()) curl_easy_setopt(h, CURLOPT_CONNECT_TO, list_of(request.connect_to));
    if (request.method == HttpMethod::Post) {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }
    return curl;
}

struct StreamState {
    CURL* handle;
    BodySink* sink;
    bool headed = false;
    bool stopped = false;

    bool give_head() {
        headed = true;
        long status = 0;
        curl_off_t length = -1;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (!sink->head(status, static_cast<std::int64_t>(length))) stopped = true;
        return !stopped;
    }
};

std::size_t stream_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* state = static_cast<StreamState*>(user);
    const std::size_t n = size * count;
    if (!state->headed && !state->give_head()) return 0;
    if (!state->sink->data(data, n)) {
        state->stopped = true;
        return 0;
    }
    return n;
}

}  // namespace

Response curl_send(const Request& request, const std::string& ca_file) {
    std::vector<CurlList> lists;
    CurlHandle curl = open_handle(request, ca_file, lists);
    CURL* h = curl.get();
    Response response;
    Sink sink{&response.body, request.max_bytes + 1};
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &write_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    const CURLcode code = curl_easy_perform(h);
    note_unfinished_lookup(h, code);
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && sink.over)) throw Error(curl_easy_strerror(code));
    response.over_limit = sink.over;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    char* final_url = nullptr;
    curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &final_url);
    if (final_url) response.final_url = final_url;
    return response;
}

StreamResult curl_stream(const Request& request, const std::string& ca_file, BodySink& sink) {
    Request once = request;
    once.follow_redirects = false;
    std::vector<CurlList> lists;
    CurlHandle curl = open_handle(once, ca_file, lists);
    CURL* h = curl.get();
    StreamState state{h, &sink};
    // Large answers: fewer, larger hand-overs than libcurl's 16 KiB default.
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 512L * 1024L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &stream_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &state);
    const CURLcode code = curl_easy_perform(h);
    note_unfinished_lookup(h, code);
    StreamResult result;
    result.stopped = state.stopped;
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && state.stopped)) throw Error(curl_easy_strerror(code));
    if (!state.headed) result.stopped = !state.give_head();
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.status);
    char* redirect = nullptr;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &redirect);
    if (redirect) result.redirect_url = redirect;
    return result;
}

bool curl_lookup_may_linger() { return lookup_may_linger; }

void curl_global_end() {
    if (initialised.exchange(false)) curl_global_cleanup();
}

}  // namespace http
