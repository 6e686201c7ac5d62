#pragma once
// What the program and its device helper say to each other over the
// helper's standard input and output: frames of one length-prefixed value
// each. Both ends are ours, but the helper holds what a phone sent, so the
// reader takes nothing on trust: sizes, counts and nesting are bounded.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "device/plist_value.h"

namespace device_host {

using plist_value::Value;

// Far past the largest app list a phone gives; a frame claiming more is refused.
inline constexpr std::size_t MAX_FRAME_BYTES = 256u << 20;
inline constexpr int MAX_NESTING = 128;

std::string encode(const Value& value);
// Nothing for bytes that are not exactly one well-formed value within the bounds.
std::optional<Value> decode(std::string_view bytes);

// Waits until `fd` can be read (or written, with `for_write`) without
// blocking; false when it gave up first.
using WaitReady = std::function<bool(int fd, bool for_write)>;

// Frame I/O on a file descriptor; false on a closed or failing stream, on a
// frame past the limit, or when `wait` gave up. With `wait`, it is asked
// before every read and after every write that would block (a descriptor
// set not to block); without it, the I/O blocks.
bool write_frame(int fd, const Value& value, const WaitReady& wait = {});
bool read_frame(int fd, Value& value, const WaitReady& wait = {});

// The keys of the messages. A request is {"op": ..., arguments}; an answer
// is {"result": value}, {"progress": value} (any number, before the result)
// or {"failure": kind, "text": ...}.
namespace op {
inline constexpr std::string_view LIST = "list";
inline constexpr std::string_view OPEN = "open";
inline constexpr std::string_view GET_VALUE = "get_value";
inline constexpr std::string_view CLOSE_LOCKDOWN = "close_lockdown";
inline constexpr std::string_view INSTALL = "install";
inline constexpr std::string_view BROWSE = "browse";
inline constexpr std::string_view UNINSTALL = "uninstall";
inline constexpr std::string_view CLOSE_PROXY = "close_proxy";
inline constexpr std::string_view PRODUCT_NAMES = "product_names";
inline constexpr std::string_view PARSE = "parse";
inline constexpr std::string_view ICONS = "icons";
}  // namespace op

// A value's member as a given type, or a fallback.
std::string text_at(const Value& message, std::string_view key);
std::optional<std::int64_t> number_at(const Value& message, std::string_view key);

}  // namespace device_host
