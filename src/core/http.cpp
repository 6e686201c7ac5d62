#include "core/http.h"

#include "core/net_loader.h"

namespace http {

SpeedFloor::SpeedFloor(std::int64_t bytes_per_second, std::chrono::seconds window, std::function<Clock::time_point()> now)
    : bytes_per_second_(bytes_per_second), window_(window), now_(std::move(now)), started_(now_()) {
    marks_.emplace_back(started_, 0);
}

bool SpeedFloor::accept(std::size_t bytes) {
    const auto now = now_();
    total_ += static_cast<std::int64_t>(bytes);
    marks_.emplace_back(now, total_);
    // Keep the newest mark that is at least a window old, and everything after it.
    while (marks_.size() > 2 && now - marks_[1].first >= window_) marks_.pop_front();
    if (now - started_ < window_) return true;  // too early to judge
    const auto& [since, total_then] = marks_.front();
    const double seconds = std::chrono::duration<double>(now - since).count();
    return seconds <= 0 || static_cast<double>(total_ - total_then) >= static_cast<double>(bytes_per_second_) * seconds;
}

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

Response CurlClient::send(const Request& request) { return net_loader::lease()->send(request, ca_file_); }

StreamResult CurlClient::stream(const Request& request, BodySink& sink) {
    return net_loader::lease()->stream(request, ca_file_, sink);
}

}  // namespace http
