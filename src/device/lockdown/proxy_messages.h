#pragma once
// The messages of lockdown's services as both device libraries speak
// them, so each asks the same and reads an answer the same: the commands
// of the installation proxy and their status messages as they arrive, the
// pages of a Browse, the name a package gets in the phone's staging folder,
// the two files of an App Store package the phone wants beside it, and the
// springboard's question for an app's picture.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "device/device_backend.h"
#include "device/plist_value.h"

namespace proxy_messages {

using plist_value::Value;

// The text under `key`, or empty.
std::string text_of(const Value& message, const char* key);
// The whole number under `key` when it is one and not negative.
std::optional<std::uint64_t> number_of(const Value& message, const char* key);

// A service's message on its connection: a 4-byte big-endian length, then the list.
std::string framed(const std::string& body);
std::uint32_t frame_length(const unsigned char (&header)[4]);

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

// The installation proxy's commands, with the options the library's own
// client sends for them.
Value install_command(const std::string& staged_path, const Sidecars& sidecars);
Value browse_command(const device_backend::BrowseOptions& options);
Value uninstall_command(const std::string& bundle_id);

// An answer with a picture carries its bytes and a few keys around them.
inline constexpr std::size_t ICON_ANSWER_OVERHEAD = 4096;
// How long one picture's answer may take to begin and to arrive.
inline constexpr unsigned int ICON_ANSWER_MS = 10000;
Value icon_question(const std::string& bundle_id);
// The PNG in an answer; nothing when there is none or it is past `max_bytes`.
std::optional<std::string> icon_in(const Value& answer, std::size_t max_bytes);

}  // namespace proxy_messages
