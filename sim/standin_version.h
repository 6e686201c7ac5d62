#pragma once
// Which ipatool the stand-in acts as: the scenario's "tool_version"
// ("2.3.2" when it names none), answered to --version as cobra prints it,
// and what changes with it at sign-in. From 2.5.0 the tool first prepares
// the sign-in, saying so ("preparing authentication; the first login may
// take a few minutes"), and tries Apple up to three times before it gives up
// (tracker #550); 2.3.x and 2.4.0 pass Apple's first unexpected answer on
// (#513, #523, #530).

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace standin {

inline std::string tool_version(const nlohmann::json& scenario) {
    return scenario.value("tool_version", std::string("2.3.2"));
}

inline bool at_least(const std::string& version, int major, int minor) {
    int a = 0, b = 0;
    if (std::sscanf(version.c_str(), "%d.%d", &a, &b) != 2) return false;
    return a > major || (a == major && b >= minor);
}

inline bool prepares_sign_in(const std::string& version) { return at_least(version, 2, 5); }

// What the tool says of an HTTP answer that is no property list
// (pkg/http/client.go): nothing for an empty body, else the page's text with
// its tags gone. The 403, 404 and 301 pages are as users pasted them
// (#513, #530); 500 and 503 are taken to be Apple's pages of the same shape.
inline std::string unexpected_response(int status) {
    if (status == 204) return "unexpected response from Apple (HTTP 204): empty or non-plist body";
    const char* reason = status == 404   ? "Not Found"
                         : status == 403 ? "Forbidden"
                         : status == 301 ? "Moved Permanently"
                         : status == 500 ? "Internal Server Error"
                         : status == 503 ? "Service Unavailable"
                                         : "Error";
    const std::string page = std::to_string(status) + " " + reason;
    return "unexpected response from Apple (HTTP " + std::to_string(status) + "): " + page + " " + page + " Apple";
}

// A sign-in that met Apple's transient answers, `statuses` in the order they came.
inline std::string unstable_sign_in(const std::string& version, const std::vector<int>& statuses) {
    if (statuses.empty()) return "request failed: " + unexpected_response(204);
    if (!prepares_sign_in(version)) return "request failed: " + unexpected_response(statuses.front());
    std::string seen;
    for (std::size_t i = 0; i < statuses.size() && i < 3; ++i) seen += (i ? ", " : "") + std::to_string(statuses[i]);
    const int last = statuses[std::min<std::size_t>(statuses.size(), 3) - 1];
    return "request failed: authentication request failed after " + std::to_string(std::min<std::size_t>(statuses.size(), 3)) +
           " attempts (HTTP " + seen + "): " + unexpected_response(last);
}

}  // namespace standin
