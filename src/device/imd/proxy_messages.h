#pragma once
// What both device plug-ins share of an install: the status messages of an
// installation-proxy command as they arrive, the pages of a Browse, the
// name a package gets in the phone's staging folder, and the two files of
// an App Store package the phone wants beside it.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "device/plist_value.h"

namespace proxy_messages {

using plist_value::Value;

// Largest iTunesMetadata.plist or .sinf passed along with a package.
inline constexpr std::size_t MAX_SIDECAR_BYTES = 4 << 20;

struct CommandStatus {
    // The progress the last message reported, if it reported any.
    std::optional<Value> percent;
    bool complete = false;
    std::optional<std::string> error;
    // Browse pages, handed over one at a time as they arrive.
    std::function<void(const Value& page)> on_list;

    void take(const Value& message);
};

// Gathers a Browse's pages by bundle ID, keeping at most `max_records` + 1
// (0: all), so a list past the limit costs no more than the limit.
class BrowseCollector {
public:
    explicit BrowseCollector(std::size_t max_records);
    void take_page(const Value& page);
    // The phone's attribute maps by bundle ID, or a text when a page was no list.
    Value result() &&;

private:
    plist_value::Dict by_bundle_;
    bool malformed_ = false;
    std::size_t keep_;
};

// "PublicStaging/<file name>", with only safe characters.
std::string staging_name(const std::string& package_path);

struct Sidecars {
    std::string metadata;  // iTunesMetadata.plist
    std::string sinf;      // the first Payload/*/SC_Info/*.sinf
};
// `package_path` is UTF-8 on every system.
Sidecars package_sidecars(const std::string& package_path);

}  // namespace proxy_messages
