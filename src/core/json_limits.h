#pragma once
// JSON from outside the program (the App Store tool, the lookup service, the
// support server, the update manifest). The library parses, prints and walks
// nesting recursively, and a reply of nothing but "[" costs it gigabytes:
// text nested deeper than any real answer is never handed to it.

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace json_limits {

// Deeper than any answer our peers give; far below what the library's recursion can take.
inline constexpr int MAX_DEPTH = 64;

// Whether brackets in `text` (outside strings) nest at most `limit` deep.
bool nesting_within(std::string_view text, int limit = MAX_DEPTH);

// The parsed value; nothing for text that is not JSON or nests past `limit`.
std::optional<nlohmann::json> parse(std::string_view text, int limit = MAX_DEPTH);

}  // namespace json_limits
