// tarvisk-lookup-standin --scenario FILE --ca-out PATH: stands in for the
// App Store lookup service over HTTPS on 127.0.0.1, knowing the catalogue
// of the stand-in App Store tool: an app on sale is found by its bundle ID,
// a withdrawn one is not, and search finds apps on sale by name or bundle
// ID. As Apple's lookup does (the iTunes Search API's answer), a result
// names the current version's minimum iOS in "minimumOsVersion". It makes its own certificate authority and writes
// it to PATH for a development run to trust, then prints "ready PORT".
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "local_ca.h"
#include "standin_catalogue.h"

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

namespace fs = std::filesystem;
using nlohmann::json;

int main(int argc, char** argv) {
    std::string scenario_path, ca_out;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--scenario") scenario_path = argv[i + 1];
        else if (flag == "--ca-out") ca_out = argv[i + 1];
    }
    if (scenario_path.empty() || ca_out.empty()) {
        std::cerr << "usage: tarvisk-lookup-standin --scenario FILE --ca-out PATH\n";
        return 2;
    }
    std::ifstream in(scenario_path);
    const json scenario = json::parse(in, nullptr, false);
    const json catalogue = scenario.is_object() ? scenario.value("catalogue", json::array()) : json::array();
    const fs::path folder = fs::path(ca_out).parent_path();
    const auto tls = local_ca::make_local_ca(folder.empty() ? fs::path(".") : folder);
    if (tls.ca_file != fs::path(ca_out)) fs::copy_file(tls.ca_file, ca_out, fs::copy_options::overwrite_existing);

    httplib::SSLServer server(local_ca::utf8_path(tls.cert_file).c_str(), local_ca::utf8_path(tls.key_file).c_str());
    // By bundle ID or by number; Apple's answer carries the current
    // version's minimum iOS as "minimumOsVersion", a text ("15.0"). As
    // Apple's lookup does, a key takes a comma-separated list and the answer
    // holds one result for each item it lists, each naming its own
    // "bundleId" and "trackId" (Apple's iTunes Search API documentation,
    // "Lookup Examples": "amgArtistId=468749,5723" looks up several at once).
    server.Get("/lookup", [&](const httplib::Request& request, httplib::Response& response) {
        const auto list = [](const std::string& text) {
            std::set<std::string> items;
            for (std::size_t start = 0; start < text.size();) {
                const auto comma = std::min(text.find(',', start), text.size());
                if (comma > start) items.insert(text.substr(start, comma - start));
                start = comma + 1;
            }
            return items;
        };
        const auto bundles = list(request.get_param_value("bundleId"));
        const auto ids = list(request.get_param_value("id"));
        json results = json::array();
        for (const auto& app : catalogue) {
            const bool named = bundles.empty() ? ids.count(std::to_string(app.value("id", 0LL))) > 0
                                               : bundles.count(app.value("bundle", "")) > 0;
            if (!named || !app.value("on_sale", true)) continue;
            json result = {{"trackId", app.value("id", 0LL)}, {"bundleId", app.value("bundle", "")},
                           {"trackName", app.value("name", "")}, {"version", app.value("version", "1.0")}};
            if (const std::string minimum = standin::current_minimum_os(app); !minimum.empty())
                result["minimumOsVersion"] = minimum;
            results.push_back(std::move(result));
        }
        response.set_content(json{{"resultCount", results.size()}, {"results", results}}.dump(), "application/json");
    });
    // The public search service, which a store the tool cannot name is searched through.
    server.Get("/search", [&](const httplib::Request& request, httplib::Response& response) {
        auto lower = [](std::string text) {
            for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return text;
        };
        const std::string term = lower(request.get_param_value("term"));
        const long long limit = std::atoll(request.get_param_value("limit").c_str());
        json results = json::array();
        for (const auto& app : catalogue) {
            if (limit > 0 && static_cast<long long>(results.size()) >= limit) break;
            if (!app.value("on_sale", true)) continue;
            if (lower(app.value("name", "")).find(term) == std::string::npos &&
                lower(app.value("bundle", "")).find(term) == std::string::npos)
                continue;
            results.push_back({{"trackId", app.value("id", 0LL)}, {"bundleId", app.value("bundle", "")},
                               {"trackName", app.value("name", "")}, {"version", app.value("version", "1.0")},
                               {"price", app.value("price", 0.0)}});
        }
        response.set_content(json{{"resultCount", results.size()}, {"results", results}}.dump(), "application/json");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) return 1;
    std::printf("ready %d\n", port);
    std::fflush(stdout);
    return server.listen_after_bind() ? 0 : 1;
}
